#include "plugin/VmraXFadeLooperPlugin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "osc/OSCBasePort.h"
#include "plugin/VmraInstanceTracker.h"
#include "xfadelooper/SampleFile.h"

VmraXFadeLooperPlugin::VmraXFadeLooperPlugin(audioMasterCallback audioMaster, bool isEffect)
    : VmraAuBase(audioMaster, 1, VmraProgramORVOv1::Factory), m_engine(isEffect)
{
    setNumInputs(isEffect ? 2 : 0);
    setNumOutputs(2);
    if (!isEffect)
        isSynth(true);
    setUniqueID(isEffect ? VstFourCC('V', 'L', 'x', 'e') : VstFourCC('V', 'L', 'x', 'f'));
    canProcessReplacing(true);
    programsAreChunks(true);
    m_osc.SetLuaHost(&m_midiHost);
    m_engine.Construct(this);
    Initialize();
    m_silence.assign(static_cast<size_t>(getBlockSize()), 0.0f);
}

VmraXFadeLooperPlugin::~VmraXFadeLooperPlugin()
{
    // Nothing reaches this instance from other threads any more (scripts of
    // other instances, OSC clients), then the editor goes, open or not: its
    // window reads the engine and its property listeners are ours. (Through
    // the VST boundary effClose has already left the registry; this is for
    // instances made and destroyed in-process.)
    VmraInstanceTracker::RemoveInstance(this);
    m_osc.DestroyTask();
    if (AEffEditor* e = getEditor())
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

void VmraXFadeLooperPlugin::close()
{
    VmraInstanceTracker::RemoveInstance(this);
    m_osc.DestroyTask();
    m_midiHost.LuaShutdown();
}

OSStatus VmraXFadeLooperPlugin::Initialize()
{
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

void VmraXFadeLooperPlugin::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    m_engine.Queue().MarkAudioThread();
    if (!outputs || !outputs[0] || !outputs[1] || frames <= 0)
        return;
    const float* inL = nullptr;
    const float* inR = nullptr;
    if (getAeffect()->numInputs > 0 && inputs)
    {
        inL = inputs[0];
        inR = inputs[1];
    }
    // The block is rendered in pieces that end where an event takes effect;
    // a host that passes more frames than it announced gets pieces the
    // scratch runs can hold.
    VstInt32 slice = static_cast<VstInt32>(m_engine.MaxSliceFrames());
    if (slice <= 0)
    {
        memset(outputs[0], 0, sizeof(float) * static_cast<size_t>(frames));
        memset(outputs[1], 0, sizeof(float) * static_cast<size_t>(frames));
        m_numTimedMidi = 0;
        return;
    }
    int next = 0;
    for (VstInt32 done = 0; done < frames;)
    {
        while (next < m_numTimedMidi && m_timedMidi[next].frame <= done)
            m_midiHost.HandleMidiMessage(m_timedMidi[next++].bytes);
        VstInt32 end = std::min(frames, done + slice);
        if (next < m_numTimedMidi)
            end = std::min(end, m_timedMidi[next].frame);
        VstInt32 n = end - done;
        Render(inL ? inL + done : nullptr, inR ? inR + done : nullptr, outputs[0] + done, outputs[1] + done, n);
        done = end;
    }
    // Frames past the block's end act at the start of the next one.
    while (next < m_numTimedMidi)
        m_midiHost.HandleMidiMessage(m_timedMidi[next++].bytes);
    m_numTimedMidi = 0;
}

VstInt32 VmraXFadeLooperPlugin::processEvents(VstEvents* events)
{
    m_engine.Queue().MarkAudioThread();
    if (!events)
        return 1;
    for (VstInt32 i = 0; i < events->numEvents; ++i)
    {
        const VstEvent* event = events->events[i];
        if (!event || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        const unsigned char bytes[3] = {static_cast<unsigned char>(midi->midiData[0]),
                                        static_cast<unsigned char>(midi->midiData[1]),
                                        static_cast<unsigned char>(midi->midiData[2])};
        // Kept in arrival order: an event that names an earlier frame than
        // the one before it acts with that one. One more than the list holds
        // acts at once.
        if (m_numTimedMidi == kMaxTimedMidi)
        {
            m_midiHost.HandleMidiMessage(bytes);
            continue;
        }
        VstInt32 frame = std::max<VstInt32>(midi->deltaFrames, 0);
        if (m_numTimedMidi > 0)
            frame = std::max(frame, m_timedMidi[m_numTimedMidi - 1].frame);
        TimedMidi& timed = m_timedMidi[m_numTimedMidi++];
        timed.frame = frame;
        memcpy(timed.bytes, bytes, sizeof(bytes));
    }
    return 1;
}

void VmraXFadeLooperPlugin::setParameter(VstInt32 index, float normalised)
{
    if (VmraXFadeLooper::IsParameterUsed(index))
        VmraAuBase::setParameter(index, normalised);
    ParameterStored(index);
}

void VmraXFadeLooperPlugin::ParameterStored(int index)
{
    if (index == kParam_OSCPortOffset)
        ApplyOscPort();
    m_osc.NotifySetParam(index, CurrentProgram()->GetParameter(index));
}

void VmraXFadeLooperPlugin::setProgram(VstInt32 index)
{
    VmraAuBase::setProgram(index);
    ApplyOscPort();
}

void VmraXFadeLooperPlugin::getParameterDisplay(VstInt32 index, char* text)
{
    if (VmraXFadeLooper::IsParameterUsed(index))
        VmraAuBase::getParameterDisplay(index, text);
    else
        strcpy(text, "Unused");
}

void VmraXFadeLooperPlugin::setSampleRate(float rate)
{
    VmraAuBase::setSampleRate(rate);
    m_engine.setSampleRate(rate);
}

void VmraXFadeLooperPlugin::setBlockSize(VstInt32 frames)
{
    if (frames <= 0)
        return;
    VmraAuBase::setBlockSize(frames);
    m_engine.OnMaxSliceChange(static_cast<unsigned long>(frames));
    m_silence.assign(static_cast<size_t>(frames), 0.0f);
}

VstInt32 VmraXFadeLooperPlugin::getChunk(void** data, bool isPreset)
{
    return m_engine.getChunk(data, isPreset);
}

VstInt32 VmraXFadeLooperPlugin::setChunk(void* data, VstInt32 size, bool isPreset)
{
    if (!m_engine.setChunk(data, size, isPreset))
        return 0;
    // A restored port starts or stops the server as a host write does.
    ApplyOscPort();
    return 1;
}

VstIntPtr VmraXFadeLooperPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float)
{
    if (index == kWaitForLoadsSelector)
        return m_engine.WaitForLoads(static_cast<int>(std::min<VstIntPtr>(std::max<VstIntPtr>(value, 0), 60000))) ? 1 : 0;
    if (index != kSaveBufferSelector || !ptr)
        return 0;
    VL::SampleBytes record{};
    if (AudioUnitGetProperty(this, kOrvoProperty_SampleBytes, kAudioUnitScope_Global, 0, &record, nullptr) != noErr)
        return 0;
    bool written = record.bytes && WriteSampleBytesAiff(static_cast<const char*>(ptr), record);
    delete[] record.bytes;
    return written ? 1 : 0;
}

bool VmraXFadeLooperPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1)
        return false;
    snprintf(properties->label, sizeof(properties->label), "Orvo %1d", index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool VmraXFadeLooperPlugin::getEffectName(char* text)
{
    strcpy(text, "Orvotide");
    return true;
}

bool VmraXFadeLooperPlugin::getProductString(char* text)
{
    strcpy(text, "Orvotide");
    return true;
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
