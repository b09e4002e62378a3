#include "platform/X11Window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <mutex>

#include "platform/GLXSurface.h"
#include "platform/XErrorTrap.h"

namespace
{
// What the editor's window always selects; keys only while it wants them.
constexpr long kEventMask = ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                            ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;

std::mutex& displayLock()
{
    static std::mutex lock;
    return lock;
}
} // namespace

Display* OpenXDisplay(const char* name)
{
    std::lock_guard<std::mutex> guard(displayLock());
    return XOpenDisplay(name);
}

void CloseXDisplay(Display* display)
{
    if (!display)
        return;
    std::lock_guard<std::mutex> guard(displayLock());
    XCloseDisplay(display);
}

unsigned long ModifiersFromXState(unsigned int state)
{
    unsigned long modifiers = 0;
    if (state & ControlMask)
        modifiers |= kModifierCommand;
    if (state & ShiftMask)
        modifiers |= kModifierShift;
    if (state & Mod1Mask)
        modifiers |= kModifierOption;
    return modifiers;
}

X11EditorWindow::~X11EditorWindow()
{
    Destroy();
}

bool X11EditorWindow::Create(unsigned long parent, int x, int y, int width, int height, std::string* error)
{
    Destroy();
    Display* display = OpenXDisplay(nullptr);
    if (!display)
    {
        if (error)
            *error = "cannot open the X display";
        return false;
    }
    m_displayName = DisplayString(display);
    XErrorTrap trap(display);
    XWindowAttributes parentAttributes;
    if (!parent || !XGetWindowAttributes(display, parent, &parentAttributes) || trap.Failed())
    {
        if (error)
            *error = "the host's window is not a window of this display";
        CloseXDisplay(display);
        return false;
    }
    int screen = XScreenNumberOfScreen(parentAttributes.screen);
    Visual* visual = parentAttributes.visual;
    int depth = parentAttributes.depth;
    unsigned long visualID = 0;
    m_fbConfigID = FindEditorFramebufferConfig(display, screen, depth, &visualID);
    XVisualInfo* info = nullptr;
    if (m_fbConfigID)
    {
        XVisualInfo wanted{};
        wanted.visualid = visualID;
        int count = 0;
        info = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
        if (info && count > 0)
        {
            visual = info->visual;
            depth = info->depth;
        }
    }
    m_colormap = XCreateColormap(display, RootWindow(display, screen), visual, AllocNone);
    XSetWindowAttributes attributes{};
    attributes.colormap = m_colormap;
    attributes.background_pixel = BlackPixel(display, screen);
    attributes.border_pixel = 0;
    attributes.event_mask = kEventMask;
    m_window = XCreateWindow(display, parent, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), 0,
                             depth, InputOutput, visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask,
                             &attributes);
    if (info)
        XFree(info);
    // The host shows and hides the editor with its own window.
    XSelectInput(display, parent, StructureNotifyMask);
    m_parent = parent;
    XMapWindow(display, m_window);
    if (trap.Failed())
    {
        if (error)
            *error = "the editor window could not be made";
        m_window = 0;
        XFreeColormap(display, m_colormap);
        m_colormap = 0;
        CloseXDisplay(display);
        return false;
    }
    m_display = display;
    m_width = width;
    m_height = height;
    m_destroyed = false;
    m_keyboard = false;
    return true;
}

void X11EditorWindow::Destroy()
{
    if (!m_display)
        return;
    {
        XErrorTrap trap(m_display);
        if (m_grabbed)
            XUngrabPointer(m_display, CurrentTime);
        m_grabbed = false;
        if (m_window && !m_destroyed)
            XDestroyWindow(m_display, m_window);
        if (m_colormap)
            XFreeColormap(m_display, m_colormap);
    }
    m_window = 0;
    m_colormap = 0;
    CloseXDisplay(m_display);
    m_display = nullptr;
}

int X11EditorWindow::ConnectionFd() const
{
    return m_display ? ConnectionNumber(m_display) : -1;
}

