// The GUI-thread half of the manager: construction, the child window, event
// routing, tracking regions, help and editing state. Drawing and the render
// task are in ManagerRender.cpp.
#include "gui/Manager.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "gui/Effect.h"
#include "gui/Font.h"
#include "gui/StaticText.h"
#include "gui/Texture.h"
#include "gui/UIElement.h"
#include "platform/Alert.h"
#include "platform/GLXSurface.h"
#include "platform/Preferences.h"
#include "platform/X11Window.h"

namespace VL
{
// Region ids come from this one process-wide counter, so regions of different managers never share
// an id.
std::atomic<int> Manager::ms_regionID{0};
std::atomic<bool> Manager::ms_enableTooltip{false};
std::atomic<bool> Manager::ms_enableConstantRedraw{true};
// The constructor overwrites this default and the two switches above it from the preferences, so
// the editor opened last sets them for every open editor.
std::atomic<bool> Manager::ms_enableEyeCandy{true};
Vec4 Manager::m_bannerTextColour(0.5f, 0.5f, 0.5f, 1.0f);
std::atomic<bool> Manager::ms_disableFramebufferObjects{false};
std::atomic<bool> Manager::ms_failContextForTesting{false};

namespace
{
// Truncates v toward zero and keeps the low 16 bits, so values inside the short range pass through
// and larger ones wrap rather than saturate: 70000.7 becomes 70000, then 4464. NaN and infinities
// give 0.
short clamp16(float v)
{
    long i = std::isfinite(v) ? static_cast<long>(v) : 0; // toward zero
    return static_cast<short>(static_cast<uint16_t>(i & 0xFFFF));
}
} // namespace

Manager::Manager(ParameterPort* port) : m_port(port), m_window(new X11EditorWindow)
{
    ms_enableEyeCandy.store(GetPrefInt("Enable eye candy", 1) != 0, std::memory_order_relaxed);
    ms_enableConstantRedraw.store(GetPrefInt("Enable constant redraw", 1) != 0, std::memory_order_relaxed);
    ms_enableTooltip.store(GetPrefInt("Enable floating tooltip", 0) != 0, std::memory_order_relaxed);
    // The static text is also kept among the effects, so the destructor frees it with them; it is
    // not freed on its own.
    m_rootGroup = new Group(this);
    m_staticText = new StaticText(this);
    m_effects.push_back(m_staticText);
}

Manager::~Manager()
{
    // The render task must be stopped before anything it draws is freed; if it could not be
    // stopped, everything below is left allocated.
    DestroyRenderTask();
    if (m_renderTaskAbandoned)
    {
        // The render task may still be using the tree, the fonts and the
        // window: leave them to it.
        return;
    }
    // The window goes before the port, so no event handled after this point can reach a freed
    // port.
    m_window->Destroy();
    delete m_port;
    for (auto& entry : m_trackingMap)
        delete entry.first;
    m_trackingMap.clear();
    for (UIElement* element : m_elements)
        delete element;
    for (Texture* texture : m_textures)
        delete texture;
    for (Effect* effect : m_effects)
        delete effect;
    // The same font may be in m_fonts and in one or more of the three slots; the set deletes each
    // one once. A null slot only adds nullptr, and deleting that does nothing.
    std::set<Font*> fonts(m_fonts.begin(), m_fonts.end());
    fonts.insert(m_font);
    fonts.insert(m_labelFont);
    fonts.insert(m_textFieldFont);
    for (Font* font : fonts)
        delete font;
}

// ---- configuration -----------------------------------------------------------

void Manager::SetWindowSize(int width, int height)
{
    m_width = width;
    m_height = height;
}

void Manager::SetScale(float scale)
{
    // A value outside 1...4 is taken as 1: 0.5 gives 1, 1.5 stays 1.5.
    m_scale = scale >= 1 && scale <= 4 ? scale : 1;
}

int Manager::PixelWidth() const
{
    // Rounded to the nearest pixel: a width of 301 at scale 1.5 is 451.5, which gives 452.
    return static_cast<int>(std::lround(static_cast<float>(m_width) * m_scale));
}

int Manager::PixelHeight() const
{
    return static_cast<int>(std::lround(static_cast<float>(m_height) * m_scale));
}

void Manager::SetFonts(Font* main, Font* label, Font* textField)
{
    // A font without a face is kept as null (and freed here).
    std::set<Font*> faceless;
    // Collected in a set first, so a font passed in two slots is deleted only once and every slot
    // that held it becomes null.
    for (Font* font : {main, label, textField})
        if (font && !font->HasFace())
            faceless.insert(font);
    for (Font* font : faceless)
        delete font;
    m_font = faceless.count(main) ? nullptr : main;
    m_labelFont = faceless.count(label) ? nullptr : label;
    m_textFieldFont = faceless.count(textField) ? nullptr : textField;
}

void Manager::SetHelpStrings(const char** list)
{
    if (!list)
        return;
    std::lock_guard<std::mutex> guard(m_helpLock);
    // The k-th entry of the null-terminated list gets id -2 - k (-2, -3, ...), replacing any text
    // already under that id.
    for (int k = 0; list[k]; ++k)
        m_helpStrings[-2 - k] = list[k];
    m_cachedHelpId = 0; // texts may have changed under a cached id
}

int Manager::AddHelpString(const char* text)
{
    std::string s = text ? text : "";
    std::lock_guard<std::mutex> guard(m_helpLock);
    // Identical text reuses its id, so repeated calls do not grow the map.
    for (const auto& entry : m_helpStrings)
        if (entry.second == s)
            return entry.first;
    // The map is ordered, so begin() holds the lowest id and the new id goes just below it: {-4,
    // -3, -2} gives -5, an empty map gives -2. The check below keeps new ids at -2 or lower when
    // every key is higher.
    int id = m_helpStrings.empty() ? -2 : m_helpStrings.begin()->first - 1;
    if (id > -2)
        id = -2;
    m_helpStrings[id] = s;
    return id;
}

void Manager::SetStatusText(const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_helpLock);
        // An unchanged text causes no redraw. The lock is released before the nudge, so the render
        // task is never signalled while the lock is held.
        if (m_statusText == text)
            return;
        m_statusText = text;
    }
    NudgeGUI();
}

