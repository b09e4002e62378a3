/*
 * Creates a top-level X11 window pinned to the editor's size, embeds the editor by handing it the
 * window's id, and tears both down in Close. Idle drains pending X events, turning the window
 * manager's close request or the window's destruction into m_closed, and then idles the editor.
 * Resize pins the size hints again before resizing. Open must succeed before Idle, Resize or
 * EventFd do anything; Close resets the display and window, so it may run more than once, as it
 * does from Open's failures and the destructor.
 */
#include "standalone/AppWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include "plugin/VmraEditor.h"

namespace
{
// Equal minimum and maximum sizes keep the window manager from letting the user resize the window;
// if the hints cannot be allocated, the window is left without them.
void setFixedSize(Display* display, Window window, int width, int height)
{
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}
} // namespace

AppWindow::AppWindow(VmraEditor& editor) : m_editor(editor) {}

AppWindow::~AppWindow()
{
    Close();
}

bool AppWindow::Open(const std::string& title, std::string* error)
{
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
    {
        *error = "cannot open the X display (is DISPLAY set?)";
        return false;
    }
    int width = 0, height = 0;
    // Checked before any window exists, so on failure only the display has to be closed.
    if (!m_editor.GetSize(width, height) || width <= 0 || height <= 0)
    {
        *error = "the editor has no size";
        Close();
        return false;
    }
    const int screen = DefaultScreen(m_display);
    const Window window =
        XCreateSimpleWindow(m_display, RootWindow(m_display, screen), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, BlackPixel(m_display, screen), BlackPixel(m_display, screen));
    m_window = window;
    XStoreName(m_display, window, title.c_str());
    // _NET_WM_NAME carries the title as UTF-8, beside the WM_NAME that XStoreName sets.
    const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.c_str()), static_cast<int>(title.size()));
    XClassHint classHint = {const_cast<char*>("orvotide"), const_cast<char*>("Orvotide")};
    XSetClassHint(m_display, window, &classHint);
    // Xlib takes format-32 property data as an array of long, hence a long rather than the pid_t.
    const long pid = getpid();
    XChangeProperty(m_display, window, XInternAtom(m_display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    setFixedSize(m_display, window, width, height);
    Atom deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    m_deleteAtom = deleteWindow;
    // Listing WM_DELETE_WINDOW makes the window manager send a ClientMessage on close, which Idle
    // turns into m_closed, instead of cutting the connection.
    XSetWMProtocols(m_display, window, &deleteWindow, 1);
    // StructureNotifyMask is what delivers the DestroyNotify that Idle watches for.
    XSelectInput(m_display, window, StructureNotifyMask);
    XMapWindow(m_display, window);
    // Synced so the window exists on the server before the editor embeds into it.
    XSync(m_display, False);

    if (!m_editor.open(reinterpret_cast<void*>(m_window)))
    {
        *error = "the editor would not open";
        Close();
        return false;
    }
    // The editor may have settled on another scale as it opened.
    int openedWidth = width, openedHeight = height;
    if (m_editor.GetSize(openedWidth, openedHeight) && (openedWidth != width || openedHeight != height))
        Resize(openedWidth, openedHeight);
    return true;
}

void AppWindow::Close()
{
    // The editor closes before its parent window is destroyed, while its window still exists.
    if (m_editor.isOpen())
        m_editor.close();
    if (m_display)
    {
        if (m_window)
            XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    m_display = nullptr;
    m_window = 0;
}

int AppWindow::EventFd() const
{
    return m_display ? ConnectionNumber(m_display) : -1;
}

bool AppWindow::Idle()
{
    if (!m_display || !m_window)
        return !m_closed;
    while (XPending(m_display))
    {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == m_deleteAtom)
            m_closed = true;
        if (event.type == DestroyNotify && event.xdestroywindow.window == m_window)
        {
            // Cleared so that Close does not destroy a window the server has already destroyed.
            m_window = 0;
            m_closed = true;
        }
    }
    if (!m_closed && m_editor.isOpen())
        m_editor.idle();
    return !m_closed;
}

bool AppWindow::Resize(int width, int height)
{
    if (!m_display || !m_window || width <= 0 || height <= 0)
        return false;
    setFixedSize(m_display, m_window, width, height);
    XResizeWindow(m_display, m_window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(m_display);
    return true;
}
