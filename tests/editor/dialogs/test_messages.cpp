// The editor's messages, questions and preferences switches in-process, for
// what only the window's own state shows: the order of queued messages, the
// single answer of a question, the render task's frames, the panel taking
// every click, the engine's messages arriving from its loading thread while
// the window opens and closes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor/PrefsDialog.h"
#include "editor/ViewMessages.h"
#include "editor/VmraXFadeLooperView.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "widgets/OrvoKnob.h"
#include "gui/Panel.h"
#include "gui/UIElement.h"
#include "platform/PngImage.h"
#include "platform/Preferences.h"
#include "plugin/VmraXFadeLooperEffect.h"
#include "plugin/VmraXFadeLooperSynth.h"
#include "tests/editor/ProductInstance.h"
#include "testsupport/GuiTestSupport.h"

using namespace guitest;

namespace
{
constexpr int W = VmraXFadeLooperView::kWidth;
constexpr int H = VmraXFadeLooperView::kHeight;

// The product window with its message panel.
class Instance : public editortest::ProductInstance
{
public:
    using ProductInstance::ProductInstance;
    VL::Panel* P() const { return m_view->Messages().Panel(); }
    // The text of the page on top, empty for none.
    std::string TopText() const
    {
        VL::PanelPage page;
        return P() && P()->GetPage(P()->Top(), page) ? page.text : std::string();
    }
};

class Messages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDisplay();
        setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder.Path() + "/data").c_str(), 1);
    }
    void Key(HostWindow& window, Instance& instance, const char* keysym)
    {
        window.PointerTo(20, 480);
        instance.Idle();
        window.Key(keysym, true);
        window.Key(keysym, false);
        instance.Idle();
    }
    void Click(HostWindow& window, Instance& instance, int x, int y)
    {
        window.PointerTo(x, y);
        instance.Idle();
        window.Button(1, true);
        instance.Idle();
        window.Button(1, false);
        instance.Idle();
    }
    ScratchFolder m_folder;
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 600};
};
} // namespace

// Messages show one after another; a question is answered once, with the
// default it was asked with on Return; closing the window answers an open
// question false; without a window a question is answered false at once.
TEST_F(Messages, QueuedMessagesAndQuestionsAnswerOnce)
{
    Instance instance(true);
    VmraXFadeLooperView* view = instance.View();
    std::vector<bool> answers;
    view->Confirm("Closed?", "", true, [&](bool ok) { answers.push_back(ok); });
    ASSERT_EQ(std::vector<bool>{false}, answers); // no window
    answers.clear();

    HostWindow window(0, 0, W, H);
    ASSERT_TRUE(instance.Open(window));
    view->Alert("First message", "With an explanation long enough to be wrapped over more than one line of the "
                                 "box, which is narrower than this sentence.");
    view->Alert("Second message");
    view->Confirm("A question with Cancel as its default?", "", false, [&](bool ok) { answers.push_back(ok); });
    view->Confirm("A question with OK as its default?", "", true, [&](bool ok) { answers.push_back(ok); });
    EXPECT_EQ("First message", instance.TopText());
    EXPECT_EQ(3u, view->Messages().Waiting());
    ASSERT_TRUE(instance.Until([&] {
        VL::PanelPage page;
        return instance.P()->GetPage(instance.P()->Top(), page) && page.laidOut;
    }));
    const long drawn = instance.M()->FrameCount();
    ASSERT_TRUE(instance.Until([&] { return instance.M()->FrameCount() > drawn + 2; }));
    {
        RgbaImage shot = window.Shot();
        mkdir(ORVO_DIALOG_SHOTS, 0755);
        WritePng(std::string(ORVO_DIALOG_SHOTS) + "/message-with-explanation.png", shot);
        // Every wrapped line fits the box.
        VL::PanelPage page;
        instance.P()->GetPage(instance.P()->Top(), page);
        EXPECT_GE(page.explanationLines.size(), 2u);
        for (const std::string& line : page.explanationLines)
            EXPECT_LE(instance.M()->LabelFont()->GetStringWidth(line.c_str()),
                      page.box.maxX - page.box.minX - 2 * VL::Panel::kPadding)
                << line;
    }
    Key(window, instance, "Return");
    ASSERT_TRUE(instance.Until([&] { return instance.TopText() == "Second message"; }));
    Key(window, instance, "Return");
    ASSERT_TRUE(instance.Until([&] { return instance.TopText() == "A question with Cancel as its default?"; }));
    Key(window, instance, "Return");
    ASSERT_TRUE(instance.Until([&] { return answers.size() == 1; }));
    EXPECT_EQ(std::vector<bool>{false}, answers);
    ASSERT_TRUE(instance.Until([&] { return instance.TopText() == "A question with OK as its default?"; }));
    Key(window, instance, "Return");
    ASSERT_TRUE(instance.Until([&] { return answers.size() == 2; }));
    EXPECT_TRUE(answers[1]);
    EXPECT_FALSE(instance.P()->Shown());

    // Open when the window closes: answered false, once.
    view->Confirm("Still there?", "", true, [&](bool ok) { answers.push_back(ok); });
    instance.Close();
    ASSERT_EQ(3u, answers.size());
    EXPECT_FALSE(answers[2]);
    instance.Settle(100);
    EXPECT_EQ(3u, answers.size());
}

