// The VST 2.4 adapter: an AudioEffectX that owns one instance of the
// format-free core and forwards the host's calls to it, and that is the
// instance's VmraHost. Parameters cross in the host's 0...1 range, MIDI
// arrives as VstEvents and is queued at each event's frame, the state
// travels as the chunk, and the editor is reached through an AEffEditor
// shell around the instance's own editor.
#pragma once

#include <memory>

#include "plugin/VmraXFadeLooperPlugin.h"
#include "vst/AudioEffectX.h"

class VmraVstPlugin : public AudioEffectX, public VmraHost
{
public:
    static constexpr VstInt32 kSynthId = VstFourCC('V', 'L', 'x', 'f');
    static constexpr VstInt32 kEffectId = VstFourCC('V', 'L', 'x', 'e');
    // 'OrvB' with a path: writes the buffer there as a 24-bit AIFF (for
    // hosts and tools that cannot reach the plug-in's properties).
    static constexpr VstInt32 kSaveBufferSelector = VstFourCC('O', 'r', 'v', 'B');
    // 'OrvL' with a time-out in milliseconds as value: waits until the
    // sounds asked for so far are loaded; 1 when they are, 0 on time-out.
    // For hosts that render offline and must start with the sound in place.
    static constexpr VstInt32 kWaitForLoadsSelector = VstFourCC('O', 'r', 'v', 'L');

    // Takes the instance (and with it its editor, if it has one). Calls
    // nothing of the host's: the host does not have the AEffect yet.
    VmraVstPlugin(audioMasterCallback audioMaster, std::unique_ptr<VmraXFadeLooperPlugin> core);
    // Serves an instance that outlives the adapter (made in-process).
    VmraVstPlugin(audioMasterCallback audioMaster, VmraXFadeLooperPlugin& core);
    ~VmraVstPlugin() override;

    VmraXFadeLooperPlugin& Core() { return *m_core; }
    // Offers the instance's editor, if it has one, to the host (the
    // constructor does this for an editor made before it).
    void InstallEditor();

    // The host's first calls after creating the plug-in, once it holds the
    // AEffect. resume() covers hosts that never send effOpen.
    void open() override { m_core->Start(); }
    void resume() override { m_core->Start(); }
    // effClose, just before the host deletes the plug-in.
    void close() override { m_core->Stop(); }

    void processReplacing(float** inputs, float** outputs, VstInt32 frames) override;
    VstInt32 processEvents(VstEvents* events) override;
    void setSampleRate(float rate) override;
    void setBlockSize(VstInt32 frames) override;

    void setParameter(VstInt32 index, float normalised) override;
    float getParameter(VstInt32 index) override;
    void getParameterLabel(VstInt32 index, char* text) override;
    void getParameterDisplay(VstInt32 index, char* text) override;
    void getParameterName(VstInt32 index, char* text) override;
    // The full name, a unique short label, and whole-value steps (in the
    // host's 0...1 range) for the parameters that take whole values only.
    bool getParameterProperties(VstInt32 index, VstParameterProperties* properties) override;

    VstInt32 getProgram() override { return m_core->CurrentProgramIndex(); }
    void setProgram(VstInt32 index) override { m_core->SetCurrentProgram(index); }
    void setProgramName(char* text) override;
    void getProgramName(char* text) override;
    bool getProgramNameIndexed(VstInt32 category, VstInt32 index, char* text) override;
    VstInt32 getChunk(void** data, bool isPreset) override;
    VstInt32 setChunk(void* data, VstInt32 size, bool isPreset) override;

    bool getOutputProperties(VstInt32 index, VstPinProperties* properties) override;
    bool getEffectName(char* text) override;
    bool getVendorString(char* text) override;
    bool getProductString(char* text) override;
    VstInt32 getVendorVersion() override { return VmraXFadeLooperPlugin::kVersion; }
    VstPlugCategory getPlugCategory() override;
    // The instrument answers 1 to "receiveVstEvents" and
    // "receiveVstMidiEvent" (hosts that ask send MIDI only to plug-ins that
    // say yes), the effect to "receiveVstMidiEvent" only.
    VstInt32 canDo(char* text) override;
    VstIntPtr vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float opt) override;

    // VmraHost
    void BeginEdit(int index) override { beginEdit(index); }
    void PerformEdit(int index, float plain) override;
    void EndEdit(int index) override { endEdit(index); }
    bool GetTransport(VmraTransport& transport) override;
    bool IsOffline() override { return getCurrentProcessLevel() == kVstProcessLevelOffline; }
    bool RequestEditorSize(int width, int height) override { return sizeWindow(width, height); }
    void StateChanged() override { updateDisplay(); }
    // The host's project folder (audioMasterGetDirectory) and the folder of
    // the chunk file it is loading, when it names one (audioMasterGetChunkFile).
    void SampleFolders(std::vector<std::string>& folders) override;

private:
    std::unique_ptr<VmraXFadeLooperPlugin> m_owned;
    VmraXFadeLooperPlugin* m_core;
};
