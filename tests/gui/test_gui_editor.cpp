// The toolkit in a real child window under an X server: the test is the
// host (a top-level window, effEditOpen/idle/close on this thread), input
// goes through the X server with XTest, and what is drawn is read back from
// the screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gui/Font.h"
#include "gui/StaticText.h"
#include "gui/Texture.h"
#include "platform/Alert.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/TestLayout.h"

using namespace guitest;

namespace
{
// Opens the test editor of a VstSynth inside a HostWindow and checks what it draws, how pointer,
// button and key input reaches its elements and the host, and how it behaves without a display, a
// GL context or a font. OpenEditor ties one plug-in to one editor for the length of a scope. The
// editor draws on a render task of its own, so the tests poll FrameCount or the event log through
// WaitFor while idling the editor. State that belongs to the render task is read only inside
// probe->RunOnRenderTask.
constexpr int W = kEditorWidth;
constexpr int H = kEditorHeight;
// Pixels within a test's tolerance of this colour count as untouched background in every count and
// comparison below.
const Rgb kBackground{20, 26, 36}; // (0.08, 0.10, 0.14)

// One plug-in with the test editor, opened into a host window.
class OpenEditor
{
public:
    // Builds in the order a host does: the plug-in first, then the editor handed to it, then the
    // open into the host window. The result of the open is kept in m_opened rather than asserted,
    // so each test decides what a failed open means.
    explicit OpenEditor(HostWindow& host, LayoutOptions options = LayoutOptions())
    {
        m_plugin = new VstSynth(&HostRecorder::Callback);
        m_editor = new TestEditor(m_plugin, std::move(options));
        m_plugin->SetVmraEditor(m_editor);
        m_opened = m_editor->open(host.Handle());
    }
    // The destructor calls close even when a test has already called Close, as
    // HostDestroysItsWindowBeforeClosingTheEditor does, so a second close has to be accepted.
    ~OpenEditor()
    {
        m_editor->close(); // as hosts do: the editor closes before the plug-in goes
        delete m_plugin;
    }

    bool Opened() const { return m_opened; }
    VL::Manager* M() const { return m_editor->GetManager(); }
    const Layout& L() const { return m_editor->GetLayout(); }
    EventLog& Log() { return m_editor->Log(); }
    TestEditor* Editor() const { return m_editor; }
    VstSynth* Plugin() const { return m_plugin; }
    void Idle() { m_editor->idle(); }
    // Idles until n more frames are drawn.
    bool Frames(long n, int timeoutMs = 20000)
    {
        // The target is taken from the count as it is now, so frames drawn before the call don't
        // count. Idle is what WaitFor runs while it waits, so the editor keeps handling its
        // events.
        long target = M()->FrameCount() + n;
        return WaitFor([&] { return M()->FrameCount() >= target; }, timeoutMs, [&] { Idle(); });
    }
    // Idles for ms.
    void IdleFor(int ms)
    {
        // The condition is never true, so WaitFor idles the editor for the full ms, and its result
        // is ignored.
        WaitFor([] { return false; }, ms, [&] { Idle(); });
    }
    void Close() { m_editor->close(); }

private:
    VstSynth* m_plugin;
    TestEditor* m_editor;
    bool m_opened;
};

// The centre of an element in the window's pixels (origin top-left).
void CentreOf(VL::UIElement* e, int& x, int& y)
{
    VL::Bounds b;
    e->GetWorldBounds(b);
    // World bounds put y = 0 at the bottom while screen rows count down from the top, so y is
    // flipped against H. For example, minY 100 and maxY 140 give row H - 120.
    x = static_cast<int>(0.5f * (b.minX + b.maxX));
    y = H - static_cast<int>(0.5f * (b.minY + b.maxY));
}

bool Contains(const std::vector<std::string>& log, const std::string& prefix)
{
    // compare with a length past an entry's end compares the whole shorter entry, which can't
    // equal prefix, so short entries simply fail.
    for (const std::string& e : log)
        if (e.compare(0, prefix.size(), prefix) == 0)
            return true;
    return false;
}

std::vector<std::string> Starting(const std::vector<std::string>& log, const std::string& name)
{
    std::vector<std::string> out;
    // The trailing space makes the name match only as the whole first word: "Decay" matches "Decay
    // down m0" but no entry whose first word merely begins with Decay.
    for (const std::string& e : log)
        if (e.compare(0, name.size() + 1, name + " ") == 0)
            out.push_back(e);
    return out;
}

void SavePng(const RgbaImage& image, const char* name)
{
    // Screenshots are written only when ORVO_GUI_SHOTS names a folder. If it is unset or empty,
    // nothing is written.
    const char* folder = getenv("ORVO_GUI_SHOTS");
    if (folder && *folder)
        WritePng(std::string(folder) + "/" + name, image);
}

class GuiEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDisplay();
        // The recorder is static and shared by every test. Clearing it keeps host calls from an
        // earlier test out of this test's counts.
        HostRecorder::Clear();
        // These Manager switches are static, and some tests turn them on. Resetting them here
        // stops one test's setting from reaching the next.
        VL::Manager::ms_disableFramebufferObjects = false;
        VL::Manager::ms_failContextForTesting = false;
    }
    ScratchEnvironment m_env;
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 240};
};
} // namespace

