// The drawing half of the manager: the GL context on the child window, the
// label layer, the frame passes (3D, label composite, 2D with the banner,
// help line and tooltip) and the render task. Every GL call is made here, on
// the render task.
#include <GL/glew.h>
#include <GL/glu.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "gui/Effect.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "gui/StaticText.h"
#include "gui/Texture.h"
#include "gui/UIElement.h"
#include "platform/Alert.h"
#include "platform/GLXSurface.h"
#include "platform/X11Window.h"

namespace VL
{
namespace
{
// The smallest power of two of at least n (n > 0).
int PowerOfTwoOver(int n)
{
    // Doubles from 1 until it reaches n, but stops at 16384 (1 << 14), so any n above that also
    // yields 16384. For example, n = 1000 gives 1024, n = 1025 gives 2048, and n <= 1 gives 1.
    int p = 1;
    while (p < n && p < (1 << 14))
        p <<= 1;
    return p;
}

// GLEW's entry points are process-wide; render tasks initialise them in turn.
std::mutex& glewLock()
{
    // A function-local static, built on first use, so every Manager's render task locks the same
    // mutex around glewInit.
    static std::mutex lock;
    return lock;
}

void reportGLXError(const std::string& text)
{
    // Every GLX or GLEW failure reported from this file goes out as one error line with a "GLX: "
    // prefix.
    WriteErrorLine(("GLX: " + text).c_str());
}
} // namespace

// ---- the render task -------------------------------------------------------------------

void Manager::CreateRenderTask()
{
    // Creates the event, the semaphore and the task, in that order. When a later step fails, the
    // objects made by the earlier steps are deleted and their members reset. m_renderTaskCreated
    // then stays false, so a later call may try again.
    if (m_renderTaskCreated)
    {
        WriteErrorLine("double call to CreateRenderTask()");
        return;
    }
    if (!MPIsFullyInitialized())
    {
        WriteErrorLine("Disaster - no MP lib loaded");
        ShowAlert("No MP Library: Oh dear.");
        return;
    }
    // snprintf cuts each error text to the 64-byte buffer.
    char message[64];
    OSStatus status = MPCreateEvent(&m_event);
    if (status != 0)
    {
        snprintf(message, sizeof message, "MPCreateEvent returned %d", static_cast<int>(status));
        WriteErrorLine(message);
        return;
    }
    // RenderTaskMain signals this semaphore once, after ShutdownGL, and DestroyRenderTask waits on
    // it.
    status = MPCreateSemaphore(1, 0, &m_semaphore);
    if (status != 0)
    {
        snprintf(message, sizeof message, "MPCreateSemaphore returned %d", static_cast<int>(status));
        WriteErrorLine(message);
        MPDeleteEvent(m_event);
        m_event = nullptr;
        return;
    }
    // The event and semaphore must exist before the task starts, because RenderTaskMain copies
    // m_event and m_semaphore as its first step.
    status = MPCreateTask(&Manager::RenderTask, this, 0, &m_task);
    if (status != 0)
    {
        snprintf(message, sizeof message, "MPCreateTask returned %d", static_cast<int>(status));
        WriteErrorLine(message);
        MPDeleteSemaphore(m_semaphore);
        MPDeleteEvent(m_event);
        m_semaphore = nullptr;
        m_event = nullptr;
        return;
    }
    // Set only once all three objects exist; DestroyRenderTask does nothing until then.
    m_renderTaskCreated = true;
}

void Manager::DestroyRenderTask()
{
    if (!m_renderTaskCreated)
        return;
    // kStopBit ends RenderTaskMain's loop, including its wait while hidden; the task then runs
    // ShutdownGL and signals the semaphore.
    MPSetEvent(m_event, kStopBit);
    // A bounded wait, so shutdown cannot hang on a task that never finishes.
    if (MPWaitOnSemaphore(m_semaphore, 10000) == kMPTimeoutErr)
    {
        WriteErrorLine("DestroyRenderTask timeout on shutdown");
        // On timeout the task is terminated, and its event and semaphore are not deleted.
        MPTerminateTask(m_task, 0);
        // The task may still wait on its event or signal its semaphore.
        m_renderTaskAbandoned = true;
    }
    else
    {
        // The task has signalled after finishing ShutdownGL, so all three objects can go.
        MPDeleteTask(m_task);
        MPDeleteEvent(m_event);
        MPDeleteSemaphore(m_semaphore);
    }
    // Both paths clear the handles, so a later CreateRenderTask starts afresh.
    m_task = nullptr;
    m_event = nullptr;
    m_semaphore = nullptr;
    m_renderTaskCreated = false;
}

// Task entry point: forwards to the member loop and always reports 0.
OSStatus Manager::RenderTask(void* manager)
{
    static_cast<Manager*>(manager)->RenderTaskMain();
    return 0;
}

void Manager::RenderTaskMain()
{
    // Local copies keep the loop and the final signal working even after DestroyRenderTask has
    // cleared the members on timeout.
    MPEventID event = m_event;
    MPSemaphoreID semaphore = m_semaphore;
    // InitGL runs on this task, so the context is set up on the same task that later draws with
    // it.
    InitGL();
    // Converts milliseconds to nanoseconds: 1 ms is 1,000,000 ns.
    constexpr uint64_t kMs = 1000000;
    bool draw = true;
    // For kSettleMs after start, and after each flagged wake, every pass draws, whatever the
    // digest says.
    uint64_t lastDrawn = 0, settleUntil = UpTimeNanoseconds() + kSettleMs * kMs;
    // m_sceneDigest is optional; without it the digest is always 0 and never causes a frame.
    uint64_t digest = m_sceneDigest ? m_sceneDigest() : 0;
    for (;;)
    {
        if (draw)
        {
            uint64_t start = UpTimeNanoseconds();
            Update();
            Draw();
            lastDrawn = UpTimeNanoseconds();
            m_drawNanos.fetch_add(lastDrawn - start, std::memory_order_relaxed);
        }
        MPEventFlags flags = 0;
        const bool constant = ms_enableConstantRedraw.load(std::memory_order_relaxed);
        // With constant redraw on, the wait times out after 33 and the checks below decide whether
        // to draw. Otherwise the task sleeps until some bit is set.
        MPWaitForEvent(event, &flags, constant ? 33 : kDurationForever);
        if (flags & kStopBit)
            break;
        // What the window shows changes only through what nudges it, and
        // what the digest covers; frames that would look as the last one
        // are left out.
        const uint64_t now = UpTimeNanoseconds();
        // Any bit (nudge, resize, labels, hiding) restarts the settle window.
        if (flags)
            settleUntil = now + kSettleMs * kMs;
        const uint64_t next = m_sceneDigest ? m_sceneDigest() : 0;
        // With constant redraw off, the task only wakes on a flag, so draw is always true. With it
        // on, a timeout with no flags still draws if the digest changed, if the settle window is
        // open, or if kIdleFrameMs has passed since the last frame.
        draw = !constant || flags || next != digest || now < settleUntil || now - lastDrawn >= kIdleFrameMs * kMs;
        // The digest is stored on every pass, so a change triggers only the one frame that sees
        // it.
        digest = next;
        // The resize is applied here, before the frame that the next pass of the loop draws.
        if (flags & kResizeBit)
            RenderTaskHandleResize();
        if (flags & kHidingBit)
        {
            // Nothing is drawn while the host's window is unmapped.
            flags = 0;
            // Blocks until any bit arrives. flags is reused, so a kRedrawLabelsBit that comes in
            // this second wait is still acted on below.
            MPWaitForEvent(event, &flags, kDurationForever);
            if (flags & kStopBit)
                break;
            // Coming back from hidden always draws and opens a new settle window.
            draw = true;
            settleUntil = UpTimeNanoseconds() + kSettleMs * kMs;
        }
        if (flags & kRedrawLabelsBit)
            RedrawLabels();
    }
    // The semaphore is signalled only after GL teardown, so DestroyRenderTask's wait covers all of
    // it.
    ShutdownGL();
    MPSignalSemaphore(semaphore);
}

// ---- GL set-up and shutdown ------------------------------------------------------------

void Manager::InitGL()
{
    // The surface is allocated even when context creation fails; ShutdownGL deletes it in every
    // case.
    m_surface = new GLXSurface;
    std::string error;
    // The testing flag fakes a failed context without calling Create, which leads to the
    // blank-window path below.
    if (ms_failContextForTesting.load(std::memory_order_relaxed))
        reportGLXError("the GL context could not be created");
    else if (!m_surface->Create(m_window->DisplayName(), m_window->Window(), m_window->FramebufferConfigID(), &error))
        reportGLXError(error);
    if (!m_surface->HasContext())
        return; // the window stays blank; Draw does nothing
    m_hasContext.store(true, std::memory_order_relaxed);
    // The lambda captures nothing and reaches the Manager through its void* argument.
    m_surface->Run(
        [](void* self) {
            Manager* m = static_cast<Manager*>(self);
            GLenum glew;
            {
                std::lock_guard<std::mutex> guard(glewLock());
                glew = glewInit();
            }
            // Resize, textures, fonts, layout and every element's and effect's InitialiseRendering
            // run only when GLEW is OK. m_glReady marks that they ran, and ShutdownGL checks it
            // before calling ShutdownRendering.
            if (glew == GLEW_OK)
            {
                m->RenderTaskHandleResize();
                glDisable(GL_MULTISAMPLE);
                glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
                m->LoadTextures();
                for (Font* font : {m->m_font, m->m_textFieldFont})
                    if (font)
                        font->Preload();
                for (Font* font : m->m_fonts)
                    font->Preload();
                m->FinalPositions();
                for (UIElement* element : m->m_elements)
                    element->InitialiseRendering();
                for (Effect* effect : m->m_effects)
                    effect->InitialiseRendering();
                m->InitialiseRendering();
                m->m_glReady = true;
            }
            else
                reportGLXError(std::string("glewInit failed: ") +
                               reinterpret_cast<const char*>(glewGetErrorString(glew)));
            // Clears a pending GL error flag, so errors from setup are not seen by later checks.
            glGetError();
            // The label layer is built and drawn even when glewInit failed. In that case m_glReady
            // is false, so InitLabelLayer skips framebuffer objects.
            m->InitLabelLayer();
            if (m->m_labelFont)
                m->m_labelFont->Preload();
            m->RedrawLabels();
        },
        this, false);
}

bool Manager::InitLabelLayer()
{
    // The texture is sized once, to a power of two no smaller than the window, with a minimum of
    // 1024 x 512. An 800 x 600 window gives 1024 x 1024, since 600 rounds up to 1024, which
    // exceeds 512.
    m_labelWidth = std::max(1024, PowerOfTwoOver(PixelWidth()));
    m_labelHeight = std::max(512, PowerOfTwoOver(PixelHeight()));
    glGenTextures(1, &m_labelTexture);
    glBindTexture(GL_TEXTURE_2D, m_labelTexture);
    // Allocated without data; its contents are undefined until the first RedrawLabels fills them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_labelWidth, m_labelHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    // A framebuffer object is tried only if GLEW initialised, the extension and its entry point
    // are present, and the static switch has not disabled it.
    bool framebuffers = m_glReady && GLEW_EXT_framebuffer_object && glGenFramebuffersEXT &&
                        !ms_disableFramebufferObjects.load(std::memory_order_relaxed);
    if (framebuffers)
    {
        glGenFramebuffersEXT(1, &m_labelFramebuffer);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_labelFramebuffer);
        glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, m_labelTexture, 0);
        GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        // An incomplete framebuffer is deleted and zeroed, so RedrawLabels falls back to copying
        // from the back buffer.
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT)
        {
            glDeleteFramebuffersEXT(1, &m_labelFramebuffer);
            m_labelFramebuffer = 0;
        }
    }
    // Without a framebuffer object the labels are drawn into the back
    // buffer and copied into the texture.
    m_usesFramebuffer.store(m_labelFramebuffer != 0, std::memory_order_relaxed);
    glGetError();
    // Always reports success; failures show only as a zero framebuffer.
    return true;
}

