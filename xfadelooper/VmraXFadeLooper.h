// The sound engine: one stereo buffer played by up to 32 voices. Each plug-in
// instance owns one; it reads parameters from the plug-in's current program
// and reports property changes through it.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/AUTypes.h"
#include "plugin/DataToGui.h"
#include "xfadelooper/Note.h"
#include "xfadelooper/NoteQueue.h"
#include "xfadelooper/StreamDescription.h"
#include "xfadelooper/TAUBuffer.h"
#include "platform/WorkerTask.h"

class VmraAuBase;
struct VstPinProperties;
struct RenderLoopData;

enum : uint32_t
{
    kOrvoProperty_SamplePath = 64000,
    kOrvoProperty_DataToGui = 64001,
    kOrvoProperty_Overview = 64003,
    kOrvoProperty_IsEffect = 64004,
    kOrvoProperty_BufferSampleRate = 64005,
    kOrvoProperty_BufferFrames = 64006,
    kOrvoProperty_MaxBufferSeconds = 64007,
    kOrvoProperty_SampleBytes = 64008,
    // One byte: 1 while the sample a state named was found nowhere.
    kOrvoProperty_SampleMissing = 64009,
};

// Answer of the engine's property operations for ids it does not handle.
constexpr OSStatus kEngineNotHandled = -1;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;

class VmraXFadeLooper
{
public:
    static constexpr int kMaxNotes = 32;
    static constexpr int kOverviewColumns = 256;
    static constexpr int kRecordSaveFloats = 128;

    explicit VmraXFadeLooper(bool isEffect);
    virtual ~VmraXFadeLooper();
    // Ends the loading thread, a load under way first: from then on no
    // property listener hears of a load. For the instance's end, before the
    // listeners (the editor) go.
    void StopLoading();
    VmraXFadeLooper(const VmraXFadeLooper&) = delete;
    VmraXFadeLooper& operator=(const VmraXFadeLooper&) = delete;

    static bool IsParameterUsed(int index);

    void Construct(VmraAuBase* base);
    OSStatus Initialize();
    void OnMaxSliceChange(unsigned long frames);
    void InitialiseBuffers();
    void ResetBuffers();
    void Reset();
    void setSampleRate(float sampleRate);

    virtual DataToGui* GetDataToGui() { return &m_dataToGui; }

    // The state: the program, and for the effect with recorded material its
    // loop block after it. The engine keeps the bytes until the next call.
    // Main thread.
    int32_t getChunk(void** data, bool isPreset);
    // Takes a state, checked whole first: 0, with nothing changed, for a
    // program that is not ours or a damaged loop block. The effect's loop is
    // restored on the loading thread, as is the sample the program names;
    // when that file is gone, it is looked for by name in folders (the
    // host's project folder, the state file's...), then in the folder of the
    // last sample this process loaded.
    int32_t setChunk(const void* data, int32_t size, bool isPreset,
                     const std::vector<std::string>& folders = std::vector<std::string>());

    OSStatus GetPropertyInfo(unsigned long id, unsigned long scope, unsigned long element, unsigned long& size,
                             unsigned char& writable);
    OSStatus GetProperty(unsigned long id, unsigned long scope, unsigned long element, void* data);
    OSStatus SetProperty(unsigned long id, unsigned long scope, unsigned long element, const void* data,
                         unsigned long size);
    int GetParameterValueStrings(unsigned long scope, unsigned long element, CFArrayRef* out);

    // MIDI input, from any thread: queued for the audio thread.
    void HandleNoteOn(int channel, unsigned char note, unsigned char velocity);
    void HandleNoteOff(int channel, unsigned char note, unsigned char velocity);
    void HandleAllNotesOff(int channel);
    void HandleAllSoundOff(int channel);
    void HandleControlChange(int channel, unsigned char controller, unsigned char value);
    // Written directly: one float the renderer reads.
    void HandlePitchWheel(int channel, unsigned char lsb, unsigned char msb);

    // Start of every block on the audio thread: applies the queued messages,
    // drones, LFOs, host time and the record length. False for an empty
    // block.
    bool PrepareToRender(unsigned long frames);
    // Adds the voices into left and right (the current block's length).
    // True when nothing was rendered.
    bool RenderNotes(float* left, float* right, bool dangerPass);

    // Live recording, effect build only (audio thread).
    void Record(const float* inLeft, const float* inRight, unsigned long n);
    bool FigureDangerNotes();
    void RecordBufferCopy();
    void RecordBufferCopy(int first, int end);
    int RecordPosition() const { return m_recordPos; }

