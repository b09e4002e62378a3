/*
 * Picks a GLX framebuffer configuration for the editor window, then builds and drives a GLX
 * context on a display connection of its own. Create opens that connection, finds the
 * configuration by ID, makes the context and makes it current. Run and RunFinal do each frame's
 * work under an X error trap and mark the surface lost on an error. Destroy undoes Create, and a
 * lost surface draws nothing until Create is called again, which clears the mark.
 */
#include "platform/GLXSurface.h"

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "platform/X11Window.h"
#include "platform/XErrorTrap.h"

int FindEditorFramebufferConfig(Display* display, int screen, int depth, unsigned long* visualID)
{
    // Cleared first, so every failure leaves it 0.
    if (visualID)
        *visualID = 0;
    int errorBase = 0, eventBase = 0;
    if (!display || !glXQueryExtension(display, &errorBase, &eventBase))
        return 0;
    // Attribute and value pairs ending in None; glXChooseFBConfig returns its matches best first.
    static const int kAttributes[] = {GLX_X_RENDERABLE,  True,          GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT,
                                      GLX_RENDER_TYPE,   GLX_RGBA_BIT,  GLX_DOUBLEBUFFER,  True,
                                      GLX_RED_SIZE,      8,             GLX_GREEN_SIZE,    8,
                                      GLX_BLUE_SIZE,     8,             GLX_DEPTH_SIZE,    16,
                                      None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display, screen, kAttributes, &count);
    if (!configs)
        return 0;
    int id = 0;
    // The first configuration whose visual has the window's depth wins, and the !id test stops the
    // loop after it.
    for (int i = 0; i < count && !id; ++i)
    {
        XVisualInfo* info = glXGetVisualFromFBConfig(display, configs[i]);
        if (!info)
            continue;
        if (info->depth == depth)
        {
            glXGetFBConfigAttrib(display, configs[i], GLX_FBCONFIG_ID, &id);
            if (visualID)
                *visualID = info->visualid;
        }
        XFree(info);
    }
    XFree(configs);
    return id;
}

GLXSurface::~GLXSurface()
{
    Destroy();
}

bool GLXSurface::Create(const std::string& displayName, unsigned long window, int fbConfigID, std::string* error)
{
    // Destroy runs first, so a second Create releases the earlier context and connection.
    Destroy();
    m_lost = false;
    if (!fbConfigID)
    {
        if (error)
            *error = "the display has no suitable GL framebuffer configuration";
        return false;
    }
    m_display = OpenXDisplay(displayName.c_str());
    if (!m_display)
    {
        if (error)
            *error = "cannot open the X display " + displayName;
        return false;
    }
    m_window = window;
    // The configuration is found again by its ID on this connection.
    const int attributes[] = {GLX_FBCONFIG_ID, fbConfigID, None};
    int count = 0;
    XErrorTrap trap(m_display);
    GLXFBConfig* configs = glXChooseFBConfig(m_display, DefaultScreen(m_display), attributes, &count);
    GLXContext context = nullptr;
    if (configs && count > 0)
        context = glXCreateNewContext(m_display, configs[0], GLX_RGBA_TYPE, nullptr, True);
    if (configs)
        XFree(configs);
    if (!context || trap.Failed())
    {
        if (error)
            *error = "the GL context could not be created";
        if (context)
            glXDestroyContext(m_display, context);
        trap.Failed();
        m_context = nullptr;
        return false;
    }
    m_context = context;
    if (!glXMakeContextCurrent(m_display, window, window, context) || trap.Failed())
    {
        if (error)
            *error = "the GL context could not be made current on the editor window";
        // The context is released from this thread before it is destroyed.
        glXMakeContextCurrent(m_display, None, None, nullptr);
        glXDestroyContext(m_display, context);
        trap.Failed();
        m_context = nullptr;
        return false;
    }
    return true;
}

void GLXSurface::Destroy()
{
    if (!m_display)
        return;
    {
        // The trap's scope ends before CloseXDisplay, so the trap never outlives the connection.
        XErrorTrap trap(m_display);
        if (m_context)
        {
            glXMakeContextCurrent(m_display, None, None, nullptr);
            glXDestroyContext(m_display, static_cast<GLXContext>(m_context));
        }
    }
    m_context = nullptr;
    CloseXDisplay(m_display);
    m_display = nullptr;
}

bool GLXSurface::Run(void (*body)(void*), void* context, bool swap)
{
    if (!m_context || m_lost)
        return false;
    // Every request of this connection is made under a trap that ends
    // synchronised: one round trip a frame.
    XErrorTrap trap(m_display, false);
    GLXContext glx = static_cast<GLXContext>(m_context);
    // The context is switched only when another one is current; a failed switch marks the surface
    // lost for good.
    if (glXGetCurrentContext() != glx && !glXMakeContextCurrent(m_display, m_window, m_window, glx))
    {
        m_lost = true;
        return false;
    }
    if (body)
        body(context);
    if (swap)
        glXSwapBuffers(m_display, m_window);
    // Finish reports any error seen during body or the swap, and the surface then counts as lost.
    if (trap.Finish())
        m_lost = true;
    return !m_lost;
}

void GLXSurface::RunFinal(void (*body)(void*), void* context)
{
    if (!m_context)
        return;
    XErrorTrap trap(m_display);
    GLXContext glx = static_cast<GLXContext>(m_context);
    // A lost surface is not made current again, so body runs only if the context is still current
    // on this thread.
    if (glXGetCurrentContext() != glx && (m_lost || !glXMakeContextCurrent(m_display, m_window, m_window, glx)))
        return; // the context's objects go with it
    if (body)
        body(context);
    // An error during this final work marks the surface lost as well.
    if (trap.Failed())
        m_lost = true;
}
