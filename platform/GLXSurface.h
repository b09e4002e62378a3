// The render task's GL context on the editor's child window: a display
// connection of the render task's own and a GLX context made current on the
// window for that thread only.
#pragma once

#include <string>

typedef struct _XDisplay Display;

// The GLX_FBCONFIG_ID of the first framebuffer configuration with RGBA
// colour of 8 bits a channel, a double buffer and a depth buffer of at least
// 16 bits, for a window of the given depth on screen; 0 when there is none
// (no GLX). When visualID is non-null it receives the ID of the
// configuration's visual.
int FindEditorFramebufferConfig(Display* display, int screen, int depth, unsigned long* visualID);

class GLXSurface
{
public:
    GLXSurface() = default;
    ~GLXSurface(); // Destroy()
    GLXSurface(const GLXSurface&) = delete;
    GLXSurface& operator=(const GLXSurface&) = delete;

    // Opens displayName and makes a context of configuration fbConfigID
    // (no sharing) for window, current on the calling thread. False, with
    // the reason in *error, when any step fails; what was made is released.
    bool Create(const std::string& displayName, unsigned long window, int fbConfigID, std::string* error);
    // Releases the context and closes the connection, on the thread that
    // made it.
    void Destroy();

    bool HasContext() const { return m_context != nullptr; }
    // Makes the context current and runs body(context) with X errors of our
    // connection caught, then shows the back buffer when swap is set. False
    // (and nothing drawn from then on) when the window is gone.
    bool Run(void (*body)(void* context), void* context, bool swap);
    // For the last work before Destroy: runs body with X errors caught even
    // when the window is gone (the context stays current then; nothing it
    // does reaches the window).
    void RunFinal(void (*body)(void* context), void* context);
    // Whether an X error (the window destroyed under us) has been seen;
    // after one, nothing more is drawn.
    bool Lost() const { return m_lost; }
    Display* XDisplay() const { return m_display; }

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    void* m_context = nullptr; // GLXContext
    bool m_lost = false;
};