// ---- what a person sees ---------------------------------------------------------

TEST_F(GuiEditor, DrawsTheLayoutInAChildWindowOfTheHost)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Opened());
    // Waits for three drawn frames rather than a fixed time, so the shot is taken only once
    // drawing has happened, however slow the machine.
    ASSERT_TRUE(editor.Frames(3)) << "no frames drawn";
    ASSERT_TRUE(editor.M()->HasContext());
    EXPECT_TRUE(editor.M()->UsesFramebuffer());
    RgbaImage shot = host.Shot();
    SavePng(shot, "layout.png");
    ASSERT_EQ(W, shot.width);

    // Background, and each box in its colour (the upper half, above any fill).
    EXPECT_TRUE(Near(PixelAt(shot, 200, 400), kBackground, 6));
    struct
    {
        VL::UIElement* box;
        Rgb colour;
    } boxes[] = {{editor.L().cutoff, {184, 40, 40}},  {editor.L().resonance, {40, 163, 40}},
                 {editor.L().attack, {40, 61, 184}},  {editor.L().decay, {184, 163, 20}},
                 {editor.L().volume, {20, 163, 163}}};
    for (const auto& b : boxes)
    {
        VL::Bounds w;
        b.box->GetWorldBounds(w);
        // Checks the box's inner strip: inset 4 pixels on each side, 20 rows deep and starting 4
        // rows below its top edge. More than 90% of it must be within 30 of the box's colour. For
        // example, a box 60 pixels wide gives x1 - x0 = 52 and needs over 52 * 20 * 9 / 10 = 936
        // matching pixels.
        int x0 = static_cast<int>(w.minX) + 4, x1 = static_cast<int>(w.maxX) - 4;
        // The box's top is its largest world y, flipped to a screen row as in CentreOf.
        int top = H - static_cast<int>(w.maxY) + 4;
        EXPECT_GT(CountNear(shot, x0, top, x1, top + 20, b.colour, 30), (x1 - x0) * 20 * 9 / 10)
            << static_cast<Box*>(b.box)->Name();
    }
    // The hidden group draws nothing: no frame, no title, no box, no label.
    EXPECT_EQ(0, CountOther(shot, 585, 330, 715, 450, kBackground, 8));
    // The banner bar with the version line.
    EXPECT_GT(CountOther(shot, 60, 10, 200, 30, Rgb{30, 35, 45}, 20), 50);
    // The named groups' frames: left edges drawn, titles in a gap of the top edge.
    EXPECT_GT(CountOther(shot, 29, 140, 32, 250, kBackground, 10), 80);
    EXPECT_GT(CountOther(shot, 40, 114, 75, 128, kBackground, 10), 20) << "no title";
    // Labels from the label layer under the boxes.
    EXPECT_GT(CountOther(shot, 40, 252, 75, 266, kBackground, 40), 20) << "no label";
}

TEST_F(GuiEditor, LabelLayerWithoutFramebufferObjectsLooksTheSame)
{
    HostWindow host(0, 0, W, H);
    RgbaImage withFbo, without;
    {
        OpenEditor editor(host);
        ASSERT_TRUE(editor.Frames(3));
        EXPECT_TRUE(editor.M()->UsesFramebuffer());
        withFbo = host.Shot();
    }
    // Set between the two editors, so only the second one builds its label layer without
    // framebuffer objects, as its UsesFramebuffer check confirms.
    VL::Manager::ms_disableFramebufferObjects = true;
    {
        OpenEditor editor(host);
        ASSERT_TRUE(editor.Frames(3));
        EXPECT_FALSE(editor.M()->UsesFramebuffer());
        without = host.Shot();
    }
    SavePng(without, "no-fbo.png");
    // Labels of the boxes along the layout's middle.
    EXPECT_TRUE(SameRegion(withFbo, without, 0, 250, W, 270));
    EXPECT_GT(CountOther(without, 40, 252, 75, 266, kBackground, 40), 20);
}

// ---- pointer and keys ---------------------------------------------------------

