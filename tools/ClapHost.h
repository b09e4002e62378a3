// A minimal CLAP host: loads a .clap library with RTLD_NOW, makes one of its
// plug-ins (FILE.clap, or FILE.clap#ID for another than the first),
// activates it and processes blocks with note, MIDI and parameter events at
// their frames and an optional transport; reads parameters and their texts,
// saves and loads state through streams; embeds the editor in an X11 window
// and serves the timers and descriptors it registers. It offers the log,
// thread-check, params, state, gui, timer-support and posix-fd-support
// extensions, and checks that every call the plug-in makes of it comes on
// the thread the interface documents for it: the main thread is the one
// that loaded the plug-in, the audio thread the one inside Process. Used by
// orvo-host and by the tests of the CLAP library.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "clap/ClapAbi.h"

class ClapHost
{
public:
    ClapHost();
    ~ClapHost();
    ClapHost(const ClapHost&) = delete;
    ClapHost& operator=(const ClapHost&) = delete;

    // Whether text names a CLAP library (FILE.clap, FILE.clap#ID).
    static bool IsClap(const std::string& text);

    // Loads the library and makes and initialises the plug-in. False with
    // the reason on failure.
    bool Load(const std::string& text, std::string* error);
    void Unload();

    const clap_plugin_descriptor_t* Descriptor() const { return m_plugin ? m_plugin->desc : nullptr; }
    const clap_plugin_t* Plugin() const { return m_plugin; }
    template <typename T> const T* Extension(const char* id) const
    {
        return m_plugin ? static_cast<const T*>(m_plugin->get_extension(m_plugin, id)) : nullptr;
    }
    // Channels of the first audio port each way (0 when there is none).
    int AudioInputs() const { return Channels(true); }
    int AudioOutputs() const { return Channels(false); }

    bool Activate(double rate, uint32_t maxFrames);
    void Deactivate();
    bool IsActive() const { return m_active; }
    // Offline rendering (the render extension); false when refused.
    bool SetOffline(bool offline);

    // For the next block, at a frame of it.
    void QueueMidi(uint32_t frame, const uint8_t* bytes, int length);
    void QueueNote(uint16_t type, uint32_t frame, int key, double velocity, int channel = 0);
    void QueueParam(uint32_t frame, clap_id id, double value);
    // The transport sent with each block: tempo and signature, playing, the
    // position moving on with the frames processed. Without it, blocks carry
    // no transport at all.
    void SetTransport(double bpm, int numerator, int denominator, bool playing);
    void ClearTransport() { m_hasTransport = false; }
    void SetPlaying(bool playing)
    {
        m_transport.flags = playing ? m_transport.flags | CLAP_TRANSPORT_IS_PLAYING
                                    : m_transport.flags & ~static_cast<uint32_t>(CLAP_TRANSPORT_IS_PLAYING);
    }

    // Called with true just before the plug-in's process and with false
    // after it, on the thread that runs it.
    void SetAudioThreadHook(void (*hook)(bool inside)) { m_audioThreadHook = hook; }
    // One block. inputs and outputs hold as many channel pointers as the
    // first port each way has; outputs may alias inputs (in place).
    clap_process_status Process(const float* const* inputs, float* const* outputs, uint32_t frames);
    // Parameter events out of process (params flush), on the main thread.
    void Flush();
    // What the plug-in sent in its last process or flush.
    const std::vector<std::vector<uint8_t>>& OutputEvents() const { return m_outEvents; }

    // The plug-in asked for on_main_thread: run it now.
    void Idle();

