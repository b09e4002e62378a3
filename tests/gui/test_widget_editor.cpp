// The controls and widgets in a real child window under an X server, bound
// to a real plug-in instance: the test is the host, the mouse and keys go
// through the X server with XTest, and what is drawn is read back from the
// screen.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gui/StaticText.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/WidgetLayout.h"

using namespace guitest;
using namespace widgettest;

namespace
{
constexpr int W = widgettest::kEditorWidth;
constexpr int H = widgettest::kEditorHeight;
const Rgb kBackground{20, 26, 36}; // (0.08, 0.10, 0.14)

// One plug-in with the widget editor, opened into a host window.
class OpenWidgets
{
public:
    // Creates the plug-in with the HostRecorder callback so that every host call it makes can be
    // counted, then builds the editor on that plug-in and hands the editor back to it. Whether the
    // editor opened in the host window is kept for Opened(), and the constructor does not fail if
    // it did not.
    explicit OpenWidgets(HostWindow& host, WidgetOptions options = WidgetOptions())
    {
        m_plugin = new VstSynth(&HostRecorder::Callback);
        m_editor = new WidgetEditor(m_plugin, std::move(options));
        m_plugin->SetVmraEditor(m_editor);
        m_opened = m_editor->open(host.Handle());
    }
    // Closing comes first because the open editor asks the plug-in for display texts, so deleting
    // the plug-in while the editor is still open would leave it calling into freed memory.
    ~OpenWidgets()
    {
        m_editor->close(); // before the plug-in it asks for display texts goes
        delete m_plugin;
    }

    bool Opened() const { return m_opened; }
    VL::Manager* M() const { return m_editor->GetManager(); }
    const WidgetLayout& L() const { return m_editor->GetLayout(); }
    DisplayData& Display() { return m_editor->Display(); }
    VstSynth* Plugin() const { return m_plugin; }
    void Idle() { m_editor->idle(); }
    // The target is the current frame count plus n, so with 10 frames drawn and n = 2 it waits for
    // 12. The editor is idled on every poll, because frames only advance while it is idled; the
    // result is false if the timeout passes first.
    bool Frames(long n, int timeoutMs = 20000)
    {
        long target = M()->FrameCount() + n;
        return WaitFor([&] { return M()->FrameCount() >= target; }, timeoutMs, [&] { Idle(); });
    }
    // The condition is never true, so this always runs for the full time and idles the editor
    // throughout, which lets queued X events reach the widgets.
    void IdleFor(int ms)
    {
        WaitFor([] { return false; }, ms, [&] { Idle(); });
    }
    bool Until(const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return WaitFor(condition, timeoutMs, [&] { Idle(); });
    }
    // The tests compare this with plain values such as 0...4 for the filter type and 1 for
    // Volume's default, while a control's Value() is the normalised 0...1 one.
    float Plain(int index) const { return m_plugin->CurrentProgram()->GetParameter(index); }
    // The host sets a parameter (0...1); true once the control shows it.
    bool Set(VL::Control* control, float normalised)
    {
        // The plug-in is set as a host sets it, and the wait ends only once the control has picked
        // the new value up, so a gesture that follows starts from that value.
        m_plugin->setParameter(control->Index(), normalised);
        return Until([&] { return std::fabs(control->Value() - normalised) < 1e-6f; });
    }

private:
    VstSynth* m_plugin;
    WidgetEditor* m_editor;
    bool m_opened;
};

struct Pixel
{
    int x, y; // window pixels from the top-left
};

// A point of the editor (origin bottom-left, y up) in window pixels.
Pixel At(float x, float y)
{
    // Window rows count down from the top, so y is flipped after flooring: an editor y of 0.7
    // floors to 0 and lands on the bottom row, H - 1.
    return Pixel{static_cast<int>(std::floor(x)), H - 1 - static_cast<int>(std::floor(y))};
}

// The centre of a control's box in window pixels.
Pixel CentreOf(const VL::ControlBase* control)
{
    // The box is taken through the parent's transform, when the control has a parent, before its
    // centre is converted to window pixels.
    VL::Bounds b = control->Box();
    if (control->GetParent())
        control->GetParent()->TransformBounds(b);
    return At(0.5f * (b.minX + b.maxX), 0.5f * (b.minY + b.maxY));
}

// Whether anything but the background is within a pixel of p.
bool Drawn(const RgbaImage& shot, Pixel p)
{
    // The square from p - 1 to p + 1 is checked with a tolerance of 30, while Clear uses 12, so a
    // faint pixel that differs from the background by between 12 and 30 makes neither check pass.
    return CountOther(shot, p.x - 1, p.y - 1, p.x + 2, p.y + 2, kBackground, 30) > 0;
}

// Whether everything within a pixel of p is background.
bool Clear(const RgbaImage& shot, Pixel p)
{
    return CountOther(shot, p.x - 1, p.y - 1, p.x + 2, p.y + 2, kBackground, 12) == 0;
}

void SavePng(const RgbaImage& image, const char* name)
{
    // Images are written only when ORVO_GUI_SHOTS names a folder; when it is unset or empty
    // nothing is saved and the tests behave the same.
    const char* folder = getenv("ORVO_GUI_SHOTS");
    if (folder && *folder)
        WritePng(std::string(folder) + "/" + name, image);
}

// A press, drag and release through the X server with keys held throughout.
class Gesture
{
public:
    Gesture(HostWindow& host, OpenWidgets& editor, std::vector<const char*> keys = {})
        : m_host(host), m_editor(editor), m_keys(std::move(keys))
    {
    }
    // The keys go down before the pointer moves and the button goes down, so the press is seen
    // with its modifiers already held. The 30 ms of idling after each step lets the editor handle
    // the events in that order.
    void Press(Pixel p)
    {
        for (const char* key : m_keys)
            m_host.Key(key, true);
        m_host.PointerTo(p.x, p.y);
        m_editor.IdleFor(30);
        m_host.Button(1, true);
        m_editor.IdleFor(30);
    }
    void MoveTo(Pixel p)
    {
        m_host.PointerTo(p.x, p.y);
        m_editor.IdleFor(30);
    }
    // The button comes up while the keys are still held, so the release belongs to the same
    // modified gesture; letting a key go first would be a modifier change in mid-press.
    void Release()
    {
        m_host.Button(1, false);
        m_editor.IdleFor(30);
        for (const char* key : m_keys)
            m_host.Key(key, false);
        m_editor.IdleFor(30);
    }

private:
    HostWindow& m_host;
    OpenWidgets& m_editor;
    std::vector<const char*> m_keys;
};

class WidgetEditorTest : public ::testing::Test
{
protected:
    // Preferences are written under the scratch folder rather than the user's own, and the
    // recorder is emptied so that each test counts only its own host calls.
    void SetUp() override
    {
        RequireDisplay();
        setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
        HostRecorder::Clear();
    }
    ScratchFolder m_folder;
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 240};
};
} // namespace