    // Hands a sound file to the loading thread, which reads and decodes it
    // and hands it to the audio thread; returns at once. Of several requests
    // made while one is being read, the newest is loaded next.
    void LoadSample(const char* path);
    // Whether the sample the last state named was found nowhere.
    bool SampleMissing() const { return m_sampleMissing.load(std::memory_order_acquire); }
    // Whether the effect's buffer holds what was recorded (or restored from
    // a state) since the last load: the state then carries it.
    bool HasRecordedLoop() const { return m_recorded.load(std::memory_order_acquire); }
    // Where the loading thread's messages go instead of ShowAlert while an
    // editor is open: sink(context, text) on the loading thread. Any thread
    // but the audio thread; once it returns, the previous sink is no longer
    // called. Null restores ShowAlert.
    typedef void (*AlertSink)(void* context, const char* text);
    void SetAlertSink(AlertSink sink, void* context);
    // Loads run on the engine's own loading thread unless an owner takes
    // them over (an LV2 host's worker): LoadSample then only records the
    // request, and the owner calls RunLoads on a thread of its own that may
    // block, whenever LoadPending says so. Before the first LoadSample.
    void SetExternalLoading(bool external) { m_externalLoading = external; }
    // Reads the newest requested file and hands it to the audio thread,
    // until no request is left. One caller at a time; never the audio
    // thread.
    void RunLoads();
    // Whether the loading thread has requests not yet handed to the audio
    // thread.
    bool LoadPending() const { return m_loadsDone.load() != m_loadsRequested.load(); }
    // Waits up to timeoutMs for LoadPending to end (for hosts that render
    // offline and for tests); false on time-out. Not on the audio thread.
    bool WaitForLoads(int timeoutMs);

    // The buffer as normalised 24-bit audio.
    OSStatus GenerateSampleBytes(VL::SampleBytes& record);
    void GenerateSampleOverview();
    void UpdateSampleOverview(int first, int end);
    // Linear interpolation of fromFrames stereo frames (and a guard frame
    // after them) into toFrames frames, factor being the ratio of the rates.
    static void ResampleLinear(const float* from, long fromFrames, float* to, long toFrames, double factor);
    // The overview of frames frames of an interleaved buffer: 256 columns of
    // (x, smallest sample, x, largest sample).
    static void ComputeOverview(const float* buffer, long frames, float* overview);
    // The frames the effect's buffers hold at the given host rate.
    int CapacityFor(float sampleRate) const;

    // Frames a block may have at most: the scratch runs hold this many.
    unsigned long MaxSliceFrames() const { return m_maxSliceFrames; }
    bool IsEffect() const { return m_isEffect; }
    float BufferFrames() const { return m_bufferFrames; }
    float BufferSampleRate() const { return m_bufferSampleRate; }
    const float* Buffer() const { return m_buffer.Data(); }
    const float* RecordBuffer() const { return m_recordBuffer.Data(); }
    const float* Overview() const { return m_overview; }
    size_t BufferFloats() const { return m_buffer.Size(); }

    // Audio-thread operations on voices, used by block preparation.
    void DoStartNote(int note, float velocity, int drone);
    void DoStopNote(int note, int drone);
    void DoSustain(bool down);
    void DoAllNotesOff();
    void DoAllSoundOff();
    void DoLoadSample(const NoteOnOffInfo* message);

    int NumNotes() const { return m_numNotes; }
    const Note& GetNote(int i) const { return m_notes[i]; }
    float PitchBend() const { return m_pitchBend.load(std::memory_order_relaxed); }
    bool Sustain() const { return m_sustain; }
    int NumHeldNotes() const { return m_numHeldNotes; }
    NoteOnOffQueue& Queue() { return m_queue; }

protected:
    float Param(int index) const;
    void AnnounceBufferChange();
    float HostSampleRate() const;
    void ApplyQueuedMessages();
    void UpdateDrones();
    void AdvanceLfos(float dt);
    void ReadHostTime();
    void UpdateRecordLength();
    void StartEnvelopes(Note& voice);
    void ReleaseVoice(Note& voice);
    void RemoveFinishedVoices();
    // Hands memory the audio thread is done with to the next loading thread.
    void Retire(LoadedSample* sample);
    // Frees what the audio thread retired (any thread but the audio thread).
    void CollectRetired();
    // The loading thread's work: reads the newest requested file.
    static void LoaderBody(void* engine, MPEventFlags flags);
    // What the loading thread is asked to do: read a file, or decode a loop
    // block (kept whole) into buffers for capacityRate.
    struct LoadRequest
    {
        std::string path;
        // For a state's sample: where to look when path is gone.
        bool search = false;
        std::vector<std::string> folders;
        std::vector<unsigned char> loop;
        float capacityRate = 0;
    };
    void Request(LoadRequest request);
    void ReadAndPost(const std::string& path);
    // The path a state's sample is read from: path itself when it exists,
    // else the first folder that holds its name; empty when none does.
    static std::string FindSample(const LoadRequest& request);
    void DecodeLoopAndPost(const LoadRequest& request);
    // Hands a prepared sample to the audio thread.
    void Post(LoadedSample* sample);
    // Any thread but the audio thread: a copy of the play buffer as last
    // published, its length (interleaved frames) and rate. What the effect
    // records meanwhile may or may not be in the copy. False when the buffer
    // moved all the while or no memory was left.
    bool CopyPlayBuffer(std::vector<float>& frames, float& rate);
    // The loading thread's message: to the sink, else ShowAlert.
    void Alert(const char* text);
    // Recomputes a bounded share of the overview after the length changed,
    // so the whole buffer is never scanned in one block.
    void StartOverviewRefresh() { m_overviewRefresh = 0; }
    void RefreshOverviewStep();
    unsigned long RenderLoopOuter(unsigned long n, RenderLoopData& data, Note& voice, unsigned long& fadeCount,
                                  unsigned long dangerCount, bool refTone);