void Manager::ShutdownGL()
{
    // GL objects are freed only while a context exists, but the surface is deleted and the flags
    // reset in every case.
    if (m_surface && m_surface->HasContext())
        m_surface->RunFinal(
            [](void* self) {
                Manager* m = static_cast<Manager*>(self);
                // m_labelFont, which InitGL preloads on its own, is unloaded here together with
                // the other fonts.
                m->UnloadTextures();
                for (Font* font : {m->m_font, m->m_labelFont, m->m_textFieldFont})
                    if (font)
                        font->Unload();
                for (Font* font : m->m_fonts)
                    font->Unload();
                // Mirrors InitGL: ShutdownRendering runs only if InitialiseRendering ran.
                if (m->m_glReady)
                {
                    for (Effect* effect : m->m_effects)
                        effect->ShutdownRendering();
                    m->ShutdownRendering();
                }
                // Each recorded block is deleted with its count; RequestDisplayList records a
                // count of 1.
                for (const DisplayListInfo& list : m->m_displayLists)
                    glDeleteLists(list.first, list.count);
                m->m_displayLists.clear();
                if (m->m_labelTexture)
                    glDeleteTextures(1, &m->m_labelTexture);
                if (m->m_labelFramebuffer)
                    glDeleteFramebuffersEXT(1, &m->m_labelFramebuffer);
                // Zeroed so a later RedrawLabels (which checks m_labelTexture) or a second
                // shutdown skips them.
                m->m_labelTexture = 0;
                m->m_labelFramebuffer = 0;
            },
            this);
    delete m_surface;
    m_surface = nullptr;
    m_glReady = false;
    m_hasContext.store(false, std::memory_order_relaxed);
}

