/*
 * Adapts a VmraXFadeLooperPlugin core to the VST 2 AudioEffectX interface, forwarding the host's
 * audio, MIDI, parameter, program, state and identity calls to it and converting the host's
 * normalised 0..1 parameter values to and from the core's plain values. The constructor sizes the
 * instance from the core, wraps the core's editor in a VmraVstEditor shell, and last registers
 * itself as the core's host so the core can call back through PerformEdit, GetTransport and
 * SampleFolders. The destructor undoes these steps in the reverse order.
 */
#include "vst/VmraVstPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "plugin/VmraEditor.h"

namespace
{
// vst_strncpy copies up to the given count and then writes a terminator, so passing size - 1 keeps
// the terminator inside a field of size bytes.
void copyText(char* text, const char* source, size_t size)
{
    vst_strncpy(text, source, size - 1);
}

// The host's view of the instance's editor: its calls forwarded, its size as
// the ERect the host asks for.
class VmraVstEditor : public AEffEditor
{
public:
    VmraVstEditor(AudioEffect* effect, VmraEditor& editor) : AEffEditor(effect), m_editor(editor) {}

    bool getRect(ERect** rect) override
    {
        int width = 0;
        int height = 0;
        if (!m_editor.GetSize(width, height))
            return false;
        // ERect is top, left, bottom, right, so height comes before width; clamping keeps a width
        // of 40000 at 32767 instead of wrapping negative in VstInt16.
        m_rect = ERect{0, 0, static_cast<VstInt16>(std::clamp(height, 0, 32767)),
                       static_cast<VstInt16>(std::clamp(width, 0, 32767))};
        *rect = &m_rect;
        return true;
    }
    bool open(void* window) override
    {
        // The base records the window before the core editor opens in it; close runs the same two
        // steps in reverse.
        AEffEditor::open(window);
        return m_editor.open(window);
    }
    void close() override
    {
        m_editor.close();
        AEffEditor::close();
    }
    // Open state is the core editor's, not the flag the base class keeps.
    bool isOpen() override { return m_editor.isOpen(); }
    void idle() override { m_editor.idle(); }

private:
    VmraEditor& m_editor;
    ERect m_rect{0, 0, 0, 0};
};
} // namespace

// Delegates all setup to the reference constructor, then takes ownership so the core lives exactly
// as long as this instance.
VmraVstPlugin::VmraVstPlugin(audioMasterCallback audioMaster, std::unique_ptr<VmraXFadeLooperPlugin> core)
    : VmraVstPlugin(audioMaster, *core)
{
    m_owned = std::move(core);
}

VmraVstPlugin::VmraVstPlugin(audioMasterCallback audioMaster, VmraXFadeLooperPlugin& core)
    : AudioEffectX(audioMaster, static_cast<VstInt32>(core.NumPrograms()), kNumParams), m_core(&core)
{
    // An effect takes a stereo input; a synth has none, is flagged as a synth and gets its own
    // unique ID so hosts list the two builds apart.
    const bool isEffect = m_core->IsEffect();
    setNumInputs(isEffect ? 2 : 0);
    setNumOutputs(2);
    if (!isEffect)
        isSynth(true);
    setUniqueID(isEffect ? kEffectId : kSynthId);
    canProcessReplacing(true);
    // Programs are saved and restored as whole chunks through getChunk and setChunk.
    programsAreChunks(true);
    // The base-class fields start from the core's values so both agree before the host sends any
    // setSampleRate or setBlockSize.
    sampleRate = m_core->SampleRate();
    blockSize = m_core->MaxBlockSize();
    InstallEditor();
    m_core->SetHost(this);
}

VmraVstPlugin::~VmraVstPlugin()
{
    // A host may delete the plug-in with its editor open: the window (whose
    // render task asks the instance for display texts) closes while the
    // instance is whole. The shell goes before the editor it forwards to,
    // the instance (with its editor) before the host it reports to.
    if (VmraEditor* e = m_core->GetVmraEditor())
        e->close();
    delete editor;
    // Clearing the pointer stops the AudioEffect destructor from deleting the shell a second time.
    setEditor(nullptr);
    m_core->SetHost(nullptr);
    // A no-op when the instance was built around a core it does not own.
    m_owned.reset();
}

void VmraVstPlugin::InstallEditor()
{
    // Any previous shell is deleted first so reinstalling does not leak; a core without an editor
    // leaves the instance with none.
    delete editor;
    VmraEditor* e = m_core->GetVmraEditor();
    setEditor(e ? new VmraVstEditor(this, *e) : nullptr);
}

