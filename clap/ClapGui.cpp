/*
 * Embeds the plug-in's editor in the host's X11 window at a fixed size and runs its idle work on
 * the main thread. The static callbacks in the three tables find this object through the
 * instance's plugin pointer and forward to Create, Open, Close and Idle. Create only marks the gui
 * as made. SetParent opens the editor and chooses how idle is driven: the host's timer when one
 * registers, otherwise a private thread that asks for on_main_thread, plus the editor's event
 * descriptor when the host watches descriptors. Close undoes all of these before the editor
 * closes, and the destructor runs it through Destroy.
 */
#include "clap/ClapGui.h"

#include <chrono>
#include <cstring>

#include "clap/VmraClapPlugin.h"
#include "editor/VmraXFadeLooperView.h"
#include "gui/Manager.h"

namespace
{
// How often the editor idles: about the screen's rate.
constexpr uint32_t kIdlePeriodMs = 16;
} // namespace

// The host reaches these through the plug-in's get_extension. Each entry takes the plugin pointer
// and finds the ClapGui through Of, so an instance without a gui gets false or nothing.
const clap_plugin_gui_t ClapGui::kGui = {&IsApiSupported, &PreferredApi, &CreateGui,   &DestroyGui,
                                         &SetScale,       &GetSize,      &CanResize,   &ResizeHints,
                                         &AdjustSize,     &SetSize,      &SetParent,   &SetTransient,
                                         &SuggestTitle,   &Show,         &Hide};
const clap_plugin_timer_support_t ClapGui::kTimer = {&OnTimer};
const clap_plugin_posix_fd_support_t ClapGui::kFd = {&OnFd};

ClapGui::ClapGui(VmraXFadeLooperPlugin& core, const clap_host_t* host) : m_core(core), m_host(host)
{
    // The editor is made with the instance, in init, before the host can
    // process: the audio thread tells it of parameters from the first block
    // on, and the gui extension only opens and closes its window.
    auto* view = new VmraXFadeLooperView(&m_core);
    view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
    m_editor = view;
    // Both host extensions are looked up once, here. A null result leaves that path unused, and
    // Open starts the ticker thread whenever no timer could be registered.
    if (host && host->get_extension)
    {
        m_hostTimer = static_cast<const clap_host_timer_support_t*>(host->get_extension(host, CLAP_EXT_TIMER_SUPPORT));
        m_hostFd = static_cast<const clap_host_posix_fd_support_t*>(
            host->get_extension(host, CLAP_EXT_POSIX_FD_SUPPORT));
    }
}

ClapGui::~ClapGui()
{
    // Unregisters the timer and descriptor and joins the ticker before the object goes, since the
    // thread captures this.
    Destroy();
}

ClapGui* ClapGui::Of(const clap_plugin_t* plugin)
{
    return VmraClapPlugin::GuiOf(plugin);
}

bool ClapGui::IsApiSupported(const clap_plugin_t* plugin, const char* api, bool floating)
{
    // Only embedded X11 windows are accepted; a floating window or any other api is refused.
    return Of(plugin) && api && strcmp(api, CLAP_WINDOW_API_X11) == 0 && !floating;
}

bool ClapGui::PreferredApi(const clap_plugin_t* plugin, const char** api, bool* floating)
{
    if (!Of(plugin) || !api || !floating)
        return false;
    *api = CLAP_WINDOW_API_X11;
    *floating = false;
    return true;
}

bool ClapGui::CreateGui(const clap_plugin_t* plugin, const char* api, bool floating)
{
    ClapGui* gui = Of(plugin);
    // A second create without a destroy between them fails, because Create refuses when already
    // made.
    return gui && IsApiSupported(plugin, api, floating) && gui->Create();
}

void ClapGui::DestroyGui(const clap_plugin_t* plugin)
{
    if (ClapGui* gui = Of(plugin))
        gui->Destroy();
}

bool ClapGui::SetScale(const clap_plugin_t* plugin, double scale)
{
    ClapGui* gui = Of(plugin);
    auto* editor = gui ? dynamic_cast<VL::Editor*>(gui->m_editor) : nullptr;
    // Whether a scale is accepted is the editor's decision. A missing gui, or an editor that is
    // not a VL::Editor, gives false.
    return editor && editor->SetHostScale(scale);
}

bool ClapGui::GetSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
{
    ClapGui* gui = Of(plugin);
    int w = 0, h = 0;
    // Any failure, including a zero or negative editor size, returns false and leaves the outputs
    // untouched.
    if (!gui || !gui->m_editor || !width || !height || !gui->m_editor->GetSize(w, h) || w <= 0 || h <= 0)
        return false;
    *width = static_cast<uint32_t>(w);
    *height = static_cast<uint32_t>(h);
    return true;
}

bool ClapGui::CanResize(const clap_plugin_t*)
{
    return false;
}

bool ClapGui::ResizeHints(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints)
{
    if (!Of(plugin) || !hints)
        return false;
    *hints = {false, false, false, 0, 0}; // a fixed size
    return true;
}

bool ClapGui::AdjustSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height)
{
    // A fixed size: whatever is asked, this is the size.
    return GetSize(plugin, width, height);
}

// Only the editor's own size is accepted: asking for 800 by 600 when the editor is 800 by 601
// returns false.
bool ClapGui::SetSize(const clap_plugin_t* plugin, uint32_t width, uint32_t height)
{
    uint32_t w = 0, h = 0;
    return GetSize(plugin, &w, &h) && w == width && h == height;
}