std::string Manager::HelpString(int id) const
{
    std::lock_guard<std::mutex> guard(m_helpLock);
    auto it = m_helpStrings.find(id);
    // Returned by value, because the map may change once the lock is released.
    return it == m_helpStrings.end() ? std::string() : it->second;
}

void Manager::AddElement(UIElement* element)
{
    m_elements.push_back(element);
}

void Manager::AddTexture(Texture* texture)
{
    m_textures.push_back(texture);
}

void Manager::AddEffect(Effect* effect)
{
    m_effects.push_back(effect);
}

void Manager::AddFont(Font* font)
{
    m_fonts.push_back(font);
}

void Manager::Bind(int index, UIElement* element)
{
    // Without a port the element is never told of changes.
    if (m_port)
        m_port->Bind(index, element);
}

unsigned long Manager::ChildWindow() const
{
    return m_window->Window();
}

int Manager::EventFd() const
{
    return m_window ? m_window->ConnectionFd() : -1;
}

bool Manager::HasWindow() const
{
    return m_window->IsOpen();
}

void Manager::FinalPositions()
{
    for (UIElement* element : m_elements)
        element->FinalPosition();
}

void Manager::LoadTextures()
{
    for (Texture* texture : m_textures)
        texture->Load();
}

void Manager::UnloadTextures()
{
    for (Texture* texture : m_textures)
        texture->Unload();
}

// ---- the control ----------------------------------------------------------------