// ---- gestures ------------------------------------------------------------------------------

TEST_F(WidgetEditorTest, KnobDragsTwoHundredPixelsAFullSweepAndShiftIsTenTimesFiner)
{
    // Low on the screen, so that the pointer can go 300 pixels up.
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Opened());
    ASSERT_TRUE(editor.Frames(2));
    // Starting at 0.3 each time: 100 up adds half a sweep and gives 0.8; 300 up would give 1.8 and
    // is clamped to 1; Shift makes 100 up worth 0.05, giving 0.35; 100 down takes off 0.5 and is
    // clamped to 0.
    VL::OrvoKnob* knob = editor.L().pulseWidth;
    struct
    {
        int up;
        std::vector<const char*> keys;
        float expected;
    } cases[] = {
        {100, {}, 0.8f},
        {300, {}, 1.0f},
        {100, {"Shift_L"}, 0.35f},
        {-100, {}, 0.0f},
    };
    for (const auto& c : cases)
    {
        // Every case is reset through the host so that none starts where the previous drag left
        // the knob.
        ASSERT_TRUE(editor.Set(knob, 0.3f));
        Pixel from = CentreOf(knob);
        Gesture g(host, editor, c.keys);
        g.Press(from);
        // Window y grows downwards, so subtracting moves the pointer up and a negative count moves
        // it down.
        g.MoveTo(Pixel{from.x + 7, from.y - c.up}); // sideways movement does not count
        // The plug-in's value is checked while the button is still down, and the control's own
        // value only after the release.
        EXPECT_TRUE(editor.Until([&] { return std::fabs(editor.Plain(kParam_PulseWidth) - c.expected) < 1e-5f; }))
            << c.up << " up: " << editor.Plain(kParam_PulseWidth);
        g.Release();
        EXPECT_TRUE(editor.Until([&] { return std::fabs(knob->Value() - c.expected) < 1e-5f; }));
        // Minus one means no parameter is being edited, so the release ended the gesture.
        EXPECT_EQ(-1, editor.M()->EditingParam());
    }
}

TEST_F(WidgetEditorTest, OptionDragSnapsToWholePlainValues)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    // The steps fit 200 pixels a sweep and rounding to the nearest whole value: 30 up is 0.15 of
    // the range, 0.6 plain, shown as 1; 130 up is 2.6, shown as 3; going back to 170 up gives 3.4
    // and drops to 3.
    VL::OrvoKnob* knob = editor.L().filterType; // 0...4, not integer-valued by itself
    ASSERT_FALSE(knob->IsIntegerValued());
    ASSERT_TRUE(editor.Set(knob, 0.0f));
    Pixel from = CentreOf(knob);
    Gesture g(host, editor, {"Alt_L"});
    g.Press(from);
    struct
    {
        int up;
        float plain;
    } steps[] = {{20, 0}, {30, 1}, {60, 1}, {80, 2}, {130, 3}, {190, 4}, {170, 3}};
    for (const auto& s : steps)
    {
        g.MoveTo(Pixel{from.x, from.y - s.up});
        EXPECT_TRUE(editor.Until([&] { return editor.Plain(kParam_FilterType) == s.plain; }))
            << s.up << " up: " << editor.Plain(kParam_FilterType);
        // The range 0...4 maps onto 0...1, so each whole step is a quarter of the control's value.
        EXPECT_EQ(s.plain * 0.25f, knob->Value()) << s.up;
    }
    g.Release();
}

