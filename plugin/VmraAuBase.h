// The plug-in base, free of any plug-in format: parameters in plain units
// inside the current program; programs; numbered properties with get,
// get-info, set and change listeners; the host reached only through
// VmraHost. Format adapters own an instance and forward to it.
#pragma once

#include <atomic>
#include <vector>

#include "plugin/AUTypes.h"
#include "plugin/ParameterValues.h"
#include "plugin/VmraProgram.h"
#include "plugin/VmraHost.h"

class VmraEditor;
struct DataToGui;
namespace VL
{
class VmraOscPort;
}

typedef void (*AudioUnitPropertyListenerProc)(void* refCon, VmraAuBase* unit, unsigned long propertyID,
                                              unsigned long scope, unsigned long element);

// Longest parameter name written into a host buffer, terminator included.
constexpr int kParamNameSize = 16;
// Longest program name, terminator included.
constexpr int kProgramNameSize = 24;

class VmraAuBase
{
public:
    VmraAuBase(int numPrograms, VmraProgram* (*factory)());
    virtual ~VmraAuBase();
    VmraAuBase(const VmraAuBase&) = delete;
    VmraAuBase& operator=(const VmraAuBase&) = delete;

    // The application the instance runs in; null until an adapter attaches
    // one, and then for the instance's life. The adapter attaches it after
    // the instance's threads (OSC, loading) have started, which read it.
    void SetHost(VmraHost* host) { m_host.store(host, std::memory_order_release); }
    VmraHost* Host() const { return m_host.load(std::memory_order_acquire); }

    virtual int GetParameterValueStrings(unsigned long scope, unsigned long element, CFArrayRef* out);
    virtual OSStatus GetProperty(unsigned long id, unsigned long scope, unsigned long element, void* data);
    virtual OSStatus GetPropertyInfo(unsigned long id, unsigned long scope, unsigned long element,
                                     unsigned long& size, unsigned char& writable);
    virtual OSStatus SetProperty(unsigned long id, unsigned long scope, unsigned long element, const void* data,
                                 unsigned long size);
    virtual OSStatus AddPropertyListener(unsigned long id, AudioUnitPropertyListenerProc callback, void* refCon);
    virtual OSStatus RemovePropertyListener(unsigned long id, AudioUnitPropertyListenerProc callback);
    // The OSC server, for scripts of the editor; null without one.
    virtual VL::VmraOscPort* OscPort() { return nullptr; }
    // The engine's state record for displays and scripts.
    virtual DataToGui* GetDataToGui() = 0;
    virtual int Version() = 0;
    virtual OSStatus Initialize() = 0;
    virtual void Cleanup() = 0;

    // Sample rate and the longest block the host will pass, as the adapter
    // last announced them.
    float SampleRate() const { return m_sampleRate; }
    int MaxBlockSize() const { return m_maxBlockSize; }
    virtual void SetSampleRate(float rate);
    virtual void SetMaxBlockSize(int frames);

    // The host's write of a plain value: stored (clamped) in the current
    // program, shown by the editor, then ParameterStored.
    virtual void SetParameter(int index, float plain);
    float GetParameter(int index) const;
    // The plain value and the host's 0...1 range, for formats that use it.
    float ToNormalised(int index, float plain);
    float FromNormalised(int index, float normalised);
    // Texts of the current value: the display (kDisplayTextSize bytes), the
    // unit label and the name (kParamNameSize bytes).
    void GetParameterDisplay(int index, char* text);
    // The display text of any value of a parameter (kDisplayTextSize bytes).
    virtual void FormatParameter(int index, float value, char* text);
    void GetParameterLabel(int index, char* text);
    void GetParameterName(int index, char* text);

    // A gesture of the editor on a parameter, reported to the host. Perform
    // stores the plain value first (as SetParameter does) and then tells the
    // host as automation.
    void BeginEdit(int index);
    void PerformEdit(int index, float plain);
    void EndEdit(int index);
    // Tells the host that parameters or programs changed other than through
    // its own calls.
    void StateChanged();
    // A parameter's stored value changed, from the host or from the editor:
    // what the variant does beyond storing it (any thread).
    virtual void ParameterStored(int) {}

    // Tells every listener registered for id, in registration order.
    void PropertyChanged(unsigned long id, unsigned long scope, unsigned long element);

    // The current program may change on one thread while others read it.
    VmraProgram* CurrentProgram() const { return m_programs[m_currentProgram.load(std::memory_order_acquire)]; }
    int CurrentProgramIndex() const { return m_currentProgram.load(std::memory_order_acquire); }
    // Makes program index current; an index outside the programs is ignored.
    virtual void SetCurrentProgram(int index);
    VmraProgram* Program(int index) const { return m_programs[index]; }
    int NumPrograms() const { return m_numPrograms; }
    // The name of program index into text (kProgramNameSize bytes); false
    // for an index outside the programs.
    bool GetProgramName(int index, char* text) const;

    // Installs the editor, which the instance owns from then on.
    void SetVmraEditor(VmraEditor* editor) { m_vmraEditor = editor; }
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

    std::atomic<VmraHost*> m_host{nullptr};
    int m_numPrograms;
    std::atomic<int> m_currentProgram{0};
    VmraProgram** m_programs = nullptr;
    float m_sampleRate = 44100.0f;
    int m_maxBlockSize = 1024;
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
