// A minimal LV2 host over lilv: finds a plug-in by URI on LV2_PATH, makes an
// instance with urid:map and unmap, options (rate and block lengths), a log
// and a worker that runs at once, as hosts do while they render offline;
// connects every port to buffers of its own; writes MIDI, time:Position and
// patch:Set/Get into the control atom port of each run and reads the
// notify port back; saves and restores state through lilv. Used by
// orvo-host and by the tests that check the LV2 plug-ins from the outside.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Lv2Host
{
public:
    struct PortInfo
    {
        uint32_t index = 0;
        std::string symbol;
        std::string name;
        enum Kind
        {
            kControlIn,
            kControlOut,
            kAudioIn,
            kAudioOut,
            kAtomIn,
            kAtomOut,
            kOther
        } kind = kOther;
        float minimum = 0, maximum = 0, defaultValue = 0;
        bool freewheel = false;
    };

    Lv2Host();
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    // Whether text names an LV2 plug-in (a URI) rather than a file.
    static bool IsUri(const std::string& text);

    // Finds the plug-in on LV2_PATH (or lilv's default folders) and reads its
    // ports. On failure returns false and puts the reason into *error.
    bool Find(const std::string& uri, std::string* error);
    // Whether the instance gets a worker (by default it does); before Start.
    void OfferWorker(bool offer) { m_offerWorker = offer; }
    // How the worker runs a job: at once, inside the plug-in's call to
    // schedule, as hosts do while they render offline (the default); or, as
    // in a real-time host, after the run, its answer handed on at the next.
    // Jobs wait in a fixed buffer, so that scheduling allocates nothing.
    void DeferWork(bool defer) { m_deferWork = defer; }
    // Called with true just before the plug-in's run and with false after
    // the worker's answers and end_run, on the thread that runs it: what a
    // host's audio thread does for the plug-in lies between the two calls.
    void SetAudioThreadHook(void (*hook)(bool inside)) { m_audioThreadHook = hook; }
    // Makes and activates the instance. False, with the reason, when the
    // plug-in refuses.
    bool Start(float sampleRate, int maxBlock, std::string* error);
    void Stop();
    bool IsRunning() const { return m_instance != nullptr; }

    const LilvPlugin* Plugin() const { return m_plugin; }
    LilvInstance* Instance() const { return m_instance; }
    std::string Name() const;
    const std::vector<PortInfo>& Ports() const { return m_ports; }
    std::vector<std::string> RequiredFeatures() const;
    int AudioInputs() const;
    int AudioOutputs() const;

    // Control ports by index; a port that is not a control input is left.
    void SetControl(uint32_t index, float value);
    float Control(uint32_t index) const;
    // The port with this symbol; -1 for none.
    int FindPort(const std::string& symbol) const;
    void SetFreewheel(bool on);

    // For the next run: a MIDI message at a frame of it, a patch:Set of a
    // path property, a patch:Get.
    void QueueMidi(int frame, const uint8_t* bytes, int length);
    void QueueSetPath(const std::string& property, const std::string& path);
    void QueueGet(const std::string& property);
    // The host's tempo, signature and transport, sent at the start of every
    // run; the position moves on by the frames run.
    void SetTempo(double bpm, int beatsPerBar, int beatUnit);
    void SetPlaying(bool playing) { m_playing = playing; }

    // One run: the queued messages, the audio (channel pointers as many as
    // the plug-in has ports of each kind; may be null for silence), then the
    // worker's answers.
    void Run(const float* const* inputs, float* const* outputs, uint32_t frames);

    // What the notify port said: the last patch:Set of each property.
    std::string LastSetPath(const std::string& property) const;

    // The instance's state into dir/state.ttl (files outside dir linked
    // into it, paths mapped by lilv), and back. False with a reason on
    // failure.
    bool SaveState(const std::string& dir, std::string* error);
    bool RestoreState(const std::string& file, std::string* error);
    // The log's error and warning lines so far.
    const std::vector<std::string>& LogLines() const { return m_logLines; }

    LV2_URID Map(const char* uri);
    const char* Unmap(LV2_URID urid) const;

private:
    static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri);
    static const char* unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid);
    static LV2_Worker_Status scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data);
    static LV2_Worker_Status respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data);
    static int logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...);
    static int logVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args);
    static const void* portValue(const char* symbol, void* self, uint32_t* size, uint32_t* type);
    static void setPortValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type);
    void writeControlSequence(uint32_t frames);
    void readNotifications();
    std::vector<const LV2_Feature*> Features();

    LilvWorld* m_world = nullptr;
    const LilvPlugin* m_plugin = nullptr;
    LilvInstance* m_instance = nullptr;
    std::vector<PortInfo> m_ports;

    // URIDs, from any thread.
    mutable std::mutex m_uridLock;
    std::map<std::string, LV2_URID> m_urids;
    std::vector<std::string> m_uris;

    LV2_URID_Map m_map{};
    LV2_URID_Unmap m_unmap{};
    LV2_Worker_Schedule m_schedule{};
    LV2_Log_Log m_log{};
    LV2_Feature m_mapFeature{}, m_unmapFeature{}, m_scheduleFeature{}, m_logFeature{}, m_optionsFeature{},
        m_boundedFeature{};
    std::vector<LV2_Options_Option> m_options;
    bool m_offerWorker = true;
    int32_t m_minBlock = 1, m_maxBlock = 4096, m_nominalBlock = 4096;
    float m_rate = 44100;
    const LV2_Worker_Interface* m_worker = nullptr;
    bool m_deferWork = false;
    std::vector<uint8_t> m_jobs; // size-prefixed jobs; its capacity is never exceeded
    void (*m_audioThreadHook)(bool) = nullptr;
    std::vector<std::vector<uint8_t>> m_responses;
    std::vector<std::string> m_logLines;

    // Port buffers.
    std::vector<float> m_controls;
    std::vector<std::vector<uint64_t>> m_atomBuffers; // 8-byte aligned
    struct Pending
    {
        int frame;
        std::vector<uint8_t> midi;        // or empty for a patch message
        std::string property, path;       // patch:Set when path is set, else patch:Get
    };
    std::vector<Pending> m_pending;
    std::map<std::string, std::string> m_lastSet;
    LV2_Atom_Forge m_forge{};

    double m_bpm = 120;
    int m_beatsPerBar = 4;
    int m_beatUnit = 4;
    bool m_playing = true;
    double m_frame = 0; // frames run since Start
};