TEST_F(WidgetEditorTest, CommandClickSetsTheDefaultAndACommandDragKeepsIt)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    // A knob: Volume, default 1 of 0...2.
    VL::OrvoKnob* knob = editor.L().volume;
    // Starting at 0.1, well away from the default, so that the click visibly moves it to the
    // default.
    ASSERT_TRUE(editor.Set(knob, 0.1f));
    Gesture click(host, editor, {"Control_L"});
    click.Press(CentreOf(knob));
    click.Release();
    EXPECT_TRUE(editor.Until([&] { return editor.Plain(kParam_Volume) == 1.0f; })) << editor.Plain(kParam_Volume);

    // A slider: Loop End, default 1; clicked and dragged at a quarter of its
    // width with command held, it stays at its default.
    VL::OrvoSlider* slider = editor.L().loopEnd;
    // The slider runs from 380 to 800, so 380 + 105 is a quarter of its 420-pixel width; without
    // command held, a press there would jump to the click instead of to the default.
    ASSERT_TRUE(editor.Set(slider, 0.6f));
    Pixel centre = CentreOf(slider);
    Gesture drag(host, editor, {"Control_L"});
    drag.Press(At(380 + 105, 67));
    EXPECT_TRUE(editor.Until([&] { return editor.Plain(kParam_LoopEnd) == 1.0f; }));
    // Dragging 100 to the left and then 50 to the right of the centre would change the value in an
    // ordinary drag; here it must stay at 1.
    drag.MoveTo(Pixel{centre.x - 100, centre.y});
    drag.MoveTo(Pixel{centre.x + 50, centre.y});
    EXPECT_EQ(1.0f, editor.Plain(kParam_LoopEnd));
    drag.Release();
    // Idling once more after the release makes sure no late update moves the value away from the
    // default.
    editor.IdleFor(50);
    EXPECT_EQ(1.0f, editor.Plain(kParam_LoopEnd));
}

TEST_F(WidgetEditorTest, OnOffKnobTogglesOnClickAndAgainWhenAModifierChangesMidPress)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::OrvoKnob* knob = editor.L().saturation;
    ASSERT_TRUE(knob->IsOnOff());
    // The knob must start off, so that the first click is known to switch it on.
    ASSERT_EQ(0.0f, editor.Plain(kParam_SaturationOnOff));
    Pixel p = CentreOf(knob);
    // The lambda takes the value to wait for, 1 or 0, rather than asking whether the knob is on.
    auto isOn = [&](float v) { return editor.Until([&] { return editor.Plain(kParam_SaturationOnOff) == v; }); };

    Gesture click(host, editor);
    click.Press(p);
    // Checked before the release: the toggle happens on the press.
    EXPECT_TRUE(isOn(1));
    click.Release();
    EXPECT_TRUE(isOn(1));
    click.Press(p);
    EXPECT_TRUE(isOn(0));
    click.Release();

    // Held down: pressing shift restarts the gesture (a new press), and so
    // does letting it go.
    Gesture held(host, editor);
    held.Press(p);
    EXPECT_TRUE(isOn(1));
    // Pressing and letting go of Shift with the button held each count as a new press, so the
    // value flips to 0 and back to 1, and the release leaves it there.
    host.Key("Shift_L", true);
    EXPECT_TRUE(isOn(0));
    host.Key("Shift_L", false);
    EXPECT_TRUE(isOn(1));
    held.Release();
    editor.IdleFor(50);
    EXPECT_EQ(1.0f, editor.Plain(kParam_SaturationOnOff));
    EXPECT_EQ(-1, editor.M()->EditingParam());
}

TEST_F(WidgetEditorTest, SliderJumpsToTheClickAndShiftDragsFinelyFromThere)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::OrvoSlider* slider = editor.L().loopStart; // 380...800 across
    ASSERT_TRUE(editor.Set(slider, 0.8f));
    // A quarter of the 420-pixel width from 380, so the click sets 0.25 regardless of the 0.8 it
    // started from.
    Pixel quarter = At(380 + 105, 190);
    Gesture click(host, editor);
    click.Press(quarter);
    EXPECT_TRUE(editor.Until([&] { return editor.Plain(kParam_LoopStart) == 0.25f; }))
        << editor.Plain(kParam_LoopStart);
    click.Release();

    // Shift: relative to the press, 0.0005 per pixel.
    Gesture fine(host, editor, {"Shift_L"});
    // A Shift press at 700 does not jump: the value stays 0.25 until the pointer moves. Moving 100
    // pixels right at 0.0005 a pixel then adds 0.05, giving 0.30.
    fine.Press(At(700, 190));
    editor.IdleFor(50);
    EXPECT_EQ(0.25f, editor.Plain(kParam_LoopStart));
    fine.MoveTo(At(800, 190));
    EXPECT_TRUE(editor.Until([&] { return std::fabs(editor.Plain(kParam_LoopStart) - 0.30f) < 1e-5f; }))
        << editor.Plain(kParam_LoopStart);
    fine.Release();
}

