// VL::Manager: one per open editor. Owns every element, texture, effect and
// font of the window; makes the editor's child window on the host's window
// and the render task that draws it with GL; turns window, pointer and key
// events into calls on the element tree; ties elements to values through a
// ParameterPort, which also hears every gesture; draws the banner, the help
// line and the floating tooltip.
//
// Threads: the host's GUI thread (construction, CreateControl, Idle, the
// destructor) and the render task (every GL call). Values the render task
// reads while the GUI thread writes them are atomics.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/Geometry.h"
#include "platform/Multiprocessing.h"
#include "platform/WindowEvent.h"
#include "gui/ParameterPort.h"

class GLXSurface;
class X11EditorWindow;

namespace VL
{
class UIElement;
class Group;
class Effect;
class Texture;
class Font;
class StaticText;

struct DisplayListInfo
{
    unsigned first;
    int count;
};

// Hears of files dragged over the window and dropped on it (GUI thread,
// from Idle).
class DropTarget
{
public:
    // over: files are being dragged over the window (true), or the drag
    // left, ended or was dropped (false). Called on changes only.
    virtual void FilesOver(bool over) = 0;
    // Files were dropped; uriList is their text/uri-list.
    virtual void FilesDropped(const char* uriList) = 0;

protected:
    ~DropTarget() = default;
};

class Manager
{
public:
    // Process-wide switches.
    static std::atomic<int> ms_regionID;
    static std::atomic<bool> ms_enableTooltip;
    static std::atomic<bool> ms_enableConstantRedraw;
    static std::atomic<bool> ms_enableEyeCandy;
    static Vec4 m_bannerTextColour; // set before a window opens
    // Test switches: draw the label layer without framebuffer objects; fail
    // the GL context as a display without one would.
    static std::atomic<bool> ms_disableFramebufferObjects;
    static std::atomic<bool> ms_failContextForTesting;

    // Render-task event bits.
    enum : MPEventFlags
    {
        kStopBit = 1,
        kShowingBit = 2,
        kHidingBit = 4,
        kRedrawBit = 8,
        kResizeBit = 16,
        kRedrawLabelsBit = 32,
    };

    // Takes the port (null: controls have no values to show).
    explicit Manager(ParameterPort* port);
    virtual ~Manager();
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    // GUI thread, while the window is built.
    // The window's size in layout units (points).
    void SetWindowSize(int width, int height);
    // Window pixels per layout unit (1, 1.5 or 2 for a high-density screen):
    // the window, everything drawn and the label layer grow by it; pointer
    // positions are taken back to layout units as they arrive. Set before
    // CreateControl; a value outside 1...4 is taken as 1.
    void SetScale(float scale);
    void SetFonts(Font* main, Font* label, Font* textField);
    void SetHelpStrings(const char** list);
    int AddHelpString(const char* text);
    // A line of the host's own (the standalone application's audio status),
    // shown in the help line while it shows nothing else. Any thread but the
    // audio thread.
    void SetStatusText(const std::string& text);
    void AddElement(UIElement* element);
    void AddTexture(Texture* texture);
    void AddEffect(Effect* effect);
    void AddFont(Font* font);
    // element hears of every change of the value behind index.
    void Bind(int index, UIElement* element);
    // The host's window the editor goes into (effEditOpen's pointer).
    void SetParentWindow(unsigned long window) { m_parentWindow = window; }

    // Makes the child window at (x, y) of the host's window and wires its
    // events. False when there is no display or no such window: one line on
    // standard error says why, and the editor stays closed.
    bool CreateControl(float x, float y);
    void CreateRenderTask();
    void DestroyRenderTask();
    bool RenderTaskCreated() const { return m_renderTaskCreated; }
    // GUI thread, from the editor's idle: parameter notifications, window
    // events, the gesture under way.
    void Idle();

    // Any thread.
    void NudgeGUI();
    void RequestRedrawLabels();

    void FinalPositions();
    void LoadTextures();
    void UnloadTextures();

    // Help line, tooltip and editing.
    void SetMouseOverParam(int id, UIElement* element);
    // A gesture of source on the value behind index begins or ends.
    void SetEditingParam(int index, UIElement* source = nullptr);
    void UnsetEditingParam(int index);
    void FormatParamValue(int index, char* text);

    // A click at window point (x, y), y from the top: a press and a release
    // there (the host's editor mouse call).
    void HandleMouse(int x, int y, unsigned long modifiers);