TEST_F(GuiEditor, EnterAndExitFollowThePointerAndSkipInvisibleElements)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::Manager* m = editor.M();
    // Take empties the log, so anything logged while the editor was opening doesn't count. Peek,
    // used below, reads the log without emptying it.
    editor.Log().Take();

    host.PointerTo(200, 420); // over no element
    editor.IdleFor(100);
    EXPECT_TRUE(editor.Log().Take().empty());
    EXPECT_EQ(nullptr, m->LightElement()); // the root group gets nothing

    int x, y;
    CentreOf(editor.L().cutoff, x, y);
    host.PointerTo(x, y);
    // The X server delivers the motion asynchronously, so the log is polled while the editor idles
    // rather than checked once.
    ASSERT_TRUE(WaitFor([&] { return Contains(editor.Log().Peek(), "Cutoff enter"); }, 5000, [&] { editor.Idle(); }));
    EXPECT_EQ(editor.L().cutoff, m->LightElement());
    EXPECT_EQ(15, m->MouseOverId()); // Filter Cutoff
    // The box's group lit up too (its region holds the box).
    EXPECT_EQ(&VL::NamedGroup::ms_activeTargetColour, &editor.L().filter->TargetColour());

    // Over the hidden box: nothing for it; leaving the filter group lights it off.
    CentreOf(editor.L().hiddenBox, x, y);
    host.PointerTo(x, y);
    // Waiting for Cutoff's exit first makes sure the move has been handled before the hidden box
    // is checked for having received nothing.
    ASSERT_TRUE(WaitFor([&] { return Contains(editor.Log().Peek(), "Cutoff exit"); }, 5000, [&] { editor.Idle(); }));
    // Extra idle time, so that any enter for the hidden box would have been logged by the time of
    // the check.
    editor.IdleFor(100);
    EXPECT_FALSE(Contains(editor.Log().Peek(), "Secret"));
    EXPECT_EQ(&VL::NamedGroup::ms_inactiveTargetColour, &editor.L().filter->TargetColour());
    EXPECT_EQ(-1, m->MouseOverId());
    EXPECT_EQ(nullptr, m->LightElement());
}

TEST_F(GuiEditor, AnEditorOpenedUnderThePointerSeesItEnter)
{
    HostWindow host(0, 0, W, H);
    host.PointerTo(630, 190); // where the volume box will be
    // No pointer motion follows the open, so the enter has to arise without one.
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Opened());
    EXPECT_TRUE(WaitFor([&] { return Contains(editor.Log().Peek(), "Volume enter"); }, 5000, [&] { editor.Idle(); }));
}

TEST_F(GuiEditor, ClickOutsideEveryElementDoesNothing)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    host.PointerTo(200, 420);
    editor.IdleFor(50);
    // Both logs are cleared after the pointer has settled, so only the press, the drag and the
    // release are counted.
    editor.Log().Take();
    HostRecorder::Clear();
    host.Button(1, true);
    editor.IdleFor(50);
    host.PointerTo(220, 400);
    editor.IdleFor(50);
    host.Button(1, false);
    editor.IdleFor(100);
    // Neither the editor's log nor the host may see anything: a press outside every element starts
    // no gesture and no edit.
    EXPECT_TRUE(editor.Log().Take().empty());
    EXPECT_EQ(0, HostRecorder::Count(audioMasterEndEdit));
    EXPECT_EQ(0, HostRecorder::Count(audioMasterUpdateDisplay));
    EXPECT_EQ(0, HostRecorder::Count(audioMasterBeginEdit));
}

