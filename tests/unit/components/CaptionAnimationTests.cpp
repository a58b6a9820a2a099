// Tests of the caption animation: its steps, passes and end driven by timer messages sent to its
// hidden window, where its texts go, and whether its timer is armed.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/HelpCompo_1.h"
#include "platform/Controls.h"

using namespace platform;

namespace {

// Drives the caption animation by sending WM_TIMER straight to its window and compares the logged
// events with the expected steps. The fixture's events append to Log, while errors that reach
// Application->OnException land in Reported and Senders. Most tests set a long interval and pump
// no messages, so real ticks don't mix with the sent ones. DisarmTimer answers whether the timer
// was running and stops it in doing so, so a second call says nothing about the animation.
constexpr UINT_PTR kTimerId = 1;
const std::wstring kTexts[] = {L"A", L"B", L"C"};

// One timer tick, as the message loop would deliver it.
void Tick(const TCustomAnimetion& anime, int times = 1) {
    // SendMessageW returns after the window has handled the message, so the effects of a tick can
    // be checked at once. It works whether or not a timer is armed, which the tests use after
    // DisarmTimer.
    for (int i = 0; i < times; ++i) SendMessageW(anime.WindowHandle(), WM_TIMER, kTimerId, 0);
}

// Whether timer 1 was armed; it is not afterwards.
bool DisarmTimer(const TCustomAnimetion& anime) { return KillTimer(anime.WindowHandle(), kTimerId) != FALSE; }

// count may be at most 3, the number of texts in kTexts.
void AddTexts(TCaptionAnimetion& anime, int count) {
    for (int i = 0; i < count; ++i) anime.Strings().Add(kTexts[i]);
}

// Pumps real messages until done() holds or half a minute has passed; true when it held. The bound
// only keeps a broken timer from hanging the run: a busy machine may deliver ticks late.
template <class F>
bool PumpUntil(F done) {
    const DWORD start = GetTickCount();
    while (!done()) {
        if (GetTickCount() - start > 30000) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    }
    return true;
}

using Lines = std::vector<std::wstring>;

class CaptionAnimation : public ::testing::Test {
protected:
    void SetUp() override {
        Application->OnException = [this](TObject* Sender, const std::exception& E) {
            Reported.push_back(DescribeException(E));
            Senders.push_back(Sender);
        };
    }
    // Application outlives the fixture, and the handler holds a pointer to it, so it has to be
    // removed after each test.
    void TearDown() override { Application->OnException = nullptr; }

    // An animation that logs the text `shown` has at each OnChange, "loop" and "finish", each
    // with its Sender checked.
    TCaptionAnimetion* MakeLogged(TComponent* owner, TCaptionAnimeTarget target, TControl* shown) {
        auto* anime = new TCaptionAnimetion(owner);
        anime->SetTarget(target);
        // Captured by value in the three events, since this local is gone by the time they fire.
        auto entry = [this, anime](TObject* Sender, std::wstring what) {
            Log.push_back(Sender == anime ? what : what + L" from another sender");
        };
        // The caption is read when the event fires, so a logged text proves that it was set before
        // OnChange.
        anime->OnChange = [entry, shown](TObject* Sender) { entry(Sender, shown->Caption()); };
        anime->OnLoop = [entry](TObject* Sender) { entry(Sender, L"loop"); };
        anime->OnFinish = [entry](TObject* Sender) { entry(Sender, L"finish"); };
        return anime;
    }
    // The main window's set-up: texts first, then Interval arms the timer.
    TCaptionAnimetion* MakeOnForm(int texts, std::uint32_t repetitions) {
        auto* anime = MakeLogged(Form.get(), TCaptionAnimeTarget::catForm, Form.get());
        AddTexts(*anime, texts);
        anime->SetRepetitions(repetitions);
        // Adding texts doesn't arm the timer; a change of interval does. 4000 differs from the
        // value a new animation starts with, so the call isn't ignored.
        anime->SetInterval(4000);
        return anime;
    }

