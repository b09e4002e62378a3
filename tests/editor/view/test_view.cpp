// The product window of both plug-ins in a real child window under an X
// server: the test is the host (the plug-in made as its entry point makes
// it, the editor opened into a host window), the mouse goes through the X
// server with XTest, and what is drawn is read back from the screen.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "editor/VmraXFadeLooperView.h"
#include "widgets/CalibrationDisplay.h"
#include "gui/Manager.h"
#include "widgets/OrvoButton.h"
#include "widgets/OrvoKnob.h"
#include "gui/UIElement.h"
#include "platform/Preferences.h"
#include "tests/editor/ProductInstance.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

using namespace guitest;

namespace
{
constexpr int W = VmraXFadeLooperView::kWidth;
constexpr int H = VmraXFadeLooperView::kHeight;
const Rgb kBackground{51, 51, 51}; // 0.2 grey

using Instance = editortest::ProductInstance;

// An element's box in the window (origin bottom-left, y up).
VL::Bounds WorldBox(const VL::UIElement* element)
{
    VL::Bounds b;
    element->GetWorldBounds(b);
    return b;
}

// A point of the editor in window pixels from the top-left.
struct Pixel
{
    int x, y;
};
Pixel At(float x, float y)
{
    return Pixel{static_cast<int>(std::floor(x)), H - 1 - static_cast<int>(std::floor(y))};
}
Pixel CentreOf(const VL::UIElement* element)
{
    VL::Bounds b = WorldBox(element);
    return At(0.5f * (b.minX + b.maxX), 0.5f * (b.minY + b.maxY));
}

VL::OrvoKnob* KnobOf(VL::Manager* manager, int param)
{
    for (VL::UIElement* e : manager->Elements())
        if (auto* knob = dynamic_cast<VL::OrvoKnob*>(e))
            if (knob->Index() == param)
                return knob;
    return nullptr;
}

// A mono 16-bit sound file of frames frames at rate.
void WriteSample(const std::string& path, int rate, int frames, int format)
{
    std::vector<float> data(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        data[static_cast<size_t>(i)] = 0.5f * std::sin(0.1f * static_cast<float>(i));
    ASSERT_TRUE(WriteSoundFile(path, data, 1, rate, format)) << sf_strerror(nullptr);
}

class ProductEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDisplay();
        HostRecorder::Clear();
    }
    ScratchEnvironment m_env;
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 240};
};
} // namespace

