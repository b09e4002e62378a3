// The CLAP adapter of the instrument and the effect: one instance of the
// format-free core behind a clap_plugin, and the core's VmraHost.
// Parameters are plain values with their indices as ids; note, MIDI and
// parameter events act at their frame (the block is cut at each parameter
// change); the state is the program chunk, which holds the sample path.
// The core is made in init (threads, scripts and OSC start there, never
// while a host scans), and the sample is loaded by the engine's own thread;
// offline, a block waits (bounded) for a load asked for before it. The
// editor is ClapGui's.
#pragma once

#include <atomic>
#include <memory>

#include "clap/ClapAbi.h"
#include "clap/ClapGui.h"
#include "clap/ClapIds.h"
#include "plugin/VmraXFadeLooperPlugin.h"

class VmraClapPlugin : public VmraHost
{
public:
    // Null when there is no memory for it. Makes no thread and calls nothing
    // of the host's.
    static const clap_plugin_t* Create(const clap_host_t* host, bool isEffect);
    static const clap_plugin_descriptor_t* Descriptor(bool isEffect);
    // The editor of the instance behind plugin; null before init.
    static ClapGui* GuiOf(const clap_plugin_t* plugin);

    // VmraHost. The editor's gestures go to the host as parameter events at
    // the next process or flush.
    void BeginEdit(int index) override { PushEdit(Edit::kBegin, index, 0); }
    void PerformEdit(int index, float plain) override { PushEdit(Edit::kValue, index, plain); }
    void EndEdit(int index) override { PushEdit(Edit::kEnd, index, 0); }
    bool GetTransport(VmraTransport& transport) override;
    bool IsOffline() override { return m_offline.load(std::memory_order_relaxed); }
    // The host's gui request_resize, where it offers one.
    bool RequestEditorSize(int width, int height) override;
    void StateChanged() override;

private:
    VmraClapPlugin(const clap_host_t* host, bool isEffect);
    ~VmraClapPlugin() override;
    static VmraClapPlugin* Self(const clap_plugin_t* plugin);

    // clap_plugin
    static bool Init(const clap_plugin_t* plugin);
    static void Destroy(const clap_plugin_t* plugin);
    static bool Activate(const clap_plugin_t* plugin, double rate, uint32_t minFrames, uint32_t maxFrames);
    static void Deactivate(const clap_plugin_t* plugin);
    static bool StartProcessing(const clap_plugin_t* plugin);
    static void StopProcessing(const clap_plugin_t* plugin);
    static void Reset(const clap_plugin_t* plugin);
    static clap_process_status Process(const clap_plugin_t* plugin, const clap_process_t* process);
    static const void* GetExtension(const clap_plugin_t* plugin, const char* id);
    static void OnMainThread(const clap_plugin_t* plugin);

    // Extensions.
    static uint32_t AudioPortCount(const clap_plugin_t* plugin, bool isInput);
    static bool AudioPortGet(const clap_plugin_t* plugin, uint32_t index, bool isInput, clap_audio_port_info_t* info);
    static uint32_t NotePortCount(const clap_plugin_t* plugin, bool isInput);
    static bool NotePortGet(const clap_plugin_t* plugin, uint32_t index, bool isInput, clap_note_port_info_t* info);
    static uint32_t ParamCount(const clap_plugin_t* plugin);
    static bool ParamInfo(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info);
    static bool ParamValue(const clap_plugin_t* plugin, clap_id id, double* value);
    static bool ParamToText(const clap_plugin_t* plugin, clap_id id, double value, char* text, uint32_t capacity);
    static bool ParamFromText(const clap_plugin_t* plugin, clap_id id, const char* text, double* value);
    static void ParamFlush(const clap_plugin_t* plugin, const clap_input_events_t* in, const clap_output_events_t* out);
    static bool StateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream);
    static bool StateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream);
    static uint32_t Latency(const clap_plugin_t* plugin);
    static bool RenderHardRealtime(const clap_plugin_t* plugin);
    static bool RenderSet(const clap_plugin_t* plugin, clap_plugin_render_mode mode);
    static bool VoiceInfo(const clap_plugin_t* plugin, clap_voice_info_t* info);

    // The audio thread's work: events in time order, the block cut at each
    // parameter change and at a choke of every note.
    clap_process_status Run(const clap_process_t* process);
    void RenderPart(const float* const* inputs, float* const* outputs, uint32_t from, uint32_t to);
    // One event at frame (relative to the part being gathered); true when
    // it must act between two parts (a parameter, a choke of every note).
    bool ActsBetweenParts(const clap_event_header_t* event);
    void ApplyBetweenParts(const clap_event_header_t* event);
    void QueueEvent(const clap_event_header_t* event, int frame);
    void ReadTransport(const clap_event_transport_t* transport);
    void SetParameterFromHost(clap_id id, double value);
    void WriteEdits(const clap_output_events_t* out);
    void LogMessage(clap_log_severity severity, const char* message) const;
    // For the calls the interface makes on the main thread: where the host
    // can tell (thread-check) and says otherwise, a warning in its log. The
    // call still goes ahead, as it did before hosts could check.
    void ExpectMainThread(const char* call) const;

    // Gestures of the editor, GUI thread to audio thread, in a fixed ring.
    struct Edit
    {
        enum Kind : uint8_t
        {
            kBegin,
            kValue,
            kEnd
        } kind;
        int index;
        float value;
    };
    void PushEdit(Edit::Kind kind, int index, float value);
    static constexpr uint32_t kEditRing = 1024;
    Edit m_edits[kEditRing];
    std::atomic<uint32_t> m_editWrite{0}, m_editRead{0};

    clap_plugin_t m_plugin;
    const clap_host_t* const m_host;
    const bool m_isEffect;
    std::unique_ptr<VmraXFadeLooperPlugin> m_core;
    std::unique_ptr<ClapGui> m_gui; // closed before the core goes

    // The host's extensions, found in init.
    const clap_host_log_t* m_log = nullptr;
    const clap_host_thread_check_t* m_threadCheck = nullptr;
    const clap_host_params_t* m_hostParams = nullptr;
    const clap_host_gui_t* m_hostGui = nullptr;

    std::atomic<bool> m_offline{false};
    std::atomic<bool> m_rescanValues{false};
    uint32_t m_maxFrames = 0;
    std::unique_ptr<float[]> m_inputCopy; // 2 x m_maxFrames: an effect's input kept when processed in place

    // Audio thread.
    VmraTransport m_transport;
    bool m_transportKnown = false;
};
