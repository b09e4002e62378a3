/*
 * Builds a small editor window for GUI tests: Box elements bound to real parameters, grouped into
 * named and plain groups, each drawing a value bar and writing its mouse, key and value events to
 * an EventLog. RenderTaskProbe lets a test thread hand a function to the render task and wait for
 * it to run. LayoutEditor::open creates the binding and the manager, builds the layout, creates
 * the control and render task, then starts the relay and delivers all current values. close takes
 * these down in the reverse order. Parameter changes from the host reach the boxes only through
 * the relay.
 */
#include "testsupport/TestLayout.h"

#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "gui/Font.h"
#include "gui/StaticText.h"
#include "gui/Texture.h"
#include "plugin/VmraAuBase.h"
#include "plugin/VmraListener.h"

namespace guitest
{
// ---- Box ---------------------------------------------------------------------------

Box::Box(VL::Manager* manager, const char* name, float x, float y, float w, float h, VL::Vec4 colour, int param,
         EventLog* log)
    : VL::UIElement(manager), m_name(name), m_x(x), m_y(y), m_w(w), m_h(h), m_colour(colour), m_param(param),
      m_log(log)
{
    // A negative param marks a box that is not bound to any parameter, such as the hidden "Secret"
    // box; it still logs events and can be hit.
    if (m_param >= 0)
        manager->Bind(m_param, this);
}

void Box::Log(const char* what, const CGPoint* p, unsigned long modifiers)
{
    if (!m_log)
        return;
    // snprintf truncates longer text to fit, so a long box name only shortens the log line.
    char text[160];
    if (p)
        snprintf(text, sizeof text, "%s %s %.0f,%.0f m%lx", m_name.c_str(), what, p->x, p->y, modifiers);
    else
        snprintf(text, sizeof text, "%s %s", m_name.c_str(), what);
    m_log->Add(text);
}

void Box::Render() const
{
    if (!IsVisible())
        return;
    // Hover brightens the colour from 80% to full.
    float bright = m_hover.load(std::memory_order_relaxed) ? 1.0f : 0.8f;
    glColor4f(m_colour.x * bright, m_colour.y * bright, m_colour.z * bright, 1);
    glRectf(m_x, m_y, m_x + m_w, m_y + m_h);
    // The fill: a white bar at the bottom, as high as the value's share of
    // the range.
    float fill = m_fill.load(std::memory_order_relaxed);
    if (fill > 0)
    {
        glColor4f(1, 1, 1, 1);
        // The bar is inset 2 pixels on each side; for a box 120 high at fill 0.5 it spans (120 -
        // 4) * 0.5 = 58 pixels.
        glRectf(m_x + 2, m_y + 2, m_x + m_w - 2, m_y + 2 + (m_h - 4) * fill);
    }
}

void Box::ExtendBounds(VL::Bounds& b) const
{
    b.Expand(VL::Bounds(m_x, m_y, 0, m_x + m_w, m_y + m_h, 0));
}

VL::UIElement* Box::HitTest(const CGPoint& p)
{
    if (!IsVisible())
        return nullptr;
    // The rectangle is half-open: a box at x 0, width 80 takes x 0 but not x 80, so neighbouring
    // boxes never both claim a point.
    return p.x >= m_x && p.x < m_x + m_w && p.y >= m_y && p.y < m_y + m_h ? this : nullptr;
}

void Box::MouseDown(const CGPoint& p, unsigned long modifiers)
{
    Log("down", &p, modifiers);
    m_pressY = p.y;
    if (m_param >= 0)
    {
        // The value at press time is the base for every drag step, so each drag position maps to
        // one absolute value rather than adding up increments.
        m_pressValue = m_manager->Port()->Value(m_param);
        if (m_manager->EditingParam() != m_param) // a press restarted by a modifier stays one edit
            m_manager->SetEditingParam(m_param);
    }
}

void Box::MouseDrag(const CGPoint& p, unsigned long modifiers)
{
    Log("drag", &p, modifiers);
    if (m_param < 0)
        return;
    VL::ParameterSpec info;
    m_manager->Port()->Describe(m_param, info);
    // Shift gives fine control.
    float perPixel = (info.maxValue - info.minValue) / ((modifiers & 0x200) ? 1000.0f : 100.0f);
    // Over a range of 0 to 1000, perPixel is 10, or 1 with bit 0x200 set; pressed at value 300, a
    // move of +5 in y gives 350. The clamps then keep the result inside the parameter's range.
    float value = m_pressValue + static_cast<float>(p.y - m_pressY) * perPixel;
    if (value < info.minValue)
        value = info.minValue;
    if (value > info.maxValue)
        value = info.maxValue;
    m_manager->Port()->PerformEdit(m_param, value);
}

void Box::MouseUp(const CGPoint& p, unsigned long modifiers)
{
    Log("up", &p, modifiers);
}

void Box::MouseEntered()
{
    Log("enter");
    m_hover.store(true, std::memory_order_relaxed);
    // Unbound boxes report -1 so the manager shows no parameter for them.
    m_manager->SetMouseOverParam(m_param >= 0 ? m_param : -1, this);
}

void Box::MouseExited()
{
    Log("exit");
    m_hover.store(false, std::memory_order_relaxed);
    // Only clears the mouse-over state if it still names this box's parameter, so entering a new
    // box before the old one exits does not wipe the new one's state. Control goes back to the
    // manager's tooltip element.
    if (m_manager->MouseOverId() == m_param)
        m_manager->SetMouseOverParam(-1, m_manager->TooltipElement());
}

void Box::ParameterChange(int index, float value)
{
    VL::ParameterSpec info;
    m_manager->Port()->Describe(index, info);
    float range = info.maxValue - info.minValue;
    // Fill is the value's share of the range: min 0, max 200, value 50 gives 0.25; an empty or
    // inverted range gives 0 instead of dividing by zero.
    m_fill.store(range > 0 ? (value - info.minValue) / range : 0, std::memory_order_relaxed);
    char text[64];
    snprintf(text, sizeof text, "value %g", value);
    Log(text);
}

void Box::CreateTrackingRegions()
{
    m_manager->CreateTrackingRegion(this, nullptr);
}

void Box::DrawLabel(const VL::Font* font)
{
    VL::Bounds b;
    GetWorldBounds(b);
    glColor4f(0.9f, 0.9f, 0.9f, 1);
    font->Draw(m_name.c_str(), b.minX, b.minY - 14);
}

bool Box::Keypress(unsigned char ch)
{
    char text[32];
    snprintf(text, sizeof text, "key %c", ch);
    Log(text);
    // Every key is reported as handled.
    return true;
}

void Box::LostFocus()
{
    Log("lostfocus");
}

// ---- RenderTaskProbe ------------------------------------------------------------------

void RenderTaskProbe::Update()
{
    // The acquire load pairs with the release store in RunOnRenderTask, so m_work is visible once
    // the flag is seen.
    if (!m_pending.load(std::memory_order_acquire))
        return;
    std::function<void()> work;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Swapping leaves m_work empty, so a later Update with the flag set again cannot run the
        // same work twice.
        work.swap(m_work);
    }
    m_pending.store(false, std::memory_order_relaxed);
    if (work)
        work();
    m_done.store(true, std::memory_order_release);
}