// What each plug-in's window holds and where: the effect alone records, so
// only it has the "Dry" knob, the "Record" and "Buffer Size" groups and the
// "Save Sample" button; the buttons and calibration display below "Load
// Sample" close up without it.
TEST_F(ProductEditor, EachPluginLaysOutItsOwnWindow)
{
    struct Case
    {
        bool effect;
        int groups;
        float prefsBelow, calibrationBelow; // BY minus the element's y
    } cases[] = {{false, 15, 61, 111}, {true, 17, 94, 144}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.effect ? "effect" : "instrument");
        Instance instance(c.effect);
        ERect* rect = nullptr;
        ASSERT_EQ(1, instance.Vst()->dispatcher(effEditGetRect, 0, 0, &rect, 0));
        ASSERT_NE(nullptr, rect);
        EXPECT_EQ(0, rect->top);
        EXPECT_EQ(0, rect->left);
        EXPECT_EQ(H, rect->bottom);
        EXPECT_EQ(W, rect->right);

        HostWindow host(0, 0, W, H);
        ASSERT_TRUE(instance.Open(host));
        ASSERT_TRUE(instance.Frames(3));
        const auto& e = instance.E();
        EXPECT_EQ(c.groups, e.groupCount);
        EXPECT_EQ(c.effect, instance.View()->FindGroup("Record") != nullptr);
        EXPECT_EQ(c.effect, instance.View()->FindGroup("Buffer Size") != nullptr);
        EXPECT_EQ(c.effect, KnobOf(instance.M(), 39) != nullptr); // "Dry"
        EXPECT_EQ(c.effect, e.save != nullptr);
        ASSERT_NE(nullptr, e.prefs);
        EXPECT_FLOAT_EQ(e.buttonsY - c.prefsBelow, WorldBox(e.prefs).minY);
        EXPECT_FLOAT_EQ(e.buttonsY - c.calibrationBelow, WorldBox(e.calibration).minY);
        // A knob for every parameter but the four loop sliders and the two
        // envelopes' spare slots; in the instrument also none for "Dry" and
        // the nine parameters of the Record and Buffer Size groups.
        int knobs = 0;
        for (int p = 0; p < 88; ++p)
            knobs += KnobOf(instance.M(), p) ? 1 : 0;
        EXPECT_EQ(c.effect ? 82 : 72, knobs);

        // On screen: the grey background between the groups, the buttons
        // drawn where they are laid out.
        RgbaImage shot = host.Shot();
        SavePng(shot, c.effect ? "product-effect.png" : "product-instrument.png");
        EXPECT_TRUE(Near(PixelAt(shot, 5, H / 2), kBackground, 6));
        for (const VL::UIElement* button : {e.load, e.prefs})
        {
            Pixel p = CentreOf(button);
            EXPECT_GT(CountOther(shot, p.x - 40, p.y - 8, p.x + 40, p.y + 8, kBackground, 20), 60); // the caption
        }
        // Every group lies inside the window.
        for (int g = 0; g < e.groupCount; ++g)
        {
            VL::Bounds b = WorldBox(e.groups[g]);
            EXPECT_GE(b.minX, 0) << e.groups[g]->Name();
            EXPECT_LE(b.maxX, W) << e.groups[g]->Name();
            EXPECT_GE(b.minY, 0) << e.groups[g]->Name();
            EXPECT_LE(b.maxY, H) << e.groups[g]->Name();
        }
        instance.Close();
    }
}

