#include "plugin/VmraXFadeLooperPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "osc/OSCBasePort.h"
#include "platform/Preferences.h"
#include "plugin/VmraEditor.h"
#include "plugin/VmraHost.h"
#include "plugin/VmraInstanceTracker.h"
#include "xfadelooper/SampleFile.h"

VmraXFadeLooperPlugin::VmraXFadeLooperPlugin(bool isEffect)
    : VmraAuBase(1, VmraProgramORVOv1::Factory), m_isEffect(isEffect), m_engine(isEffect)
{
    m_osc.SetLuaHost(&m_midiHost);
    m_engine.Construct(this);
    Initialize();
    m_silence.assign(static_cast<size_t>(MaxBlockSize()), 0.0f);
}

VmraXFadeLooperPlugin::~VmraXFadeLooperPlugin()
{
    // Nothing reaches this instance from other threads any more (scripts of
    // other instances, OSC clients, the loading thread, whose finished load
    // would tell the editor's property listener), then the editor goes, open
    // or not: its window reads the engine and its property listeners are
    // ours. (Through an adapter Stop has already left the registry; this is
    // for instances made and destroyed in-process.)
    VmraInstanceTracker::RemoveInstance(this);
    m_osc.DestroyTask();
    m_engine.StopLoading();
    if (VmraEditor* e = GetVmraEditor())
    {
        SetVmraEditor(nullptr);
        delete e;
    }
}

void VmraXFadeLooperPlugin::Start()
{
    VmraInstanceTracker::AddInstance(this);
    m_midiHost.LuaInit();
}

void VmraXFadeLooperPlugin::Stop()
{
    VmraInstanceTracker::RemoveInstance(this);
    m_osc.DestroyTask();
    m_midiHost.LuaShutdown();
}

OSStatus VmraXFadeLooperPlugin::Initialize()
{
    VL::g_OSCBasePort = GetPrefInt("OSC Base Port", 7000);
    m_engine.Initialize();
    m_osc.CreateTask();
    return noErr;
}

void VmraXFadeLooperPlugin::Cleanup()
{
    m_osc.DestroyTask();
}

void VmraXFadeLooperPlugin::ApplyOscPort()
{
    float offset = CurrentProgram()->GetParameter(kParam_OSCPortOffset);
    int n = offset > 0 && offset < 65536 ? static_cast<int>(offset) : 0;
    if (n != 0)
        m_osc.SetPort(n + VL::g_OSCBasePort);
    else
        m_osc.Disable();
}

void VmraXFadeLooperPlugin::Process(const float* const* inputs, float* const* outputs, int frames)
{
    m_engine.Queue().MarkAudioThread();
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    const float* inL = nullptr;
    const float* inR = nullptr;
    if (m_isEffect && inputs)
    {
        inL = inputs[0];
        inR = inputs[1];
    }
    // The block is rendered in pieces that end where an event takes effect;
    // a host that passes more frames than it announced gets pieces the
    // scratch runs can hold.
    int slice = static_cast<int>(m_engine.MaxSliceFrames());
    if (slice <= 0)
    {
        memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(frames));
        memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(frames));
        m_numTimedMidi = 0;
        return;
    }
    // Offline, every block starts with the sounds asked for before it, and
    // what the scripts do with an event lands where the event does: the
    // same on every render.
    VmraHost* host = Host();
    const bool offline = host && host->IsOffline();
    if (offline && m_engine.LoadPending())
        m_engine.WaitForLoads(kOfflineLoadWaitMs);
    int next = 0;
    for (int done = 0; done < frames;)
    {
        const int first = next;
        while (next < m_numTimedMidi && m_timedMidi[next].frame <= done)
            m_midiHost.HandleMidiMessage(m_timedMidi[next++].bytes);
        if (offline && next > first)
            WaitForScripts();
        int end = std::min(frames, done + slice);
        if (next < m_numTimedMidi)
            end = std::min(end, m_timedMidi[next].frame);
        int n = end - done;
        Render(inL ? inL + done : nullptr, inR ? inR + done : nullptr, outputs[0] + done, outputs[1] + done, n);
        done = end;
    }
    // Frames past the block's end act at the start of the next one.
    const int late = next;
    while (next < m_numTimedMidi)
        m_midiHost.HandleMidiMessage(m_timedMidi[next++].bytes);
    if (offline && next > late)
        WaitForScripts();
    m_numTimedMidi = 0;
}

void VmraXFadeLooperPlugin::WaitForScripts()
{
    if (m_scriptsBehind)
    {
        m_scriptsBehind = !m_midiHost.WaitForMidiScripts(0);
        return;
    }
    if (!m_midiHost.WaitForMidiScripts(kOfflineScriptWaitMs))
    {
        m_scriptsBehind = true;
        fprintf(stderr, "Orvotide: the MIDI scripts did not keep up with the offline render\n");
    }
    // A script's own notes and parameter changes are then in place.
    if (m_engine.LoadPending())
        m_engine.WaitForLoads(kOfflineLoadWaitMs);
}

