/*
 * Implements the format-free plug-in base. It builds the program set from a factory with every
 * parameter at its default, and sends parameter writes through the current program to the editor
 * and to ParameterStored. It also formats display texts and keeps a lock-free table of property
 * listeners. The free AudioUnit* functions are the entry points adapters call: the parameter value
 * strings property is answered there before the virtual GetProperty and GetPropertyInfo, whose
 * defaults report every property invalid, and a set notifies listeners only when it succeeds.
 */
#include "plugin/VmraAuBase.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/VmraEditor.h"

namespace
{
// Truncation towards zero that stays defined for any float.
int truncToInt(float v)
{
    // 2147483520 is the largest float below 2^31, so every value that passes converts without
    // overflow. Beyond it the result saturates (3e9 gives 2147483647). NaN fails both comparisons
    // and gives 0.
    if (!(v > -2147483520.0f && v < 2147483520.0f))
        return v > 0 ? 2147483647 : (v < 0 ? -2147483647 - 1 : 0);
    return static_cast<int>(v);
}

void copyText(char* text, const char* source, size_t size)
{
    // For a nonzero size, snprintf with "%s" always terminates and cuts a longer source at size -
    // 1 characters.
    snprintf(text, size, "%s", source);
}
} // namespace

// ---- construction ---------------------------------------------------------

VmraAuBase::VmraAuBase(int programs, VmraProgram* (*factory)()) : m_numPrograms(programs)
{
    // Each program comes from the factory, takes every parameter's default from astParamInfos and
    // is named "Defaults".
    m_programs = new VmraProgram*[static_cast<size_t>(programs)];
    for (int i = 0; i < programs; ++i)
    {
        m_programs[i] = factory();
        for (int j = 0; j < kNumParams; ++j)
            m_programs[i]->SetParameter(j, astParamInfos[j].defaultValue);
        m_programs[i]->SetName("Defaults");
    }
}

VmraAuBase::~VmraAuBase()
{
    for (int i = 0; i < m_numPrograms; ++i)
        delete m_programs[i];
    delete[] m_programs;
}

// ---- virtual defaults -----------------------------------------------------

int VmraAuBase::GetParameterValueStrings(unsigned long, unsigned long, CFArrayRef*)
{
    // With no value strings, FormatParameter's indexed branch falls through to the property and
    // integer texts.
    return kAudioUnitErr_InvalidParameter;
}

OSStatus VmraAuBase::GetProperty(unsigned long, unsigned long, unsigned long, void*)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus VmraAuBase::GetPropertyInfo(unsigned long, unsigned long, unsigned long, unsigned long&, unsigned char&)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus VmraAuBase::SetProperty(unsigned long, unsigned long, unsigned long, const void*, unsigned long)
{
    return kAudioUnitErr_InvalidProperty;
}

OSStatus VmraAuBase::AddPropertyListener(unsigned long id, AudioUnitPropertyListenerProc callback, void* refCon)
{
    // The relaxed load suffices because the GUI thread is the only one that adds. The entry's
    // fields are stored before the count is published with release, so PropertyChanged never sees
    // a half-written slot. A full table or a null callback fails; the same pair may be registered
    // twice.
    int n = m_propertyListenerCount.load(std::memory_order_relaxed);
    if (n >= kMaxPropertyListeners || !callback)
        return kAudioUnitErr_InvalidProperty;
    PropertyListener& l = m_propertyListeners[n];
    l.propertyID.store(static_cast<uint32_t>(id), std::memory_order_relaxed);
    l.refCon.store(refCon, std::memory_order_relaxed);
    l.callback.store(callback, std::memory_order_relaxed);
    m_propertyListenerCount.store(n + 1, std::memory_order_release);
    return noErr;
}

OSStatus VmraAuBase::RemovePropertyListener(unsigned long id, AudioUnitPropertyListenerProc callback)
{
    int n = m_propertyListenerCount.load(std::memory_order_relaxed);
    // Every matching entry loses its callback, but the count never drops, so a cleared slot is
    // never reused. Removing an unknown pair still returns noErr.
    for (int i = 0; i < n; ++i)
    {
        PropertyListener& l = m_propertyListeners[i];
        if (l.propertyID.load(std::memory_order_relaxed) == id && l.callback.load(std::memory_order_relaxed) == callback)
            l.callback.store(nullptr, std::memory_order_release);
    }
    return noErr;
}