bool Manager::CreateControl(float x, float y)
{
    char version[64];
    snprintf(version, sizeof version, "velmora : orvotide %d.%d.%d", 3, 1, 4);
    // The banner is placed only when a main font with a face is set. Its y is the banner position
    // less the font's descender, so the whole line of text, descenders included, stays off that
    // edge.
    if (m_font && m_bannerShown)
        m_staticText->Add(version, 60, m_bannerPosition - m_font->Descender(), &m_bannerTextColour);

    float w = static_cast<float>(m_width);
    float h = static_cast<float>(m_height);
    m_fieldOfView = 65;
    m_yScale = 2.0f / h;
    m_aspect = w / h;
    m_xScale = 2.0f / w;
    // Equals h / (2·tan(0.567232)): for h = 400, tan gives about 0.637, so the eye is about 314
    // units away.
    m_eyeDistance = 1.0f / (std::tan(0.567232f) * 2.0f / h);
    m_eyeX = w / 2;
    m_eyeY = h / 2;
    m_lightTargetX = 0.5f * w;
    m_lightTargetY = 0.5f * h;

    // The control rectangle is in layout units, while the window itself is made in pixels, at the
    // scaled size.
    m_controlRect.left = clamp16(x);
    m_controlRect.top = clamp16(y);
    m_controlRect.right = clamp16(x + w);
    m_controlRect.bottom = clamp16(y + h);

    std::string error;
    // The position is truncated to whole pixels. On failure the editor stays closed; the banner
    // text added above is not taken back.
    if (!m_window->Create(m_parentWindow, static_cast<int>(x), static_cast<int>(y), PixelWidth(), PixelHeight(),
                         &error))
    {
        WriteErrorLine(("Orvotide: the editor cannot open: " + error).c_str());
        return false;
    }
    return true;
}

void Manager::GetTopLeft(float& bottomGlobal, float& leftGlobal, Rect& controlBounds) const
{
    // Pointer events arrive in the child window's own pixels: its top-left
    // is the origin.
    controlBounds = Rect{0, 0, static_cast<short>(m_height), static_cast<short>(m_width)};
    bottomGlobal = static_cast<float>(controlBounds.bottom);
    leftGlobal = static_cast<float>(controlBounds.left);
}

void Manager::BoundsToRect(float x0, float x1, float y0, float y1, Rect& r) const
{
    Rect control{0, 0, static_cast<short>(m_height), static_cast<short>(m_width)};
    // Layout y grows upward and window y grows downward, so the y values swap and flip: with
    // height 300, y0 = 10 and y1 = 50 give top 250 and bottom 290.
    r.left = clamp16(static_cast<float>(control.left) + x0);
    r.right = clamp16(static_cast<float>(control.left) + x1);
    r.top = clamp16(static_cast<float>(control.bottom) - y1);
    r.bottom = clamp16(static_cast<float>(control.bottom) - y0);
}

void Manager::ExtendBounds(Bounds& b) const
{
    m_rootGroup->ExtendBounds(b);
}

CGPoint Manager::WindowPoint(int x, int y) const
{
    float bottom = 0, left = 0;
    Rect control;
    GetTopLeft(bottom, left, control);
    // Gives x unchanged and y flipped to grow upward: with height 300, window y 20 becomes 280.
    return CGPoint{static_cast<double>(x) - left, static_cast<double>(bottom) - y};
}

// ---- tracking regions --------------------------------------------------------------

void Manager::CreateTrackingRegion(UIElement* element, const Rect* r)
{
    Rect rect;
    if (r)
        rect = *r;
    else
    {
        // Without a rectangle, the element's world bounds are turned into one through
        // BoundsToRect.
        Bounds b;
        element->GetWorldBounds(b);
        BoundsToRect(b.minX, b.maxX, b.minY, b.maxY, rect);
    }
    MouseTrackingRegion* region = new MouseTrackingRegion;
    region->rect = rect;
    region->id = ms_regionID.fetch_add(1, std::memory_order_relaxed);
    region->owner = element;
    // The region is kept in two places: the map finds the owner when an event fires, and the list
    // keeps creation order for the scan in UpdateTrackingRegions. The map's keys are freed by the
    // destructor.
    m_trackingMap[region] = element;
    m_regions.push_back(region);
    element->SetTrackingRegion(region);
}

