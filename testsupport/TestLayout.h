// A layout of our own for exercising the toolkit: coloured boxes bound to
// parameters, inside named and plain groups, and an editor that opens it the
// way the product editor will. Used by the GUI test plug-in, the in-process
// tests and the frame benchmark.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gui/Effect.h"
#include "gui/Manager.h"
#include "gui/UIElement.h"
#include "editor/ParameterBinding.h"
#include "plugin/VmraEditor.h"

namespace guitest
{
constexpr int kEditorWidth = 828;
constexpr int kEditorHeight = 490;

// What an element was told, in order, for the tests to read.
class EventLog
{
public:
    void Add(const std::string& entry)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_entries.push_back(entry);
    }
    std::vector<std::string> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::vector<std::string> out;
        out.swap(m_entries);
        return out;
    }
    std::vector<std::string> Peek() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_entries;
    }

private:
    mutable std::mutex m_lock;
    std::vector<std::string> m_entries;
};

// A filled box of a fixed colour, bound to one parameter: dragging up or
// down changes the parameter (an edit between begin and end edit), the
// fill shows the value; it names itself in the label layer and offers its
// parameter to the help line while the pointer is over it.
class Box : public VL::UIElement
{
public:
    Box(VL::Manager* manager, const char* name, float x, float y, float w, float h, VL::Vec4 colour, int param,
        EventLog* log);

    void Render() const override;
    void ExtendBounds(VL::Bounds& b) const override;
    VL::UIElement* HitTest(const CGPoint& p) override;
    void MouseDown(const CGPoint& p, unsigned long modifiers) override;
    void MouseDrag(const CGPoint& p, unsigned long modifiers) override;
    void MouseUp(const CGPoint& p, unsigned long modifiers) override;
    void MouseEntered() override;
    void MouseExited() override;
    void ParameterChange(int index, float value) override;
    void CreateTrackingRegions() override;
    void DrawLabel(const VL::Font* font) override;
    bool Keypress(unsigned char ch) override;
    void LostFocus() override;

    const std::string& Name() const { return m_name; }
    int Param() const { return m_param; }
    float Fill() const { return m_fill.load(std::memory_order_relaxed); }
    VL::Vec4 Colour() const { return m_colour; }

private:
    void Log(const char* what, const CGPoint* p = nullptr, unsigned long modifiers = 0);

    std::string m_name;
    float m_x, m_y, m_w, m_h;
    VL::Vec4 m_colour;
    int m_param;
    EventLog* m_log;
    std::atomic<float> m_fill{0};
    std::atomic<bool> m_hover{false};
    double m_pressY = 0;
    float m_pressValue = 0;
};

// Runs work handed to it on the render task, at the next frame.
class RenderTaskProbe : public VL::Effect
{
public:
    explicit RenderTaskProbe(VL::Manager* manager) : VL::Effect(manager) {}
    void Update() override;
    // GUI thread: runs work on the render task and waits for it (up to
    // timeoutMs); false when it did not run in time.
    bool RunOnRenderTask(std::function<void()> work, int timeoutMs = 10000);

private:
    std::mutex m_lock;
    std::function<void()> m_work;
    std::atomic<bool> m_pending{false};
    std::atomic<bool> m_done{false};
};

struct LayoutOptions
{
    std::string fontPath;    // empty: Font::DefaultFontPath()
    std::string skin;        // folder of images for textures
    std::vector<std::string> textures; // images to load as textures
    int knobs = 0;           // extra small boxes (the benchmark's 100 knobs)
    int extraGroups = 0;     // extra named groups holding them
};

// The parts of the test layout the tests look at.
struct Layout
{
    VL::NamedGroup* filter = nullptr;   // "Filter": cutoff, resonance
    VL::NamedGroup* envelope = nullptr; // "Envelope": attack, decay, release
    VL::NamedGroup* hidden = nullptr;   // "Hidden": hidden with its box
    VL::Group* plain = nullptr;         // an unnamed group: volume
    Box* cutoff = nullptr;
    Box* resonance = nullptr;
    Box* attack = nullptr;
    Box* decay = nullptr;
    Box* release = nullptr;
    Box* volume = nullptr;
    Box* hiddenBox = nullptr;
    Box* leftEdge = nullptr;  // a small box at the left edge
    Box* rightEdge = nullptr; // a small box at the right edge
    std::vector<VL::Texture*> textures;
    RenderTaskProbe* probe = nullptr;
    int helpId = 0; // a help text, under the banner's left end
};

// Builds the test layout into manager (fonts, size, banner, groups, boxes).
Layout BuildLayout(VL::Manager* manager, EventLog* log, const LayoutOptions& options);

// An editor that opens a layout of the tests' in the host's window, idles
// its manager, hands parameter changes on and closes it. Build makes the
// layout into a new manager; Clear forgets it when the window closes.
class LayoutEditor : public VmraEditor
{
public:
    explicit LayoutEditor(VmraAuBase* unit) : VmraEditor(unit) {}

    bool GetSize(int& width, int& height) override;
    bool open(void* window) override;
    void close() override;
    void idle() override;
    void setParameter(int index, float value) override;

    VL::Manager* GetManager() const { return m_manager; }

protected:
    virtual void Build(VL::Manager* manager) = 0;
    virtual void Clear() = 0;

private:
    VL::Manager* m_manager = nullptr;
    ParameterBinding* m_binding = nullptr; // owned by m_manager
    BindingRelay m_relay;
};

// The editor of the GUI test plug-in: the test layout.
class TestEditor : public LayoutEditor
{
public:
    explicit TestEditor(VmraAuBase* unit, LayoutOptions options = LayoutOptions());
    ~TestEditor() override;

    const Layout& GetLayout() const { return m_layout; }
    EventLog& Log() { return m_log; }

protected:
    void Build(VL::Manager* manager) override { m_layout = BuildLayout(manager, &m_log, m_options); }
    void Clear() override { m_layout = Layout(); }

private:
    LayoutOptions m_options;
    Layout m_layout;
    EventLog m_log;
};
} // namespace guitest