    void SetKeyboardFocusElement(UIElement* element);
    bool HandleKeypress(unsigned char ch);

    void GetTopLeft(float& bottomGlobal, float& leftGlobal, Rect& controlBounds) const;
    void BoundsToRect(float x0, float x1, float y0, float y1, Rect& r) const;
    void ExtendBounds(Bounds& b) const;
    void CreateTrackingRegion(UIElement* element, const Rect* r);
    void CreateTrackingRegions();

    // Render task only.
    unsigned RequestDisplayList();
    unsigned GetDisplayList() const;

    // Hooks.
    virtual void InitialiseRendering() {}
    virtual void ShutdownRendering() {}
    virtual void DrawBackground();
    virtual void RenderBackground() {}

    // Accessors.
    Group* RootGroup() const { return m_rootGroup; }
    StaticText* GetStaticText() const { return m_staticText; }
    Font* MainFont() const { return m_font; }
    Font* LabelFont() const { return m_labelFont; }
    Font* TextFieldFont() const { return m_textFieldFont; }
    // Null without one.
    ParameterPort* Port() const { return m_port; }
    // Whoever made the window, for its own callbacks (the toolkit never
    // looks at it).
    void SetOwner(void* owner) { m_owner = owner; }
    void* Owner() const { return m_owner; }
    // Who hears of dropped files (null: drops go nowhere).
    void SetDropTarget(DropTarget* target) { m_dropTarget = target; }
    // Before the render task starts: a digest of what the window shows that
    // changes without the window hearing of it (the engine's play heads,
    // tempo, the overview), asked on the render task before each frame.
    // With constant redraw on, a frame that would look as the last one is
    // left out: frames are drawn while this digest changes, for
    // kSettleMs after any nudge (so that the easings of lights and colours
    // run to their end), and at least every kIdleFrameMs.
    void SetSceneDigest(std::function<uint64_t()> digest) { m_sceneDigest = std::move(digest); }
    static constexpr uint64_t kSettleMs = 2000;
    static constexpr uint64_t kIdleFrameMs = 500;
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    float Scale() const { return m_scale; }
    // The window's size in pixels.
    int PixelWidth() const;
    int PixelHeight() const;
    int MouseOverId() const { return m_mouseOverId.load(std::memory_order_relaxed); }
    int EditingParam() const { return m_editingParam.load(std::memory_order_relaxed); }
    UIElement* LightElement() const { return m_lightElement.load(std::memory_order_relaxed); }
    UIElement* TooltipElement() const { return m_tooltipElement.load(std::memory_order_relaxed); }
    UIElement* FocusElement() const { return m_focusElement; }
    const std::vector<UIElement*>& Elements() const { return m_elements; }
    const std::vector<Texture*>& Textures() const { return m_textures; }
    const std::vector<Effect*>& Effects() const { return m_effects; }
    unsigned long ChildWindow() const;
    // The descriptor that is readable when the window has events for Idle;
    // -1 without a window.
    int EventFd() const;
    bool HasWindow() const;
    // Frames drawn, label-layer redraws, whether the GL context exists and
    // whether the label layer uses a framebuffer object (render task
    // writes; anyone reads).
    long FrameCount() const { return m_frames.load(std::memory_order_relaxed); }
    int LabelRedrawCount() const { return m_labelRedraws.load(std::memory_order_relaxed); }
    bool HasContext() const { return m_hasContext.load(std::memory_order_relaxed); }
    bool UsesFramebuffer() const { return m_usesFramebuffer.load(std::memory_order_relaxed); }
    // The tooltip as last drawn: left x of its text, baseline box bottom y,
    // text width, alpha.
    void GetTooltip(float& x, float& y, float& width, float& alpha) const;
    // The help text of an id (empty when none).
    std::string HelpString(int id) const;

    // Window-wide look, set before CreateControl.
    float m_bannerColour[4] = {0.9f, 0.9f, 0.9f, 0.1f};
    float m_backgroundColour[3] = {0, 0, 0};
    float m_bannerPosition = 0;
    bool m_bannerShown = true;
    bool m_renderPass2 = false;

    // Time spent in Update and Draw by the render task, summed over the
    // frames drawn (for the benchmark).
    uint64_t DrawNanoseconds() const { return m_drawNanos.load(std::memory_order_relaxed); }

private:
    // Render task: one frame and its passes.
    void Update();
    void Draw();
    void Draw2d();
    void RedrawLabels();
    void InitGL();
    void ShutdownGL();