TEST_F(WidgetEditorTest, RelativeSemitoneKnobNeverStoresAFraction)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::OrvoKnob* knob = editor.L().bendRange; // 0...12 semitones
    ASSERT_TRUE(knob->IsIntegerValued());
    ASSERT_TRUE(editor.Set(knob, 0.0f));
    Pixel from = CentreOf(knob);
    for (const char* key : {static_cast<const char*>(nullptr), "Shift_L"})
    {
        // A null key stands for a plain drag with no keys held.
        Gesture g(host, editor, key ? std::vector<const char*>{key} : std::vector<const char*>{});
        g.Press(from);
        std::vector<float> seen;
        // The pointer goes 3, 16, 29 and so on up to 120 pixels up; each value is read right after
        // MoveTo's idling, without waiting for a particular value, so every value passed through
        // is checked.
        for (int up = 3; up <= 120; up += 13)
        {
            g.MoveTo(Pixel{from.x, from.y - up});
            float v = editor.Plain(kParam_PitchWheelRange);
            seen.push_back(v);
            EXPECT_EQ(std::floor(v), v) << up << " up";
            // The range 0...12 maps onto 0...1, so the control shows the whole semitone count
            // divided by 12.
            EXPECT_EQ(v / 12.0f, knob->Value()) << up << " up";
        }
        g.Release();
        if (!key)
        {
            // Only the unmodified drag is required to have gone past 5; 120 up is 0.6 of a
            // 200-pixel sweep, which is 7.2 semitones before rounding.
            EXPECT_GT(seen.back(), 5.0f); // it did move
        }
    }
}

TEST_F(WidgetEditorTest, ButtonFiresWhenReleasedOutsideItselfAndNeverEdits)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::OrvoButton* button = editor.L().button;
    Pixel p = CentreOf(button);
    host.PointerTo(p.x, p.y);
    // Waiting until the manager reports the button under the pointer means the press below lands
    // on a button that already knows it is hovered.
    EXPECT_TRUE(editor.Until([&] { return editor.M()->MouseOverId() == button->HelpId(); }));
    // Cleared after hovering, so only calls made by the press and release are counted.
    HostRecorder::Clear();
    Gesture g(host, editor);
    g.Press(p);
    EXPECT_EQ(0, editor.Display().buttonPresses.load());
    // The pointer leaves the button before the release, and the press must still be counted once.
    g.MoveTo(Pixel{p.x + 300, p.y - 200});
    g.Release();
    EXPECT_TRUE(editor.Until([&] { return editor.Display().buttonPresses.load() == 1; }));
    EXPECT_EQ(0, HostRecorder::Count(audioMasterBeginEdit));
    EXPECT_EQ(0, HostRecorder::Count(audioMasterAutomate));
}

TEST_F(WidgetEditorTest, HostSeesBeginEditAutomationAndEndEditInThatOrder)
{
    HostWindow host(0, 450, W, H);
    OpenWidgets editor(host);
    // Each case starts from 0 so that its gesture is sure to change the value: a drag of 40 up, a
    // command-click to Volume's default of 1, a toggle, and a click at the slider's centre.
    ASSERT_TRUE(editor.Frames(2));
    // From 0: a drag, the default on a click, a toggle on a click, a
    // slider's jump to the click.
    struct
    {
        VL::Control* control;
        std::vector<const char*> keys;
        int up;
    } cases[] = {
        {editor.L().pulseWidth, {}, 40},
        {editor.L().volume, {"Control_L"}, 0},
        {editor.L().saturation, {}, 0},
        {editor.L().loopStart, {}, 0},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(editor.Set(c.control, 0.0f));
        // Cleared after the host's own Set, so the recorded calls come only from the gesture.
        HostRecorder::Clear();
        Pixel p = CentreOf(c.control);
        Gesture g(host, editor, c.keys);
        g.Press(p);
        if (c.up)
            g.MoveTo(Pixel{p.x, p.y - c.up});
        g.Release();
        // Exactly one end of edit must arrive, so one gesture is one edit for the host.
        ASSERT_TRUE(editor.Until([&] { return HostRecorder::Count(audioMasterEndEdit) == 1; }));
        std::vector<int> order;
        for (const auto& call : HostRecorder::Calls())
            if (call.first == audioMasterBeginEdit || call.first == audioMasterAutomate ||
                call.first == audioMasterEndEdit)
            {
                EXPECT_EQ(c.control->Index(), call.second);
                order.push_back(call.first);
            }
        // At least a begin, one automation and an end, all carrying the control's index, and
        // nothing but automation in between.
        ASSERT_GE(order.size(), 3u) << c.control->Index();
        EXPECT_EQ(audioMasterBeginEdit, order.front()) << c.control->Index();
        EXPECT_EQ(audioMasterEndEdit, order.back()) << c.control->Index();
        for (size_t i = 1; i + 1 < order.size(); ++i)
            EXPECT_EQ(audioMasterAutomate, order[i]) << c.control->Index() << " call " << i;
    }
}

