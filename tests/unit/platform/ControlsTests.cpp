// The control layer's boundaries: the program's outermost one, window procedures, and a form's
// creation and destruction.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"

using namespace platform;

namespace {

// A top-level window whose messages a test can watch or make fail.
class TProbe : public TControl {
public:
    // The window is made here and not left to the base constructor, where this class's overrides
    // would not be in effect yet. OnMessage is still empty at this point, so creation messages go
    // straight on to TControl.
    explicit TProbe(TComponent* AOwner) : TControl(AOwner) {
        SetBounds(0, 0, 40, 30);
        CreateHandle();
    }
    std::function<void(UINT)> OnMessage;

protected:
    void FillCreateParams(CreateParams& params) override {
        params.className = OwnClass();
        params.style = WS_POPUP;
    }
    LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam) override {
        // Runs before the inherited handling, so when OnMessage throws, TControl::WndProc does not
        // see that message.
        if (OnMessage) OnMessage(msg);
        return TControl::WndProc(msg, wParam, lParam);
    }
};

// Counts its own destruction.
struct DestructionMark {
    int* count;
    ~DestructionMark() { ++*count; }
};

// A form with a member of its own, built the way the program's window is.
class TTestForm : public TForm {
public:
    // DoCreate comes last, when the base and FMember are complete, so OnCreate meets a finished
    // form. FMember is built in place from the pointer; a temporary would add to the count when it
    // died.
    TTestForm(TComponent* AOwner, int* memberDestroyed, TNotifyEvent onCreate)
        : TForm(AOwner), FMember{memberDestroyed} {
        OnCreate = std::move(onCreate);
        DoCreate();
    }
    // The body runs before FMember and the TForm part are destroyed, which is what lets OnDestroy
    // use the whole derived form.
    ~TTestForm() override { Destroying(); }
    DestructionMark FMember;
};

class ControlsTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeApplication();
        // Each report adds one entry to senders and one to errors, so the two lists stay in step.
        Application->OnException = [this](TObject* Sender, const std::exception& E) {
            senders.push_back(Sender);
            errors.push_back(DescribeException(E));
        };
    }
    void TearDown() override {
        // The application destroys the components it owns, so a probe that a test leaves alive
        // goes here, before the fixture's lists do.
        delete Application;
        Application = nullptr;
        Screen = nullptr;
    }
    std::vector<std::wstring> errors;
    std::vector<TObject*> senders;
};

// The only window whose destruction a hook below watches, and whether an object was still bound
// to it when each of its destruction messages arrived.
HWND g_watched = nullptr;
std::vector<std::pair<UINT, bool>> g_destructionMessages;

// A WH_CALLWNDPROC hook is called before the window procedure gets the message, so the binding is
// seen as it was on arrival.
LRESULT CALLBACK WatchDestruction(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lParam);
    // The hook hears the messages sent to every window of the thread; these tests keep just the
    // two that end g_watched.
    if (code == HC_ACTION && msg->hwnd == g_watched && (msg->message == WM_DESTROY || msg->message == WM_NCDESTROY))
        g_destructionMessages.emplace_back(msg->message, TControl::FromHandle(msg->hwnd) != nullptr);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

