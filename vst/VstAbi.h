// The VST 2.4 binary interface as hosts see it on x86_64 Linux (LP64):
// the AEffect record, the opcode numbers in both directions, and the records
// passed through the dispatcher and the host callback.
#pragma once

#include <cstddef>
#include <cstdint>

// Declares, for x86_64 Linux, the records, function types and opcode numbers that a VST 2.4 host
// and this plug-in exchange by raw memory, so every size and offset has to match what hosts
// compile against. Records cross as pointers through the dispatcher's and callback's ptr argument,
// with index, value and opt carrying the scalars. The static_asserts pin the record sizes and the
// AEffect offsets, so a changed field, type or padding stops the build instead of corrupting a
// host. Opcodes are implicitly numbered enums in which every name, the deprecated ones included,
// holds its slot.
typedef int16_t VstInt16;
typedef int32_t VstInt32;
typedef int64_t VstInt64;
typedef intptr_t VstIntPtr;

// Four-character codes are packed big-endian: 'VstP' == 0x56737450.
constexpr VstInt32 VstFourCC(char a, char b, char c, char d)
{
    // Each char goes through unsigned char before widening, so a char above 0x7F on a signed-char
    // platform does not sign-extend into the upper bytes, and the shifts are done on uint32_t so
    // that a top byte with its high bit set is not a signed overflow.
    return static_cast<VstInt32>((static_cast<uint32_t>(static_cast<unsigned char>(a)) << 24) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(b)) << 16) |
                                 (static_cast<uint32_t>(static_cast<unsigned char>(c)) << 8) |
                                 static_cast<uint32_t>(static_cast<unsigned char>(d)));
}

// The value placed in AEffect::magic, which a host compares before it trusts the rest of the
// record.
constexpr VstInt32 kEffectMagic = VstFourCC('V', 's', 't', 'P');
constexpr VstInt32 kVstVersion = 2400;

// Declared ahead because the callback and dispatcher types below take an AEffect* before the
// record is defined.
struct AEffect;

// The host's entry point for plug-in-to-host requests, with the same argument shape as the
// dispatcher; the opcode comes from AudioMasterOpcodes and the meaning of index, value, ptr and
// opt depends on it.
typedef VstIntPtr (*audioMasterCallback)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                         void* ptr, float opt);
typedef VstIntPtr (*AEffectDispatcherProc)(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value,
                                           void* ptr, float opt);
typedef void (*AEffectProcessProc)(AEffect* effect, float** inputs, float** outputs, VstInt32 sampleFrames);
typedef void (*AEffectProcessDoubleProc)(AEffect* effect, double** inputs, double** outputs,
                                         VstInt32 sampleFrames);
typedef void (*AEffectSetParameterProc)(AEffect* effect, VstInt32 index, float parameter);
typedef float (*AEffectGetParameterProc)(AEffect* effect, VstInt32 index);

struct AEffect
{
    VstInt32 magic;
    AEffectDispatcherProc dispatcher;
    // Deprecated slots stay in the record only to hold the later fields at their offsets; removing
    // one moves everything after it.
    AEffectProcessProc __processDeprecated;
    AEffectSetParameterProc setParameter;
    AEffectGetParameterProc getParameter;
    VstInt32 numPrograms;
    VstInt32 numParams;
    VstInt32 numInputs;
    VstInt32 numOutputs;
    VstInt32 flags;
    // VstIntPtr makes these 8 bytes on LP64, and the 4 bytes of padding after flags align resvd1
    // to offset 64.
    VstIntPtr resvd1;
    VstIntPtr resvd2;
    VstInt32 initialDelay;
    VstInt32 __realQualitiesDeprecated;
    VstInt32 __offQualitiesDeprecated;
    float __ioRatioDeprecated;
    // Two opaque pointers whose contents this header does not interpret; their position at 96 and
    // 104 is fixed by the layout.
    void* object;
    void* user;
    VstInt32 uniqueID;
    VstInt32 version;
    AEffectProcessProc processReplacing;
    AEffectProcessDoubleProc processDoubleReplacing;
    // Pads the record from offset 136 to its 192-byte total.
    char future[56];
};

// Checked first because every offset below assumes 8-byte pointers and VstIntPtr.
static_assert(sizeof(void*) == 8, "this header describes the 64-bit layout");
static_assert(sizeof(AEffect) == 192, "AEffect layout");
// magic takes 4 bytes and 4 bytes of padding bring the first pointer to 8; the five pointers up to
// getParameter end at 40, where numPrograms starts.
static_assert(offsetof(AEffect, dispatcher) == 8, "AEffect layout");
static_assert(offsetof(AEffect, numPrograms) == 40, "AEffect layout");
static_assert(offsetof(AEffect, flags) == 56, "AEffect layout");
static_assert(offsetof(AEffect, resvd1) == 64, "AEffect layout");
static_assert(offsetof(AEffect, initialDelay) == 80, "AEffect layout");
static_assert(offsetof(AEffect, object) == 96, "AEffect layout");
static_assert(offsetof(AEffect, uniqueID) == 112, "AEffect layout");
static_assert(offsetof(AEffect, processReplacing) == 120, "AEffect layout");
static_assert(offsetof(AEffect, future) == 136, "AEffect layout");