// ---- what a person sees ----------------------------------------------------------------------

namespace
{
// A point at distance d from the knob's centre in the direction angle
// (radians, clockwise from straight up).
Pixel Around(const VL::OrvoKnobRenderInfo& knob, double angle, double d)
{
    // The sine goes to x and the cosine to y because the angle is measured clockwise from straight
    // up in y-up coordinates: angle 0 gives (x, y + d), and 90 degrees gives (x + d, y).
    return At(static_cast<float>(knob.x + d * std::sin(angle)), static_cast<float>(knob.y + d * std::cos(angle)));
}
} // namespace

TEST_F(WidgetEditorTest, KnobPointsStraightUpAtHalfAnd135DegreesLeftAtZero)
{
    HostWindow host(0, 0, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::OrvoKnob* knob = editor.L().pulseWidth;
    VL::OrvoKnobRenderInfo info;
    // The renderer's data is read on its render task, and the test stops if that call does not
    // succeed.
    ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] { info = editor.L().renderer->Info(knob->RenderIndex()); }));
    // The box is 30...90 by 330...390, and 5 more above for the label.
    EXPECT_FLOAT_EQ(60.0f, info.x);
    // The centre is 60 = (30 + 90) / 2 across, and 365 up: the box's middle, 360, plus 5 for the
    // label above.
    EXPECT_FLOAT_EQ(365.0f, info.y);
    EXPECT_FLOAT_EQ(30.0f, info.radius);

    const double r = info.radius, deg = M_PI / 180.0;
    struct
    {
        float value;
        double pointer;              // where the pointer reaches past the disc
        std::vector<double> elsewhere; // where nothing reaches as far
    } cases[] = {
        {0.5f, 0, {90 * deg, -90 * deg, 135 * deg, -135 * deg}},
        {0.0f, -135 * deg, {0, 90 * deg, -90 * deg, 135 * deg}},
        {1.0f, 135 * deg, {0, 90 * deg, -90 * deg, -135 * deg}},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(editor.Set(knob, c.value));
        ASSERT_TRUE(editor.Frames(3));
        RgbaImage shot = host.Shot();
        char name[32];
        // Names such as knob-0.5.png, so each saved shot shows which value it was taken at.
        snprintf(name, sizeof name, "knob-%.1f.png", static_cast<double>(c.value));
        SavePng(shot, name);
        EXPECT_TRUE(Drawn(shot, Around(info, c.pointer, 0.87 * r))) << c.value;
        // Half of 0.87 r would reach past the disc only along the pointer, so a point at 0.4 r to
        // its side shows that the disc itself is drawn.
        EXPECT_TRUE(Drawn(shot, Around(info, c.pointer + 90 * deg, 0.4 * r))) << c.value; // the disc
        for (double a : c.elsewhere)
            EXPECT_TRUE(Clear(shot, Around(info, a, 0.87 * r))) << c.value << " at " << a / deg;
    }
    // Its label sits below, in the opening of the sweep.
    RgbaImage shot = host.Shot();
    // Window rows are H minus the editor y, as in At; more than 5 pixels differing by over 40
    // count as a label.
    EXPECT_GT(CountOther(shot, 50, H - 345, 72, H - 325, kBackground, 40), 5) << "no label";
}

TEST_F(WidgetEditorTest, AParameterChangeRewritesOnlyItsKnobsRim)
{
    HostWindow host(0, 0, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(3));
    VL::OrvoKnobRenderer* renderer = editor.L().renderer;
    const int n = renderer->Count();
    const int floats = VL::OrvoKnobRenderer::kVerticesPerKnob * VL::OrvoKnobRenderer::kFloatsPerVertex;
    // Copies every knob's vertices and the count of rim writes in a single render-task call, so
    // both belong to the same moment.
    auto snapshot = [&](std::vector<float>& out, long& writes) {
        out.assign(static_cast<size_t>(n * floats), 0);
        return editor.L().probe->RunOnRenderTask([&] {
            for (int i = 0; i < n; ++i)
                renderer->CopyVertices(i, &out[static_cast<size_t>(i * floats)]);
            writes = renderer->RimWrites();
        });
    };
    std::vector<float> before, after;
    long writesBefore = 0, writesAfter = 0;
    ASSERT_TRUE(editor.Set(editor.L().pulseWidth, 0.2f));
    ASSERT_TRUE(editor.Frames(2));
    // The first snapshot is taken after the 0.2 change has been drawn, so the count of writes
    // already includes it and the difference covers only the change to 0.9.
    ASSERT_TRUE(snapshot(before, writesBefore));
    ASSERT_TRUE(editor.Set(editor.L().pulseWidth, 0.9f));
    ASSERT_TRUE(editor.Frames(2));
    ASSERT_TRUE(snapshot(after, writesAfter));
    // Exactly one rim rewrite: one parameter change costs one update, not one for each frame or
    // each knob.
    EXPECT_EQ(1, writesAfter - writesBefore);
    const int changed = editor.L().pulseWidth->RenderIndex();
    for (int i = 0; i < n; ++i)
        for (int v = 0; v < VL::OrvoKnobRenderer::kVerticesPerKnob; ++v)
            for (int f = 0; f < VL::OrvoKnobRenderer::kFloatsPerVertex; ++f)
            {
                size_t at = static_cast<size_t>(i * floats + v * VL::OrvoKnobRenderer::kFloatsPerVertex + f);
                bool rim = i == changed && v >= 1 && f >= 4; // normals and positions of vertices 1...11
                if (!rim)
                {
                    EXPECT_EQ(before[at], after[at]) << "knob " << i << " vertex " << v << " float " << f;
                }
            }
    EXPECT_NE(before[static_cast<size_t>(changed * floats + 1 * 10 + 7)],
              after[static_cast<size_t>(changed * floats + 1 * 10 + 7)]); // the tip moved
}