bool ClapGui::SetParent(const clap_plugin_t* plugin, const clap_window_t* window)
{
    ClapGui* gui = Of(plugin);
    // Only an X11 parent is accepted. Its window id goes to Open, which also fails before
    // CreateGui or when the window is already open.
    return gui && window && window->api && strcmp(window->api, CLAP_WINDOW_API_X11) == 0 && window->x11 &&
           gui->Open(window->x11);
}

bool ClapGui::SetTransient(const clap_plugin_t*, const clap_window_t*)
{
    return false; // embedded only
}

void ClapGui::SuggestTitle(const clap_plugin_t*, const char*) {}

bool ClapGui::Show(const clap_plugin_t* plugin)
{
    ClapGui* gui = Of(plugin);
    // Opening happens in SetParent, so show only reports whether the window is already open.
    return gui && gui->m_editor && gui->m_editor->isOpen();
}

bool ClapGui::Hide(const clap_plugin_t* plugin)
{
    // Returns true for any live instance and leaves the window and its idle as they are.
    return Of(plugin) != nullptr;
}

void ClapGui::OnTimer(const clap_plugin_t* plugin, clap_id timer)
{
    ClapGui* gui = Of(plugin);
    // A timer id other than the one registered in Open is ignored, as is any call after Close set
    // it back to CLAP_INVALID_ID.
    if (gui && timer == gui->m_timer)
        gui->Idle();
}

void ClapGui::OnFd(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t)
{
    ClapGui* gui = Of(plugin);
    // Only the descriptor currently registered triggers idle; m_fd is -1 while none is.
    if (gui && fd == gui->m_fd)
        gui->Idle();
}

void ClapGui::OnMainThread()
{
    // exchange clears the flag as it reads it, so several ticker requests answered by one callback
    // idle only once.
    if (m_tickDue.exchange(false))
        Idle();
}

// ---- the window ---------------------------------------------------------------------

bool ClapGui::Create()
{
    // Fails with no editor, or when already created until Destroy clears the flag.
    if (m_created || !m_editor)
        return false;
    m_created = true;
    return true;
}

void ClapGui::Destroy()
{
    Close();
    m_created = false;
}

bool ClapGui::Open(unsigned long parent)
{
    if (!m_created || !m_editor || m_editor->isOpen())
        return false;
    if (!m_editor->open(reinterpret_cast<void*>(parent)))
        return false;
    // A timer that fails to register leaves m_timer as CLAP_INVALID_ID, and that selects the
    // ticker below.
    if (m_hostTimer && m_hostTimer->register_timer &&
        !m_hostTimer->register_timer(m_host, kIdlePeriodMs, &m_timer))
        m_timer = CLAP_INVALID_ID;
    // m_fd is reset first so that WatchEventFd compares the editor's descriptor against none and
    // registers it.
    m_fd = -1;
    WatchEventFd();
    if (m_timer == CLAP_INVALID_ID)
        StartTicker();
    return true;
}

void ClapGui::Close()
{
    // The ticker is joined first so no further request_callback comes from it. The host's timer
    // and descriptor are released next, and only then does the editor close.
    StopTicker();
    if (m_timer != CLAP_INVALID_ID && m_hostTimer && m_hostTimer->unregister_timer)
        m_hostTimer->unregister_timer(m_host, m_timer);
    m_timer = CLAP_INVALID_ID;
    if (m_fd >= 0 && m_hostFd && m_hostFd->unregister_fd)
        m_hostFd->unregister_fd(m_host, m_fd);
    m_fd = -1;
    if (m_editor)
        m_editor->close();
}

void ClapGui::Idle()
{
    if (!m_editor || !m_editor->isOpen())
        return;
    m_editor->idle();
    // A new scale opens the window anew, on a display connection of its own.
    WatchEventFd();
}

void ClapGui::WatchEventFd()
{
    if (!m_hostFd || !m_hostFd->register_fd)
        return;
    int fd = -1;
    // The descriptor comes from the editor's manager. Without one, fd stays -1 and any registered
    // descriptor is dropped.
    if (auto* view = dynamic_cast<VL::Editor*>(m_editor))
        if (VL::Manager* manager = view->GetManager())
            fd = manager->EventFd();
    // An unchanged descriptor stays registered, so calling this on every idle costs only the
    // lookup.
    if (fd == m_fd)
        return;
    if (m_fd >= 0 && m_hostFd->unregister_fd)
        m_hostFd->unregister_fd(m_host, m_fd);
    // A refused registration records -1, so a later idle tries again.
    m_fd = fd >= 0 && m_hostFd->register_fd(m_host, fd, CLAP_POSIX_FD_READ) ? fd : -1;
}

void ClapGui::StartTicker()
{
    // Without request_callback no fallback can run. A start while the thread is still joinable
    // does nothing.
    if (m_ticker.joinable() || !m_host || !m_host->request_callback)
        return;
    m_tickStop = false;
    m_ticker = std::thread([this] {
        std::unique_lock<std::mutex> lock(m_tickLock);
        // wait_for with a predicate returns false after each 16 ms timeout while stop is unset, so
        // every period sets the flag and asks the host for on_main_thread. It returns true once
        // StopTicker sets m_tickStop and notifies.
        while (!m_tickWake.wait_for(lock, std::chrono::milliseconds(kIdlePeriodMs), [this] { return m_tickStop; }))
        {
            m_tickDue.store(true);
            m_host->request_callback(m_host);
        }
    });
}

void ClapGui::StopTicker()
{
    if (!m_ticker.joinable())
        return;
    {
        std::lock_guard<std::mutex> lock(m_tickLock);
        // The flag is set under the lock so the thread cannot test it between its check and its
        // wait and so miss the notify.
        m_tickStop = true;
    }
    m_tickWake.notify_all();
    m_ticker.join();
}