// Single-bit values that are OR-ed into AEffect::flags; the bit positions are fixed, so an
// unlisted bit such as 6 or 7 must stay unused here.
enum VstAEffectFlags
{
    effFlagsHasEditor = 1 << 0,
    __effFlagsHasClipDeprecated = 1 << 1,
    __effFlagsHasVuDeprecated = 1 << 2,
    __effFlagsCanMonoDeprecated = 1 << 3,
    effFlagsCanReplacing = 1 << 4,
    effFlagsProgramChunks = 1 << 5,
    effFlagsIsSynth = 1 << 8,
    effFlagsNoSoundInStop = 1 << 9,
    __effFlagsExtIsAsyncDeprecated = 1 << 10,
    __effFlagsExtHasBufferDeprecated = 1 << 11,
    effFlagsCanDoubleReplacing = 1 << 12,
};

// Host -> plug-in (the dispatcher).
enum AEffectOpcodes
{
    // Every later name takes the next number, so a deprecated entry cannot be removed or reordered
    // without renumbering every opcode after it.
    effOpen = 0,
    effClose,
    effSetProgram,
    effGetProgram,
    effSetProgramName,
    effGetProgramName,
    effGetParamLabel,
    effGetParamDisplay,
    effGetParamName,
    __effGetVuDeprecated,
    effSetSampleRate,
    effSetBlockSize,
    effMainsChanged,
    effEditGetRect,
    effEditOpen,
    effEditClose,
    __effEditDrawDeprecated,
    __effEditMouseDeprecated,
    __effEditKeyDeprecated,
    effEditIdle,
    __effEditTopDeprecated,
    __effEditSleepDeprecated,
    effIdentify,
    effGetChunk,
    effSetChunk,
    effProcessEvents,
    effCanBeAutomated,
    effString2Parameter,
    __effGetNumProgramCategoriesDeprecated,
    effGetProgramNameIndexed,
    __effCopyProgramDeprecated,
    __effConnectInputDeprecated,
    __effConnectOutputDeprecated,
    effGetInputProperties,
    effGetOutputProperties,
    effGetPlugCategory,
    __effGetCurrentPositionDeprecated,
    __effGetDestinationBufferDeprecated,
    effOfflineNotify,
    effOfflinePrepare,
    effOfflineRun,
    effProcessVarIo,
    effSetSpeakerArrangement,
    __effSetBlockSizeAndSampleRateDeprecated,
    effSetBypass,
    effGetEffectName,
    __effGetErrorTextDeprecated,
    effGetVendorString,
    effGetProductString,
    effGetVendorVersion,
    effVendorSpecific,
    effCanDo,
    effGetTailSize,
    __effIdleDeprecated,
    __effGetIconDeprecated,
    __effSetViewPositionDeprecated,
    effGetParameterProperties,
    __effKeysRequiredDeprecated,
    effGetVstVersion,
    effEditKeyDown,
    effEditKeyUp,
    effSetEditKnobMode,
    effGetMidiProgramName,
    effGetCurrentMidiProgram,
    effGetMidiProgramCategory,
    effHasMidiProgramsChanged,
    effGetMidiKeyName,
    effBeginSetProgram,
    effEndSetProgram,
    effGetSpeakerArrangement,
    effShellGetNextPlugin,
    effStartProcess,
    effStopProcess,
    effSetTotalSampleToProcess,
    effSetPanLaw,
    effBeginLoadBank,
    effBeginLoadProgram,
    effSetProcessPrecision,
    effGetNumMidiInputChannels,
    effGetNumMidiOutputChannels,
};
// Spot checks spread over the list: an insertion or deletion anywhere before one of these names
// shifts it and fails the build.
static_assert(effIdentify == 22 && effGetChunk == 23 && effCanDo == 51 && effGetVstVersion == 58 &&
                  effGetNumMidiOutputChannels == 79,
              "plug-in opcode numbering");