TEST_F(GuiEditor, DragEditsTheParameterAndEachModifierRestartsThePress)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    int x, y;
    CentreOf(editor.L().decay, x, y);
    host.PointerTo(x, y);
    editor.IdleFor(50);
    editor.Log().Take();
    HostRecorder::Clear();
    // True when an entry starts with "Decay " followed by the verb and ends with the given
    // modifier bits, for example an entry "Decay drag ... m200".
    auto logged = [&](const std::string& what, const std::string& modifiers) {
        for (const std::string& e : editor.Log().Peek())
            if (e.rfind("Decay " + what, 0) == 0 && e.size() >= modifiers.size() &&
                e.compare(e.size() - modifiers.size(), modifiers.size(), modifiers) == 0)
                return true;
        return false;
    };

    host.Button(1, true);
    ASSERT_TRUE(WaitFor([&] { return logged("down", " m0"); }, 5000, [&] { editor.Idle(); }));
    int dy = 0;
    // Each move goes 4 pixels further up from the press point, so every step is a new motion that
    // the box sees as a drag.
    host.PointerTo(x, y - (dy += 4));
    ASSERT_TRUE(WaitFor([&] { return logged("drag", " m0"); }, 5000, [&] { editor.Idle(); }));
    // Command is Control, option is Alt.
    const struct
    {
        const char* key;
        const char* bits;
    } modifiers[] = {{"Shift_L", " m200"}, {"Control_L", " m100"}, {"Alt_L", " m800"}};
    // For each key: press it and move, so a drag carries the key's bits; then release it and move
    // again, so the release is handled before the next key is pressed.
    for (const auto& m : modifiers)
    {
        host.Key(m.key, true);
        host.PointerTo(x, y - (dy += 4));
        ASSERT_TRUE(WaitFor([&] { return logged("drag", m.bits); }, 5000, [&] { editor.Idle(); })) << m.key;
        host.Key(m.key, false);
        host.PointerTo(x, y - (dy += 4));
        editor.IdleFor(30);
    }
    host.Button(1, false);
    // The display update is expected only after the release, so waiting for it means the gesture
    // has finished on the host's side.
    ASSERT_TRUE(WaitFor([&] { return HostRecorder::Count(audioMasterUpdateDisplay) > 0; }, 5000,
                        [&] { editor.Idle(); }));

    // The box's own calls, in order: press, drags, and for each modifier
    // pressed or released a restart (up, down with the new modifiers,
    // drag); the release last. Every change reached the box through the
    // listener as the gesture went.
    std::vector<std::string> calls;
    int values = 0;
    for (const std::string& e : Starting(editor.Log().Take(), "Decay"))
    {
        // Value changes are only counted. Every other entry is reduced to its verb and its last
        // word, so "Decay drag ... m200" becomes "drag m200".
        if (e.find("value") != std::string::npos)
        {
            ++values;
            continue;
        }
        // Index 6 skips "Decay ", and the verb runs up to the next space.
        std::string verb = e.substr(6, e.find(' ', 6) - 6);
        calls.push_back(verb + e.substr(e.rfind(' ')));
    }
    ASSERT_GE(calls.size(), 6u);
    EXPECT_EQ("down m0", calls.front());
    EXPECT_EQ("up", calls.back().substr(0, 2));
    for (const char* bits : {" m200", " m100", " m800"})
    {
        bool pressed = false, released = false;
        // Scans every run of three calls. A key press shows as up with no modifiers, then down and
        // drag with the key's bits. A release shows the reverse.
        for (size_t i = 0; i + 2 < calls.size(); ++i)
        {
            if (calls[i] == "up m0" && calls[i + 1] == std::string("down") + bits && calls[i + 2] == std::string("drag") + bits)
                pressed = true;
            if (calls[i] == std::string("up") + bits && calls[i + 1] == "down m0" && calls[i + 2] == "drag m0")
                released = true;
        }
        EXPECT_TRUE(pressed && released) << bits << " " << ::testing::PrintToString(calls);
    }
    EXPECT_GT(values, 3);

    // The host saw one edit bracketed (begin, automation, end) and a display
    // update after it.
    auto hostCalls = HostRecorder::Calls();
    ASSERT_FALSE(hostCalls.empty());
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterBeginEdit), 8), hostCalls.front()); // Decay
    // Exactly one begin and one end for the whole gesture, even though the box saw several
    // restarts. The restarts stay inside the editor and never reach the host.
    EXPECT_EQ(1, HostRecorder::Count(audioMasterBeginEdit));
    EXPECT_GT(HostRecorder::Count(audioMasterAutomate), 3);
    EXPECT_EQ(1, HostRecorder::Count(audioMasterEndEdit));
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterUpdateDisplay), 0), hostCalls.back());
    // -1 means no parameter is being edited once the button is up.
    EXPECT_EQ(-1, editor.M()->EditingParam());
}

TEST_F(GuiEditor, KeysGoToTheFocusElement)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    int x, y;
    CentreOf(editor.L().volume, x, y);
    host.PointerTo(x, y);
    editor.IdleFor(50);
    host.Key("a", true);
    host.Key("a", false);
    editor.IdleFor(100);
    EXPECT_FALSE(Contains(editor.Log().Peek(), "Volume key")); // no focus element yet
    // Focus is set directly here: hovering over the box did not give it focus, as the check above
    // shows.
    editor.M()->SetKeyboardFocusElement(editor.L().volume);
    host.Key("a", true);
    host.Key("a", false);
    EXPECT_TRUE(WaitFor([&] { return Contains(editor.Log().Peek(), "Volume key a"); }, 5000, [&] { editor.Idle(); }))
        << ::testing::PrintToString(editor.Log().Peek());
}

// ---- frames, colours, help line, tooltip ----------------------------------------