// The name line shows the file's name, rate and length, from the first
// frame of every open and after every load.
TEST_F(ProductEditor, NameLineShowsTheSampleFileRateAndLength)
{
    const std::string loop = m_env.Path() + "/loop.aif";
    const std::string other = m_env.Path() + "/other.wav";
    WriteSample(loop, 800, 400, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    WriteSample(other, 22050, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    HostWindow host(0, 0, W, H); // outlives the editor, as a host's window does
    Instance instance(false);
    ASSERT_TRUE(instance.Open(host));
    ASSERT_TRUE(instance.LoadSample(loop));
    EXPECT_TRUE(instance.Until([&] { return instance.View()->SampleName() == "loop.aif (0.8kHz, 0.500s)"; }))
        << instance.View()->SampleName();
    ASSERT_TRUE(instance.LoadSample(other));
    EXPECT_TRUE(instance.Until([&] { return instance.View()->SampleName() == "other.wav (22.1kHz, 2.000s)"; }))
        << instance.View()->SampleName();
    // Reopened: the line is made anew from the plug-in's sample.
    instance.Close();
    ASSERT_TRUE(instance.Open(host));
    EXPECT_EQ("other.wav (22.1kHz, 2.000s)", instance.View()->SampleName());
    ASSERT_TRUE(instance.Frames(3));
    RgbaImage shot = host.Shot();
    SavePng(shot, "product-name-line.png");
    // The grey text over the Loop group's top left.
    VL::Bounds loopBox = WorldBox(instance.View()->FindGroup("Loop"));
    Pixel line = At(24, loopBox.maxY + 4);
    EXPECT_GT(CountOther(shot, line.x, line.y - 10, line.x + 150, line.y + 4, kBackground, 30), 40);
}

// With constant redraw on, a window where nothing changes draws no frame
// that would look as the last one: after the easings settle, only a frame
// now and then. What changes is drawn at once: a parameter the host sets,
// and the engine's play heads while a note plays.
TEST_F(ProductEditor, AnIdleWindowLeavesOutFramesThatWouldLookAsTheLast)
{
    const std::string loop = m_env.Path() + "/loop.aif";
    WriteSample(loop, 8000, 16000, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    HostWindow host(0, 0, W, H);
    Instance instance(false);
    ASSERT_TRUE(VL::Manager::ms_enableConstantRedraw.load());
    ASSERT_TRUE(instance.Open(host));
    ASSERT_TRUE(instance.LoadSample(loop));
    ASSERT_TRUE(instance.Frames(3));
    instance.Settle(static_cast<int>(VL::Manager::kSettleMs) + 500);
    auto framesIn = [&](int ms, const std::function<void()>& meanwhile) {
        const long before = instance.M()->FrameCount();
        WaitFor([] { return false; }, ms, [&] {
            meanwhile();
            instance.Idle();
        });
        return instance.M()->FrameCount() - before;
    };
    const long idle = framesIn(2000, [] {});
    EXPECT_LE(idle, 2000 / static_cast<long>(VL::Manager::kIdleFrameMs) + 1) << "frames while nothing changes";
    const RgbaImage before = host.Shot();

    // The host turns the filter's cutoff: drawn at once.
    VL::OrvoKnob* knob = KnobOf(instance.M(), 15);
    ASSERT_NE(nullptr, knob);
    instance.SetPlain(15, 12000);
    const long turned = instance.M()->FrameCount();
    EXPECT_TRUE(instance.Until([&] { return instance.M()->FrameCount() > turned; }, 300));
    VL::Bounds b = WorldBox(knob);
    const Pixel a = At(b.minX, b.maxY), c = At(b.maxX, b.minY);
    EXPECT_TRUE(instance.Until([&] { return !SameRegion(before, host.Shot(), a.x, a.y, c.x + 1, c.y + 1); }, 1000));
    instance.Settle(static_cast<int>(VL::Manager::kSettleMs) + 500);

    // A held note moves the play head: every frame differs.
    const unsigned char on[3] = {0x90, 60, 100};
    instance.Plugin()->QueueMidi(0, on);
    const long playing = framesIn(2000, [&] { instance.Render(1); });
    EXPECT_GT(playing, 2 * idle + 4) << "frames while the play head moves (" << idle << " while idle)";
}

// A drag on the amplitude attack knob reaches the host as one gesture:
// begin edit, automation, end edit; an automation from the host turns the
// knob on the next frames.
TEST_F(ProductEditor, KnobDragsAutomateTheHostAndHostAutomationMovesTheKnob)
{
    HostWindow host(0, 0, W, H); // outlives the editor, as a host's window does
    Instance instance(false);
    ASSERT_TRUE(instance.Open(host));
    ASSERT_TRUE(instance.Frames(3));
    VL::OrvoKnob* attack = KnobOf(instance.M(), 7);
    ASSERT_NE(nullptr, attack);
    const float before = instance.Plain(7);
    Pixel centre = CentreOf(attack);
    HostRecorder::Clear();
    host.PointerTo(centre.x, centre.y);
    instance.Until([] { return false; }, 50);
    host.Button(1, true);
    for (int dy = 2; dy <= 40; dy += 2)
    {
        host.PointerTo(centre.x, centre.y - dy);
        instance.Until([] { return false; }, 5);
    }
    instance.Frames(3);
    SavePng(host.Shot(), "product-knob-dragged.png"); // the help line names the value being edited
    host.Button(1, false);
    ASSERT_TRUE(instance.Until([] { return HostRecorder::Count(audioMasterEndEdit) > 0; }));
    EXPECT_GT(instance.Plain(7), before);
    std::vector<std::pair<int, int>> calls;
    for (auto call : HostRecorder::Calls())
        if (call.first == audioMasterBeginEdit || call.first == audioMasterAutomate ||
            call.first == audioMasterEndEdit)
            calls.push_back(call);
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterBeginEdit), 7), calls.front());
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterEndEdit), 7), calls.back());
    for (size_t i = 1; i + 1 < calls.size(); ++i)
        EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterAutomate), 7), calls[i]);

    // The host moves it back: the knob follows.
    host.PointerTo(2, 2);
    ASSERT_TRUE(instance.Frames(40));
    VL::Bounds box = WorldBox(attack);
    Pixel a = At(box.minX, box.maxY), b = At(box.maxX, box.minY);
    RgbaImage turned = host.Shot();
    instance.SetPlain(7, before);
    ASSERT_TRUE(instance.Until([&] { return std::fabs(attack->Value() - instance.Vst()->getParameter(7)) < 1e-6f; }));
    ASSERT_TRUE(instance.Frames(3));
    RgbaImage back = host.Shot();
    EXPECT_FALSE(SameRegion(turned, back, a.x, a.y, b.x + 1, b.y + 1));
}