// Plug-in -> host (the audioMasterCallback).
enum AudioMasterOpcodes
{
    // Numbered the same way as the dispatcher opcodes: each name after audioMasterAutomate is one
    // more than the one before it.
    audioMasterAutomate = 0,
    audioMasterVersion,
    audioMasterCurrentId,
    audioMasterIdle,
    __audioMasterPinConnectedDeprecated,
    __audioMasterUnused5,
    __audioMasterWantMidiDeprecated,
    audioMasterGetTime,
    audioMasterProcessEvents,
    __audioMasterSetTimeDeprecated,
    __audioMasterTempoAtDeprecated,
    __audioMasterGetNumAutomatableParametersDeprecated,
    __audioMasterGetParameterQuantizationDeprecated,
    audioMasterIOChanged,
    __audioMasterNeedIdleDeprecated,
    audioMasterSizeWindow,
    audioMasterGetSampleRate,
    audioMasterGetBlockSize,
    audioMasterGetInputLatency,
    audioMasterGetOutputLatency,
    __audioMasterGetPreviousPlugDeprecated,
    __audioMasterGetNextPlugDeprecated,
    __audioMasterWillReplaceOrAccumulateDeprecated,
    audioMasterGetCurrentProcessLevel,
    audioMasterGetAutomationState,
    audioMasterOfflineStart,
    audioMasterOfflineRead,
    audioMasterOfflineWrite,
    audioMasterOfflineGetCurrentPass,
    audioMasterOfflineGetCurrentMetaPass,
    __audioMasterSetOutputSampleRateDeprecated,
    __audioMasterGetOutputSpeakerArrangementDeprecated,
    audioMasterGetVendorString,
    audioMasterGetProductString,
    audioMasterGetVendorVersion,
    audioMasterVendorSpecific,
    __audioMasterSetIconDeprecated,
    audioMasterCanDo,
    audioMasterGetLanguage,
    __audioMasterOpenWindowDeprecated,
    __audioMasterCloseWindowDeprecated,
    audioMasterGetDirectory,
    audioMasterUpdateDisplay,
    audioMasterBeginEdit,
    audioMasterEndEdit,
    audioMasterOpenFileSelector,
    audioMasterCloseFileSelector,
    __audioMasterEditFileDeprecated,
    __audioMasterGetChunkFileDeprecated,
    __audioMasterGetInputSpeakerArrangementDeprecated,
};
// The last enumerator is checked as well, so a name added or dropped at the end is also caught.
static_assert(audioMasterGetTime == 7 && audioMasterCanDo == 37 && audioMasterUpdateDisplay == 42 &&
                  __audioMasterGetInputSpeakerArrangementDeprecated == 49,
              "host opcode numbering");

// Answered by getPlugCategory; the numbers come from the order, so entries must not be reordered.
enum VstPlugCategory
{
    kPlugCategUnknown = 0,
    kPlugCategEffect,
    kPlugCategSynth,
    kPlugCategAnalysis,
    kPlugCategMastering,
    kPlugCategSpacializer,
    kPlugCategRoomFx,
    kPlugSurroundFx,
    kPlugCategRestoration,
    kPlugCategOfflineProcess,
    kPlugCategShell,
    kPlugCategGenerator,
};

// String buffer sizes every host guarantees (most give 64 bytes or more).
enum VstStringConstants
{
    kVstMaxProgNameLen = 24,
    kVstMaxParamStrLen = 8,
    kVstMaxVendorStrLen = 64,
    kVstMaxProductStrLen = 64,
    kVstMaxEffectNameLen = 32,
    kVstMaxLabelLen = 64,
    kVstMaxShortLabelLen = 8,
};

enum VstEventTypes
{
    kVstMidiType = 1,
    kVstSysExType = 6,
};

// The common header of every event: type selects the concrete record, byteSize gives its length
// and deltaFrames the frame within the current block; data pads to 32 bytes, the size of
// VstMidiEvent.
struct VstEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    char data[16];
};
static_assert(sizeof(VstEvent) == 32, "VstEvent layout");

enum VstMidiEventFlags
{
    kVstMidiEventIsRealtime = 1 << 0,
};

// Shares its first four fields with VstEvent, so a VstEvent* whose type is kVstMidiType can be
// read as this record.
struct VstMidiEvent
{
    VstInt32 type;
    VstInt32 byteSize;
    VstInt32 deltaFrames;
    VstInt32 flags;
    VstInt32 noteLength;
    VstInt32 noteOffset;
    char midiData[4];
    char detune;
    char noteOffVelocity;
    char reserved1;
    char reserved2;
};
static_assert(sizeof(VstMidiEvent) == 32, "VstMidiEvent layout");

// On LP64 the 4 bytes of padding after numEvents and the 8-byte reserved put the pointer array at
// offset 16.
struct VstEvents
{
    VstInt32 numEvents;
    VstIntPtr reserved;
    // Read only for indices below numEvents; the declared length of 2 sets no limit on what the
    // host passes.
    VstEvent* events[2]; // really numEvents entries
};

