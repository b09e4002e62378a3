/*
 * Embeds X11 windows in a host's window: an editor window that reports events and a plain holder
 * window, each on its own display connection, with opens and closes serialised by one mutex.
 * X11EditorWindow::Create builds the window on the parent's screen, with a GLX-chosen visual when
 * one is found, and Pump drains the connection, turning X events into WindowEvents for a callback.
 * File drops run through HandleDnd: XdndEnter records the source, XdndPosition is answered with
 * XdndStatus, XdndDrop requests the selection, and the following SelectionNotify reads the
 * uri-list and finishes.
 */
#include "platform/X11Window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/GLXSurface.h"
#include "platform/XErrorTrap.h"

namespace
{
// What the editor's window always selects; keys only while it wants them.
constexpr long kEventMask = ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                            ButtonReleaseMask | EnterWindowMask | LeaveWindowMask | FocusChangeMask;

// The XDND version the window speaks, and the most types a source's list
// is read for.
constexpr long kXdndVersion = 5;
// Property reads count in 32-bit items, so this is a number of atoms.
constexpr long kMaxDragTypes = 64;

// The toolkit's characters for the keys that type none: the arrows 28 to 31
// (left, right, up, down), page up 11 and page down 12.
unsigned char KeyCharacter(KeySym sym)
{
    switch (sym)
    {
    case XK_Left:
    case XK_KP_Left:
        return 28;
    case XK_Right:
    case XK_KP_Right:
        return 29;
    case XK_Up:
    case XK_KP_Up:
        return 30;
    case XK_Down:
    case XK_KP_Down:
        return 31;
    case XK_Page_Up:
    case XK_KP_Page_Up:
        return 11;
    case XK_Page_Down:
    case XK_KP_Page_Down:
        return 12;
    default:
        return 0;
    }
}

std::mutex& displayLock()
{
    // One function-local mutex guards XOpenDisplay and XCloseDisplay for every window of the
    // process; other Xlib calls do not take it.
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
    // Only Control, Shift and Mod1 map to toolkit bits; other state bits such as Mod4 or the lock
    // bits are dropped.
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
    // Calling Create again first tears down the window and connection made before.
    Destroy();
    Display* display = OpenXDisplay(nullptr);
    if (!display)
    {
        if (error)
            *error = "cannot open the X display";
        return false;
    }
    // Keeps the name of the display actually opened, as chosen by DISPLAY.
    m_displayName = DisplayString(display);
    XErrorTrap trap(display);
    XWindowAttributes parentAttributes;
    // A zero parent, or one the server rejects, ends here; the trap takes the error
    // XGetWindowAttributes would otherwise raise.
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
    // Prefers the visual of a framebuffer config found for the parent's screen and depth; when
    // there is none or the visual lookup fails, the parent's own visual and depth stay.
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
    // A colormap made for the chosen visual lets the window use a visual that differs from the
    // parent's; Destroy frees it.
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
    // Files may be dropped on the window.
    static const char* const dndNames[kDndAtomCount] = {
        "XdndAware", "XdndEnter",      "XdndPosition",    "XdndStatus",   "XdndLeave",        "XdndDrop",
        "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionCopy", "text/uri-list", "ORVO_DROPPED_FILES"};
    Atom atoms[kDndAtomCount] = {};
    // One round trip for all names; their order must match the atom index constants used with
    // m_atoms.
    XInternAtoms(display, const_cast<char**>(dndNames), kDndAtomCount, False, atoms);
    std::copy(atoms, atoms + kDndAtomCount, m_atoms);
    const long version = kXdndVersion;
    // XdndAware holds the protocol version, which tells drag sources the window takes XDND.
    XChangeProperty(display, m_window, atoms[kXdndAware], XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&version), 1);
    // Clears any drag state left from a previous window.
    m_drag = Drag();
    m_parent = parent;
    XMapWindow(display, m_window);
    // Any error from the requests since the trap was set makes Create fail and leaves the object
    // without a display.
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
    // The display is stored only on success, so each method's null check of m_display means there
    // is no window.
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
        // The grab is released before the window goes; the trap absorbs errors when the host has
        // already destroyed the window.
        if (m_grabbed)
            XUngrabPointer(m_display, CurrentTime);
        m_grabbed = false;
        // After a DestroyNotify the window no longer exists and is not destroyed twice.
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
    // The descriptor for the host to poll; Pump then reads whatever has arrived.
    return m_display ? ConnectionNumber(m_display) : -1;
}