TEST_F(GuiEditor, NamedGroupFrameReachesItsColourIn29Frames)
{
    SetPrefInt("Enable constant redraw", 0);
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(1));
    VL::NamedGroup* group = editor.L().envelope;
    // The pointer into the group's margin (not over a box).
    host.PointerTo(295, 240);
    // The target switches to the active colour only once the pointer move is handled, and the
    // colour's steps start from that point.
    ASSERT_TRUE(WaitFor([&] { return &group->TargetColour() == &VL::NamedGroup::ms_activeTargetColour; }, 5000,
                        [&] { editor.Idle(); }));
    const VL::Vec4 from = VL::NamedGroup::ms_inactiveTargetColour, to = VL::NamedGroup::ms_activeTargetColour;
    long start = -1;
    long reached = -1;
    for (int i = 0; i < 40 && reached < 0; ++i)
    {
        long frames = 0;
        VL::Vec4 c;
        // Frame count and colour are read together on the render task, so both describe the same
        // frame.
        ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
            frames = editor.M()->FrameCount();
            c = group->CurrentColour();
        }));
        if (start < 0)
        {
            // A frame may already have been drawn since the target changed: count the
            // steps the colour has taken so far from how much of the way is left.
            const float left = (to.y - c.y) / (to.y - from.y);
            ASSERT_GT(left, 0.0f);
            ASSERT_LE(left, 1.0f);
            // Each frame covers 15% of the distance still left, so after k frames left = 0.85^k.
            // For example, left 0.7225 gives k = 2, and start is set two frames back.
            start = frames - std::lround(std::log(left) / std::log(0.85f));
        }
        // Every component must be within 1% of its full distance. The 1e-6 slack lets a component
        // whose from and to are equal pass.
        bool within = std::fabs(c.x - to.x) <= 0.01f * std::fabs(to.x - from.x) + 1e-6f &&
                      std::fabs(c.y - to.y) <= 0.01f * std::fabs(to.y - from.y) + 1e-6f &&
                      std::fabs(c.z - to.z) <= 0.01f * std::fabs(to.z - from.z) + 1e-6f &&
                      std::fabs(c.w - to.w) <= 0.01f * std::fabs(to.w - from.w) + 1e-6f;
        if (within)
            reached = frames - start;
    }
    // 0.85^29 is about 0.0090, the first power under 0.01, while 0.85^28 is about 0.0105.
    EXPECT_EQ(29, reached);
}

TEST_F(GuiEditor, HelpLinePrefersTheEditedParameter)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    // Three more frames after each change, so the banner shows the new text before the shot is
    // taken.
    auto settle = [&] { ASSERT_TRUE(editor.Frames(3)); };
    int x, y;
    CentreOf(editor.L().cutoff, x, y);
    host.PointerTo(x, y);
    ASSERT_TRUE(WaitFor([&] { return editor.M()->MouseOverId() == 15; }, 5000, [&] { editor.Idle(); }));
    settle();
    RgbaImage cutoff = host.Shot();
    CentreOf(editor.L().resonance, x, y);
    host.PointerTo(x, y);
    ASSERT_TRUE(WaitFor([&] { return editor.M()->MouseOverId() == 16; }, 5000, [&] { editor.Idle(); }));
    settle();
    RgbaImage resonance = host.Shot();
    // Editing Cutoff while the pointer is still over Resonance: the help line must show Cutoff's
    // text again.
    editor.M()->SetEditingParam(15);
    settle();
    RgbaImage editing = host.Shot();
    // Unset before the checks, so the editor closes with no parameter held in edit.
    editor.M()->UnsetEditingParam(15);
    SavePng(editing, "help-line.png");
    // The help line sits in the banner's right half.
    const int x0 = W / 2, y0 = 8, x1 = W - 20, y1 = 30;
    EXPECT_GT(CountOther(cutoff, x0, y0, x1, y1, Rgb{30, 35, 45}, 25), 30) << "no help line";
    EXPECT_FALSE(SameRegion(cutoff, resonance, x0, y0, x1, y1));
    EXPECT_TRUE(SameRegion(cutoff, editing, x0, y0, x1, y1));
}

TEST_F(GuiEditor, TooltipStaysInsideTheWindow)
{
    // Set before the editor opens, so ms_enableTooltip, which is asserted below, is already on.
    SetPrefInt("Enable floating tooltip", 1);
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    ASSERT_TRUE(VL::Manager::ms_enableTooltip.load());
    struct
    {
        Box* box;
        bool left;
    } cases[] = {{editor.L().leftEdge, true}, {editor.L().rightEdge, false}};
    for (const auto& c : cases)
    {
        int x, y;
        CentreOf(c.box, x, y);
        host.PointerTo(x, y);
        ASSERT_TRUE(WaitFor([&] { return editor.M()->TooltipElement() == c.box; }, 5000, [&] { editor.Idle(); }));
        ASSERT_TRUE(editor.Frames(40)); // the tooltip fades in
        float tx, ty, tw, alpha;
        editor.M()->GetTooltip(tx, ty, tw, alpha);
        EXPECT_GT(alpha, 0.95f);
        EXPECT_GT(tw, 20.0f);
        // The tooltip is kept 5 pixels inside the window: its left edge at 5 for the left box, and
        // its right edge at W - 5 for the right box.
        if (c.left)
            EXPECT_FLOAT_EQ(5.0f, tx);
        else
            EXPECT_NEAR(W - 5.0f, tx + tw, 0.01f);
        RgbaImage shot = host.Shot();
        SavePng(shot, c.left ? "tooltip-left.png" : "tooltip-right.png");
        // The tooltip's box reaches the window's edge on that side.
        int edge = c.left ? 0 : W - 1;
        // ty counts from the bottom, so it is flipped against H, and the row taken is 3 rows up
        // the screen from ty's row.
        int row = H - static_cast<int>(ty) - 3;
        EXPECT_FALSE(Near(PixelAt(shot, edge, row), kBackground, 10)) << "row " << row;
    }
}