void VmraAuBase::PropertyChanged(unsigned long id, unsigned long scope, unsigned long element)
{
    // Acquire pairs with the release in AddPropertyListener. The callback is reloaded for each
    // entry, so one removed meanwhile is skipped.
    int n = m_propertyListenerCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
    {
        const PropertyListener& l = m_propertyListeners[i];
        AudioUnitPropertyListenerProc callback = l.callback.load(std::memory_order_acquire);
        if (callback && l.propertyID.load(std::memory_order_relaxed) == id)
            callback(l.refCon.load(std::memory_order_relaxed), this, id, scope, element);
    }
}

// ---- host and editor -------------------------------------------------------

void VmraAuBase::SetSampleRate(float rate)
{
    m_sampleRate = rate;
}

void VmraAuBase::SetMaxBlockSize(int frames)
{
    m_maxBlockSize = frames;
}

void VmraAuBase::BeginEdit(int index)
{
    if (VmraHost* host = Host())
        host->BeginEdit(index);
}

void VmraAuBase::PerformEdit(int index, float plain)
{
    // Stores, runs the variant's ParameterStored, shows the value in the editor and only then
    // reports it to the host as automation.
    CurrentProgram()->SetParameter(index, plain);
    ParameterStored(index);
    if (m_vmraEditor)
        m_vmraEditor->setParameter(index, plain);
    if (VmraHost* host = Host())
        host->PerformEdit(index, plain);
}

void VmraAuBase::EndEdit(int index)
{
    if (VmraHost* host = Host())
        host->EndEdit(index);
}

void VmraAuBase::StateChanged()
{
    if (VmraHost* host = Host())
        host->StateChanged();
}

// ---- parameters ---------------------------------------------------------------

void VmraAuBase::SetParameter(int index, float plain)
{
    // Unlike PerformEdit, the editor sees the value before ParameterStored runs, and the host is
    // not told.
    CurrentProgram()->SetParameter(index, plain);
    if (m_vmraEditor)
        m_vmraEditor->setParameter(index, plain);
    ParameterStored(index);
}

float VmraAuBase::GetParameter(int index) const
{
    return CurrentProgram()->GetParameter(index);
}

float VmraAuBase::FromNormalised(int index, float normalised)
{
    // Global scope, element 0. The AudioToolbox call maps through the parameter's own range and
    // curve.
    AudioUnitParameter p = {this, static_cast<AudioUnitParameterID>(index), 0, 0};
    return AUParameterValueFromLinear(normalised, &p);
}

float VmraAuBase::ToNormalised(int index, float plain)
{
    AudioUnitParameter p = {this, static_cast<AudioUnitParameterID>(index), 0, 0};
    return AUParameterValueToLinear(plain, &p);
}

void VmraAuBase::GetParameterName(int index, char* text)
{
    copyText(text, astParamInfos[index].name, kParamNameSize);
}

void VmraAuBase::GetParameterLabel(int index, char* text)
{
    strcpy(text, ParameterUnitLabel(astParamInfos[index].unit));
}

void VmraAuBase::GetParameterDisplay(int index, char* text)
{
    FormatParameter(index, CurrentProgram()->GetParameter(index), text);
}