void VmraXFadeLooperPlugin::QueueMidi(int frame, const unsigned char bytes[3])
{
    m_engine.Queue().MarkAudioThread();
    if (m_numTimedMidi == kMaxTimedMidi)
    {
        m_midiHost.HandleMidiMessage(bytes);
        return;
    }
    frame = std::max(frame, 0);
    if (m_numTimedMidi > 0)
        frame = std::max(frame, m_timedMidi[m_numTimedMidi - 1].frame);
    TimedMidi& timed = m_timedMidi[m_numTimedMidi++];
    timed.frame = frame;
    memcpy(timed.bytes, bytes, sizeof(timed.bytes));
}

void VmraXFadeLooperPlugin::SetParameter(int index, float plain)
{
    if (VmraXFadeLooper::IsParameterUsed(index))
        VmraAuBase::SetParameter(index, plain);
    else
        ParameterStored(index);
}

void VmraXFadeLooperPlugin::ParameterStored(int index)
{
    if (index == kParam_OSCPortOffset)
        ApplyOscPort();
    m_osc.NotifySetParam(index, CurrentProgram()->GetParameter(index));
}

void VmraXFadeLooperPlugin::SetCurrentProgram(int index)
{
    VmraAuBase::SetCurrentProgram(index);
    ApplyOscPort();
}

void VmraXFadeLooperPlugin::FormatParameter(int index, float value, char* text)
{
    if (VmraXFadeLooper::IsParameterUsed(index))
        VmraAuBase::FormatParameter(index, value, text);
    else
        strcpy(text, "Unused");
}

void VmraXFadeLooperPlugin::SetSampleRate(float rate)
{
    VmraAuBase::SetSampleRate(rate);
    m_engine.setSampleRate(rate);
}

void VmraXFadeLooperPlugin::SetMaxBlockSize(int frames)
{
    if (frames <= 0)
        return;
    VmraAuBase::SetMaxBlockSize(frames);
    m_engine.OnMaxSliceChange(static_cast<unsigned long>(frames));
    m_silence.assign(static_cast<size_t>(frames), 0.0f);
}

int VmraXFadeLooperPlugin::GetState(void** data, bool isPreset)
{
    return m_engine.getChunk(data, isPreset);
}

bool VmraXFadeLooperPlugin::SetState(const void* data, int size, bool isPreset,
                                     const std::vector<std::string>& folders)
{
    std::vector<std::string> all;
    if (VmraHost* host = Host())
        host->SampleFolders(all);
    all.insert(all.end(), folders.begin(), folders.end());
    if (!m_engine.setChunk(data, size, isPreset, all))
        return false;
    // A restored port starts or stops the server as a host write does.
    ApplyOscPort();
    return true;
}

bool VmraXFadeLooperPlugin::WaitForLoads(int milliseconds)
{
    return m_engine.WaitForLoads(std::min(std::max(milliseconds, 0), 60000));
}

bool VmraXFadeLooperPlugin::SaveBuffer(const char* path)
{
    if (!path)
        return false;
    VL::SampleBytes record{};
    if (AudioUnitGetProperty(this, kOrvoProperty_SampleBytes, kAudioUnitScope_Global, 0, &record, nullptr) != noErr)
        return false;
    bool written = record.bytes && WriteSampleBytesAiff(path, record);
    delete[] record.bytes;
    return written;
}

int VmraXFadeLooperPlugin::GetParameterValueStrings(unsigned long scope, unsigned long element, CFArrayRef* out)
{
    if (m_engine.GetParameterValueStrings(scope, element, out) == 0)
        return 0;
    return VmraAuBase::GetParameterValueStrings(scope, element, out);
}

OSStatus VmraXFadeLooperPlugin::GetProperty(unsigned long id, unsigned long scope, unsigned long element, void* data)
{
    OSStatus status = m_engine.GetProperty(id, scope, element, data);
    if (status != kEngineNotHandled)
        return status;
    return VmraAuBase::GetProperty(id, scope, element, data);
}

OSStatus VmraXFadeLooperPlugin::GetPropertyInfo(unsigned long id, unsigned long scope, unsigned long element,
                                                unsigned long& size, unsigned char& writable)
{
    if (m_engine.GetPropertyInfo(id, scope, element, size, writable) == noErr)
        return noErr;
    return VmraAuBase::GetPropertyInfo(id, scope, element, size, writable);
}

OSStatus VmraXFadeLooperPlugin::SetProperty(unsigned long id, unsigned long scope, unsigned long element,
                                            const void* data, unsigned long size)
{
    OSStatus status = m_engine.SetProperty(id, scope, element, data, size);
    if (status == noErr)
        return noErr;
    // Handled but refused: say so rather than "unknown property".
    if (status != kEngineNotHandled)
        return status;
    return VmraAuBase::SetProperty(id, scope, element, data, size);
}