TEST_F(GuiEditor, HidingPausesTheRenderTaskAndShowingResumesIt)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(3)); // constant redraw: frames keep coming
    // Unmapping hides the window without destroying it.
    host.Unmap();
    // These 200 ms let any frame already under way finish before the count is taken; the next 400
    // ms must then add none.
    editor.IdleFor(200);
    long paused = editor.M()->FrameCount();
    editor.IdleFor(400);
    EXPECT_EQ(paused, editor.M()->FrameCount());
    host.Map();
    // A shorter timeout than the default: frames have to resume within 5 s of the window being
    // mapped.
    EXPECT_TRUE(editor.Frames(3, 5000));
}

TEST_F(GuiEditor, SecondCreateRenderTaskChangesNothing)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    ::testing::internal::CaptureStderr();
    // The second call only prints a line. The first task keeps drawing, as the frames that follow
    // show.
    editor.M()->CreateRenderTask();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("double call to CreateRenderTask()\n", err);
    EXPECT_TRUE(editor.M()->RenderTaskCreated());
    EXPECT_TRUE(editor.Frames(2));
}

TEST_F(GuiEditor, StaticTextIsRebuiltOnlyWhenATextChanges)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(5));
    VL::StaticText* text = editor.M()->GetStaticText();
    ASSERT_GE(text->EntryCount(), 3); // the version line and two titles
    // One build covers all the entries, not one build per entry.
    EXPECT_EQ(1, text->BuildCount());
    std::vector<VL::FontVertex> second = text->EntryVertices(1);
    ASSERT_FALSE(second.empty());

    // The new text is 42 characters, so entry 0 becomes 42 quads of 4 vertices. Entry 1's vertices
    // must come out byte for byte the same after the rebuild.
    text->Modify(0, "velmora : orvotide 3.1.4 and a longer line");
    ASSERT_TRUE(editor.Frames(2));
    EXPECT_EQ(2, text->BuildCount());
    EXPECT_EQ(4 * 42u, text->EntryVertices(0).size());
    std::vector<VL::FontVertex> after = text->EntryVertices(1);
    ASSERT_EQ(second.size(), after.size());
    EXPECT_EQ(0, memcmp(second.data(), after.data(), sizeof(VL::FontVertex) * second.size()));

    // Hiding an entry takes no rebuild: BuildCount stays at 2.
    text->SetVisible(1, false);
    ASSERT_TRUE(editor.Frames(3));
    EXPECT_EQ(2, text->BuildCount());
    EXPECT_FALSE(text->IsEntryVisible(1));
}

// ---- textures and fonts -----------------------------------------------------------

namespace
{
void writeImage(const std::string& path, int w, int h)
{
    RgbaImage image;
    image.width = w;
    image.height = h;
    // Every RGBA byte is 200. ASSERT_TRUE in a void helper only returns from the helper, and the
    // test goes on.
    image.pixels.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 200);
    ASSERT_TRUE(WritePng(path, image));
}
} // namespace

TEST_F(GuiEditor, TexturesMustBePowersOfTwoAndLoadOnce)
{
    std::string skin = m_env.Path() + "/skin";
    std::filesystem::create_directories(skin);
    writeImage(skin + "/good.png", 64, 32);
    writeImage(skin + "/wide.png", 100, 64);
    {
        std::ifstream in(skin + "/good.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(skin + "/truncated.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        std::ofstream(skin + "/text.png") << "not an image\n";
    }
    LayoutOptions options;
    options.skin = skin;
    // The order matters: textures[0] is good.png, and the vectors below follow this list.
    options.textures = {"good.png", "wide.png", "truncated.png", "text.png", "missing.png"};
    HostWindow host(0, 0, W, H);
    ::testing::internal::CaptureStdout();
    OpenEditor editor(host, options);
    ASSERT_TRUE(editor.Frames(2));
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("ERROR: texture wide.png not power of 2 sized\n")) << out;
    EXPECT_NE(std::string::npos, out.find("ERROR: can't find URL for missing.png\n")) << out;
    // good.png must produce no message at all.
    EXPECT_EQ(std::string::npos, out.find("good.png")) << out;

    std::vector<bool> loaded, attempted;
    int goodWidth = 0, goodHeight = 0;
    // Texture state is read through the probe, which runs the lambda on the render task.
    ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
        for (VL::Texture* t : editor.L().textures)
        {
            loaded.push_back(t->IsLoaded());
            attempted.push_back(t->LoadAttempted());
        }
        goodWidth = editor.L().textures[0]->Width();
        goodHeight = editor.L().textures[0]->Height();
    }));
    EXPECT_EQ((std::vector<bool>{true, false, false, false, false}), loaded);
    // Every texture was attempted once, whatever made it fail: not a power of two, a truncated
    // file, not an image, or missing.
    EXPECT_EQ((std::vector<bool>{true, true, true, true, true}), attempted);
    EXPECT_EQ(64, goodWidth);
    EXPECT_EQ(32, goodHeight);

    // Unloaded textures are not loaded again.
    bool reloaded = true;
    ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
        // Unloading clears IsLoaded. LoadAttempted stays set, so LoadTextures does not try
        // good.png again.
        editor.M()->UnloadTextures();
        editor.M()->LoadTextures();
        reloaded = editor.L().textures[0]->IsLoaded();
    }));
    EXPECT_FALSE(reloaded);
}