// Keys belong to the host: with the host's window focused and the pointer
// over the editor, after a click on a knob, every key press reaches the
// host's window. While the preferences dialog has the keyboard, its keys go
// to the dialog (Escape closes it) and the host hears none; afterwards they
// reach the host again.
TEST_F(ProductEditor, KeysReachTheHostUnlessADialogOfTheEditorTakesThem)
{
    HostWindow host(0, 0, W, H);
    Instance instance(false);
    ASSERT_TRUE(instance.Open(host));
    ASSERT_TRUE(instance.Frames(3));
    host.TakeFocus();
    auto click = [&](const Pixel& p) {
        host.PointerTo(p.x, p.y);
        host.Button(1, true);
        host.Button(1, false);
        instance.Settle(100);
    };
    auto press = [&](const char* key) {
        host.Key(key, true);
        host.Key(key, false);
    };
    VL::OrvoKnob* knob = KnobOf(instance.M(), 7);
    ASSERT_NE(nullptr, knob);
    click(CentreOf(knob));
    const char* const keys[] = {"space", "a", "Return", "Escape", "Left", "F1"};
    for (const char* key : keys)
        press(key);
    EXPECT_TRUE(instance.Until([&] { return host.KeyPresses() == 6; })) << host.KeyPresses() << " of 6";

    click(CentreOf(instance.E().prefs));
    ASSERT_TRUE(instance.Until([&] { return instance.M()->FocusElement() != nullptr; }));
    const int before = host.KeyPresses();
    press("Escape");
    EXPECT_TRUE(instance.Until([&] { return instance.M()->FocusElement() == nullptr; })) << "the dialog took Escape";
    instance.Settle(100);
    EXPECT_EQ(before, host.KeyPresses());

    press("space");
    EXPECT_TRUE(instance.Until([&] { return host.KeyPresses() == before + 1; })) << host.KeyPresses();
}

// The effect's name line gives its buffer's rate, which follows the host's:
// set before the editor opens or while it is open.
TEST_F(ProductEditor, EffectNameLineFollowsTheHostRate)
{
    HostWindow host(0, 0, W, H);
    Instance instance(true);
    instance.Vst()->suspend();
    instance.Vst()->setSampleRate(48000);
    instance.Vst()->resume();
    instance.Render();
    ASSERT_TRUE(instance.Open(host));
    EXPECT_TRUE(instance.Until([&] { return instance.View()->SampleName() == " (48.0kHz, 1.000s)"; }))
        << instance.View()->SampleName();
    instance.Vst()->suspend();
    instance.Vst()->setSampleRate(96000);
    instance.Vst()->resume();
    instance.Render();
    EXPECT_TRUE(instance.Until([&] { return instance.View()->SampleName() == " (96.0kHz, 1.000s)"; }))
        << instance.View()->SampleName();
}

