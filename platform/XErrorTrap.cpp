#include "platform/XErrorTrap.h"

#include <X11/Xlib.h>

#include <mutex>
#include <vector>

namespace
{
// The traps alive on all our threads, innermost last. The handler is
// installed while there is at least one.
std::mutex g_lock;
std::vector<XErrorTrap*> g_traps;
int (*g_previous)(Display*, XErrorEvent*) = nullptr;
} // namespace

// The handler sees every error of the process while installed; it keeps
// those of our trapped connections and passes on the rest.
struct XErrorTrapAccess
{
    static int Handler(Display* display, XErrorEvent* event)
    {
        int (*previous)(Display*, XErrorEvent*) = nullptr;
        {
            std::lock_guard<std::mutex> guard(g_lock);
            for (auto it = g_traps.rbegin(); it != g_traps.rend(); ++it)
                if ((*it)->m_display == display)
                {
                    if (!(*it)->m_errorCode)
                        (*it)->m_errorCode = event->error_code ? event->error_code : -1;
                    return 0;
                }
            previous = g_previous;
        }
        return previous ? previous(display, event) : 0;
    }
};

XErrorTrap::XErrorTrap(Display* display, bool syncFirst) : m_display(display)
{
    if (m_display && syncFirst)
        XSync(m_display, False); // earlier errors are not ours to catch
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_traps.empty())
        g_previous = XSetErrorHandler(&XErrorTrapAccess::Handler);
    g_traps.push_back(this);
}

XErrorTrap::~XErrorTrap()
{
    if (m_display && !m_finished)
        XSync(m_display, False);
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_traps.begin(); it != g_traps.end(); ++it)
        if (*it == this)
        {
            g_traps.erase(it);
            break;
        }
    if (g_traps.empty())
    {
        XSetErrorHandler(g_previous);
        g_previous = nullptr;
    }
}

bool XErrorTrap::Failed()
{
    if (m_display)
        XSync(m_display, False);
    std::lock_guard<std::mutex> guard(g_lock);
    return m_errorCode != 0;
}

bool XErrorTrap::Finish()
{
    bool failed = Failed();
    m_finished = true;
    return failed;
}
