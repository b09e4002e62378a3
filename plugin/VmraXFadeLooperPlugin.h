// What the effect and the instrument have in common: the engine they own,
// identity, parameter storage rules, state and the property routing (engine
// first, then the plug-in base), MIDI at its frame and the block's
// rendering. Free of any plug-in format: each format's adapter owns one of
// the two subclasses.
#pragma once

#include <vector>

#include "midi/OrvoLuaMIDIHelper.h"
#include "osc/OrvoOSCHelper.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/VmraXFadeLooper.h"

class VmraXFadeLooperPlugin : public VmraAuBase
{
public:
    static constexpr int kVersion = 0x00030104;
    // The product's name, as hosts list it.
    static constexpr const char* kName = "Orvotide";
    static constexpr const char* kVendor = "Velmora";
    // MIDI of one block held for its frames; more acts at once.
    static constexpr int kMaxTimedMidi = 2048;
    // The longest an offline block waits for loads, and for the script
    // callbacks of one event's frame.
    static constexpr int kOfflineLoadWaitMs = 30000;
    static constexpr int kOfflineScriptWaitMs = 2000;

    explicit VmraXFadeLooperPlugin(bool isEffect);
    ~VmraXFadeLooperPlugin() override;

    bool IsEffect() const { return m_isEffect; }

    // Audio thread. QueueMidi keeps one channel message of the coming block
    // for its frame (kept in arrival order: an event that names an earlier
    // frame than the one before it acts with that one); Process renders the
    // block, handing each message on at its frame. inputs are the effect's
    // two channels (null, or null channels, for silence); outputs are two.
    void QueueMidi(int frame, const unsigned char bytes[3]);
    void Process(const float* const* inputs, float* const* outputs, int frames);

    void SetParameter(int index, float plain) override;
    // The OSC port follows its parameter; OSC peers hear of every change.
    void ParameterStored(int index) override;
    void SetCurrentProgram(int index) override;
    void FormatParameter(int index, float value, char* text) override;
    void SetSampleRate(float rate) override;
    void SetMaxBlockSize(int frames) override;
    // Joins the instance registry, where other instances' scripts find it,
    // and starts the MIDI scripts. Never in the constructor: both call back
    // into the plug-in and the host, and the object must be whole and the
    // host must have its instance first. Calls after the first do nothing.
    void Start();
    // Just before the host deletes the instance: it leaves the registry
    // first, then the OSC server and the script thread stop while the whole
    // object still exists, so that no script of this instance or another
    // reaches an instance being destroyed.
    void Stop();

    // The state: the 652-byte program, followed in the effect by its
    // recorded loop (the engine keeps the bytes until the next call), and
    // back; false, with nothing changed, when refused. folders are where a
    // missing sample is looked for first (after the host's own).
    int GetState(void** data, bool isPreset);
    bool SetState(const void* data, int size, bool isPreset,
                  const std::vector<std::string>& folders = std::vector<std::string>());
    // Waits until the sounds asked for so far are loaded; false on
    // time-out. For hosts that render offline and must start with the sound
    // in place.
    bool WaitForLoads(int milliseconds);
    // Writes the buffer to path as a 24-bit AIFF file.
    bool SaveBuffer(const char* path);

    int GetParameterValueStrings(unsigned long scope, unsigned long element, CFArrayRef* out) override;
    OSStatus GetProperty(unsigned long id, unsigned long scope, unsigned long element, void* data) override;
    OSStatus GetPropertyInfo(unsigned long id, unsigned long scope, unsigned long element, unsigned long& size,
                             unsigned char& writable) override;
    OSStatus SetProperty(unsigned long id, unsigned long scope, unsigned long element, const void* data,
                         unsigned long size) override;
    VL::VmraOscPort* OscPort() override { return &m_osc; }
    DataToGui* GetDataToGui() override { return m_engine.GetDataToGui(); }
    int Version() override { return kVersion; }
    OSStatus Initialize() override;
    void Cleanup() override;

    VmraXFadeLooper& Engine() { return m_engine; }
    OrvoLuaMIDIHelper& MidiHost() { return m_midiHost; }
    OrvoOSCHelper& Osc() { return m_osc; }

protected:
    // Renders one block of at most the announced block size into the two
    // output channels; inL and inR are null in the instrument.
    virtual void Render(const float* inL, const float* inR, float* outL, float* outR, int frames) = 0;

    // Offline: waits (bounded) for the scripts to handle the events handed
    // on so far.
    void WaitForScripts();
    // Listens when "OSC Port Offset" is not 0 or sends notifications.
    void ApplyOscPort();

    const bool m_isEffect;
    VmraXFadeLooper m_engine;
    // The OSC server; its tasks are stopped first thing in the destructor.
    OrvoOSCHelper m_osc{this, nullptr};
    // The MIDI scripts. Destroyed before the engine: its timers stop, and
    // with them every script call that could reach the engine.
    OrvoLuaMIDIHelper m_midiHost{this, m_engine, &m_osc};
    // Stands in for input channels a host leaves out (one block long).
    std::vector<float> m_silence;

    // MIDI of the coming block, kept by QueueMidi and handed on by Process
    // at each event's own frame, where the block is split.
    struct TimedMidi
    {
        int frame;
        unsigned char bytes[3];
    };
    TimedMidi m_timedMidi[kMaxTimedMidi];
    int m_numTimedMidi = 0;
    // An offline wait for the scripts that timed out: no more waits until
    // they have caught up (audio thread).
    bool m_scriptsBehind = false;
};