// While a message is shown, clicks go to it and not to the knobs under it.
TEST_F(Messages, AShownMessageTakesEveryClick)
{
    Instance instance(false);
    HostWindow window(0, 0, W, H);
    ASSERT_TRUE(instance.Open(window));
    ASSERT_TRUE(instance.Until([&] { return instance.M()->FrameCount() > 2; }));
    // A knob: a click on it would start a gesture.
    VL::OrvoKnob* knob = nullptr;
    for (VL::UIElement* element : instance.M()->Elements())
        if (!knob)
            knob = dynamic_cast<VL::OrvoKnob*>(element);
    ASSERT_NE(nullptr, knob);
    VL::Bounds b;
    knob->GetWorldBounds(b);
    const CGPoint centre{0.5 * (b.minX + b.maxX), 0.5 * (b.minY + b.maxY)};
    ASSERT_EQ(knob, instance.M()->RootGroup()->HitTest(centre));
    instance.View()->Alert("Look here");
    ASSERT_TRUE(instance.Until([&] { return instance.P()->Shown(); }));
    HostRecorder::Clear();
    EXPECT_EQ(instance.P(), instance.M()->RootGroup()->HitTest(centre));
    Click(window, instance, static_cast<int>(centre.x), H - 1 - static_cast<int>(centre.y));
    ASSERT_TRUE(instance.Until([&] { return !instance.P()->Shown(); }));
    EXPECT_EQ(0, HostRecorder::Count(audioMasterBeginEdit));
    EXPECT_EQ(knob, instance.M()->RootGroup()->HitTest(centre));
}