TEST_F(ControlsTest, ProgramBoundaryShowsWhatEscapesAndFreesTheApplicationOnEveryPath) {
    TearDown();  // RunApplication makes its own
    // A normal end gives 0 and shows nothing. Each escape gives 1 and one text: the exception's
    // own, the one for bad_alloc, or the general one for a thrown int, which carries no text.
    struct Case {
        const char* name;
        std::function<void()> fail;  // nullptr: the body ends normally
        int result;
        std::vector<std::wstring> shown;
    } cases[] = {
        {"normal end", nullptr, 0, {}},
        {"window not made", [] { throw EOSError(L"ウィンドウを作成できません。"); }, 1, {L"ウィンドウを作成できません。"}},
        {"no memory", [] { throw std::bad_alloc(); }, 1, {L"メモリが不足しています。"}},
        {"not an exception class", [] { throw 7; }, 1, {L"予期しないエラーが発生しました。"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int freed = 0;
        std::vector<std::wstring> shown;
        const int result = RunApplication([&] {
            // Set inside the body, because the application this handler belongs to is gone again
            // when RunApplication returns.
            Application->OnException = [&](TObject*, const std::exception& E) { shown.push_back(DescribeException(E)); };
            // Something the application owns, as it owns the main window.
            struct TOwned : TComponent {
                using TComponent::TComponent;
                // Null until the test sets it right after construction; the destructor writes
                // through it.
                int* freed = nullptr;
                ~TOwned() override { ++*freed; }
            };
            (new TOwned(Application))->freed = &freed;
            if (c.fail) c.fail();
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(freed, 1);
        EXPECT_EQ(Application, nullptr);
        EXPECT_EQ(Screen, nullptr);
    }
    // RunApplication leaves both globals null, so the fixture's application and recording handler
    // are made again.
    SetUp();
}

TEST_F(ControlsTest, ExceptionsInWindowProceduresGoToTheHandlerAndNoFurther) {
    auto* probe = new TProbe(Application);
    // From the range left to programs, so only the SendMessageW calls below set off the throw.
    const UINT kFail = WM_APP + 1;
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::vector<std::wstring> shown;
    } cases[] = {
        {"program error", [] { throw EInvalidGraphic(L"壊れた画像です。"); }, {L"壊れた画像です。"}},
        {"anything else", [] { throw 3.5; }, {L"予期しないエラーが発生しました。"}},
        {"silent abort", [] { throw EAbort(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors.clear();
        senders.clear();
        probe->OnMessage = [&](UINT msg) {
            if (msg == kFail) c.raise();
        };
        // Sending to a window of the same thread calls its procedure directly, so an escaping
        // exception would have to cross the system's code. 0 is the answer of a message whose
        // handling failed.
        EXPECT_EQ(SendMessageW(probe->Handle(), kFail, 0, 0), 0);
        EXPECT_EQ(errors, c.shown);
        for (TObject* sender : senders) EXPECT_EQ(sender, probe);
    }
    // A handler that fails itself is swallowed too: nothing unwinds into the system's code.
    Application->OnException = [](TObject*, const std::exception&) { throw std::runtime_error("handler broke"); };
    EXPECT_EQ(SendMessageW(probe->Handle(), kFail, 0, 0), 0);
    // Both entry points are also called directly while the handler throws; its runtime_error must
    // stay inside them.
    Application->HandleException(Exception(L"x"));
    Application->HandleUnknownException();
    EXPECT_TRUE(IsWindow(probe->Handle()));
}

TEST_F(ControlsTest, WindowLetsGoOfItsObjectEvenWhenItsLastMessageFails) {
    auto* probe = new TProbe(Application);
    HWND wnd = probe->Handle();
    probe->OnMessage = [](UINT msg) {
        // The throw leaves TProbe::WndProc before the inherited call, so letting go of the object
        // cannot depend on TControl::WndProc seeing WM_NCDESTROY, the last message a window gets.
        if (msg == WM_NCDESTROY) throw Exception(L"最後のメッセージで失敗");
    };
    DestroyWindow(wnd);  // as the system does, for a child when its parent goes
    EXPECT_FALSE(probe->HandleAllocated());
    EXPECT_EQ(TControl::FromHandle(wnd), nullptr);
    EXPECT_EQ(errors, std::vector<std::wstring>{L"最後のメッセージで失敗"});
    delete probe;  // no window left to destroy
}

TEST_F(ControlsTest, ObjectIsUnboundBeforeItsWindowIsDestroyed) {
    for (bool asForm : {false, true}) {
        SCOPED_TRACE(asForm ? "form" : "control");
        int memberDestroyed = 0;
        TControl* control = asForm ? static_cast<TControl*>(new TTestForm(Application, &memberDestroyed, nullptr))
                                   : static_cast<TControl*>(new TProbe(Application));
        g_watched = control->Handle();
        g_destructionMessages.clear();
        // Set after the window is made and for this thread only, so the list holds nothing from
        // creation.
        HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, WatchDestruction, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        delete control;
        UnhookWindowsHookEx(hook);
        EXPECT_FALSE(IsWindow(g_watched));
        // False for both: no object is found from the handle any more, so neither message can
        // reach a control whose destructor is already running.
        const std::vector<std::pair<UINT, bool>> expected = {{WM_DESTROY, false}, {WM_NCDESTROY, false}};
        EXPECT_EQ(g_destructionMessages, expected);
    }
}

TEST_F(ControlsTest, FormDestroyRunsWhileTheWholeFormIsAlive) {
    int memberDestroyed = 0;
    // -1 tells a handler that never ran from one that ran and counted 0.
    int destroyedWhenFormDestroyRan = -1;
    auto* form = new TTestForm(Application, &memberDestroyed, nullptr);
    form->OnDestroy = [&](TObject* Sender) {
        EXPECT_EQ(Sender, form);
        destroyedWhenFormDestroyRan = memberDestroyed;
    };
    HWND wnd = form->Handle();
    delete form;
    EXPECT_EQ(destroyedWhenFormDestroyRan, 0) << "the derived form's member was already gone";
    EXPECT_EQ(memberDestroyed, 1);
    EXPECT_FALSE(IsWindow(wnd));
}

TEST_F(ControlsTest, FailuresOfOnCreateAndOnDestroyAreShownAndTheFormGoesOn) {
    int memberDestroyed = 0;
    // DoCreate runs inside the constructor, so the handler has to be passed in; its exception must
    // not come out of new, or there would be no form to go on with.
    auto* form = new TTestForm(Application, &memberDestroyed, [](TObject*) { throw EOutOfResources(L"作成に失敗"); });
    EXPECT_TRUE(form->HandleAllocated()) << "the window is still made";
    EXPECT_EQ(errors, std::vector<std::wstring>{L"作成に失敗"});
    EXPECT_EQ(senders, std::vector<TObject*>{form});
    form->OnDestroy = [](TObject*) { throw 1; };
    HWND wnd = form->Handle();
    delete form;
    // The first text comes from creation and the second from deletion, where the thrown int has no
    // message of its own and gets the general one.
    EXPECT_EQ(errors, (std::vector<std::wstring>{L"作成に失敗", L"予期しないエラーが発生しました。"}));
    EXPECT_EQ(memberDestroyed, 1);
    EXPECT_FALSE(IsWindow(wnd));
}