void Manager::CreateTrackingRegions()
{
    Rect whole{0, 0, static_cast<short>(m_height), static_cast<short>(m_width)};
    // The root's whole-window region is made first, so it is scanned first. HandleMouseEvent
    // ignores the root, so this region never reaches an element.
    CreateTrackingRegion(m_rootGroup, &whole);
    for (size_t i = 0; i < m_elements.size(); ++i)
        m_elements[i]->CreateTrackingRegions();
}

void Manager::UpdateTrackingRegions(int x, int y, bool inside)
{
    // Exits before enters, so the element entered last holds the light.
    for (int pass = 0; pass < 2; ++pass)
        for (MouseTrackingRegion* region : m_regions)
        {
            const Rect& r = region->rect;
            // The rectangle is half-open: x = r.right is outside. A disabled region counts as
            // outside, so disabling one gives its owner an exit on the next update, and inside =
            // false makes every region exit.
            bool now = inside && region->enabled.load(std::memory_order_relaxed) && x >= r.left && x < r.right &&
                       y >= r.top && y < r.bottom;
            if (now == region->inside)
                continue;
            if (pass == 0 && !now)
            {
                region->inside = false;
                HandleMouseEvent(region, false);
            }
            else if (pass == 1 && now)
            {
                region->inside = true;
                HandleMouseEvent(region, true);
            }
        }
}

void Manager::HandleMouseEvent(MouseTrackingRef region, bool entered)
{
    auto it = m_trackingMap.find(region);
    if (it == m_trackingMap.end())
    {
        // Only regions made by CreateTrackingRegion are in the map; any other region is reported
        // and dropped.
        WriteErrorLine("region map weirdness");
        return;
    }
    UIElement* element = it->second;
    // The caller has already updated region->inside, so an element that is hidden while the
    // pointer crosses it misses that crossing for good.
    if (!element->IsVisible() || element == m_rootGroup)
        return;
    NudgeGUI(); // the light moves
    if (entered)
    {
        m_lightElement.store(element, std::memory_order_relaxed);
        element->MouseEntered();
    }
    else
    {
        // The light is cleared only if it is still on this element, so an exit that comes after
        // another element's enter leaves the light alone.
        if (m_lightElement.load(std::memory_order_relaxed) == element)
            m_lightElement.store(nullptr, std::memory_order_relaxed);
        element->MouseExited();
    }
}

// ---- events ---------------------------------------------------------------------------

void Manager::Idle()
{
    // Pending changes are delivered first. Pump then runs every handler below right away, and the
    // modifier check comes last so that it sees the state those events left.
    DeliverChanges();
    m_window->Pump(&Manager::WindowEventSink, this);
    if (m_gesture.active)
    {
        // A modifier pressed or released without the pointer moving.
        int x = 0, y = 0;
        unsigned long modifiers = 0;
        if (m_window->QueryPointer(x, y, modifiers) && modifiers != m_gesture.modifiers)
            MouseDragTo(x, y, modifiers);
    }
    // Keyboard input is asked for only while an element has focus, so focus lost during this idle
    // gives the keyboard back here.
    m_window->SetKeyboardWanted(m_focusElement != nullptr);
}

void Manager::WindowEventSink(void* manager, const WindowEvent& event)
{
    static_cast<Manager*>(manager)->HandleWindowEvent(event);
}

bool Manager::HandleEvent(const WindowEvent& event)
{
    switch (event.type)
    {
    case WindowEvent::kExposed:
        // Regions are built once, on whichever comes first, exposure or showing, when the window's
        // size is final.
        if (m_needTrackingRegions)
        {
            m_needTrackingRegions = false;
            CreateTrackingRegions();
        }
        NudgeGUI(); // uncovered: drawn again
        break;
    case WindowEvent::kShown:
        if (m_needTrackingRegions)
        {
            m_needTrackingRegions = false;
            CreateTrackingRegions();
        }
        if (m_event)
            MPSetEvent(m_event, kShowingBit);
        break;
    case WindowEvent::kHidden:
        if (m_event)
            MPSetEvent(m_event, kHidingBit);
        break;
    case WindowEvent::kResized:
        if (m_event)
            MPSetEvent(m_event, kResizeBit);
        break;
    case WindowEvent::kFocusOut:
        if (m_focusElement)
            m_focusElement->LostFocus();
        m_focusElement = nullptr;
        break;
    default:
        break;
    }
    return false;
}