void Manager::RenderTaskHandleResize()
{
    // The context draws into the child window itself; the viewport is set
    // each frame from the editor size.
    glViewport(0, 0, PixelWidth(), PixelHeight());
}

unsigned Manager::RequestDisplayList()
{
    // Each list is recorded, so ShutdownGL deletes it.
    GLuint list = glGenLists(1);
    m_displayLists.push_back(DisplayListInfo{list, 1});
    return list;
}

unsigned Manager::GetDisplayList() const
{
    // Gives the first list requested, or 0 before any request.
    return m_displayLists.empty() ? 0 : m_displayLists.front().first;
}

// ---- the label layer -----------------------------------------------------------------------

void Manager::RedrawLabels()
{
    // Does nothing without a context or before InitLabelLayer has made the texture.
    if (!m_surface || !m_surface->HasContext() || !m_labelTexture)
        return;
    m_surface->Run(
        [](void* self) {
            Manager* m = static_cast<Manager*>(self);
            // With a framebuffer object the labels draw straight into the texture; without one
            // they go to the back buffer.
            if (m->m_labelFramebuffer)
                glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m->m_labelFramebuffer);
            glViewport(0, 0, m->PixelWidth(), m->PixelHeight());
            // Cleared with alpha 0 in the background colour.
            glClearColor(m->m_backgroundColour[0], m->m_backgroundColour[1], m->m_backgroundColour[2], 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // Row 0 of the layer is the editor's top row, in both ways of
            // drawing it.
            glScalef(1, -1, 1);
            // A layer point (x, y) lands at clip (-1 + x*m_xScale, 1 - y*m_yScale): the vertical
            // mirror of Draw's 2D pass. DrawBackground's flipped texture coordinates undo it.
            glTranslatef(-1, -1, 0);
            glScalef(m->m_xScale, m->m_yScale, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            // The background goes down first, then the label of each visible element, and only
            // when a label font exists.
            m->RenderBackground();
            if (m->m_labelFont)
                for (UIElement* element : m->m_elements)
                    if (element->IsVisible())
                        element->DrawLabel(m->m_labelFont);
            if (m->m_labelFramebuffer)
                glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            else
            {
                glBindTexture(GL_TEXTURE_2D, m->m_labelTexture);
                // The copy is limited to the smaller of the window and the texture, starting at
                // the window's bottom-left, so it never runs past the texture.
                int w = std::min(m->PixelWidth(), m->m_labelWidth);
                int h = std::min(m->PixelHeight(), m->m_labelHeight);
                glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, w, h);
                glBindTexture(GL_TEXTURE_2D, 0);
            }
            glGetError();
        },
        this, false);
    // Counted on every call that gets past the guard, whether or not Run drew.
    m_labelRedraws.fetch_add(1, std::memory_order_relaxed);
}