TEST_F(GuiEditor, FontMetricsAreHalfTheDoubleSizeFace)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(2));
    VL::Font* font = editor.M()->MainFont();
    ASSERT_NE(nullptr, font);
    // Start values differ from every expected result, so a lambda that never ran fails the checks.
    float empty = -1, a = 0, libraryA = 0, abc = 0, libraryAbc = 0;
    int drawn = -1;
    VL::FontVertex quads[4 * 3];
    // Zeroed so the checks can see that the tab's slots were left untouched.
    memset(quads, 0, sizeof quads);
    ASSERT_TRUE(editor.L().probe->RunOnRenderTask([&] {
        empty = font->GetStringWidth("");
        a = font->GetStringWidth("A");
        libraryA = font->LibraryAdvance("A");
        abc = font->GetStringWidth("AVo");
        libraryAbc = font->LibraryAdvance("AVo");
        // Room for three quads of 4 vertices, one per character of "A\tV"; the tab draws none.
        drawn = font->DrawIntoBuffer(quads, "A\tV", 10.7f, 20.2f);
    }));
    EXPECT_EQ(0.0f, empty);
    EXPECT_GT(libraryA, 10.0f);
    EXPECT_FLOAT_EQ(0.5f * libraryA, a);
    EXPECT_FLOAT_EQ(0.5f * libraryAbc, abc);
    // A tab has no glyph in the atlas: it draws nothing and its slots stay as
    // they were; quads are half-size and start from a whole-pixel pen.
    EXPECT_EQ(2, drawn);
    // The tab's slots, 4 to 7, still hold the zeros written above.
    for (int i = 4; i < 8; ++i)
        EXPECT_EQ(0.0f, quads[i].x);
    EXPECT_GT(quads[0].y, quads[1].y);
    EXPECT_FLOAT_EQ(quads[0].x, quads[1].x);
    EXPECT_EQ(quads[0].x * 2, std::floor(quads[0].x * 2)); // on half pixels of the double-size atlas
}

TEST_F(GuiEditor, FontCreateSearchesTheFontFolders)
{
    std::string dejavu = VL::Font::DefaultFontPath();
    ASSERT_FALSE(dejavu.empty()) << "no font installed (fonts-dejavu-core)";
    std::string userFonts = m_env.Path() + "/data/fonts";
    std::filesystem::create_directories(userFonts);
    std::filesystem::copy_file(dejavu, userFonts + "/OrvoTestSans.ttf");
    std::ofstream(m_env.Path() + "/text.ttf") << "not a font\n";

    std::vector<std::string> alerts;
    // A lambda without captures converts to the AlertHandler function pointer, so it reaches the
    // vector through this static instead.
    static std::vector<std::string>* s_alerts = nullptr;
    s_alerts = &alerts;
    AlertHandler previous = SetAlertHandler([](const char* text) { s_alerts->push_back(text); });

    // The empty path is skipped and the next entry is taken.
    std::unique_ptr<VL::Font> second(VL::Font::Create({{"", 12}, {dejavu, 12}}));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(dejavu, second->Path());
    // Neither a missing name nor a missing path gives a font, and neither raises an alert, as the
    // check below confirms.
    EXPECT_EQ(nullptr, VL::Font::Create({{"NoSuchFont.ttf", 12}, {m_env.Path() + "/none.ttf", 12}}));
    // A bare file name is found in m_env.Path()/data/fonts, where the copy was placed.
    std::unique_ptr<VL::Font> user(VL::Font::Create({{"OrvoTestSans.ttf", 12}}));
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(userFonts + "/OrvoTestSans.ttf", user->Path());
    EXPECT_TRUE(alerts.empty());

    // Not a font: the alert, and a font without a face; Create goes on.
    std::unique_ptr<VL::Font> bad(new VL::Font((m_env.Path() + "/text.ttf").c_str(), 12));
    EXPECT_FALSE(bad->HasFace());
    ASSERT_EQ(1u, alerts.size());
    EXPECT_EQ("Error: Unable to load font", alerts[0]);
    // After a file that is not a font, Create goes on to the next entry and returns the DejaVu
    // font.
    std::unique_ptr<VL::Font> next(VL::Font::Create({{m_env.Path() + "/text.ttf", 12}, {dejavu, 10}}));
    ASSERT_NE(nullptr, next);
    EXPECT_EQ(dejavu, next->Path());
    // Restoring the handler matters: s_alerts would otherwise point at a vector that no longer
    // exists.
    SetAlertHandler(previous);
}