int X11EditorWindow::Pump(EventSink sink, void* context)
{
    if (!m_display)
        return 0;
    int count = 0;
    // XPending only counts what is already queued or readable, so the loop ends once the queue is
    // empty instead of blocking.
    while (XPending(m_display) > 0)
    {
        XEvent xe;
        XNextEvent(m_display, &xe);
        // Parent events arrive through the StructureNotify selection made in Create; only its map
        // and unmap matter.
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
        if (xe.type == ClientMessage || xe.type == SelectionNotify)
        {
            std::string dropped;
            // Drag messages that change nothing visible return false and produce no event.
            if (!HandleDnd(xe, e, dropped))
                continue;
            if (e.type == WindowEvent::kDropped)
            {
                // The drag is over: its highlight goes first.
                WindowEvent left{};
                left.type = WindowEvent::kDragLeft;
                ++count;
                sink(context, left);
                // The sink may have destroyed the window, which nulls m_display; the loop stops
                // before touching the connection again.
                if (!m_display)
                    break;
                // Points into the local string, valid only while the sink call below runs.
                e.text = dropped.c_str();
            }
            ++count;
            sink(context, e);
            if (!m_display)
                break;
            continue;
        }
        switch (xe.type)
        {
        case MapNotify:
            e.type = WindowEvent::kShown;
            break;
        case UnmapNotify:
            e.type = WindowEvent::kHidden;
            break;
        case Expose:
            // Expose events come in runs whose last has count 0, giving one kExposed per run.
            if (xe.xexpose.count != 0)
                continue;
            e.type = WindowEvent::kExposed;
            break;
        case ConfigureNotify:
            // ConfigureNotify also comes for moves and restacking; only a changed size gives
            // kResized.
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
            // Marks the window gone so Destroy, SetKeyboardWanted, QueryPointer and GrabPointer
            // leave it alone; any grab ended with it.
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
            // A typed character wins; otherwise arrows and page keys get KeyCharacter's codes and
            // other keys 0.
            e.ch = n > 0 ? static_cast<unsigned char>(text[0]) : KeyCharacter(sym);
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

void X11EditorWindow::SendDndMessage(unsigned long to, int atom, long l1, long l2, long l3, long l4)
{
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.display = m_display;
    m.xclient.window = to;
    m.xclient.message_type = m_atoms[atom];
    m.xclient.format = 32;
    // XDND messages carry the sending window in l[0], here the editor's.
    m.xclient.data.l[0] = static_cast<long>(m_window);
    m.xclient.data.l[1] = l1;
    m.xclient.data.l[2] = l2;
    m.xclient.data.l[3] = l3;
    m.xclient.data.l[4] = l4;
    XErrorTrap trap(m_display); // the source may be gone
    // With no event mask the message goes to the client that created the target window.
    XSendEvent(m_display, to, False, NoEventMask, &m);
    XFlush(m_display);
}

bool X11EditorWindow::HandleDnd(const XEvent& xe, WindowEvent& e, std::string& dropped)
{
    if (xe.type == SelectionNotify)
    {
        const XSelectionEvent& s = xe.xselection;
        // A SelectionNotify only counts after XdndDrop set dropping and only for XdndSelection;
        // past this point the drag state is cleared whatever the outcome.
        if (!m_drag.dropping || s.selection != m_atoms[kXdndSelection])
            return false;
        const unsigned long source = m_drag.source;
        m_drag = Drag();
        bool got = false;
        if (s.property != None)
        {
            XErrorTrap trap(m_display);
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            // Reads up to kMaxDropBytes bytes (the length is given in 4-byte units) and deletes
            // the property as it reads.
            if (XGetWindowProperty(m_display, m_window, s.property, 0, kMaxDropBytes / 4, True, AnyPropertyType,
                                   &type, &format, &items, &after, &data) == Success &&
                data && format == 8 && !trap.Failed())
            {
                dropped.assign(reinterpret_cast<const char*>(data), items);
                if (after > 0) // cut at the last whole line
                    dropped.erase(std::min(dropped.size(), dropped.rfind('\n') + 1));
                // Everything from the first NUL on is discarded, so e.text stays one whole C
                // string.
                dropped.erase(std::find(dropped.begin(), dropped.end(), '\0'), dropped.end());
                got = !dropped.empty();
            }
            if (data)
                XFree(data);
            // Deleted again for the case where the read failed and left it in place.
            XDeleteProperty(m_display, m_window, s.property);
        }
        // XdndFinished reports success with the copy action, or failure with none; nothing read
        // turns the event into kDragLeft.
        SendDndMessage(source, kXdndFinished, got ? 1 : 0, got ? static_cast<long>(m_atoms[kXdndActionCopy]) : 0, 0,
                       0);
        e.type = got ? WindowEvent::kDropped : WindowEvent::kDragLeft;
        return true;
    }

    const XClientMessageEvent& c = xe.xclient;
    if (c.format != 32)
        return false;
    const unsigned long source = static_cast<unsigned long>(c.data.l[0]);
    if (c.message_type == m_atoms[kXdndEnter])
    {
        m_drag = Drag();
        // The top byte of l[1] is the source's protocol version; above 5 the drag is ignored, its
        // state already cleared.
        if ((static_cast<unsigned long>(c.data.l[1]) >> 24) > static_cast<unsigned long>(kXdndVersion))
            return false; // a later protocol than ours: no drag
        m_drag.source = source;
        if (c.data.l[1] & 1)
        {
            // More than three types: the source's list.
            XErrorTrap trap(m_display);
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, source, m_atoms[kXdndTypeList], 0, kMaxDragTypes, False, XA_ATOM, &type,
                                   &format, &items, &after, &data) == Success &&
                data && format == 32 && !trap.Failed())
            {
                const unsigned long* types = reinterpret_cast<const unsigned long*>(data);
                // offersFiles only when text/uri-list is among the first kMaxDragTypes atoms of
                // the list.
                m_drag.offersFiles = std::find(types, types + items, m_atoms[kUriList]) != types + items;
            }
            if (data)
                XFree(data);
        }
        else
        {
            // With bit 0 clear the offered types are l[2] to l[4].
            for (int i = 2; i < 5; ++i)
                m_drag.offersFiles |= static_cast<unsigned long>(c.data.l[i]) == m_atoms[kUriList];
        }
        // Enter only records state; nothing is reported until the first XdndPosition.
        return false;
    }
    // Messages from any window other than the one that entered are ignored.
    if (!m_drag.source || source != m_drag.source)
        return false;
    if (c.message_type == m_atoms[kXdndPosition])
    {
        // The root position is packed as x in the high 16 bits and y in the low 16: 0x00640032
        // gives x 100, y 50.
        const int rootX = static_cast<int>((static_cast<unsigned long>(c.data.l[2]) >> 16) & 0xffff);
        const int rootY = static_cast<int>(static_cast<unsigned long>(c.data.l[2]) & 0xffff);
        // Refused when no uri-list is offered or a drop is already being fetched; a refusal still
        // sends a status so the source gets its answer.
        const bool accept = m_drag.offersFiles && !m_drag.dropping;
        SendDndMessage(source, kXdndStatus, accept ? 1 : 0, 0, 0,
                       accept ? static_cast<long>(m_atoms[kXdndActionCopy]) : 0);
        if (!accept)
            return false;
        XErrorTrap trap(m_display);
        ::Window child = 0;
        // Root coordinates become window coordinates, written straight into e.x and e.y.
        if (!XTranslateCoordinates(m_display, DefaultRootWindow(m_display), m_window, rootX, rootY, &e.x, &e.y,
                                   &child) ||
            trap.Failed())
            return false;
        e.type = WindowEvent::kDragOver;
        return true;
    }
    if (c.message_type == m_atoms[kXdndLeave])
    {
        m_drag = Drag();
        e.type = WindowEvent::kDragLeft;
        return true;
    }
    if (c.message_type == m_atoms[kXdndDrop])
    {
        // A drop that cannot be taken is finished at once as failed.
        if (!m_drag.offersFiles || m_drag.dropping)
        {
            SendDndMessage(source, kXdndFinished, 0, 0, 0, 0);
            m_drag = Drag();
            e.type = WindowEvent::kDragLeft;
            return true;
        }
        // The list arrives as the selection's conversion (SelectionNotify).
        m_drag.dropping = true;
        XErrorTrap trap(m_display);
        XConvertSelection(m_display, m_atoms[kXdndSelection], m_atoms[kUriList], m_atoms[kDropProperty], m_window,
                          static_cast<Time>(c.data.l[2]));
        XFlush(m_display);
        // No event yet; it comes with the SelectionNotify.
        return false;
    }
    return false;
}

void X11EditorWindow::SetKeyboardWanted(bool wanted)
{
    if (!m_display || m_destroyed || wanted == m_keyboard)
        return;
    XErrorTrap trap(m_display);
    // Key events are selected only while wanted, on top of the fixed mask.
    XSelectInput(m_display, m_window, kEventMask | (wanted ? KeyPressMask | KeyReleaseMask : 0));
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(m_display, &focus, &revert);
    if (wanted)
    {
        // The window holding focus before is kept, to give focus back later.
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
    // Recorded last, so a repeat call with the same value returns at once.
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
    // XQueryPointer gives false when the pointer is on another screen; x and y are relative to the
    // editor window and may lie outside it.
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
    // m_grabbed is set only when the server granted the grab, so UngrabPointer and Destroy release
    // only real grabs.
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

X11HolderWindow::~X11HolderWindow()
{
    Destroy();
}

bool X11HolderWindow::Create(unsigned long parent, int width, int height)
{
    Destroy();
    Display* display = OpenXDisplay(nullptr);
    if (!display)
        return false;
    XErrorTrap trap(display);
    XWindowAttributes attributes;
    if (!parent || !XGetWindowAttributes(display, parent, &attributes) || trap.Failed())
    {
        CloseXDisplay(display);
        return false;
    }
    // Sizes below 1 become 1, since an X window cannot have a zero size.
    m_window = XCreateSimpleWindow(display, parent, 0, 0, static_cast<unsigned>(std::max(width, 1)),
                                   static_cast<unsigned>(std::max(height, 1)), 0, 0,
                                   BlackPixel(display, XScreenNumberOfScreen(attributes.screen)));
    // The holder follows its parent's map state and destruction through these events in Pump.
    XSelectInput(display, parent, StructureNotifyMask);
    XMapWindow(display, m_window);
    // XSync brings the server's answers to these requests, errors included, in before the trap is
    // checked.
    XSync(display, False);
    if (trap.Failed())
    {
        m_window = 0;
        CloseXDisplay(display);
        return false;
    }
    m_display = display;
    m_parent = parent;
    return true;
}

void X11HolderWindow::Destroy()
{
    if (!m_display)
        return;
    {
        XErrorTrap trap(m_display); // the host may have destroyed it with its own
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    CloseXDisplay(m_display);
    m_display = nullptr;
    m_window = 0;
}

void X11HolderWindow::Resize(int width, int height)
{
    // Non-positive sizes are ignored here rather than raised to 1 as in Create.
    if (!m_display || width <= 0 || height <= 0)
        return;
    XErrorTrap trap(m_display);
    XResizeWindow(m_display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XSync(m_display, False);
}

void X11HolderWindow::Pump()
{
    if (!m_display)
        return;
    XErrorTrap trap(m_display);
    while (XPending(m_display) > 0)
    {
        XEvent xe;
        XNextEvent(m_display, &xe);
        if (xe.xany.window != m_parent)
            continue;
        if (xe.type == UnmapNotify)
            XUnmapWindow(m_display, m_window);
        else if (xe.type == MapNotify)
            XMapWindow(m_display, m_window);
        else if (xe.type == DestroyNotify)
            m_window = 0;
    }
    // Sends the map and unmap requests made in the loop.
    XFlush(m_display);
}
