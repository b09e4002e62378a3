// An instance made in-process together with a VST 2.4 adapter that serves
// it: tests and benchmarks drive it as a host does (the dispatcher,
// processReplacing, setParameter in the host's range, the host callback
// they pass) and reach into the instance itself where they check what a
// host cannot see.
#pragma once

#include "plugin/VmraXFadeLooperEffect.h"
#include "plugin/VmraXFadeLooperSynth.h"
#include "vst/VmraVstPlugin.h"

// The host's side of such an instance: the adapter's calls, forwarded.
class VstHosted
{
public:
    VstHosted(audioMasterCallback host, VmraXFadeLooperPlugin& unit) : m_adapter(host, unit) {}

    VmraVstPlugin& Adapter() { return m_adapter; }
    AEffect* getAeffect() { return m_adapter.getAeffect(); }
    VstIntPtr dispatcher(VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        return m_adapter.dispatcher(opcode, index, value, ptr, opt);
    }
    void open() { m_adapter.open(); }
    void resume() { m_adapter.resume(); }
    void close() { m_adapter.close(); }
    void setSampleRate(float rate) { m_adapter.setSampleRate(rate); }
    void setBlockSize(VstInt32 frames) { m_adapter.setBlockSize(frames); }
    void processReplacing(float** inputs, float** outputs, VstInt32 frames)
    {
        m_adapter.processReplacing(inputs, outputs, frames);
    }
    VstInt32 processEvents(VstEvents* events) { return m_adapter.processEvents(events); }
    void setParameter(VstInt32 index, float normalised) { m_adapter.setParameter(index, normalised); }
    float getParameter(VstInt32 index) { return m_adapter.getParameter(index); }
    void getParameterDisplay(VstInt32 index, char* text) { m_adapter.getParameterDisplay(index, text); }
    void getParameterName(VstInt32 index, char* text) { m_adapter.getParameterName(index, text); }
    void getProgramName(char* text) { m_adapter.getProgramName(text); }
    void setProgramName(char* text) { m_adapter.setProgramName(text); }
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text)
    {
        return m_adapter.getProgramNameIndexed(category, index, text);
    }
    VstInt32 getChunk(void** data, bool isPreset) { return m_adapter.getChunk(data, isPreset); }
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) { return m_adapter.setChunk(data, size, isPreset); }
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt)
    {
        return m_adapter.vendorSpecific(index, value, ptr, opt);
    }
    // Offers an editor given to the instance after the adapter was made.
    void InstallEditor() { m_adapter.InstallEditor(); }

private:
    VmraVstPlugin m_adapter;
};

// The instance first, so that the adapter goes first.
template <class Variant> class VstUnit : public Variant, public VstHosted
{
public:
    explicit VstUnit(audioMasterCallback host) : VstHosted(host, *this) {}
    using VstHosted::getParameterDisplay;
    using VstHosted::getParameterName;
    using VstHosted::getProgramName;
};

using VstSynth = VstUnit<VmraXFadeLooperSynth>;
using VstEffect = VstUnit<VmraXFadeLooperEffect>;