// Eight doubles (64 bytes) then six 32-bit fields (24 bytes) give the 88 asserted; flags tells
// which of the optional fields hold valid values.
struct VstTimeInfo
{
    double samplePos;
    double sampleRate;
    double nanoSeconds;
    double ppqPos;
    double tempo;
    double barStartPos;
    double cycleStartPos;
    double cycleEndPos;
    VstInt32 timeSigNumerator;
    VstInt32 timeSigDenominator;
    VstInt32 smpteOffset;
    VstInt32 smpteFrameRate;
    VstInt32 samplesToNextClock;
    VstInt32 flags;
};
static_assert(sizeof(VstTimeInfo) == 88, "VstTimeInfo layout");

// What audioMasterGetCurrentProcessLevel answers.
enum VstProcessLevels
{
    kVstProcessLevelUnknown = 0,
    kVstProcessLevelUser,
    kVstProcessLevelRealtime,
    kVstProcessLevelPrefetch,
    kVstProcessLevelOffline,
};

// Bits 4 and 5 have no name here; only the listed bits are defined.
enum VstTimeInfoFlags
{
    kVstTransportChanged = 1,
    kVstTransportPlaying = 1 << 1,
    kVstTransportCycleActive = 1 << 2,
    kVstTransportRecording = 1 << 3,
    kVstAutomationWriting = 1 << 6,
    kVstAutomationReading = 1 << 7,
    kVstNanosValid = 1 << 8,
    kVstPpqPosValid = 1 << 9,
    kVstTempoValid = 1 << 10,
    kVstBarsValid = 1 << 11,
    kVstCyclePosValid = 1 << 12,
    kVstTimeSigValid = 1 << 13,
    kVstSmpteValid = 1 << 14,
    kVstClockValid = 1 << 15,
};

// An editor rectangle in 16-bit coordinates, four of them filling the asserted 8 bytes.
struct ERect
{
    VstInt16 top;
    VstInt16 left;
    VstInt16 bottom;
    VstInt16 right;
};
static_assert(sizeof(ERect) == 8, "ERect layout");

struct VstKeyCode
{
    VstInt32 character;
    unsigned char virt;
    unsigned char modifier;
};

enum VstPinPropertiesFlags
{
    kVstPinIsActive = 1 << 0,
    kVstPinIsStereo = 1 << 1,
    kVstPinUseSpeaker = 1 << 2,
};

// 64 + 4 + 4 + 8 + 48 bytes make the asserted 128.
struct VstPinProperties
{
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 arrangementType;
    char shortLabel[kVstMaxShortLabelLen];
    char future[48];
};
static_assert(sizeof(VstPinProperties) == 128, "VstPinProperties layout");

// 12 bytes of float steps, the 64-byte label, five 32-bit fields (20 bytes), the 8-byte short
// label, four 16-bit fields (8 bytes), 24 and 16 bytes give the asserted 152; the flags below say
// which of these fields are filled in.
struct VstParameterProperties
{
    float stepFloat;
    float smallStepFloat;
    float largeStepFloat;
    char label[kVstMaxLabelLen];
    VstInt32 flags;
    VstInt32 minInteger;
    VstInt32 maxInteger;
    VstInt32 stepInteger;
    VstInt32 largeStepInteger;
    char shortLabel[kVstMaxShortLabelLen];
    VstInt16 displayIndex;
    VstInt16 category;
    VstInt16 numParametersInCategory;
    VstInt16 reserved;
    char categoryLabel[24];
    char future[16];
};
static_assert(sizeof(VstParameterProperties) == 152, "VstParameterProperties layout");

// VstParameterProperties::flags.
enum : VstInt32
{
    kVstParameterIsSwitch = 1 << 0,
    kVstParameterUsesIntegerMinMax = 1 << 1,
    kVstParameterUsesFloatStep = 1 << 2,
    kVstParameterUsesIntStep = 1 << 3,
    kVstParameterSupportsDisplayIndex = 1 << 4,
    kVstParameterSupportsDisplayCategory = 1 << 5,
    kVstParameterCanRamp = 1 << 6,
};

// 16 bytes of floats, the 64-byte name, the 4-byte type and 28 spare bytes give the asserted 112.
struct VstSpeakerProperties
{
    float azimuth;
    float elevation;
    float radius;
    float reserved;
    char name[kVstMaxLabelLen];
    VstInt32 type;
    char future[28];
};
static_assert(sizeof(VstSpeakerProperties) == 112, "VstSpeakerProperties layout");

struct VstSpeakerArrangement
{
    VstInt32 type;
    VstInt32 numChannels;
    // Indexed only below numChannels; the 8 declared entries are not a limit.
    VstSpeakerProperties speakers[8]; // really numChannels entries
};

// Records that only ever pass through as pointers here.
struct VstOfflineTask;
// Left incomplete: their size and fields are unknown here, so code can hold and pass their
// pointers but cannot read through them.
struct VstAudioFile;
struct VstVariableIo;
struct MidiProgramName;
struct MidiProgramCategory;
struct MidiKeyName;
struct VstFileSelect;
struct VstPatchChunkInfo;