TEST_F(WidgetEditorTest, MarkersWithoutGainAreNotDrawnAndNoneLeavesTheDisplay)
{
    HostWindow host(0, 0, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    // At 0.9 its drop line is at 758, to the right of the markers checked below.
    ASSERT_TRUE(editor.Set(editor.L().loopStart, 0.9f)); // its drop line out of the way
    DisplayData& d = editor.Display();
    // Marker x for a position; a row of the display where the waveform's band
    // does not reach at the markers' places.
    auto column = [](float position) { return 380.0f + 420.0f * position; };
    const float row = 172;
    auto shoot = [&](const char* name) {
        EXPECT_TRUE(editor.Frames(3));
        RgbaImage shot = host.Shot();
        SavePng(shot, name);
        return shot;
    };

    RgbaImage shot = shoot("markers.png"); // play 0.3 at full gain, crossfade 0.7 at half, record 0.5 off
    EXPECT_TRUE(Drawn(shot, At(column(0.3f), row)));
    EXPECT_TRUE(Drawn(shot, At(column(0.7f), row)));
    EXPECT_TRUE(Clear(shot, At(column(0.5f), row)));

    // Giving the record marker gain and taking it away from the play marker swaps which of the two
    // is drawn.
    Publish(d.data.recordGain, 1.0f);
    Publish(d.data.playGain, 0.0f);
    shot = shoot("markers-recording.png");
    EXPECT_TRUE(Clear(shot, At(column(0.3f), row)));
    Pixel record = At(column(0.5f), row);
    EXPECT_TRUE(Drawn(shot, record));
    // The reddest of the three pixels around the marker is used, since the line may fall across a
    // pixel edge.
    Rgb red = PixelAt(shot, record.x, record.y);
    for (int dx = -1; dx <= 1; ++dx)
    {
        Rgb c = PixelAt(shot, record.x + dx, record.y);
        if (c.r > red.r)
            red = c;
    }
    EXPECT_GT(red.r, red.g + 40) << "the record marker is red";

    // Positions outside 0...1 are clamped inside the box; one that is not a
    // number is not drawn.
    Publish(d.data.playPosition, static_cast<float>(NAN));
    Publish(d.data.playGain, 1.0f);
    Publish(d.data.crossfadePosition, 7.0f);
    Publish(d.data.crossfadeGain, 1.0f);
    Publish(d.data.recordPosition, -3.0f);
    shot = shoot("markers-clamped.png");
    // The crossfade marker at 7 clamps to the right edge and the record marker at -3 to the left,
    // each one pixel inside the box.
    EXPECT_TRUE(Drawn(shot, At(799, row)));
    EXPECT_TRUE(Drawn(shot, At(381, row)));
    // Nothing may be drawn outside the 380...800 box in the rows the markers span.
    EXPECT_EQ(0, CountOther(shot, 801, H - 182, W, H - 78, kBackground, 12)) << "right of the display";
    EXPECT_EQ(0, CountOther(shot, 350, H - 182, 379, H - 78, kBackground, 12)) << "left of the display";
    EXPECT_TRUE(Clear(shot, At(column(0.3f), row)));
}

TEST_F(WidgetEditorTest, WithoutAnOverviewTheWaveformDrawsNothing)
{
    HostWindow host(0, 0, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(2));
    // The drop line is at 380 + 0.9 * 420 = 758, just right of the 382...750 region checked below,
    // so the region holds only the waveform.
    ASSERT_TRUE(editor.Set(editor.L().loopStart, 0.9f)); // its drop line at x = 758
    ASSERT_TRUE(editor.Frames(2));
    RgbaImage with = host.Shot();
    EXPECT_GT(CountOther(with, 382, H - 178, 750, H - 82, kBackground, 12), 2000);
    // With no overview set, the waveform region must go back to pure background.
    editor.L().waveform->Set(nullptr);
    ASSERT_TRUE(editor.Frames(3));
    RgbaImage without = host.Shot();
    SavePng(without, "no-overview.png");
    EXPECT_EQ(0, CountOther(without, 382, H - 178, 750, H - 82, kBackground, 12));
}

TEST_F(WidgetEditorTest, EveryWidgetDrawsAndTheButtonLightsUpUnderThePointer)
{
    HostWindow host(0, 0, W, H);
    OpenWidgets editor(host);
    ASSERT_TRUE(editor.Frames(3));
    // The pointer is moved over nothing first, so the button is in its idle colour in the shot.
    host.PointerTo(600, 20); // over nothing
    editor.IdleFor(100);
    ASSERT_TRUE(editor.Frames(3));
    RgbaImage shot = host.Shot();
    SavePng(shot, "widgets.png");
    struct
    {
        const char* what;
        int x0, y0, x1, y1; // editor coordinates, y up
        int atLeast;
        int tolerance;
    } regions[] = {
        {"amplitude curve", 40, 205, 150, 240, 60, 12},
        {"filter envelope curve", 200, 205, 310, 240, 60, 12},
        {"amplitude knobs", 40, 150, 150, 205, 300, 12},
        {"calibration texts", 40, 40, 140, 80, 40, 12},
        {"button", 200, 40, 280, 64, 1800, 5}, // faint grey: 0.2 alpha
        {"button caption", 200, 40, 280, 64, 30, 60},
        {"loop start marker", 372, 186, 389, 200, 10, 12},
        {"loop end marker", 792, 60, 809, 75, 10, 12},
        {"waveform", 380, 80, 800, 180, 3000, 12},
        {"group title", 50, 245, 110, 262, 20, 12},
    };
    for (const auto& r : regions)
        EXPECT_GE(CountOther(shot, r.x0, H - r.y1, r.x1, H - r.y0, kBackground, r.tolerance), r.atLeast) << r.what;

    // The calibration display's lines for 120 bpm, 4/4 and two seconds.
    std::string texts[4];
    ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
        texts[0] = editor.L().calibration->PositionText();
        texts[1] = editor.L().calibration->SecondsText();
        texts[2] = editor.L().calibration->TempoText();
        texts[3] = editor.L().calibration->TimeSignatureText();
    }));
    EXPECT_EQ("   1: 0:  0", texts[0]);
    EXPECT_EQ("  2.000s", texts[1]);
    EXPECT_EQ("120.00bpm", texts[2]);
    EXPECT_EQ("   4/4", texts[3]);

    // The caption is in the static text, centred on the button.
    VL::OrvoButton* button = editor.L().button;
    std::vector<VL::FontVertex> caption;
    ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
        // The index is checked inside the render task before use; an index below zero then fails
        // the assertion that follows.
        if (button->CaptionIndex() >= 0)
            caption = editor.M()->GetStaticText()->EntryVertices(button->CaptionIndex());
    }));
    ASSERT_GE(button->CaptionIndex(), 0);
    EXPECT_EQ("Load", editor.M()->GetStaticText()->EntryText(button->CaptionIndex()));
    ASSERT_FALSE(caption.empty());
    float left = 1e9f, right = -1e9f, bottom = 1e9f, top = -1e9f;
    for (const VL::FontVertex& v : caption)
    {
        left = std::min(left, v.x);
        right = std::max(right, v.x);
        bottom = std::min(bottom, v.y);
        top = std::max(top, v.y);
    }
    // The centre of the caption's vertices must be within 2 of 240, the middle of 200...280.
    EXPECT_NEAR(240.0f, 0.5f * (left + right), 2.0f); // the button is 200...280 by 40...64
    EXPECT_GT(bottom, 40.0f);
    EXPECT_LT(top, 64.0f);

    // Under the pointer the box eases to orange, 15 % of the way a frame.
    Pixel inside = At(205, 45); // a corner, away from the caption
    Rgb idle = PixelAt(shot, inside.x, inside.y);
    Pixel centre = CentreOf(button);
    host.PointerTo(centre.x, centre.y);
    // The comparison is by address: the target must be the shared highlight colour itself, not an
    // equal copy of it.
    ASSERT_TRUE(editor.Until([&] { return &button->TargetColour() == &VL::OrvoButton::ms_highlightColour; }));
    long frames[2] = {0, 0};
    VL::Vec4 colours[2];
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(editor.Frames(2));
        // The frame count and the colour are read together on the render task, so each colour
        // belongs to a known frame.
        ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
            frames[i] = editor.M()->FrameCount();
            colours[i] = button->CurrentColour();
        }));
    }
    const VL::Vec4& t = VL::OrvoButton::ms_highlightColour;
    // Each frame closes 15 % of the gap, so the remaining gap is scaled by 0.85 a frame; two
    // frames apart gives k = 0.7225, so a gap of 0.4 shrinks to 0.289.
    double k = std::pow(0.85, static_cast<double>(frames[1] - frames[0]));
    EXPECT_NEAR(t.x + (colours[0].x - t.x) * k, colours[1].x, 1e-4);
    EXPECT_NEAR(t.w + (colours[0].w - t.w) * k, colours[1].w, 1e-4);
    // After 40 more frames the gap is 0.85^40, about 0.0015 of what it was, so the shot shows the
    // button lit.
    ASSERT_TRUE(editor.Frames(40));
    RgbaImage lit = host.Shot();
    SavePng(lit, "button-lit.png");
    Rgb glow = PixelAt(lit, inside.x, inside.y);
    EXPECT_GT(glow.r, idle.r + 20);
    // Red well above blue as well as above the idle red is what makes the glow orange rather than
    // just brighter.
    EXPECT_GT(glow.r, glow.b + 20);
}