    // Declared before Log and so destroyed after it. The form takes its animations along, which is
    // why they must raise no event while being destroyed.
    std::unique_ptr<TForm> Form = std::make_unique<TForm>(nullptr);
    Lines Log;
    Lines Reported;
    std::vector<TObject*> Senders;
};

TEST_F(CaptionAnimation, PassesLoopsAndFinishOnTheFormCaption) {
    // Zero repetitions run endlessly. The tick after the last text starts the next pass: it shows
    // A again and then raises the loop event. When the repetitions are used up, that tick only
    // raises finish, so three texts shown once need four ticks.
    const struct {
        const char* name;
        int texts;
        std::uint32_t repetitions;
        int ticks;
        Lines log;
        bool activeAfter;
        std::uint32_t positionAfter;
        std::wstring captionAfter;
    } cases[] = {
        {"two texts endless", 2, 0, 5, {L"A", L"B", L"A", L"loop", L"B", L"A", L"loop"}, true, 1, L"A"},
        {"three texts twice", 3, 2, 7, {L"A", L"B", L"C", L"A", L"loop", L"B", L"C", L"finish"}, false, 0, L"C"},
        {"three texts once", 3, 1, 4, {L"A", L"B", L"C", L"finish"}, false, 0, L"C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log.clear();
        auto* anime = MakeOnForm(c.texts, c.repetitions);
        Tick(*anime, c.ticks);
        EXPECT_EQ(Log, c.log);
        EXPECT_EQ(anime->Active(), c.activeAfter);
        EXPECT_EQ(anime->Position(), c.positionAfter);
        EXPECT_EQ(Form->Caption(), c.captionAfter);
        // Checks the timer and stops it as well, so no real tick can follow.
        EXPECT_EQ(DisarmTimer(*anime), c.activeAfter);
        if (!c.activeAfter) {
            Tick(*anime);  // a tick still queued after the end changes nothing
            EXPECT_EQ(Log, c.log);
            // Active again: a new run from the first text, with the same Repetitions.
            Log.clear();
            anime->SetActive(true);
            EXPECT_TRUE(DisarmTimer(*anime));
            Tick(*anime, c.ticks);
            EXPECT_EQ(Log, c.log);
        }
        // Although the form would delete it later, it goes now so that the next case has the
        // form's caption to itself.
        delete anime;
    }
    EXPECT_TRUE(Reported.empty());
}

TEST_F(CaptionAnimation, NothingIsArmedOrShownWhileAStepCouldShowNothing) {
    TComponent plainOwner(nullptr);
    const struct {
        const char* name;
        TComponent* owner;
        TCaptionAnimeTarget target;
        int texts;
        bool active;
    } cases[] = {
        {"form target, owner not a form", &plainOwner, TCaptionAnimeTarget::catForm, 2, true},
        {"control target without control", Form.get(), TCaptionAnimeTarget::catControl, 2, true},
        {"no texts", Form.get(), TCaptionAnimeTarget::catForm, 0, true},
        {"inactive", Form.get(), TCaptionAnimeTarget::catForm, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Log.clear();
        Form->SetCaption(L"before");
        auto* anime = MakeLogged(c.owner, c.target, Form.get());
        AddTexts(*anime, c.texts);
        anime->SetActive(c.active);
        // Differs from the starting interval, so this is a real change that would arm the timer if
        // the animation had anything to show.
        anime->SetInterval(500);
        EXPECT_FALSE(anime->CanAnimate());
        EXPECT_FALSE(DisarmTimer(*anime));
        Tick(*anime, 3);
        EXPECT_TRUE(Log.empty());
        EXPECT_EQ(anime->Position(), 0u);
        EXPECT_EQ(Form->Caption(), L"before");
        delete anime;
    }
}

TEST_F(CaptionAnimation, TextsAddedAfterActiveWaitForAnIntervalChangeThenRealTicksStep) {
    auto* anime = MakeLogged(Form.get(), TCaptionAnimeTarget::catForm, Form.get());
    anime->SetActive(true);
    AddTexts(*anime, 2);
    anime->SetInterval(1000);  // the current value: no effect at all
    EXPECT_FALSE(DisarmTimer(*anime));

    anime->SetInterval(10);
    // Waits for at least two entries rather than exactly two, as several ticks may be handled
    // before the check.
    EXPECT_TRUE(PumpUntil([&] { return Log.size() >= 2; }));
    ASSERT_GE(Log.size(), 2u);
    EXPECT_EQ(Log[0], L"A");
    EXPECT_EQ(Log[1], L"B");
    EXPECT_TRUE(DisarmTimer(*anime));
}

TEST_F(CaptionAnimation, PositionWrittenPastTheEndShowsTheLastTextAtOnce) {
    auto* anime = MakeOnForm(3, 0);
    // With three texts 5 is cut to 2, the last index. The step shows C and leaves the position at
    // 3, one past the end, until the next tick wraps it.
    anime->SetPosition(5);
    EXPECT_EQ(Log, (Lines{L"C"}));
    EXPECT_EQ(anime->Position(), 3u);
    anime->SetPosition(9);  // clamps to 2, which differs from 3: steps again
    EXPECT_EQ(Log, (Lines{L"C", L"C"}));
    Tick(*anime);
    EXPECT_EQ(Log, (Lines{L"C", L"C", L"A", L"loop"}));
    EXPECT_EQ(Form->Caption(), L"A");

    // Inactive: the position is stored, nothing is shown.
    anime->Stop();
    anime->SetPosition(1);
    EXPECT_EQ(anime->Position(), 1u);
    EXPECT_EQ(Log.size(), 4u);
}

TEST_F(CaptionAnimation, PositionWithoutTextsWrapsAndTheFirstStepCountsAPass) {
    auto* anime = MakeOnForm(0, 2);
    // Both 7 and 0 lie past the end of an empty list, whose last index, 0 - 1, wraps to 4294967295
    // in 32 unsigned bits.
    anime->SetPosition(7);
    EXPECT_EQ(anime->Position(), 4294967295u);
    EXPECT_TRUE(Log.empty());
    anime->SetPosition(0);  // clamps to 4294967295 again: no change
    EXPECT_EQ(anime->Position(), 4294967295u);

    AddTexts(*anime, 2);
    // The wrapped position counts as the end of a pass, so the first tick shows A and raises loop.
    // One real pass then uses up the two repetitions.
    Tick(*anime, 3);
    EXPECT_EQ(Log, (Lines{L"A", L"loop", L"B", L"finish"}));
    EXPECT_FALSE(anime->Active());
}

TEST_F(CaptionAnimation, LoweringRepetitionsWhileRunningEndsThePassUnderWay) {
    auto* anime = MakeOnForm(2, 5);
    Tick(*anime, 4);  // A B A(loop) B: one pass counted
    // The setter itself doesn't end the run. The next end of a pass does, when two passes have
    // been made and only one is asked for, so a test for equality would run on.
    anime->SetRepetitions(1);
    EXPECT_TRUE(anime->Active());
    Tick(*anime);
    EXPECT_EQ(Log, (Lines{L"A", L"B", L"A", L"loop", L"B", L"finish"}));
    EXPECT_FALSE(anime->Active());
}

TEST_F(CaptionAnimation, PlayRestartsTheCountingOnlyWhileItCanAnimate) {
    auto* anime = MakeOnForm(3, 0);
    Tick(*anime, 4);  // one pass done
    // 7 is cut to 2 as in SetPosition, but Play shows nothing itself: C appears with the next
    // tick. The pass already made no longer counts.
    anime->Play(7, 1);
    EXPECT_EQ(anime->Position(), 2u);
    EXPECT_EQ(anime->Repetitions(), 1u);
    Tick(*anime, 2);  // C, then the pass ends and with it the single repetition
    EXPECT_EQ(Log, (Lines{L"A", L"B", L"C", L"A", L"loop", L"C", L"finish"}));

    anime->Play(0, 4);  // finished, so inactive: nothing changes
    EXPECT_FALSE(anime->Active());
    EXPECT_EQ(anime->Position(), 0u);
    EXPECT_EQ(anime->Repetitions(), 1u);
    EXPECT_FALSE(DisarmTimer(*anime));
}

TEST_F(CaptionAnimation, AFailingOnChangeIsReportedOncePerTickAndTheAnimationGoesOn) {
    auto* anime = MakeOnForm(2, 0);
    int calls = 0;
    anime->OnChange = [&](TObject*) {
        ++calls;
        throw Exception(L"変更に失敗しました");
    };
    Tick(*anime, 3);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(Reported, (Lines(3, L"変更に失敗しました")));
    EXPECT_EQ(Senders, (std::vector<TObject*>(3, anime)));
    // The third tick shows A and leaves position 1, the same state as without the exception.
    EXPECT_EQ(Form->Caption(), L"A");
    EXPECT_EQ(anime->Position(), 1u);
    EXPECT_TRUE(DisarmTimer(*anime));
}

TEST_F(CaptionAnimation, AFailingOnFinishSkipsStopAndFinishesAgainAfterEveryPass) {
    auto* anime = MakeOnForm(2, 1);
    anime->OnFinish = [&](TObject*) {
        Log.push_back(L"finish");
        throw Exception(L"終了処理に失敗しました");
    };
    // The exception leaves the finish tick before the run is stopped, so the next tick starts
    // again at A. Six ticks make two rounds of three.
    Tick(*anime, 6);
    EXPECT_EQ(Log, (Lines{L"A", L"B", L"finish", L"A", L"B", L"finish"}));
    EXPECT_EQ(Reported.size(), 2u);
    EXPECT_TRUE(anime->Active());
    EXPECT_TRUE(DisarmTimer(*anime));
}

TEST_F(CaptionAnimation, AControlTargetIsForgottenWhenTheControlGoes) {
    auto* label = new TLabel(Form.get());
    label->SetParent(Form.get());
    auto* anime = MakeLogged(Form.get(), TCaptionAnimeTarget::catControl, label);
    anime->SetTargetControl(label);
    AddTexts(*anime, 2);
    anime->SetInterval(4000);
    Tick(*anime);
    EXPECT_EQ(label->Caption(), L"A");

    // The animation has to drop its pointer when the control is destroyed, or later ticks would
    // write to a deleted object.
    delete label;
    EXPECT_EQ(anime->TargetControl(), nullptr);
    EXPECT_FALSE(anime->CanAnimate());
    Tick(*anime, 2);  // the timer keeps running; its ticks do nothing
    EXPECT_EQ(Log, (Lines{L"A"}));
    EXPECT_EQ(anime->Position(), 1u);

    // The other order: the animation goes first, then its target; and a target given up.
    auto* second = new TLabel(Form.get());
    auto* third = new TLabel(Form.get());
    auto* other = new TCaptionAnimetion(Form.get());
    other->SetTargetControl(third);
    other->SetTargetControl(second);
    // third was replaced as the target, so its end must not clear second.
    delete third;
    EXPECT_EQ(other->TargetControl(), second);
    delete other;
    // The animation is already gone, so destroying its former target must not reach back to it.
    delete second;
}

TEST_F(CaptionAnimation, TaskTargetSetsTheTitleAndTheTaskbarButtonsText) {
    // The title belongs to the whole program and is put back at the end for the tests that follow.
    const std::wstring title = Application->Title();
    auto* mainForm = Application->CreateForm<TForm>();
    // No target is set, so this also shows that the task target is what a new animation starts
    // with.
    auto* anime = new TCaptionAnimetion(Form.get());
    AddTexts(*anime, 2);
    anime->SetInterval(4000);
    Tick(*anime, 2);
    EXPECT_EQ(Application->Title(), L"B");
    EXPECT_EQ(mainForm->Caption(), L"B");
    EXPECT_EQ(Form->Caption(), L"");
    delete mainForm;

    // Without a main form there is only the title.
    Tick(*anime);
    EXPECT_EQ(Application->Title(), L"A");
    Application->SetTitle(title);
}

TEST_F(CaptionAnimation, StringsWriteCopiesTheTexts) {
    auto* anime = new TCaptionAnimetion(Form.get());
    anime->Strings().Add(L"old");
    TStringList texts;
    texts.Add(L"x");
    texts.Add(L"y");
    anime->SetStrings(texts);
    // A text added to the source afterwards must not appear, which shows that the list was copied.
    texts.Add(L"z");
    EXPECT_EQ(anime->Strings().Text(), L"x\r\ny\r\n");
    // Assigning the list to itself must not empty it before it is read.
    anime->SetStrings(anime->Strings());
    EXPECT_EQ(anime->GetCount(), 2u);
}

TEST_F(CaptionAnimation, NoTimerToBeHadIsReportedAndTheNewValueKept) {
    auto* anime = MakeOnForm(2, 0);
    // With its window gone the animation can't get a timer, which makes the next call fail.
    DestroyWindow(anime->WindowHandle());
    try {
        anime->SetInterval(2000);
        ADD_FAILURE() << "no exception";
    } catch (const EOutOfResources& e) {
        EXPECT_EQ(e.Message(), L"タイマーを取得できません");
    }
    // The interval is stored even though arming the timer failed.
    EXPECT_EQ(anime->Interval(), 2000u);
}

TEST_F(CaptionAnimation, DestructionStopsTheTimerAndRaisesNoEvent) {
    auto* anime = MakeOnForm(2, 1);
    anime->SetInterval(10);
    // Kept because the object can't be asked for its handle once it is deleted.
    const HWND wnd = anime->WindowHandle();
    delete anime;
    EXPECT_FALSE(IsWindow(wnd));
    EXPECT_TRUE(Log.empty());

    // Destroying the owner takes the animation along.
    MakeOnForm(2, 0);
    Form.reset();
    EXPECT_TRUE(Log.empty());
}

}  // namespace