// A state whose sample is found nowhere says so on the name line, and keeps
// the path it named; the next sample that loads puts the line right.
TEST_F(ProductEditor, NameLineSaysWhenTheStatesSampleIsNotFound)
{
    const std::string loop = m_env.Path() + "/loop.aif";
    WriteSample(loop, 800, 400, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    HostWindow host(0, 0, W, H);
    Instance instance(false);
    ASSERT_TRUE(instance.Open(host));
    VmraProgramORVOv1 program;
    const std::string gone = m_env.Path() + "/moved-away/gone.wav";
    program.SetSamplePath(gone.c_str(), gone.size());
    ASSERT_TRUE(instance.Plugin()->SetState(program.SnapshotChunk(), static_cast<int>(program.GetChunkSize()), false));
    EXPECT_TRUE(instance.Until([&] { return instance.View()->SampleName() == "Sample not found: gone.wav"; }))
        << instance.View()->SampleName();
    EXPECT_EQ(instance.View()->SamplePath(), gone);
    ASSERT_TRUE(instance.LoadSample(loop));
    EXPECT_TRUE(instance.Until([&] { return instance.View()->SampleName() == "loop.aif (0.8kHz, 0.500s)"; }))
        << instance.View()->SampleName();
}

// The loop time follows the loop points, crossfade, root, fine tune and
// calibration note, except that the loop points leave it alone while the
// buffer follows the host's beats (Use Beats 1 or 3).
TEST_F(ProductEditor, LoopTimeFollowsTheParametersThatMakeIt)
{
    const std::string loop = m_env.Path() + "/loop.aif";
    WriteSample(loop, 800, 400, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    HostWindow host(0, 0, W, H); // outlives the editor, as a host's window does
    Instance instance(false);
    ASSERT_TRUE(instance.Open(host));
    ASSERT_TRUE(instance.LoadSample(loop));
    ASSERT_TRUE(instance.Until([&] { return instance.View()->SampleName() == "loop.aif (0.8kHz, 0.500s)"; }));
    auto expected = [&] {
        double len = (instance.Plain(5) - instance.Plain(4)) * 400.0 * (1 - 0.005 * instance.Plain(6)) / 800.0;
        return len * std::pow(2.0, (instance.Plain(1) - 0.01 * instance.Plain(2) - instance.Plain(64)) / 12);
    };
    EXPECT_NEAR(expected(), instance.View()->LoopTime(), 1e-5);

    // Figures worked out by hand for the 400-frame, 800 Hz file: the whole
    // file without crossfade is half a second at the calibration note; an
    // octave up doubles it, 50 cents down takes a quarter tone off, a 50 %
    // crossfade removes a quarter.
    struct Known
    {
        int param;
        float value;
        double seconds;
    } known[] = {{4, 0, 0}, {5, 1, 0}, {6, 0, 0}, {2, 0, 0}, {64, 60, 0}, {1, 60, 0.5},
                 {1, 72, 1.0}, {2, 50, std::pow(2.0, -0.5 / 12)}, {2, 0, 1.0}, {6, 50, 0.75}, {1, 60, 0.375}};
    for (const Known& k : known)
    {
        instance.SetPlain(k.param, k.value);
        if (k.seconds > 0)
        {
            EXPECT_NEAR(k.seconds, instance.View()->LoopTime(), 1e-5) << k.param << " = " << k.value;
        }
    }

    struct Step
    {
        const char* what;
        int param;
        float value;
        bool changes;
    } steps[] = {
        {"root note", 1, 72, true},     {"fine tune", 2, 50, true},   {"calibration note", 64, 48, true},
        {"loop end", 5, 0.5f, true},    {"crossfade", 6, 20, true},   {"use beats 1", 66, 1, false},
        {"loop start under beats 1", 4, 0.25f, false},                {"use beats 3", 66, 3, false},
        {"loop end under beats 3", 5, 0.9f, false},                   {"use beats 2", 66, 2, false},
        {"loop start under beats 2", 4, 0.1f, true},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        const float before = instance.View()->LoopTime();
        instance.SetPlain(s.param, s.value);
        if (s.changes)
        {
            EXPECT_NE(before, instance.View()->LoopTime());
            EXPECT_NEAR(expected(), instance.View()->LoopTime(), 1e-5);
        }
        else
            EXPECT_EQ(before, instance.View()->LoopTime());
    }
}

// Several instances' windows at once, each with its own render task, and
// the engine announcing a new sample from the audio thread while they draw.
TEST_F(ProductEditor, SeveralWindowsDrawWhileSamplesLoad)
{
    const std::string loop = m_env.Path() + "/loop.aif";
    WriteSample(loop, 800, 400, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    HostWindow hostA(0, 0, W, H), hostB(0, 0, W, H);
    Instance a(false), b(true);
    ASSERT_TRUE(a.Open(hostA));
    ASSERT_TRUE(b.Open(hostB));
    ASSERT_TRUE(a.Frames(3));
    ASSERT_TRUE(b.Frames(3));
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(a.LoadSample(loop));
        ASSERT_TRUE(b.LoadSample(loop));
        b.Idle();
    }
    EXPECT_TRUE(a.Until([&] { return a.View()->SampleName() == "loop.aif (0.8kHz, 0.500s)"; }))
        << a.View()->SampleName();
    EXPECT_TRUE(b.Until([&] { return b.View()->SampleName().rfind("loop.aif (", 0) == 0; }))
        << b.View()->SampleName();
    EXPECT_TRUE(a.Frames(3));
    EXPECT_TRUE(b.Frames(3));
}

// No knob's label runs into its neighbour's, in either plug-in at any
// scale: the column of pixels halfway between two neighbouring knobs of a
// row is background over the labels' height.
TEST_F(ProductEditor, NoLabelTouchesItsNeighbour)
{
    for (bool effect : {false, true})
        for (int percent : {100, 150, 200})
        {
            SCOPED_TRACE(std::string(effect ? "effect" : "instrument") + " at " + std::to_string(percent) + " %");
            SetPrefInt("GUI scale", percent);
            Instance instance(effect);
            const float scale = percent / 100.0f;
            const int width = static_cast<int>(std::lround(W * scale)), height = static_cast<int>(std::lround(H * scale));
            HostWindow host(0, 0, width, height);
            ASSERT_TRUE(instance.Open(host));
            ASSERT_TRUE(instance.Frames(3));
            RgbaImage shot = host.Shot();
            SavePng(shot, std::string("product-labels-") + (effect ? "effect-" : "instrument-") +
                              std::to_string(percent) + ".png");
            std::vector<VL::Bounds> knobs;
            for (VL::UIElement* e : instance.M()->Elements())
                if (auto* knob = dynamic_cast<VL::OrvoKnob*>(e))
                    if (knob->Label())
                        knobs.push_back(WorldBox(knob));
            int pairs = 0;
            for (const VL::Bounds& a : knobs)
                for (const VL::Bounds& b : knobs)
                {
                    // b the right-hand neighbour of a in its row, within a group.
                    const float gap = b.minX - a.minX;
                    if (b.minY != a.minY || gap <= 0 || gap > 40)
                        continue;
                    ++pairs;
                    const float mid = 0.5f * (a.minX + a.maxX + b.minX + b.maxX) * 0.5f;
                    const int x0 = static_cast<int>(std::floor((mid - 1) * scale));
                    const int x1 = static_cast<int>(std::ceil((mid + 1) * scale));
                    const int y0 = height - 1 - static_cast<int>(std::ceil((a.minY + 1) * scale));
                    const int y1 = height - 1 - static_cast<int>(std::floor((a.minY - 10) * scale));
                    EXPECT_EQ(0, CountOther(shot, x0, y0, x1, y1, kBackground, 30))
                        << "between the labels of the knobs at x " << a.minX << " and " << b.minX << ", y "
                        << a.minY;
                }
            EXPECT_GT(pairs, 40);
        }
}

namespace
{
// The X server's resource string (as xrdb sets it) for as long as it lives;
// null removes it. The view tests run one at a time, so no other test sees
// it.
class ScopedResources
{
public:
    explicit ScopedResources(const char* text) : m_display(XOpenDisplay(nullptr))
    {
        Window root = DefaultRootWindow(m_display);
        if (text)
            XChangeProperty(m_display, root, XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text), static_cast<int>(strlen(text)));
        else
            XDeleteProperty(m_display, root, XA_RESOURCE_MANAGER);
        XSync(m_display, False);
    }
    ~ScopedResources()
    {
        XDeleteProperty(m_display, DefaultRootWindow(m_display), XA_RESOURCE_MANAGER);
        XCloseDisplay(m_display);
    }
    ScopedResources(const ScopedResources&) = delete;
    ScopedResources& operator=(const ScopedResources&) = delete;

private:
    Display* m_display;
};
} // namespace

// "Auto", the default GUI scale, follows the screen: the X server's Xft.dpi
// (96 is 100 %, 144 is 150 %, 192 and more 200 %), else GDK_SCALE or
// QT_SCALE_FACTOR, else 100 %. The host hears the size before the window
// opens; at 192 dpi it opens at 200 %.
TEST_F(ProductEditor, AutoScaleFollowsTheScreen)
{
    struct Case
    {
        const char* resources;
        const char* gdkScale;
        const char* qtScale;
        int width, height;
    } cases[] = {
        {"Xft.dpi:\t96\n", nullptr, nullptr, 828, 490},
        {"Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", nullptr, nullptr, 1242, 735},
        {"Xft.dpi:\t192\n", nullptr, nullptr, 1656, 980},
        {"Xft.dpi: 288\n", nullptr, nullptr, 1656, 980},
        {"Xft.dpi:\t144\n", "2", nullptr, 1242, 735}, // the server's word first
        {"Xft.dpi:\tlots\n", "2", nullptr, 1656, 980},
        {nullptr, "2", nullptr, 1656, 980},
        {nullptr, nullptr, "1.5", 1242, 735},
        {nullptr, "0", "nonsense", 828, 490},
        {nullptr, nullptr, nullptr, 828, 490},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.resources ? c.resources : "-") + " GDK_SCALE=" + (c.gdkScale ? c.gdkScale : "-") +
                     " QT_SCALE_FACTOR=" + (c.qtScale ? c.qtScale : "-"));
        ScopedResources resources(c.resources);
        ScopedEnv gdk("GDK_SCALE", c.gdkScale);
        ScopedEnv qt("QT_SCALE_FACTOR", c.qtScale);
        Instance instance(false);
        ERect* rect = nullptr;
        ASSERT_EQ(1, instance.Vst()->dispatcher(effEditGetRect, 0, 0, &rect, 0));
        EXPECT_EQ(c.width, rect->right);
        EXPECT_EQ(c.height, rect->bottom);
        if (c.width != 1656 || c.resources == nullptr || strstr(c.resources, "192") == nullptr)
            continue;
        // Both windows at 200 %, for a person to look at too.
        for (bool effect : {false, true})
        {
            Instance plugin(effect);
            HostWindow host(0, 0, c.width, c.height);
            ASSERT_TRUE(plugin.Open(host));
            ASSERT_TRUE(plugin.Frames(3));
            RgbaImage shot = host.Shot();
            SavePng(shot, effect ? "product-auto-scale-192dpi-effect.png" : "product-auto-scale-192dpi.png");
            EXPECT_TRUE(Near(PixelAt(shot, c.width - 3, c.height / 2 + 5), kBackground, 6));
            EXPECT_GT(CountOther(shot, 0, 0, c.width, c.height, kBackground, 30), c.width * c.height / 20);
        }
    }
    // A scale chosen in the preferences wins over the screen's.
    ScopedResources resources("Xft.dpi:\t192\n");
    SetPrefInt("GUI scale", 100);
    Instance instance(false);
    ERect* rect = nullptr;
    ASSERT_EQ(1, instance.Vst()->dispatcher(effEditGetRect, 0, 0, &rect, 0));
    EXPECT_EQ(828, rect->right);
}