    VmraAuBase* m_base = nullptr;
    Note m_notes[kMaxNotes];
    int m_numNotes = 0;
    int m_maxBufferSeconds = 60;
    int m_maxBufferFrames = 0;
    float m_bufferFrames = 0;
    float m_bufferSampleRate = 0;
    TAUBuffer<float> m_buffer;
    TAUBuffer<float> m_scratch;
    TAUBuffer<float> m_scratchOld;
    unsigned long m_maxSliceFrames = 0;
    float m_lastLoopStart = -1;
    float m_lastLoopEnd = -1;
    float m_lastLoopBody = -1;
    float m_rateScale = 1.0f;
    std::atomic<float> m_pitchBend{0};
    float m_syncLfoPhase = 0;
    float m_syncLfoRamp = 0;
    bool m_isEffect;
    int m_recordPos = 0;
    int m_recordStart = 0;
    int m_recordEnd = 0;
    int m_lastGate = 0;
    bool m_triggerRunning = false;
    float* m_overview = nullptr;
    TAUBuffer<float> m_recordSave;
    int m_recordSaveCount = 0; // frames of the faded tail kept in m_recordSave
    int m_recordSaveEnd = -1;  // write position right after that tail
    TAUBuffer<float> m_recordBuffer;
    int m_droneNotes[3] = {-1, -1, -1};
    bool m_bufferChanged = false;
    DataToGui m_dataToGui{};
    double m_globalPlayPos = -1;
    double m_notePlayPos[128];
    int m_lastNote = -1;
    signed char m_heldNotes[128] = {};
    int m_numHeldNotes = 0;
    bool m_sustain = false;
    NoteOnOffQueue m_queue;

    // The play buffer as threads other than the audio thread see it (saving
    // the sample): republished at every swap inside an odd generation, so a
    // reader retries while it moves. Readers copy under m_collectLock, so a
    // buffer retired meanwhile is not freed under them; the buffer is
    // republished before the old one is retired.
    void PublishPlayBuffer();
    std::atomic<uint32_t> m_playGeneration{0};
    std::atomic<const float*> m_playData{nullptr};
    std::atomic<size_t> m_playFloats{0};

    static constexpr uint32_t kRetiredSlots = 128;
    LoadedSample* m_retired[kRetiredSlots] = {};
    std::atomic<uint32_t> m_retiredWrite{0};
    std::atomic<uint32_t> m_retiredRead{0};
    std::mutex m_collectLock;

    // The loading thread and its requests (m_loadLock guards the path and
    // the task's start and signals).
    WorkerTask m_loader;
    bool m_externalLoading = false;
    std::mutex m_loadLock;
    LoadRequest m_loadRequest;
    std::atomic<uint32_t> m_loadsRequested{0};
    std::atomic<uint32_t> m_loadsDone{0};
    // The editor's message sink (m_alertLock guards both).
    std::mutex m_alertLock;
    AlertSink m_alertSink = nullptr;
    void* m_alertContext = nullptr;
    // The effect's buffer capacity in frames and the host rate it was made
    // for, read by the loading thread.
    std::atomic<int> m_capacityFrames{0};
    float m_capacityRate = 0;
    // Whether the effect's buffers hold anything worth keeping across a
    // change of host rate.
    std::atomic<bool> m_hasMaterial{false};
    // Recorded material since the last load (set by the audio thread), and
    // a count of the blocks that recorded, which tells whether the saved
    // loop block (m_stateLoop) is still the buffer's.
    std::atomic<bool> m_recorded{false};
    std::atomic<uint32_t> m_recordedBlocks{0};
    std::mutex m_stateLock; // guards what follows, to m_stateSlot
    uint32_t m_stateBlocks = 0;
    float m_stateFrames = -1;
    std::vector<unsigned char> m_stateLoop;
    static constexpr unsigned kStateSlots = 4;
    std::vector<unsigned char> m_stateBytes[kStateSlots];
    unsigned m_stateSlot = 0;
    std::atomic<bool> m_sampleMissing{false};
    // Next overview column to recompute, -1 when none.
    int m_overviewRefresh = -1;
};