bool RenderTaskProbe::RunOnRenderTask(std::function<void()> work, int timeoutMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_work = std::move(work);
    }
    // m_done is cleared before m_pending is raised, so a done flag left over from an earlier call
    // cannot satisfy this wait.
    m_done.store(false, std::memory_order_relaxed);
    m_pending.store(true, std::memory_order_release);
    m_manager->NudgeGUI();
    // The wait polls every 2 ms, so a timeout of 5 checks at 0, 2 and 4 ms. A false result does
    // not cancel the work; it may still run on a later frame.
    for (int waited = 0; waited < timeoutMs; waited += 2)
    {
        if (m_done.load(std::memory_order_acquire))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// ---- the layout ------------------------------------------------------------------------

namespace
{
// Parameters of the real table the boxes are bound to.
constexpr int kVolume = 0;
constexpr int kAttack = 7;
constexpr int kDecay = 8;
constexpr int kRelease = 9;
constexpr int kCutoff = 15;
constexpr int kResonance = 16;
} // namespace

Layout BuildLayout(VL::Manager* manager, EventLog* log, const LayoutOptions& options)
{
    Layout layout;
    std::string path = options.fontPath.empty() ? VL::Font::DefaultFontPath() : options.fontPath;
    VL::Font* main = VL::Font::Create({{path, 12}});
    VL::Font* label = VL::Font::Create({{path, 10}});
    if (!main)
        main = new VL::Font(path.c_str(), 12); // faceless: the manager keeps none
    if (!label)
        label = new VL::Font(path.c_str(), 10);
    manager->SetFonts(main, label, nullptr);
    manager->SetWindowSize(kEditorWidth, kEditorHeight);
    // The banner sits 30 pixels below the window's top edge value.
    manager->m_bannerPosition = kEditorHeight - 30;
    manager->m_backgroundColour[0] = 0.08f;
    manager->m_backgroundColour[1] = 0.10f;
    manager->m_backgroundColour[2] = 0.14f;
    layout.helpId = manager->AddHelpString("Drag a box up or down to change its value");

    VL::Group* root = manager->RootGroup();
    layout.filter = new VL::NamedGroup(manager, "Filter", 10);
    layout.filter->SetPosition(VL::Vec3(40, 240, 0));
    layout.cutoff = new Box(manager, "Cutoff", 0, 0, 80, 120, VL::Vec4(0.9f, 0.2f, 0.2f, 1), kCutoff, log);
    layout.resonance = new Box(manager, "Resonance", 100, 0, 80, 120, VL::Vec4(0.2f, 0.8f, 0.2f, 1), kResonance, log);
    layout.filter->AddChild(layout.cutoff);
    layout.filter->AddChild(layout.resonance);
    root->AddChild(layout.filter);

    layout.envelope = new VL::NamedGroup(manager, "Envelope", 10);
    layout.envelope->SetPosition(VL::Vec3(300, 240, 0));
    layout.attack = new Box(manager, "Attack", 0, 0, 60, 120, VL::Vec4(0.2f, 0.3f, 0.9f, 1), kAttack, log);
    layout.decay = new Box(manager, "Decay", 80, 0, 60, 120, VL::Vec4(0.9f, 0.8f, 0.1f, 1), kDecay, log);
    layout.release = new Box(manager, "Release", 160, 0, 60, 120, VL::Vec4(0.8f, 0.2f, 0.8f, 1), kRelease, log);
    layout.envelope->AddChild(layout.attack);
    layout.envelope->AddChild(layout.decay);
    layout.envelope->AddChild(layout.release);
    root->AddChild(layout.envelope);

    layout.plain = new VL::Group(manager);
    layout.plain->SetPosition(VL::Vec3(600, 240, 0));
    layout.volume = new Box(manager, "Volume", 0, 0, 60, 120, VL::Vec4(0.1f, 0.8f, 0.8f, 1), kVolume, log);
    layout.plain->AddChild(layout.volume);
    root->AddChild(layout.plain);

    layout.hidden = new VL::NamedGroup(manager, "Hidden", 10);
    layout.hidden->SetPosition(VL::Vec3(600, 60, 0));
    layout.hiddenBox = new Box(manager, "Secret", 0, 0, 100, 80, VL::Vec4(1.0f, 0.5f, 0.0f, 1), -1, log);
    layout.hidden->AddChild(layout.hiddenBox);
    root->AddChild(layout.hidden);
    layout.hidden->SetVisible(false); // after AddChild, which passes on the root's visibility

    layout.leftEdge = new Box(manager, "L", 0, 60, 16, 40, VL::Vec4(0.6f, 0.6f, 0.2f, 1), kCutoff, log);
    layout.rightEdge = new Box(manager, "R", kEditorWidth - 16, 60, 16, 40, VL::Vec4(0.6f, 0.6f, 0.2f, 1), kResonance,
                               log);
    root->AddChild(layout.leftEdge);
    root->AddChild(layout.rightEdge);

    // The benchmark's knobs: small boxes in rows of groups along the bottom.
    int groups = options.extraGroups > 0 ? options.extraGroups : 1;
    // With extraGroups 0, groups stays 1 and no group is made, so every knob goes straight to the
    // root at y = 12 * k.
    std::vector<VL::NamedGroup*> knobGroups;
    for (int g = 0; g < options.extraGroups; ++g)
    {
        char name[32];
        snprintf(name, sizeof name, "Group %d", g + 1);
        VL::NamedGroup* group = new VL::NamedGroup(manager, name, 4);
        // Groups are spaced 38 pixels apart from x 40, so group 3 (g = 2) sits at x 116.
        group->SetPosition(VL::Vec3(40.0f + 38.0f * static_cast<float>(g), 20, 0));
        root->AddChild(group);
        knobGroups.push_back(group);
    }
    for (int k = 0; k < options.knobs; ++k)
    {
        char name[16];
        snprintf(name, sizeof name, "K%d", k + 1);
        // Knobs are dealt round the groups: with 4 groups, knob k = 5 goes to group index 1,
        // second row (y 12). Parameters repeat every 88 knobs.
        Box* knob = new Box(manager, name, 0, 12.0f * static_cast<float>(k / groups), 30, 10,
                            VL::Vec4(0.3f, 0.3f, 0.35f, 1), k % 88, nullptr);
        if (knobGroups.empty())
            root->AddChild(knob);
        else
            knobGroups[static_cast<size_t>(k % groups)]->AddChild(knob);
    }

    for (const std::string& name : options.textures)
        layout.textures.push_back(new VL::Texture(manager, name, options.skin.c_str()));

    // The probe is added as an effect so the render task calls its Update each frame.
    layout.probe = new RenderTaskProbe(manager);
    manager->AddEffect(layout.probe);
    return layout;
}

// ---- TestEditor -------------------------------------------------------------------------

bool LayoutEditor::GetSize(int& width, int& height)
{
    width = kEditorWidth;
    height = kEditorHeight;
    return true;
}

bool LayoutEditor::open(void* window)
{
    // A second open while one is live keeps the existing manager and reports success.
    if (m_manager)
        return true;
    VmraEditor::open(window);
    m_binding = new ParameterBinding(m_unit);
    m_manager = new VL::Manager(m_binding);
    Build(m_manager);
    m_manager->SetParentWindow(reinterpret_cast<unsigned long>(window));
    // On failure everything made so far is undone, so a later open starts from nothing.
    if (!m_manager->CreateControl(0, 0))
    {
        delete m_manager;
        m_manager = nullptr;
        Clear();
        VmraEditor::close();
        return false;
    }
    m_manager->CreateRenderTask();
    m_relay.Start(m_binding);
    // Delivering all values after the relay starts gives every box its initial fill.
    m_binding->DeliverAll();
    return true;
}

void LayoutEditor::close()
{
    if (!m_manager)
        return;
    // Stopping the relay before deleting the manager reverses the order open started them in.
    m_relay.Stop();
    delete m_manager;
    m_manager = nullptr;
    m_binding = nullptr;
    Clear();
    VmraEditor::close();
}

void LayoutEditor::idle()
{
    if (m_manager)
        m_manager->Idle();
}

void LayoutEditor::setParameter(int index, float value)
{
    // Host parameter changes are queued on the relay rather than applied to the boxes from the
    // caller's thread.
    m_relay.Notify(index, value);
}

TestEditor::TestEditor(VmraAuBase* unit, LayoutOptions options) : LayoutEditor(unit), m_options(std::move(options))
{
}

TestEditor::~TestEditor()
{
    // close does nothing if the editor is not open, so destroying a closed editor is harmless.
    close();
}
} // namespace guitest