// "GUI scale" makes the window 150 % or 200 % as large at the next open:
// the host is told the size before it opens the window, everything is drawn
// larger, and the pointer lands on the same controls.
TEST_F(ProductEditor, GuiScaleGrowsTheWindowAndKeepsThePointerOnItsControls)
{
    struct Case
    {
        int percent;
        int width, height;
    } cases[] = {{150, 1242, 735}, {200, 1656, 980}, {175, 828, 490}}; // 175: Auto, 100 % here
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.percent);
        SetPrefInt("GUI scale", c.percent);
        Instance instance(false);
        ERect* rect = nullptr;
        ASSERT_EQ(1, instance.Vst()->dispatcher(effEditGetRect, 0, 0, &rect, 0));
        EXPECT_EQ(c.width, rect->right);
        EXPECT_EQ(c.height, rect->bottom);
        HostWindow host(0, 0, c.width, c.height);
        ASSERT_TRUE(instance.Open(host));
        ASSERT_TRUE(instance.Frames(3));
        ASSERT_EQ(1, instance.Vst()->dispatcher(effEditGetRect, 0, 0, &rect, 0));
        EXPECT_EQ(c.width, rect->right);
        EXPECT_EQ(c.height, rect->bottom);
        const float scale = static_cast<float>(c.width) / W;
        RgbaImage shot = host.Shot();
        SavePng(shot, "product-scale-" + std::to_string(c.percent) + ".png");
        ASSERT_EQ(c.width, shot.width);
        // The background fills the whole window, to its far corner.
        EXPECT_TRUE(Near(PixelAt(shot, c.width - 3, c.height / 2 + 5), kBackground, 6));
        // The Load button's caption where the button is, scaled.
        VL::Bounds load = WorldBox(instance.E().load);
        int cx = static_cast<int>(0.5f * (load.minX + load.maxX) * scale);
        int cy = c.height - 1 - static_cast<int>(0.5f * (load.minY + load.maxY) * scale);
        EXPECT_GT(CountOther(shot, cx - 30, cy - 6, cx + 30, cy + 6, kBackground, 20), 40);

        // A drag on the attack knob, at its scaled place, turns it.
        VL::OrvoKnob* attack = KnobOf(instance.M(), 7);
        VL::Bounds knob = WorldBox(attack);
        int kx = static_cast<int>(0.5f * (knob.minX + knob.maxX) * scale);
        int ky = c.height - 1 - static_cast<int>(0.5f * (knob.minY + knob.maxY) * scale);
        const float before = instance.Plain(7);
        HostRecorder::Clear();
        host.PointerTo(kx, ky);
        instance.Until([] { return false; }, 50);
        host.Button(1, true);
        for (int dy = 2; dy <= 40; dy += 2)
        {
            host.PointerTo(kx, ky - dy);
            instance.Until([] { return false; }, 5);
        }
        host.Button(1, false);
        ASSERT_TRUE(instance.Until([] { return HostRecorder::Count(audioMasterEndEdit) > 0; }));
        EXPECT_GT(instance.Plain(7), before);
        instance.Close();
    }
}