// Constant redraw switched off in the dialog stores the preference and the
// render task waits for requests; switched on again it draws continuously.
TEST_F(Messages, ConstantRedrawSwitchStopsAndRestartsTheFrames)
{
    const bool saved = VL::Manager::ms_enableConstantRedraw.load();
    Instance instance(true);
    HostWindow window(0, 0, W, H);
    ASSERT_TRUE(instance.Open(window));
    instance.View()->Prefs().Open();
    const int page = instance.View()->Prefs().Page();
    ASSERT_GE(page, 0);
    instance.View()->Prefs().Open(); // a second press while shown does nothing
    EXPECT_EQ(page, instance.View()->Prefs().Page());
    VL::PanelControl control;
    ASSERT_TRUE(instance.Until([&] {
        return instance.P()->GetControl(page, PrefsDialog::kConstantRedraw, control) && control.box.maxX > 0;
    }));
    ASSERT_TRUE(control.on);
    const int x = static_cast<int>(0.5f * (control.box.minX + control.box.maxX));
    const int y = H - 1 - static_cast<int>(0.5f * (control.box.minY + control.box.maxY));

    Click(window, instance, x, y);
    EXPECT_FALSE(VL::Manager::ms_enableConstantRedraw.load());
    EXPECT_EQ(0, GetPrefInt("Enable constant redraw", -1));
    // The frames stop once the requests made so far are drawn (however slow
    // a frame is here), and stay stopped.
    long stopped = instance.M()->FrameCount();
    for (int i = 0; i < 30; ++i)
    {
        instance.Settle(300);
        const long now = instance.M()->FrameCount();
        if (now == stopped)
            break;
        stopped = now;
    }
    instance.Settle(500);
    EXPECT_LE(instance.M()->FrameCount(), stopped + 1);

    Click(window, instance, x, y);
    EXPECT_TRUE(VL::Manager::ms_enableConstantRedraw.load());
    EXPECT_EQ(1, GetPrefInt("Enable constant redraw", -1));
    const long resumed = instance.M()->FrameCount();
    EXPECT_TRUE(instance.Until([&] { return instance.M()->FrameCount() > resumed + 10; }));
    VL::Manager::ms_enableConstantRedraw.store(saved);
}

// The engine's loading thread reports files it cannot read while the
// window opens and closes: shown while open, on standard error otherwise,
// and never a race with the closing window.
TEST_F(Messages, EngineMessagesWhileTheWindowOpensAndCloses)
{
    std::string junk = m_folder.Path() + "/junk.aif";
    {
        std::ofstream out(junk);
        for (int i = 0; i < 32; ++i)
            out << "not a sound\n";
    }
    Instance instance(false);
    HostWindow window(0, 0, W, H);
    std::atomic<bool> stop{false};
    std::thread loader([&] {
        while (!stop.load())
        {
            instance.Plugin()->Engine().LoadSample(junk.c_str());
            instance.Plugin()->Engine().WaitForLoads(2000);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int shown = 0;
    for (int cycle = 0; cycle < 20; ++cycle)
    {
        ASSERT_TRUE(instance.Open(window));
        if (instance.Until([&] { return instance.P()->Shown(); }, 3000))
            ++shown;
        instance.Close();
    }
    stop.store(true);
    loader.join();
    EXPECT_GT(shown, 0);
}

// At GUI scale 200 % the panel grows with the window: drawn twice the size,
// and its buttons take clicks where they are drawn.
TEST_F(Messages, PanelGrowsWithTheGuiScale)
{
    SetPrefInt("GUI scale", 200);
    Instance instance(true);
    HostWindow window(0, 0, 2 * W, 2 * H);
    ASSERT_TRUE(instance.Open(window));
    std::vector<bool> answers;
    instance.View()->Confirm("Large buffer size",
                             "You entered a large max buffer size of 400 seconds. This will use a lot of memory.\n"
                             "Are you sure?",
                             true, [&](bool ok) { answers.push_back(ok); });
    VL::PanelControl cancel;
    const int page = instance.P()->Top();
    ASSERT_TRUE(instance.Until([&] { return instance.P()->GetControl(page, 2, cancel) && cancel.box.maxX > 0; }));
    const long drawn = instance.M()->FrameCount();
    ASSERT_TRUE(instance.Until([&] { return instance.M()->FrameCount() > drawn + 2; }));
    RgbaImage shot = window.Shot();
    mkdir(ORVO_DIALOG_SHOTS, 0755);
    WritePng(std::string(ORVO_DIALOG_SHOTS) + "/question-at-200-percent.png", shot);
    // The Cancel button, in window pixels.
    const int x = static_cast<int>(cancel.box.minX + cancel.box.maxX);
    const int y = 2 * H - 1 - static_cast<int>(cancel.box.minY + cancel.box.maxY);
    Click(window, instance, x, y);
    ASSERT_TRUE(instance.Until([&] { return answers.size() == 1; }));
    EXPECT_FALSE(answers[0]);
}
