#include "platform/XErrorTrap.h"

#include <X11/Xlib.h>

#include <mutex>

namespace
{
std::recursive_mutex& trapLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Set only while trapLock is held by the thread that installed the handler.
XErrorTrap* g_current = nullptr;
int (*g_previous)(Display*, XErrorEvent*) = nullptr;
int g_depth = 0;
} // namespace

// The handler sees every error of the process while installed; it keeps
// those of our trapped connections and passes on the rest.
struct XErrorTrapAccess
{
    static int Handler(Display* display, XErrorEvent* event)
    {
        for (XErrorTrap* trap = g_current; trap; trap = trap->m_outer)
            if (trap->m_display == display)
            {
                if (!trap->m_errorCode)
                    trap->m_errorCode = event->error_code ? event->error_code : -1;
                return 0;
            }
        return g_previous ? g_previous(display, event) : 0;
    }
};

XErrorTrap::XErrorTrap(Display* display) : m_display(display)
{
    trapLock().lock();
    if (m_display)
        XSync(m_display, False); // earlier errors are not ours to catch
    m_outer = g_current;
    g_current = this;
    if (g_depth++ == 0)
        g_previous = XSetErrorHandler(&XErrorTrapAccess::Handler);
}

XErrorTrap::~XErrorTrap()
{
    if (m_display)
        XSync(m_display, False);
    g_current = m_outer;
    if (--g_depth == 0)
    {
        XSetErrorHandler(g_previous);
        g_previous = nullptr;
    }
    trapLock().unlock();
}

bool XErrorTrap::Failed()
{
    if (m_display)
        XSync(m_display, False);
    return m_errorCode != 0;
}