void Manager::DrawBackground()
{
    // The fraction of the texture that holds window pixels. An 800 x 600 window in a 1024 x 1024
    // texture gives s = 0.78125 and t = 0.5859375.
    float s = static_cast<float>(PixelWidth()) / static_cast<float>(m_labelWidth);
    float t = static_cast<float>(PixelHeight()) / static_cast<float>(m_labelHeight);
    glDisable(GL_LIGHTING);
    glBindTexture(GL_TEXTURE_2D, m_labelTexture);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    // t goes to the bottom vertices and 0 to the top, so texture row 0 shows at the top edge,
    // matching RedrawLabels' flip.
    glTexCoord2f(0, t);
    glVertex2f(-1, -1);
    glTexCoord2f(s, t);
    glVertex2f(1, -1);
    glTexCoord2f(s, 0);
    glVertex2f(1, 1);
    glTexCoord2f(0, 0);
    glVertex2f(-1, 1);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

// ---- one frame -------------------------------------------------------------------------------

void Manager::Update()
{
    // Effects advance once before every drawn frame, on the render task.
    for (Effect* effect : m_effects)
        effect->Update();
}

void Manager::Draw()
{
    // Without a context nothing is drawn and m_frames stays unchanged.
    if (!m_surface || !m_surface->HasContext())
        return;
    // Run's result decides whether this frame is counted.
    bool drawn = m_surface->Run(
        [](void* self) {
            Manager* m = static_cast<Manager*>(self);
            glViewport(0, 0, m->PixelWidth(), m->PixelHeight());
            // glClear honours the depth mask, and the previous frame's 2D pass left it off. The
            // colour buffer is not cleared; the background quad repaints every pixel.
            glDepthMask(GL_TRUE);
            glClear(GL_DEPTH_BUFFER_BIT);

            // The 3D pass writes depths only into [0.1, 1].
            glDepthRange(0.1, 1);
            glEnable(GL_DEPTH_TEST);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // 65 degrees of vertical field of view, with the near plane at the eye distance and
            // the far plane at 100 times it. An eye distance of 2 gives near 2 and far 200.
            gluPerspective(65, m->m_aspect, m->m_eyeDistance, 100 * m->m_eyeDistance);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            // Moves the scene so the eye sits at (m_eyeX, m_eyeY, m_eyeDistance), looking down -z.
            glTranslatef(-m->m_eyeX, -m->m_eyeY, -m->m_eyeDistance);
            m->Draw3d();

            // With both matrices at identity, DrawBackground's quad at ±1 fills the viewport.
            // Depth test and depth writes stay off from here through the 2D pass.
            glDepthRange(0, 0.1);
            glDisable(GL_DEPTH_TEST);
            glDepthMask(GL_FALSE);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            m->DrawBackground();

            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            // A 2D point (x, y) maps to clip (-1 + x*m_xScale, -1 + y*m_yScale), so y = 0 is the
            // bottom edge.
            glTranslatef(-1, -1, 0);
            glScalef(m->m_xScale, m->m_yScale, 1);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            m->Draw2d();
        },
        this, true);
    if (drawn)
        m_frames.fetch_add(1, std::memory_order_relaxed);
}

void Manager::Draw3d()
{
    static const GLfloat kAmbient[] = {0.2f, 0.2f, 0.2f, 1};
    static const GLfloat kDiffuse[] = {0.6f, 0.6f, 0.6f, 1};
    static const GLfloat kSpecular[] = {0.3f, 0.3f, 0.3f, 1};
    static const GLfloat kPosition[] = {1, 1, 1, 1};
    static const GLfloat kMaterialSpecular[] = {0.7f, 0.5f, 0.5f, 1};
    // Back faces are culled, and glColor drives ambient and diffuse through colour material. Light
    // 0's position (w = 1, positional) is transformed by the eye translation already on the
    // modelview.
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glEnable(GL_LIGHTING);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kAmbient);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, kDiffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, kSpecular);
    glLightfv(GL_LIGHT0, GL_POSITION, kPosition);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kMaterialSpecular);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    for (const Effect* effect : m_effects)
        effect->Render3d();
}

