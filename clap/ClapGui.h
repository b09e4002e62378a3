// The CLAP editor: the product's editor embedded in the host's X11 window,
// at a fixed size (the host's scale picks 1, 1.5 or 2 times the layout).
// Its idle (X events, parameter changes to show) runs on the main thread:
// on the host's timer (timer-support), when the window's X connection has
// events (posix-fd-support), or, for hosts with neither, on_main_thread
// asked for about 60 times a second by a small thread of ours through
// request_callback, which any thread may call.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clap/ClapAbi.h"

class VmraEditor;
class VmraXFadeLooperPlugin;

class ClapGui
{
public:
    ClapGui(VmraXFadeLooperPlugin& core, const clap_host_t* host);
    ~ClapGui();
    ClapGui(const ClapGui&) = delete;
    ClapGui& operator=(const ClapGui&) = delete;

    static const clap_plugin_gui_t kGui;
    static const clap_plugin_timer_support_t kTimer;
    static const clap_plugin_posix_fd_support_t kFd;

    // on_main_thread: the fallback's turn to idle.
    void OnMainThread();

private:
    static ClapGui* Of(const clap_plugin_t* plugin);
    static bool IsApiSupported(const clap_plugin_t* plugin, const char* api, bool floating);
    static bool PreferredApi(const clap_plugin_t* plugin, const char** api, bool* floating);
    static bool CreateGui(const clap_plugin_t* plugin, const char* api, bool floating);
    static void DestroyGui(const clap_plugin_t* plugin);
    static bool SetScale(const clap_plugin_t* plugin, double scale);
    static bool GetSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    static bool CanResize(const clap_plugin_t* plugin);
    static bool ResizeHints(const clap_plugin_t* plugin, clap_gui_resize_hints_t* hints);
    static bool AdjustSize(const clap_plugin_t* plugin, uint32_t* width, uint32_t* height);
    static bool SetSize(const clap_plugin_t* plugin, uint32_t width, uint32_t height);
    static bool SetParent(const clap_plugin_t* plugin, const clap_window_t* window);
    static bool SetTransient(const clap_plugin_t* plugin, const clap_window_t* window);
    static void SuggestTitle(const clap_plugin_t* plugin, const char* title);
    static bool Show(const clap_plugin_t* plugin);
    static bool Hide(const clap_plugin_t* plugin);
    static void OnTimer(const clap_plugin_t* plugin, clap_id timer);
    static void OnFd(const clap_plugin_t* plugin, int fd, clap_posix_fd_flags_t flags);

    bool Create();
    void Destroy();
    bool Open(unsigned long parent);
    void Close();
    void Idle();
    // The host watches the editor's connection descriptor (when it offers
    // descriptor support): registered anew when the editor's window is.
    void WatchEventFd();
    void StartTicker();
    void StopTicker();

    VmraXFadeLooperPlugin& m_core;
    const clap_host_t* const m_host;
    const clap_host_timer_support_t* m_hostTimer = nullptr;
    const clap_host_posix_fd_support_t* m_hostFd = nullptr;
    VmraEditor* m_editor = nullptr; // made here, owned by the instance
    bool m_created = false;
    clap_id m_timer = CLAP_INVALID_ID;
    int m_fd = -1;

    // The fallback: asks for on_main_thread while the window is open.
    std::thread m_ticker;
    std::mutex m_tickLock;
    std::condition_variable m_tickWake;
    bool m_tickStop = false;
    std::atomic<bool> m_tickDue{false};
};