TEST_F(WidgetEditorTest, ABrokenKnobProgramInASkinIsReportedAndKnobsStillDraw)
{
    const std::string skin = m_folder.Path() + "/skin";
    std::filesystem::create_directories(skin);
    struct
    {
        const char* what;
        std::string program;
        bool reported;
        Rgb centre; // {-1} for any colour but the background
    } cases[] = {
        {"broken", "!!ARBvp1.0\nMOV result.position, nonsense;\nEND\n", true, {-1, 0, 0}},
        {"empty", "", true, {-1, 0, 0}},
        {"not a program", std::string("\x89PNG\r\n\x1a\n\0\0\0", 11), true, {-1, 0, 0}},
        {"a program of the skin's own", "!!ARBvp1.0\nPARAM mvp[4] = { state.matrix.mvp };\n"
                                        "DP4 result.position.x, mvp[0], vertex.position;\n"
                                        "DP4 result.position.y, mvp[1], vertex.position;\n"
                                        "DP4 result.position.z, mvp[2], vertex.position;\n"
                                        "DP4 result.position.w, mvp[3], vertex.position;\n"
                                        "MOV result.color, { 0, 1, 0, 1 };\nEND\n",
         false, {0, 255, 0}},
    };
    for (const auto& c : cases)
    {
        // The program is written into the skin folder before each editor opens, so each case loads
        // its own.
        std::ofstream(skin + "/knobshader.txt", std::ios::binary) << c.program;
        HostWindow host(0, 0, W, H);
        WidgetOptions options;
        options.skin = skin;
        ::testing::internal::CaptureStderr();
        std::string err;
        {
            OpenWidgets editor(host, options);
            ASSERT_TRUE(editor.Opened());
            ASSERT_TRUE(editor.Frames(3));
            ASSERT_TRUE(editor.Set(editor.L().pulseWidth, 0.5f));
            ASSERT_TRUE(editor.Frames(3));
            RgbaImage shot = host.Shot();
            // Captured while the editor is still open, so whatever opening and drawing printed is
            // included.
            err = ::testing::internal::GetCapturedStderr();
            std::string name = std::string("skin-") + c.what + ".png";
            SavePng(shot, name.c_str());
            bool program = true;
            ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] { program = editor.L().renderer->HasProgram(); }));
            // The renderer keeps a program only when no error was reported.
            EXPECT_EQ(!c.reported, program) << c.what;
            // The knob's centre; with any program the knob must draw something there, and with the
            // skin's own green one it must be green.
            Pixel centre = At(60, 365);
            if (c.centre.r < 0)
                EXPECT_TRUE(Drawn(shot, centre)) << c.what;
            else
                EXPECT_TRUE(Near(PixelAt(shot, centre.x, centre.y), c.centre, 10)) << c.what;
            // At 0.5 the pointer points straight up, so it is at 0.87 of the 30 radius above the
            // centre.
            EXPECT_TRUE(Drawn(shot, At(60, 365 + 0.87f * 30))) << c.what << ": the pointer";
        }
        // An error is reported exactly when the standard error output contains this text.
        EXPECT_EQ(c.reported, err.find("error at position: ") != std::string::npos) << c.what << ": " << err;
    }
}