void Manager::HandleWindowEvent(const WindowEvent& event)
{
    // Pointer positions from window pixels to layout units.
    WindowEvent e = event;
    if (m_scale != 1)
    {
        // Pointer positions are floored into layout units: at scale 1.5, pixel 100 becomes 66.
        e.x = static_cast<int>(std::floor(static_cast<float>(event.x) / m_scale));
        e.y = static_cast<int>(std::floor(static_cast<float>(event.y) / m_scale));
    }
    switch (e.type)
    {
    case WindowEvent::kButtonPress:
        // A press starts a gesture only when none is under way; other buttons and a second press
        // are ignored.
        if (e.button == 1 && !m_gesture.active)
            MouseDownAt(e.x, e.y, e.modifiers);
        else if ((e.button == 4 || e.button == 5) && !m_gesture.active)
        {
            // The wheel: X reports each step as a press of button 4 (up) or
            // 5 (down).
            if (UIElement* target = m_rootGroup->HitTest(WindowPoint(e.x, e.y)))
                target->Scroll(e.button == 4 ? -1 : 1);
        }
        break;
    case WindowEvent::kMotion:
        if (m_gesture.active)
            MouseDragTo(e.x, e.y, e.modifiers);
        else
            UpdateTrackingRegions(e.x, e.y, true);
        break;
    case WindowEvent::kButtonRelease:
        if (e.button == 1 && m_gesture.active)
            MouseUpAt(e.x, e.y);
        break;
    case WindowEvent::kLeave:
        if (!m_gesture.active)
            UpdateTrackingRegions(e.x, e.y, false);
        break;
    case WindowEvent::kKeyPress:
        if (e.ch)
            HandleKeypress(e.ch);
        break;
    case WindowEvent::kDragOver:
    case WindowEvent::kDragLeft:
        // Forwards only real changes: repeated drag-over events call FilesOver(true) once.
        if (m_dropTarget && m_filesOver != (e.type == WindowEvent::kDragOver))
        {
            m_filesOver = !m_filesOver;
            m_dropTarget->FilesOver(m_filesOver);
        }
        break;
    case WindowEvent::kDropped:
        if (m_dropTarget && e.text)
            m_dropTarget->FilesDropped(e.text);
        break;
    case WindowEvent::kDestroyed:
        if (m_gesture.active)
            MouseUpAt(static_cast<int>(m_gesture.point.x), m_height - static_cast<int>(m_gesture.point.y));
        UpdateTrackingRegions(0, 0, false);
        break;
    default:
        HandleEvent(e);
        break;
    }
}

// The click-and-track gesture, one step per pointer event: press, drags,
// release; a change of modifiers restarts the press.
void Manager::MouseDownAt(int x, int y, unsigned long modifiers)
{
    // Any press takes the focus away, even one that hits nothing.
    if (m_focusElement)
        m_focusElement->LostFocus();
    m_focusElement = nullptr;
    CGPoint point = WindowPoint(x, y);
    UIElement* target = m_rootGroup->HitTest(point);
    if (!target)
        return;
    m_gesture.active = true;
    m_gesture.target = target;
    m_gesture.point = point;
    m_gesture.modifiers = modifiers;
    NudgeGUI();
    target->MouseDown(point, modifiers);
    // The pointer is grabbed so that drags and the release outside the window still arrive here.
    m_window->GrabPointer();
    DeliverChanges();
}

void Manager::MouseDragTo(int x, int y, unsigned long modifiers)
{
    CGPoint point = WindowPoint(x, y);
    m_gesture.point = point;
    if (modifiers != m_gesture.modifiers)
    {
        // The old press ends with the old modifiers and a new one begins with the new modifiers,
        // so the drag below already carries the new ones.
        m_gesture.target->MouseUp(point, m_gesture.modifiers);
        m_gesture.modifiers = modifiers;
        m_gesture.target->MouseDown(point, modifiers);
    }
    m_gesture.target->MouseDrag(point, m_gesture.modifiers);
    NudgeGUI();
    DeliverChanges();
}