// Looks the id up only when it differs from the last id, so a new string stored under the same id
// is not seen until the id changes. The lock covers only the lookup and copy; the copy is cut to
// the buffer and zero-terminated.
const char* Manager::CachedHelpText(int id)
{
    if (id != m_cachedHelpId)
    {
        m_cachedHelpId = id;
        std::lock_guard<std::mutex> guard(m_helpLock);
        auto it = m_helpStrings.find(id);
        m_cachedHelpFound = it != m_helpStrings.end();
        if (m_cachedHelpFound)
        {
            strncpy(m_helpBuffer, it->second.c_str(), sizeof m_helpBuffer - 1);
            m_helpBuffer[sizeof m_helpBuffer - 1] = 0;
        }
    }
    // The pointer stays valid until a call with another id overwrites the buffer. A missing id
    // gives nullptr and leaves the buffer untouched.
    return m_cachedHelpFound ? m_helpBuffer : nullptr;
}

void Manager::Draw2d()
{
    static const GLfloat kAmbient[] = {0.2f, 0.2f, 0.2f, 1};
    static const GLfloat kDiffuse0[] = {0.8f, 0.8f, 0.8f, 1};
    static const GLfloat kSpecular0[] = {0.2f, 0.2f, 0.2f, 1};
    static const GLfloat kPosition0[] = {0.6f, 0.6f, 0.5f, 0};
    static const GLfloat kDiffuse1[] = {0.9f, 0.9f, 0.9f, 1};
    static const GLfloat kSpecular1[] = {0.5f, 0.5f, 0.7f, 1};
    static const GLfloat kMaterialSpecular[] = {0.5f, 0.5f, 0.5f, 1};
    const float w = static_cast<float>(m_width);

    glDisable(GL_CULL_FACE);
    // Lighting is switched off here but both lights are configured, so anything drawn later that
    // enables it finds them set.
    glDisable(GL_LIGHTING);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, kAmbient);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, kDiffuse0);
    glLightfv(GL_LIGHT0, GL_SPECULAR, kSpecular0);
    // w = 0 makes light 0 directional, coming from (0.6, 0.6, 0.5).
    glLightfv(GL_LIGHT0, GL_POSITION, kPosition0);

    // The moving light follows the element under the pointer.
    if (UIElement* light = m_lightElement.load(std::memory_order_relaxed))
    {
        Bounds b;
        light->GetWorldBounds(b);
        m_lightTargetX = 0.5f * (b.minX + b.maxX);
        m_lightTargetY = 0.5f * (b.minY + b.maxY);
    }
    // Each frame covers 10% of the remaining distance; going from 0 toward 100 gives 10, 19, 27.1
    // and so on. Without a light element the target stays at its last value.
    m_lightPosition[0] = 0.1f * m_lightTargetX + 0.9f * m_lightPosition[0];
    m_lightPosition[1] = 0.1f * m_lightTargetY + 0.9f * m_lightPosition[1];
    glEnable(GL_LIGHT1);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, kDiffuse1);
    glLightfv(GL_LIGHT1, GL_SPECULAR, kSpecular1);
    glLightfv(GL_LIGHT1, GL_POSITION, m_lightPosition);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 40);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, kMaterialSpecular);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);

    char tooltip[256];
    tooltip[0] = 0;
    float lineHeight = 0, descender = 0;
    if (m_font)
    {
        lineHeight = m_font->LineHeight();
        descender = m_font->Descender();
        float Y = m_bannerPosition;
        // The help line starts at the middle plus 15 while the banner is shown, else at 25.
        float X = m_bannerShown ? 0.5f * w + 15 : 25;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4fv(m_bannerColour);
        glBegin(GL_QUADS);
        // The strip spans x = 20 to w - 20 and one line height up from Y, blended with the banner
        // colour's alpha.
        glVertex2f(20, Y);
        glVertex2f(w - 20, Y);
        glVertex2f(w - 20, Y + lineHeight);
        glVertex2f(20, Y + lineHeight);
        glEnd();
        glDisable(GL_BLEND);
        float T = Y - descender;
        glColor4f(m_bannerTextColour.x, m_bannerTextColour.y, m_bannerTextColour.z, m_bannerTextColour.w);

        // The help line: the parameter being edited, else the one under the
        // pointer, else a help text.
        int editing = m_editingParam.load(std::memory_order_relaxed);
        // The parameter being edited wins over the one under the pointer. Ids of -2 and below
        // select help texts; -1 selects the status text.
        int id = editing >= 0 ? editing : m_mouseOverId.load(std::memory_order_relaxed);
        ParameterSpec spec;
        // An id of 0 or more that Describe rejects falls through to the status branch, not the
        // help branch.
        if (id >= 0 && m_port && m_port->Describe(id, spec))
        {
            const char* name = spec.name;
            char value[256] = {};
            char unit[256] = {};
            FormatParamValue(id, value);
            m_port->UnitLabel(id, unit);
            // The name is right-aligned to end 10 before X + 150; the value starts at X + 150 and
            // the unit at X + 190.
            m_font->Draw(name, X + 150 - m_font->GetStringWidth(name) - 10, T);
            m_font->Draw(value, X + 150, T);
            if (unit[0])
                m_font->Draw(unit, X + 190, T);
            if (ms_enableTooltip.load(std::memory_order_relaxed))
            {
                // A text too long for the tooltip is cut.
                int n = unit[0] ? snprintf(tooltip, sizeof tooltip, "%s %s %s", name, value, unit)
                                : snprintf(tooltip, sizeof tooltip, "%s %s", name, value);
                // snprintf is negative only on an encoding error; the tooltip is then left empty.
                if (n < 0)
                    tooltip[0] = 0;
            }
        }
        else if (id <= -2)
        {
            if (const char* text = CachedHelpText(id))
            {
                m_font->Draw(text, X + 100, T);
                if (snprintf(tooltip, sizeof tooltip, "%s", text) < 0)
                    tooltip[0] = 0;
            }
        }
        else
        {
            // Copied under the lock into a local buffer, so the font draws without holding
            // m_helpLock.
            char status[sizeof m_helpBuffer];
            {
                std::lock_guard<std::mutex> guard(m_helpLock);
                snprintf(status, sizeof status, "%s", m_statusText.c_str());
            }
            if (status[0])
                m_font->Draw(status, X + 100, T);
        }
    }

    // Drawn between the help line and the tooltip, so the tooltip sits above the tree.
    RenderTree();

    if (m_font && ms_enableTooltip.load(std::memory_order_relaxed))
    {
        // Tooltip state lives in atomics so GetTooltip can read it from other threads; it is
        // stored back every frame.
        float alpha = m_tooltipAlpha.load(std::memory_order_relaxed);
        float x = m_tooltipX.load(std::memory_order_relaxed);
        float y = m_tooltipY.load(std::memory_order_relaxed);
        float tw = m_tooltipWidth.load(std::memory_order_relaxed);
        UIElement* element = m_tooltipElement.load(std::memory_order_relaxed);
        if (element && tooltip[0])
        {
            // Fades in toward 1: from 0 the alpha goes 0.16, 0.2944, 0.4073 and so on.
            alpha = 0.84f * alpha + 0.16f;
            // The text is kept in m_tooltipText so a fading tooltip keeps showing it after the
            // local text goes empty.
            memcpy(m_tooltipText, tooltip, sizeof m_tooltipText);
            Bounds b;
            element->GetWorldBounds(b);
            float cx = 0.5f * (b.minX + b.maxX);
            float cy = 0.5f * (b.minY + b.maxY);
            tw = m_font->GetStringWidth(m_tooltipText);
            // Centred on the element, then clamped to 5 inside each edge, with the right clamp
            // last. With w = 400, tw = 100 and cx = 30, x = -20 becomes 5.
            x = cx - 0.5f * tw;
            if (x < 5)
                x = 5;
            if (x > w - tw - 5)
                x = w - tw - 5;
            y = cy;
            m_tooltipHeight = lineHeight;
        }
        else
        {
            // Fades out by 0.89 per frame and snaps to 0 below the threshold; from 1 it reaches 0
            // after 48 frames.
            alpha = 0.89f * alpha;
            if (alpha < 0.003921569f)
                alpha = 0;
        }
        m_tooltipAlpha.store(alpha, std::memory_order_relaxed);
        m_tooltipX.store(x, std::memory_order_relaxed);
        m_tooltipY.store(y, std::memory_order_relaxed);
        m_tooltipWidth.store(tw, std::memory_order_relaxed);
        // A grey box at half the alpha, with the text over it at 0.9 of the alpha.
        if (alpha > 0)
        {
            glEnable(GL_BLEND);
            glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            glColor4f(0.7f, 0.7f, 0.7f, 0.5f * alpha);
            glBegin(GL_QUADS);
            glVertex2f(x - 5, y);
            glVertex2f(x + tw + 5, y);
            glVertex2f(x + tw + 5, y + m_tooltipHeight);
            glVertex2f(x - 5, y + m_tooltipHeight);
            glEnd();
            glDisable(GL_BLEND);
            glColor4f(0.8f, 0.8f, 0.8f, 0.9f * alpha);
            m_font->Draw(m_tooltipText, x, y - descender);
        }
    }
}

void Manager::RenderTree()
{
    // The tree renders first; then depth writes go off for the effects' 2D pass and the optional
    // second tree pass.
    m_rootGroup->Render();
    glDepthMask(GL_FALSE);
    for (Effect* effect : m_effects)
        effect->Render2d();
    if (m_renderPass2)
        m_rootGroup->RenderPass2();
}

void Manager::GetTooltip(float& x, float& y, float& width, float& alpha) const
{
    // Each value is loaded separately, so the four may come from different frames.
    x = m_tooltipX.load(std::memory_order_relaxed);
    y = m_tooltipY.load(std::memory_order_relaxed);
    width = m_tooltipWidth.load(std::memory_order_relaxed);
    alpha = m_tooltipAlpha.load(std::memory_order_relaxed);
}
} // namespace VL