// ---- audio and MIDI ---------------------------------------------------------

void VmraVstPlugin::processReplacing(float** inputs, float** outputs, VstInt32 frames)
{
    m_core->Process(inputs, outputs, frames);
}

VstInt32 VmraVstPlugin::processEvents(VstEvents* events)
{
    // A missing event list is still answered with 1, like a processed one.
    if (!events)
        return 1;
    // The count is the host's: bounded by what an int holds and read once.
    const VstInt32 count = events->numEvents;
    for (VstInt32 i = 0; i < count; ++i)
    {
        const VstEvent* event = events->events[i];
        // Only MIDI events reach the core; sysex and other types are skipped.
        if (!event || event->type != kVstMidiType)
            continue;
        const auto* midi = reinterpret_cast<const VstMidiEvent*>(event);
        // midiData is char, so each byte is cast to keep status bytes such as 0x90 above 127.
        const unsigned char bytes[3] = {static_cast<unsigned char>(midi->midiData[0]),
                                        static_cast<unsigned char>(midi->midiData[1]),
                                        static_cast<unsigned char>(midi->midiData[2])};
        // deltaFrames is passed through as the event's offset into the coming block.
        m_core->QueueMidi(midi->deltaFrames, bytes);
    }
    return 1;
}

void VmraVstPlugin::setSampleRate(float rate)
{
    AudioEffectX::setSampleRate(rate);
    m_core->SetSampleRate(rate);
}

void VmraVstPlugin::setBlockSize(VstInt32 frames)
{
    // A zero or negative size is ignored, so base and core keep the previous size.
    if (frames <= 0)
        return;
    AudioEffectX::setBlockSize(frames);
    m_core->SetMaxBlockSize(frames);
}

// ---- parameters -------------------------------------------------------------

void VmraVstPlugin::setParameter(VstInt32 index, float normalised)
{
    // The core converts the host's 0..1 value to its plain range before storing; getParameter runs
    // the reverse conversion.
    m_core->SetParameter(index, m_core->FromNormalised(index, normalised));
}

float VmraVstPlugin::getParameter(VstInt32 index)
{
    return m_core->ToNormalised(index, m_core->GetParameter(index));
}

void VmraVstPlugin::getParameterLabel(VstInt32 index, char* text)
{
    m_core->GetParameterLabel(index, text);
}

void VmraVstPlugin::getParameterDisplay(VstInt32 index, char* text)
{
    m_core->GetParameterDisplay(index, text);
}

void VmraVstPlugin::getParameterName(VstInt32 index, char* text)
{
    m_core->GetParameterName(index, text);
}

bool VmraVstPlugin::getParameterProperties(VstInt32 index, VstParameterProperties* properties)
{
    const ParamInfo& info = astParamInfos[index];
    memset(properties, 0, sizeof(*properties));
    // The label field gets the full parameter name and shortLabel the short one.
    copyText(properties->label, info.name, sizeof(properties->label));
    copyText(properties->shortLabel, ParamShortLabel(index), sizeof(properties->shortLabel));
    if (IsParamStepped(index))
    {
        // Whole plain values are 1 / (max - min) apart in the host's range.
        // The integer range flag is left out on purpose: hosts take it as
        // the range of the values they send.
        float steps = info.max - info.min;
        properties->flags = kVstParameterUsesFloatStep;
        properties->stepFloat = properties->smallStepFloat = 1.0f / steps;
        // Worked: a 0..100 range gives steps 100, small step 0.01 and large step round(10) / 100 =
        // 0.1; a 0..4 range rounds 0.4 to 0, raised to 1, so the large step is 0.25.
        properties->largeStepFloat = std::fmin(1.0f, std::fmax(1.0f, std::round(steps / 10.0f)) / steps);
        if (info.unit == kAudioUnitParameterUnit_Boolean)
            properties->flags |= kVstParameterIsSwitch;
    }
    else if (info.min != info.max)
        properties->flags = kVstParameterCanRamp;
    return true;
}

void VmraVstPlugin::PerformEdit(int index, float plain)
{
    // The core calls this when its user edits a parameter, so the host records the change as
    // automation in its 0..1 range.
    callHost(audioMasterAutomate, index, 0, nullptr, m_core->ToNormalised(index, plain));
}