TEST_F(GuiEditor, WithoutAFontTheEditorStillDraws)
{
    std::ofstream(m_env.Path() + "/text.ttf") << "not a font\n";
    // Silences the alert that the file which is not a font raises.
    AlertHandler previous = SetAlertHandler([](const char*) {});
    LayoutOptions options;
    options.fontPath = m_env.Path() + "/text.ttf";
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host, options);
    ASSERT_TRUE(editor.Opened());
    EXPECT_EQ(nullptr, editor.M()->MainFont());
    EXPECT_EQ(nullptr, editor.M()->LabelFont());
    ASSERT_TRUE(editor.Frames(3));
    RgbaImage shot = host.Shot();
    // The cutoff box's colour fills its area even with no font: the boxes draw without any text.
    EXPECT_GT(CountNear(shot, 44, 134, 116, 150, Rgb{184, 40, 40}, 30), 500); // the boxes are there
    SetAlertHandler(previous);
}

// ---- hard conditions ----------------------------------------------------------------

TEST_F(GuiEditor, NoDisplayFailsToOpenWithOneLine)
{
    // A display name with no server behind it, so the editor cannot connect.
    setenv("DISPLAY", ":9987", 1);
    VstSynth plugin(&HostRecorder::Callback);
    TestEditor* editor = new TestEditor(&plugin);
    plugin.SetVmraEditor(editor);
    ::testing::internal::CaptureStderr();
    // The parent handle is never used, because the display can't be opened.
    EXPECT_FALSE(editor->open(reinterpret_cast<void*>(0x200001)));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(1, std::count(err.begin(), err.end(), '\n')) << err;
    EXPECT_NE(std::string::npos, err.find("cannot open the X display")) << err;
    EXPECT_FALSE(editor->isOpen());
    // idle and close must still be callable on an editor that never opened.
    editor->idle();
    editor->close();
    // Audio goes on.
    std::vector<float> left(256), right(256);
    float* outs[2] = {left.data(), right.data()};
    plugin.processReplacing(nullptr, outs, 256);
}

TEST_F(GuiEditor, ContextThatCannotBeMadeLeavesTheWindowBlank)
{
    VL::Manager::ms_failContextForTesting = true;
    HostWindow host(0, 0, W, H);
    ::testing::internal::CaptureStderr();
    {
        OpenEditor editor(host);
        ASSERT_TRUE(editor.Opened());
        editor.IdleFor(400);
        // With no context, no frame is counted even after 400 ms of idling.
        EXPECT_EQ(0, editor.M()->FrameCount());
        EXPECT_FALSE(editor.M()->HasContext());
        RgbaImage shot = host.Shot();
        // A tolerance of 0: every pixel is exactly black, so nothing was drawn into the window.
        EXPECT_EQ(0, CountOther(shot, 0, 0, W, H, Rgb{0, 0, 0}, 0));
    }
    // Read after the editor's scope has ended, so anything printed while closing is included too;
    // the whole output must be this one line.
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ("GLX: the GL context could not be created\n", err);
}

TEST_F(GuiEditor, HostDestroysItsWindowBeforeClosingTheEditor)
{
    HostWindow host(0, 0, W, H);
    OpenEditor editor(host);
    ASSERT_TRUE(editor.Frames(3));
    // The window goes while the editor is still open; idling and closing afterwards must still
    // leave the editor closed.
    host.Destroy();
    editor.IdleFor(300);
    editor.Close();
    EXPECT_FALSE(editor.Editor()->isOpen());
}

TEST_F(GuiEditor, TwoEditorsDrawAtOnceEachWithItsOwnRenderTask)
{
    HostWindow first(0, 0, W, H);
    // Placed 10 pixels below the first window, so the two don't overlap and each shot shows only
    // its own editor.
    HostWindow second(0, H + 10, W, H);
    OpenEditor a(first);
    OpenEditor b(second);
    ASSERT_TRUE(a.Opened());
    ASSERT_TRUE(b.Opened());
    // Both editors are idled in turn from this one thread, and each must draw more than 10 frames.
    ASSERT_TRUE(WaitFor([&] { return a.M()->FrameCount() > 10 && b.M()->FrameCount() > 10; }, 20000, [&] {
        a.Idle();
        b.Idle();
    }));
    for (HostWindow* host : {&first, &second})
    {
        RgbaImage shot = host->Shot();
        EXPECT_GT(CountNear(shot, 44, 134, 116, 150, Rgb{184, 40, 40}, 30), 500);
    }
}