void Manager::HandleMouse(int x, int y, unsigned long modifiers)
{
    if (m_gesture.active)
        return; // a press under way keeps the pointer
    // From window pixels to layout units, as pointer events are.
    x = static_cast<int>(std::floor(static_cast<float>(x) / m_scale));
    y = static_cast<int>(std::floor(static_cast<float>(y) / m_scale));
    MouseDownAt(x, y, modifiers);
    if (m_gesture.active)
        MouseUpAt(x, y);
}

void Manager::MouseUpAt(int x, int y)
{
    CGPoint point = WindowPoint(x, y);
    // The target is taken before the state is cleared, so MouseUp still reaches it although the
    // gesture no longer names it.
    UIElement* target = m_gesture.target;
    m_gesture.active = false;
    m_gesture.target = nullptr;
    m_window->UngrabPointer();
    NudgeGUI();
    target->MouseUp(point, m_gesture.modifiers);
    // Closes whatever edit the gesture opened, before the port hears that the gesture has ended.
    UnsetEditingParam(m_editingParam.load(std::memory_order_relaxed));
    if (m_port)
        m_port->GestureEnded();
    DeliverChanges();
    // Released outside the window (layout bounds), every region exits; released inside, the
    // regions under the pointer are entered again.
    UpdateTrackingRegions(x, y, x >= 0 && y >= 0 && x < m_width && y < m_height);
}

// ---- help, editing, focus -----------------------------------------------------------

void Manager::SetMouseOverParam(int id, UIElement* element)
{
    m_mouseOverId.store(id, std::memory_order_relaxed);
    m_tooltipElement.store(element, std::memory_order_relaxed);
    NudgeGUI();
}

void Manager::SetEditingParam(int index, UIElement* source)
{
    // Stored before BeginEdit, so the help line and any later UnsetEditingParam see the edit as
    // open.
    m_editingParam.store(index, std::memory_order_relaxed);
    NudgeGUI(); // the help line names it
    if (m_port)
        m_port->BeginEdit(index, source);
}

void Manager::UnsetEditingParam(int index)
{
    // Only the edit that is open ends; no edit open means no call to the host.
    if (index < 0 || index != m_editingParam.load(std::memory_order_relaxed))
        return;
    // Changes the gesture made reach the other elements before it ends; its
    // source shows them already.
    DeliverChanges();
    if (m_port)
        m_port->EndEdit(index);
    m_editingParam.store(-1, std::memory_order_relaxed);
    NudgeGUI();
}

void Manager::FormatParamValue(int index, char* text)
{
    // The text is emptied first, so without a port the caller gets an empty string; text must
    // point at writable space.
    text[0] = 0;
    if (m_port)
        m_port->FormatValue(index, text);
}

void Manager::DeliverChanges()
{
    // A redraw is asked for only when the port handed over at least one change.
    if (m_port && m_port->Deliver() > 0)
        NudgeGUI();
}

void Manager::SetKeyboardFocusElement(UIElement* element)
{
    // Setting the same element again does not make it lose focus.
    if (m_focusElement && m_focusElement != element)
        m_focusElement->LostFocus();
    m_focusElement = element;
    // Taken at once, so that the first key already comes here; given back
    // at the end of the idle it was let go in (a click lets it go and takes
    // it again).
    if (element)
        m_window->SetKeyboardWanted(true);
}

bool Manager::HandleKeypress(unsigned char ch)
{
    // Redraws even when no element has focus; without focus the key is not used and false is
    // returned.
    NudgeGUI();
    return m_focusElement ? m_focusElement->Keypress(ch) : false;
}

void Manager::NudgeGUI()
{
    // Before the render task exists there is no event, and the request is dropped.
    if (m_event)
        MPSetEvent(m_event, kRedrawBit);
}

void Manager::RequestRedrawLabels()
{
    if (m_event)
        MPSetEvent(m_event, kRedrawLabelsBit);
}
} // namespace VL