    // Whether the host offers timer-support and posix-fd-support (by
    // default both); before Load.
    void OfferGuiSupport(bool timers, bool fds)
    {
        m_offerTimers = timers;
        m_offerFds = fds;
    }
    // The editor embedded in parent at the screen's scale; its size.
    bool OpenGui(unsigned long parent, double scale, uint32_t* width, uint32_t* height, std::string* error);
    // On the main thread, often: due timers, readable descriptors, and
    // on_main_thread when asked for.
    void IdleGui();
    void CloseGui();
    // Whether the editor's request_resize is granted (by default yes), and
    // the size it asked for last ({0, 0} before any).
    void AgreeToResize(bool agree) { m_agreeToResize = agree; }
    std::pair<int, int> LastResizeRequest() const { return m_resizeRequest; }
    size_t TimerCount() const { return m_timers.size(); }
    size_t FdCount() const { return m_fds.size(); }

    // State through streams that move at most chunk bytes a call.
    bool SaveState(std::vector<uint8_t>* bytes, size_t chunk = 1 << 20);
    bool LoadState(const std::vector<uint8_t>& bytes, size_t chunk = 1 << 20);

    // Calls the plug-in made of the host on a thread the interface does not
    // allow, one line each; and what it logged.
    std::vector<std::string> Violations() const;
    std::vector<std::string> LogLines() const;
    // How often the plug-in asked the host to rescan its parameters.
    int Rescans() const { return m_rescans; }

private:
    static const void* getExtension(const clap_host_t* host, const char* id);
    static void requestRestart(const clap_host_t* host);
    static void requestProcess(const clap_host_t* host);
    static void requestCallback(const clap_host_t* host);
    static void log(const clap_host_t* host, clap_log_severity severity, const char* message);
    static bool isMainThread(const clap_host_t* host);
    static bool isAudioThread(const clap_host_t* host);
    static void rescan(const clap_host_t* host, clap_param_rescan_flags flags);
    static void clear(const clap_host_t* host, clap_id id, clap_param_clear_flags flags);
    static void requestFlush(const clap_host_t* host);
    static void markDirty(const clap_host_t* host);
    static bool registerTimer(const clap_host_t* host, uint32_t period, clap_id* id);
    static bool unregisterTimer(const clap_host_t* host, clap_id id);
    static bool registerFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    static bool modifyFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags);
    static bool unregisterFd(const clap_host_t* host, int fd);
    static void resizeHintsChanged(const clap_host_t* host);
    static bool requestResize(const clap_host_t* host, uint32_t width, uint32_t height);
    static bool requestShow(const clap_host_t* host);
    static bool requestHide(const clap_host_t* host);
    static void guiClosed(const clap_host_t* host, bool wasDestroyed);
    static ClapHost* Self(const clap_host_t* host);
    int Channels(bool input) const;
    enum class Thread
    {
        kMain,
        kAnyButAudio,
        kAny
    };
    void Expect(Thread thread, const char* call);

    clap_host_t m_host;
    void* m_library = nullptr;
    const clap_plugin_entry_t* m_entry = nullptr;
    const clap_plugin_t* m_plugin = nullptr;
    std::thread::id m_mainThread;
    bool m_active = false;
    bool m_processing = false;
    double m_rate = 44100;

    struct Pending
    {
        uint32_t frame;
        std::vector<uint8_t> event; // a whole CLAP event
    };
    std::vector<Pending> m_pending;
    std::vector<std::vector<uint8_t>> m_outEvents;
    void (*m_audioThreadHook)(bool) = nullptr;
    bool m_hasTransport = false;
    clap_event_transport_t m_transport{};
    int64_t m_steadyTime = 0;

    mutable std::mutex m_lock; // what the plug-in may report from any thread
    std::vector<std::string> m_violations;
    std::vector<std::string> m_log;
    bool m_callbackRequested = false;
    int m_rescans = 0;

    // What the editor registered; main thread.
    bool m_offerTimers = true, m_offerFds = true;
    bool m_guiOpen = false;
    bool m_agreeToResize = true;
    std::pair<int, int> m_resizeRequest{0, 0};
    struct Timer
    {
        clap_id id;
        uint32_t periodMs;
        std::chrono::steady_clock::time_point due;
    };
    std::vector<Timer> m_timers;
    clap_id m_nextTimer = 1;
    std::vector<std::pair<int, clap_posix_fd_flags_t>> m_fds;
};
