// Tests of the component base's free notification and of the hidden window whose messages go to
// a method.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "platform/Base.h"
#include "platform/Controls.h"
#include "platform/HiddenWindow.h"

using namespace platform;

namespace {

// --- free notification ---------------------------------------------------------------------------

using Heard = std::vector<std::pair<const TComponent*, const TComponent*>>;  // (listener, gone)

// Logs which component was told of whose removal, and checks from that log that a free
// notification comes once and that no link outlives its component. The later tests send real
// messages to a HiddenWindow and record which of them reach its method between creation and
// destruction. A listener keeps only a reference to the test's log, so the log has to be declared
// before the listeners and outlive them. The test whose method throws also needs the global
// Application object, which a scope guard makes and removes.
class TListener : public TComponent {
public:
    explicit TListener(Heard& heard, TComponent* AOwner = nullptr) : TComponent(AOwner), FHeard(heard) {}

protected:
    void Notification(TComponent* AComponent, TOperation Operation) noexcept override {
        if (Operation == TOperation::opRemove) FHeard.emplace_back(this, AComponent);
    }

private:
    Heard& FHeard;
};

// Room for a listener that can be destroyed and made again at the same address: a link left
// behind to a destroyed listener then reaches the new one, and shows in the log instead of
// touching freed memory.
struct Slot {
    // Raw bytes, so Slot neither builds nor destroys a listener by itself: each Make needs a
    // Destroy before the bytes are used again.
    alignas(TListener) unsigned char bytes[sizeof(TListener)];
    TListener* Make(Heard& heard) { return new (bytes) TListener(heard); }
    static void Destroy(TListener* listener) { listener->~TListener(); }
};

TEST(FreeNotification, WhicheverGoesFirstTellsTheOtherOnceAndLeavesNoLinkBehind) {
    for (const bool watchedFirst : {true, false}) {
        SCOPED_TRACE(watchedFirst ? "watched component first" : "watcher first");
        Heard heard;
        Slot watchedSlot, watcherSlot;
        TListener* watched = watchedSlot.Make(heard);
        TListener* watcher = watcherSlot.Make(heard);
        watched->FreeNotification(watcher);
        watched->FreeNotification(watcher);  // one link, one notification
        watcher->FreeNotification(watched);

        // With the watched component first, its destruction must log the single pair (watcher,
        // watched); in the other pass the two names swap.
        auto [first, second] = watchedFirst ? std::pair{watched, watcher} : std::pair{watcher, watched};
        Slot& firstSlot = watchedFirst ? watchedSlot : watcherSlot;
        Slot::Destroy(first);
        EXPECT_EQ(heard, (Heard{{second, first}}));

        // The renewed listener is never linked to anything, so the two destructions that follow
        // must leave the log at one entry.
        TListener* renewed = firstSlot.Make(heard);
        Slot::Destroy(second);
        Slot::Destroy(renewed);
        EXPECT_EQ(heard.size(), 1u);
    }
}

TEST(FreeNotification, RemovedLinksAndOwnershipAloneNotifyNobody) {
    Heard heard;
    {
        TListener a(heard), b(heard), c(heard);
        a.FreeNotification(&b);
        b.RemoveFreeNotification(&a);  // either side may drop it
        a.FreeNotification(&c);
        a.RemoveFreeNotification(&c);
        a.FreeNotification(&a);  // no link to itself
        a.FreeNotification(nullptr);
        new TListener(heard, &a);  // a destroys it
    }
    // Checked after the block, because notifications would come out of the destructors that run at
    // its end.
    EXPECT_TRUE(heard.empty());
}

// --- hidden window -------------------------------------------------------------------------------

// The application object for one test, for an exception handler to report to.
class ScopedApplication {
public:
    // FMade is set before InitializeApplication runs, while Application still tells whether
    // someone else had made one already.
    ScopedApplication() : FMade(!Application) { InitializeApplication(); }
    ~ScopedApplication() {
        if (!FMade) return;
        delete Application;
        // Without this the next guard would take the deleted object for a live one and make none
        // of its own.
        Application = nullptr;
        Screen = nullptr;
    }
    ScopedApplication(const ScopedApplication&) = delete;
    ScopedApplication& operator=(const ScopedApplication&) = delete;

private:
    bool FMade;
};

TEST(HiddenWindow, MessagesAfterCreationReachTheMethodWithItsAnswer) {
    std::vector<UINT> received;
    // Declared on its own so that the lambda can capture it. It stays null until make_unique
    // returns, so the method can use it only for messages that come after construction.
    std::unique_ptr<HiddenWindow> window;
    window = std::make_unique<HiddenWindow>([&](TMessage& Message) {
        received.push_back(Message.Msg);
        // WM_APP answers 40 + 2 = 42, which shows that Result travels back to the sender. The
        // other messages go to the default handling, which keeps the window's text.
        Message.Result = Message.Msg == WM_APP ? Message.WParam + Message.LParam : window->DefaultHandler(Message);
    });
    EXPECT_TRUE(received.empty()) << "creation messages must not reach the method";
    const HWND wnd = window->Handle();
    ASSERT_TRUE(IsWindow(wnd));
    EXPECT_EQ(GetParent(wnd), nullptr);
    EXPECT_FALSE(IsWindowVisible(wnd));

    EXPECT_EQ(SendMessageW(wnd, WM_APP, 40, 2), 42);
    SendMessageW(wnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"隠し"));
    wchar_t text[8] = {};
    EXPECT_EQ(SendMessageW(wnd, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(text)), 2);
    EXPECT_STREQ(text, L"隠し");
    EXPECT_EQ(received, (std::vector<UINT>{WM_APP, WM_SETTEXT, WM_GETTEXT}));

    received.clear();
    window.reset();
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_TRUE(received.empty()) << "destruction messages must not reach the method";
}

TEST(HiddenWindow, AnExceptionFromTheMethodGoesToTheApplicationWithTheSender) {
    ScopedApplication app;
    std::vector<std::pair<TObject*, std::wstring>> reported;
    Application->OnException = [&](TObject* Sender, const std::exception& E) {
        reported.emplace_back(Sender, DescribeException(E));
    };
    TObject sender;
    HiddenWindow window([](TMessage&) { throw Exception(L"失敗"); }, &sender);
    // The exception must not come out of SendMessageW; the failed message is answered with 0.
    EXPECT_EQ(SendMessageW(window.Handle(), WM_APP, 0, 0), 0);
    EXPECT_EQ(reported, (std::vector<std::pair<TObject*, std::wstring>>{{&sender, L"失敗"}}));
    // app is destroyed after reported, so the handler that writes to reported is taken away while
    // both still exist.
    Application->OnException = nullptr;
}

TEST(HiddenWindow, AWindowDestroyedByOthersIsForgotten) {
    HiddenWindow window([](TMessage&) {});
    // The object is not told by its owner, so it has to notice the destruction itself and drop a
    // handle that Windows may give to another window.
    DestroyWindow(window.Handle());
    EXPECT_EQ(window.Handle(), nullptr);
}

}  // namespace