// orvo-host edit shows the product window as a user opens it: with a sample
// given and a note held, the name line names it and the waveform is drawn.
TEST_F(ProductEditor, OrvoHostShowsTheWindowWithASamplePlaying)
{
    const std::string sample = m_env.Path() + "/pad.wav";
    WriteSample(sample, 44100, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* plugin : {ORVO_SYNTH_PATH, ORVO_EFFECT_PATH})
    {
        SCOPED_TRACE(plugin);
        const std::string png = m_env.Path() + "/shot.png";
        std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 timeout -s ABRT 120 ") + ORVO_HOST_PATH + " edit " + plugin +
                              " --sample " + sample + " --note 60 --after-ms 800 --screenshot " + png + " 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(nullptr, pipe);
        std::string output;
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        ASSERT_EQ(0, pclose(pipe)) << output;
        std::ifstream file(png, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        RgbaImage shot;
        std::string error;
        ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), shot, &error)) << error << output;
        ASSERT_EQ(W, shot.width);
        ASSERT_EQ(H, shot.height);
        // The name line at the top left, the waveform's light fill across the
        // middle of the Loop group.
        EXPECT_GT(CountOther(shot, 20, 30, 200, 48, kBackground, 30), 60);
        EXPECT_GT(CountNear(shot, 40, 120, 400, 180, Rgb{190, 190, 205}, 50), 150);
    }
}