// ---- through the VST boundary ------------------------------------------------------------------

TEST_F(WidgetEditorTest, OrvoHostShowsTheWidgetPluginsFullWindow)
{
    const std::string png = m_folder.Path() + "/widgets.png";
    // The variable is set for the host process only, and leak checking is turned off there.
    std::string command = std::string("ORVO_WIDGET_TEST_FULL=1 ASAN_OPTIONS=detect_leaks=0 ") + ORVO_HOST_PATH +
                          " edit " + ORVO_WIDGET_TEST_PLUGIN + " --screenshot " + png + " --after-ms 1500 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(nullptr, pipe);
    std::string output;
    char buffer[512];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    std::ifstream in(png, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RgbaImage image;
    ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), image, nullptr));
    ASSERT_EQ(W, image.width);
    ASSERT_EQ(H, image.height);
    SavePng(image, "orvo-host-widgets.png");
    // Four rows of small knobs, each knob's centre drawn.
    for (int row = 0; row < 4; ++row)
        for (int k = 0; k < 19 && row * 19 + k < 74; ++k)
        {
            // The first knob's point is (42.5, 417.5); each further knob is 40 to the right and
            // each row 46 lower.
            float x = 30 + 40.0f * static_cast<float>(k) + 12.5f;
            float y = 400 - 46.0f * static_cast<float>(row) + 15.0f + 2.5f; // labelled: 5 more above
            EXPECT_TRUE(Drawn(image, At(x, y))) << "knob " << row * 19 + k;
        }
    // More than 3000 pixels differing from the background in the display shows that the waveform
    // was drawn in the host's window.
    EXPECT_GT(CountOther(image, 382, H - 178, 798, H - 82, kBackground, 12), 3000) << "waveform";
}
