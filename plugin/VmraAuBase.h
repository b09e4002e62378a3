// The plug-in base: parameters in plain units inside the current program,
// converted to the host's 0...1 range only at the VST boundary; programs;
// numbered properties with get, get-info, set and change listeners.
#pragma once

#include <atomic>
#include <vector>

#include "plugin/AUTypes.h"
#include "plugin/ParameterValues.h"
#include "plugin/VmraProgram.h"
#include "vst/AudioEffectX.h"

class VmraEditor;
struct DataToGui;

typedef void (*AudioUnitPropertyListenerProc)(void* refCon, VmraAuBase* unit, unsigned long propertyID,
                                              unsigned long scope, unsigned long element);

// Longest parameter name written into a host buffer, terminator included.
constexpr int kParamNameSize = 16;

class VmraAuBase : public AudioEffectX
{
public:
    VmraAuBase(audioMasterCallback audioMaster, long numPrograms, VmraProgram* (*factory)());
    ~VmraAuBase() override;

    virtual int GetParameterValueStrings(unsigned long scope, unsigned long element, CFArrayRef* out);
    virtual OSStatus GetProperty(unsigned long id, unsigned long scope, unsigned long element, void* data);
    virtual OSStatus GetPropertyInfo(unsigned long id, unsigned long scope, unsigned long element,
                                     unsigned long& size, unsigned char& writable);
    virtual OSStatus SetProperty(unsigned long id, unsigned long scope, unsigned long element, const void* data,
                                 unsigned long size);
    virtual OSStatus AddPropertyListener(unsigned long id, AudioUnitPropertyListenerProc callback, void* refCon);
    virtual OSStatus RemovePropertyListener(unsigned long id, AudioUnitPropertyListenerProc callback);
    // The engine's state record for displays and scripts.
    virtual DataToGui* GetDataToGui() = 0;
    virtual int Version() = 0;
    virtual OSStatus Initialize() = 0;
    virtual void Cleanup() = 0;

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    void setParameter(VstInt32 index, float normalised) override;
    float getParameter(VstInt32 index) override;
    void setProgramName(char* text) override;
    void getProgramName(char* text) override;
    void getParameterLabel(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    // The full name, a unique short label, and whole-value steps (in the
    // host's 0...1 range) for the parameters that take whole values only.
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    bool getVendorString(char* text) override;

    // Reports a plain value the caller has already stored to the host as
    // automation; returns the host's answer.
    int SetParameterAutomated(int index, float plain);
    // A parameter's stored value changed, from the host or from the editor:
    // what the variant does beyond storing it (any thread).
    virtual void ParameterStored(int) {}

    // Tells every listener registered for id, in registration order.
    void PropertyChanged(unsigned long id, unsigned long scope, unsigned long element);

    // The current program may change on one thread while others read it.
    VmraProgram* CurrentProgram() const { return m_programs[__atomic_load_n(&curProgram, __ATOMIC_ACQUIRE)]; }
    VstInt32 getProgram() override { return __atomic_load_n(&curProgram, __ATOMIC_ACQUIRE); }
    // Makes program index current; an index outside the programs is ignored.
    void setProgram(VstInt32 index) override;
    VmraProgram* Program(int index) const { return m_programs[index]; }
    int NumPrograms() const { return numPrograms; }

    // Installs the editor (owned by the VST base) and keeps its typed handle.
    void SetVmraEditor(VmraEditor* editor);
    VmraEditor* GetVmraEditor() const { return m_vmraEditor; }

protected:
    // Listeners are added and removed on the GUI thread and called on the
    // thread that announces a change, the audio thread included: a fixed
    // table whose entries are published before the count, and removal clears
    // the callback. Removed slots are not reused.
    struct PropertyListener
    {
        std::atomic<uint32_t> propertyID{0};
        std::atomic<AudioUnitPropertyListenerProc> callback{nullptr};
        std::atomic<void*> refCon{nullptr};
    };
    static constexpr int kMaxPropertyListeners = 64;

    VmraProgram** m_programs = nullptr;
    PropertyListener m_propertyListeners[kMaxPropertyListeners];
    std::atomic<int> m_propertyListenerCount{0};
    VmraEditor* m_vmraEditor = nullptr;
};

OSStatus AudioUnitGetPropertyInfo(VmraAuBase* unit, unsigned long id, unsigned long scope, unsigned long element,
                                  unsigned long* size, unsigned char* writable);
OSStatus AudioUnitGetProperty(VmraAuBase* unit, unsigned long id, unsigned long scope, unsigned long element,
                              void* data, unsigned long* size);
OSStatus AudioUnitSetProperty(VmraAuBase* unit, unsigned long id, unsigned long scope, unsigned long element,
                              const void* data, unsigned long size);
OSStatus AudioUnitAddPropertyListener(VmraAuBase* unit, unsigned long id, AudioUnitPropertyListenerProc callback,
                                      void* refCon);
OSStatus AudioUnitRemovePropertyListener(VmraAuBase* unit, unsigned long id,
                                         AudioUnitPropertyListenerProc callback);