int X11EditorWindow::Pump(EventSink sink, void* context)
{
    if (!m_display)
        return 0;
    int count = 0;
    while (XPending(m_display) > 0)
    {
        XEvent xe;
        XNextEvent(m_display, &xe);
        if (xe.xany.window == m_parent && xe.xany.window != m_window)
        {
            // The host's window: its mapping shows or hides the editor.
            WindowEvent e{};
            if (xe.type == MapNotify)
                e.type = WindowEvent::kShown;
            else if (xe.type == UnmapNotify)
                e.type = WindowEvent::kHidden;
            else
                continue;
            ++count;
            sink(context, e);
            continue;
        }
        if (xe.xany.window != m_window)
            continue;
        WindowEvent e{};
        switch (xe.type)
        {
        case MapNotify:
            e.type = WindowEvent::kShown;
            break;
        case UnmapNotify:
            e.type = WindowEvent::kHidden;
            break;
        case Expose:
            if (xe.xexpose.count != 0)
                continue;
            e.type = WindowEvent::kExposed;
            break;
        case ConfigureNotify:
            if (xe.xconfigure.width == m_width && xe.xconfigure.height == m_height)
                continue;
            m_width = xe.xconfigure.width;
            m_height = xe.xconfigure.height;
            e.type = WindowEvent::kResized;
            e.width = m_width;
            e.height = m_height;
            break;
        case FocusOut:
            // Not when the focus comes to this very window (from an
            // ancestor, with the pointer in it): only when it leaves.
            if (xe.xfocus.detail == NotifyPointer || xe.xfocus.detail == NotifyInferior)
                continue;
            e.type = WindowEvent::kFocusOut;
            break;
        case DestroyNotify:
            m_destroyed = true;
            m_grabbed = false;
            e.type = WindowEvent::kDestroyed;
            break;
        case ButtonPress:
        case ButtonRelease:
            e.type = xe.type == ButtonPress ? WindowEvent::kButtonPress : WindowEvent::kButtonRelease;
            e.x = xe.xbutton.x;
            e.y = xe.xbutton.y;
            e.button = static_cast<int>(xe.xbutton.button);
            e.modifiers = ModifiersFromXState(xe.xbutton.state);
            break;
        case MotionNotify:
            e.type = WindowEvent::kMotion;
            e.x = xe.xmotion.x;
            e.y = xe.xmotion.y;
            e.modifiers = ModifiersFromXState(xe.xmotion.state);
            break;
        case EnterNotify:
            // The pointer came in (or the window appeared under it): where
            // it is counts as a move.
            if (xe.xcrossing.mode != NotifyNormal)
                continue;
            e.type = WindowEvent::kMotion;
            e.x = xe.xcrossing.x;
            e.y = xe.xcrossing.y;
            e.modifiers = ModifiersFromXState(xe.xcrossing.state);
            break;
        case LeaveNotify:
            if (xe.xcrossing.mode != NotifyNormal)
                continue;
            e.type = WindowEvent::kLeave;
            e.x = xe.xcrossing.x;
            e.y = xe.xcrossing.y;
            e.modifiers = ModifiersFromXState(xe.xcrossing.state);
            break;
        case KeyPress:
        {
            char text[8] = {};
            KeySym sym = 0;
            int n = XLookupString(&xe.xkey, text, sizeof text, &sym, nullptr);
            e.type = WindowEvent::kKeyPress;
            e.ch = n > 0 ? static_cast<unsigned char>(text[0]) : 0;
            e.modifiers = ModifiersFromXState(xe.xkey.state);
            break;
        }
        default:
            continue;
        }
        ++count;
        sink(context, e);
        if (!m_display)
            break;
    }
    return count;
}

void X11EditorWindow::SetKeyboardWanted(bool wanted)
{
    if (!m_display || m_destroyed || wanted == m_keyboard)
        return;
    XErrorTrap trap(m_display);
    XSelectInput(m_display, m_window, kEventMask | (wanted ? KeyPressMask | KeyReleaseMask : 0));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (wanted)
    {
        m_focusBefore = focus;
        XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    }
    else if (focus == m_window)
    {
        // Back to the window that had it (the host's, or the pointer's
        // window); where that is gone, to our parent.
        XSetInputFocus(m_display, m_focusBefore ? m_focusBefore : m_parent, RevertToParent, CurrentTime);
        if (trap.Failed())
            XSetInputFocus(m_display, m_parent, RevertToParent, CurrentTime);
    }
    XFlush(m_display);
    m_keyboard = wanted;
}

bool X11EditorWindow::QueryPointer(int& x, int& y, unsigned long& modifiers)
{
    if (!m_display || m_destroyed)
        return false;
    XErrorTrap trap(m_display);
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0;
    unsigned int mask = 0;
    Bool same = XQueryPointer(m_display, m_window, &root, &child, &rootX, &rootY, &x, &y, &mask);
    if (trap.Failed() || !same)
        return false;
    modifiers = ModifiersFromXState(mask);
    return true;
}

void X11EditorWindow::GrabPointer()
{
    if (!m_display || m_destroyed || m_grabbed)
        return;
    XErrorTrap trap(m_display);
    int status = XGrabPointer(m_display, m_window, False, PointerMotionMask | ButtonReleaseMask | ButtonPressMask,
                              GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    m_grabbed = !trap.Failed() && status == GrabSuccess;
}

void X11EditorWindow::UngrabPointer()
{
    if (!m_display || !m_grabbed)
        return;
    XErrorTrap trap(m_display);
    XUngrabPointer(m_display, CurrentTime);
    m_grabbed = false;
}
