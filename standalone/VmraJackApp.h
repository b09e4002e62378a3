// The standalone application's audio side: one instance of the format-free
// core as a JACK client, and the core's VmraHost. The instrument has a MIDI
// input and two audio outputs; the effect adds two audio inputs. MIDI
// channel messages act at their frame; tempo and signature come from JACK
// transport where a timebase master gives them, else 120 BPM in 4/4; while
// JACK freewheels the instance counts as rendering offline.
//
// Threads: the main thread makes, connects and ends the client, loads and
// saves the state and applies a new sample rate (Poll); JACK's process
// thread runs Process; JACK's notification thread only stores what it is
// told (rate, block size, xruns, freewheel, new ports, the server's end) in
// atomics for Poll to act on.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "plugin/VmraHost.h"
#include "plugin/VmraXFadeLooperPlugin.h"

class VmraJackApp : public VmraHost
{
public:
    // The longest part of a JACK period rendered in one go: longer periods
    // are rendered in parts, so that no period length needs new memory.
    static constexpr int kMaxPart = 4096;
    // Of one period's MIDI, events beyond this are left unread.
    static constexpr uint32_t kMaxMidiEvents = 4096;

    explicit VmraJackApp(bool isEffect);
    ~VmraJackApp() override;
    VmraJackApp(const VmraJackApp&) = delete;
    VmraJackApp& operator=(const VmraJackApp&) = delete;

    VmraXFadeLooperPlugin& Core() { return *m_core; }
    bool IsEffect() const { return m_isEffect; }

    // Opens the client under name (JACK may add a number when the name is
    // taken; Name() gives the one it has), registers the ports and tells the
    // instance the rate and block. Never starts a server. False with a
    // message in error.
    bool Open(const std::string& name, std::string* error);
    // Starts the instance (its scripts and OSC server) and the client's
    // processing. False with a message in error.
    bool Activate(std::string* error);
    // Connects the client's ports to the other clients' ports whose full
    // names match one of the patterns (regular expressions, as jack_lsp
    // shows names): the MIDI input to every matching MIDI output; the audio
    // outputs, left and right, to the first two matching audio inputs (both
    // to one, when only one matches); the effect's audio inputs likewise
    // from matching audio outputs. Again for ports that appear later.
    void SetConnectPatterns(const std::vector<std::string>& patterns);
    // Stops processing and closes the client. Safe to call twice.
    void Close();
    std::string Name() const { return m_name; }

    // Main thread, often: applies a new sample rate, connects new ports.
    void Poll();
    // The server ended or dropped the client; the reason it gave.
    bool ServerGone() const { return m_serverGone.load(); }
    std::string ServerGoneReason() const;
    // For the editor's help line: "48000 Hz, 512 frames, 0 xruns".
    std::string StatusText() const;
    unsigned Xruns() const { return m_xruns.load(); }

    // The state file whose folder a missing sample is looked for in.
    void SetStateFolder(const std::string& folder) { m_stateFolder = folder; }
    // Called on the process thread as each period's work begins (true) and
    // ends (false), for tests and measurements that watch the audio thread.
    // Before Activate.
    void SetProcessObserver(void (*observer)(bool inside)) { m_observer = observer; }
    // The editor's wish for another window size, to the application's
    // window (GUI thread).
    void SetEditorSizeHandler(std::function<bool(int, int)> handler) { m_sizeHandler = std::move(handler); }

    // VmraHost. Gestures need no host here: the values are stored already.
    void BeginEdit(int) override {}
    void PerformEdit(int, float) override {}
    void EndEdit(int) override {}
    bool GetTransport(VmraTransport& transport) override;
    bool IsOffline() override { return m_freewheeling.load(std::memory_order_relaxed); }
    bool RequestEditorSize(int width, int height) override;
    void SampleFolders(std::vector<std::string>& folders) override;
    void StateChanged() override {}

private:
    static int ProcessCallback(jack_nframes_t frames, void* self);
    static int SampleRateCallback(jack_nframes_t rate, void* self);
    static int BufferSizeCallback(jack_nframes_t frames, void* self);
    static int XrunCallback(void* self);
    static void FreewheelCallback(int starting, void* self);
    static void PortRegistrationCallback(jack_port_id_t port, int registered, void* self);
    static void InfoShutdownCallback(jack_status_t code, const char* reason, void* self);

    // Process thread.
    void Process(jack_nframes_t frames);
    void ConnectMatching();
    // Holds the process thread off the instance (it plays silence) while the
    // main thread changes what the instance renders with; bounded.
    void PauseProcessing();
    void ResumeProcessing();

    const bool m_isEffect;
    std::unique_ptr<VmraXFadeLooperPlugin> m_core;
    jack_client_t* m_client = nullptr;
    jack_port_t* m_midiIn = nullptr;
    jack_port_t* m_audioIn[2] = {nullptr, nullptr};
    jack_port_t* m_audioOut[2] = {nullptr, nullptr};
    std::string m_name;
    std::string m_stateFolder;
    std::vector<std::string> m_patterns;
    std::function<bool(int, int)> m_sizeHandler;
    bool m_activated = false;
    void (*m_observer)(bool inside) = nullptr;

    std::atomic<bool> m_paused{false};
    std::atomic<bool> m_inProcess{false};
    std::atomic<unsigned> m_pendingRate{0};
    std::atomic<unsigned> m_appliedRate{0};
    std::atomic<unsigned> m_blockFrames{0};
    std::atomic<int> m_maxPart{1}; // the longest part the instance was told of
    std::atomic<unsigned> m_xruns{0};
    std::atomic<bool> m_freewheeling{false};
    std::atomic<bool> m_portsAppeared{false};
    std::atomic<bool> m_serverGone{false};
    char m_goneReason[256] = {};
    std::atomic<bool> m_goneReasonSet{false};
};