void VmraAuBase::FormatParameter(int index, float v, char* text)
{
    // Attempts in order: On/Off for booleans, then the indexed list, then the
    // ParameterStringFromValue property, then the integer for indexed parameters, then the plain
    // number.
    if (astParamInfos[index].unit == kAudioUnitParameterUnit_Boolean)
    {
        strcpy(text, v != 0.0f ? "On" : "Off");
        return;
    }
    if (astParamInfos[index].unit == kAudioUnitParameterUnit_Indexed)
    {
        CFArrayRef strings = nullptr;
        if (GetParameterValueStrings(kAudioUnitScope_Global, static_cast<unsigned long>(index), &strings) == 0 &&
            strings)
        {
            // A stored value outside the list (from a foreign chunk, say)
            // falls through to the other texts.
            CFStringRef string = CFArrayGetValueAtIndex(strings, truncToInt(v));
            if (string)
                CFStringGetCString(string, text, kDisplayTextSize);
            CFRelease(strings);
            if (string)
                return;
        }
    }
    // Any string returned through outString is released here after it is copied.
    AudioUnitParameterStringFromValue request = {static_cast<AudioUnitParameterID>(index), &v, nullptr};
    if (GetProperty(kAudioUnitProperty_ParameterStringFromValue, kAudioUnitScope_Global, 0, &request) == noErr &&
        request.outString)
    {
        CFStringGetCString(request.outString, text, kDisplayTextSize);
        CFRelease(request.outString);
        return;
    }
    if (astParamInfos[index].unit == kAudioUnitParameterUnit_Indexed)
    {
        // 8 bytes hold any int with its sign and terminator.
        snprintf(text, 8, "%d", truncToInt(v));
        return;
    }
    // float2string only ever gets a non-negative value; a negative one is written as '-' plus its
    // magnitude, so -2.5 becomes '-' followed by the text of 2.5.
    if (v >= 0)
        ::float2string(v, text);
    else
    {
        text[0] = '-';
        ::float2string(-v, text + 1);
    }
}

// ---- programs -------------------------------------------------------------------

void VmraAuBase::SetCurrentProgram(int index)
{
    // The release store pairs with the acquire loads in CurrentProgram and CurrentProgramIndex.
    if (index >= 0 && index < m_numPrograms)
        m_currentProgram.store(index, std::memory_order_release);
}

bool VmraAuBase::GetProgramName(int index, char* text) const
{
    if (index < 0 || index >= m_numPrograms)
        return false;
    m_programs[index]->CopyName(text, kProgramNameSize);
    return true;
}

// ---- property access ------------------------------------------------------

OSStatus AudioUnitGetPropertyInfo(VmraAuBase* unit, unsigned long id, unsigned long scope, unsigned long element,
                                  unsigned long* size, unsigned char* writable)
{
    // The dummies let callers pass null for either output.
    unsigned long dummySize = 0;
    unsigned char dummyWritable = 0;
    unsigned long& outSize = size ? *size : dummySize;
    unsigned char& outWritable = writable ? *writable : dummyWritable;
    if (id == kAudioUnitProperty_ParameterValueStrings)
    {
        // The call's result is ignored: the info is always one CFArrayRef, read-only, whether or
        // not the parameter has strings.
        unit->GetParameterValueStrings(scope, element, nullptr);
        outSize = sizeof(CFArrayRef);
        outWritable = 0;
        return noErr;
    }
    return unit->GetPropertyInfo(id, scope, element, outSize, outWritable);
}

OSStatus AudioUnitGetProperty(VmraAuBase* unit, unsigned long id, unsigned long scope, unsigned long element,
                              void* data, unsigned long*)
{
    if (id == kAudioUnitProperty_ParameterValueStrings)
    {
        // data is taken as a CFArrayRef*; the result is ignored and noErr returned.
        unit->GetParameterValueStrings(scope, element, static_cast<CFArrayRef*>(data));
        return noErr;
    }
    return unit->GetProperty(id, scope, element, data);
}

OSStatus AudioUnitSetProperty(VmraAuBase* unit, unsigned long id, unsigned long scope, unsigned long element,
                              const void* data, unsigned long size)
{
    // Listeners hear of a change only after a successful set.
    OSStatus status = unit->SetProperty(id, scope, element, data, size);
    if (status == noErr)
        unit->PropertyChanged(id, scope, element);
    return status;
}

OSStatus AudioUnitAddPropertyListener(VmraAuBase* unit, unsigned long id, AudioUnitPropertyListenerProc callback,
                                      void* refCon)
{
    return unit->AddPropertyListener(id, callback, refCon);
}

OSStatus AudioUnitRemovePropertyListener(VmraAuBase* unit, unsigned long id, AudioUnitPropertyListenerProc callback)
{
    return unit->RemovePropertyListener(id, callback);
}