bool VmraVstPlugin::GetTransport(VmraTransport& transport)
{
    const VstTimeInfo* time = getTimeInfo(kVstTempoValid | kVstTimeSigValid | kVstPpqPosValid);
    if (!time)
        return false;
    // Each validity flag is read back because a host may leave out fields it was asked for.
    transport.tempoValid = (time->flags & kVstTempoValid) != 0;
    transport.tempo = time->tempo;
    transport.signatureValid = (time->flags & kVstTimeSigValid) != 0;
    transport.signatureNumerator = time->timeSigNumerator;
    transport.signatureDenominator = time->timeSigDenominator;
    transport.playing = (time->flags & kVstTransportPlaying) != 0;
    transport.positionValid = (time->flags & kVstPpqPosValid) != 0;
    transport.beatPosition = time->ppqPos;
    return true;
}

// ---- programs and state -------------------------------------------------------

void VmraVstPlugin::setProgramName(char* text)
{
    m_core->CurrentProgram()->SetName(text);
}

void VmraVstPlugin::getProgramName(char* text)
{
    m_core->GetProgramName(m_core->CurrentProgramIndex(), text);
}

bool VmraVstPlugin::getProgramNameIndexed(VstInt32, VstInt32 index, char* text)
{
    return m_core->GetProgramName(index, text);
}

VstInt32 VmraVstPlugin::getChunk(void** data, bool isPreset)
{
    return m_core->GetState(data, isPreset);
}

VstInt32 VmraVstPlugin::setChunk(void* data, VstInt32 size, bool isPreset)
{
    return m_core->SetState(data, size, isPreset) ? 1 : 0;
}

void VmraVstPlugin::SampleFolders(std::vector<std::string>& folders)
{
    // Hosts on this platform answer with a path of their own, which is not
    // ours to free; it is copied at once. Hosts that answer every opcode
    // they do not know with a small number (1, say) give no pointer: nothing
    // is ever mapped that low.
    const VstIntPtr answer = callHost(audioMasterGetDirectory);
    if (answer >= 65536)
    {
        const auto* directory = reinterpret_cast<const char*>(answer);
        // strnlen bounds the copy to 4096 bytes even if the host's string has no terminator in
        // reach.
        folders.emplace_back(directory, strnlen(directory, 4096));
    }
    char file[4096] = {};
    if (callHost(__audioMasterGetChunkFileDeprecated, 0, 0, file) != 0)
    {
        // The terminator is forced in case the host fills the whole buffer.
        file[sizeof file - 1] = 0;
        std::string path(file);
        // Only the folder holding the chunk file is kept; a path without a slash adds nothing.
        const size_t slash = path.rfind('/');
        if (slash != std::string::npos)
            folders.push_back(path.substr(0, slash));
    }
}

// ---- identity -------------------------------------------------------------------

bool VmraVstPlugin::getOutputProperties(VstInt32 index, VstPinProperties* properties)
{
    if (index < 0 || index > 1)
        return false;
    // Labels the two output channels "Orvo 1" and "Orvo 2".
    snprintf(properties->label, sizeof(properties->label), "Orvo %1d", index + 1);
    properties->flags = kVstPinIsActive | kVstPinIsStereo;
    return true;
}

bool VmraVstPlugin::getEffectName(char* text)
{
    strcpy(text, VmraXFadeLooperPlugin::kName);
    return true;
}

bool VmraVstPlugin::getVendorString(char* text)
{
    strcpy(text, VmraXFadeLooperPlugin::kVendor);
    return true;
}

bool VmraVstPlugin::getProductString(char* text)
{
    // The product string is the same name as the effect name.
    strcpy(text, VmraXFadeLooperPlugin::kName);
    return true;
}

VstPlugCategory VmraVstPlugin::getPlugCategory()
{
    return m_core->IsEffect() ? kPlugCategEffect : kPlugCategSynth;
}

VstInt32 VmraVstPlugin::canDo(char* text)
{
    if (strcmp(text, "receiveVstMidiEvent") == 0)
        return 1;
    // Both builds accept VST MIDI events; only the synth also answers yes to receiveVstEvents, and
    // any other query gets 0.
    return !m_core->IsEffect() && strcmp(text, "receiveVstEvents") == 0 ? 1 : 0;
}

VstIntPtr VmraVstPlugin::vendorSpecific(VstInt32 index, VstIntPtr value, void* ptr, float)
{
    if (index == kWaitForLoadsSelector)
        return m_core->WaitForLoads(static_cast<int>(std::min<VstIntPtr>(std::max<VstIntPtr>(value, 0), 60000))) ? 1
                                                                                                                  : 0;
    // The save request needs a non-null pointer, passed to the core as text; unknown selectors
    // return 0.
    if (index == kSaveBufferSelector && ptr)
        return m_core->SaveBuffer(static_cast<const char*>(ptr)) ? 1 : 0;
    return 0;
}