    struct GestureState
    {
        bool active = false;
        UIElement* target = nullptr;
        CGPoint point{0, 0};
        unsigned long modifiers = 0;
    };

    static void WindowEventSink(void* manager, const WindowEvent& event);
    void HandleWindowEvent(const WindowEvent& event);
    // Window events of the kinds the toolkit knows; always false.
    bool HandleEvent(const WindowEvent& event);
    void HandleMouseEvent(MouseTrackingRef region, bool entered);
    void UpdateTrackingRegions(int x, int y, bool inside);
    void MouseDownAt(int x, int y, unsigned long modifiers);
    void MouseDragTo(int x, int y, unsigned long modifiers);
    void MouseUpAt(int x, int y);
    // Hands the port's pending changes to the elements, with a redraw.
    void DeliverChanges();
    CGPoint WindowPoint(int x, int y) const;

    static OSStatus RenderTask(void* manager);
    void RenderTaskMain();
    void RenderTaskHandleResize();
    void Draw3d();
    void RenderTree();
    bool InitLabelLayer();
    const char* CachedHelpText(int id);

    std::vector<UIElement*> m_elements;
    std::vector<Texture*> m_textures;
    std::vector<Effect*> m_effects;
    std::vector<Font*> m_fonts;
    Group* m_rootGroup = nullptr;
    ParameterPort* m_port;
    void* m_owner = nullptr;
    DropTarget* m_dropTarget = nullptr;
    bool m_filesOver = false; // a drag of files is over the window
    Font* m_font = nullptr;
    Font* m_labelFont = nullptr;
    Font* m_textFieldFont = nullptr;
    StaticText* m_staticText = nullptr;
    bool m_needTrackingRegions = true;

    // The window and the GL context.
    unsigned long m_parentWindow = 0;
    std::unique_ptr<X11EditorWindow> m_window;
    GLXSurface* m_surface = nullptr; // render task
    unsigned m_labelTexture = 0;
    unsigned m_labelFramebuffer = 0;
    bool m_glReady = false; // render task: elements initialised
    Rect m_controlRect{0, 0, 0, 0};

    std::map<MouseTrackingRef, UIElement*> m_trackingMap;
    std::vector<MouseTrackingRef> m_regions; // in creation order
    std::atomic<int> m_mouseOverId{-1};
    std::atomic<int> m_editingParam{-1};
    std::atomic<UIElement*> m_lightElement{nullptr};
    std::atomic<UIElement*> m_tooltipElement{nullptr};
    UIElement* m_focusElement = nullptr;
    GestureState m_gesture;

    // Render task state.
    float m_lightTargetX = 0, m_lightTargetY = 0;
    std::atomic<float> m_tooltipAlpha{0};
    std::atomic<float> m_tooltipX{0}, m_tooltipY{0}, m_tooltipWidth{0};
    float m_tooltipHeight = 0;
    char m_tooltipText[256] = {};
    char m_helpBuffer[256] = {};

    mutable std::mutex m_helpLock;
    std::map<int, std::string> m_helpStrings;
    int m_cachedHelpId = 0;
    std::string m_cachedHelpText;
    bool m_cachedHelpFound = false;
    std::string m_statusText; // under m_helpLock

    float m_aspect = 1, m_xScale = 2, m_yScale = 2, m_fieldOfView = 65, m_eyeDistance = 1, m_eyeX = 0, m_eyeY = 0;
    int m_width = 1;
    int m_height = 1;
    float m_scale = 1;
    int m_labelWidth = 1024; // the label texture: powers of two over the window
    int m_labelHeight = 512;
    float m_lightPosition[4] = {0, 0, 50, 1};

    bool m_renderTaskCreated = false;
    bool m_renderTaskAbandoned = false;
    MPTaskID m_task = nullptr;
    MPEventID m_event = nullptr;
    MPSemaphoreID m_semaphore = nullptr;
    std::vector<DisplayListInfo> m_displayLists;

    std::atomic<long> m_frames{0};
    std::atomic<int> m_labelRedraws{0};
    std::atomic<bool> m_hasContext{false};
    std::atomic<bool> m_usesFramebuffer{false};
    std::atomic<uint64_t> m_drawNanos{0};
    std::function<uint64_t()> m_sceneDigest; // render task
};
} // namespace VL
