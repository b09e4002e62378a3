// The plug-in base inside the process: programs, names, properties and
// listeners, edits reported to the host.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plugin/VmraXFadeLooperSynth.h"
#include "plugin/VmraHost.h"

namespace
{
// A host that writes down the edits it is told of.
class RecordingHost : public VmraHost
{
public:
    std::vector<std::string> calls;

    // Each host callback appends one formatted string to calls, so a test can compare the whole
    // sequence and its order in one check.
    void BeginEdit(int index) override { calls.push_back("begin " + std::to_string(index)); }
    void PerformEdit(int index, float plain) override
    {
        // std::to_string prints a float with six decimals, so 774.5 is recorded as "774.500000";
        // the edit test's expected strings depend on that form.
        calls.push_back("perform " + std::to_string(index) + " " + std::to_string(plain));
    }
    void EndEdit(int index) override { calls.push_back("end " + std::to_string(index)); }
    // The host offers no transport, offline state or editor resizing; only edits and state changes
    // are recorded.
    bool GetTransport(VmraTransport&) override { return false; }
    bool IsOffline() override { return false; }
    bool RequestEditorSize(int, int) override { return false; }
    void StateChanged() override { calls.push_back("state"); }
};

// An instrument whose property 64123 can be set, to see listeners called.
class SettableUnit : public VmraXFadeLooperSynth
{
public:
    // Property 64123 is accepted with noErr and nothing stored, so a set of it succeeds and its
    // listeners can be seen firing; every other id goes to the synth's own handling.
    OSStatus SetProperty(unsigned long id, unsigned long scope, unsigned long element, const void* data,
                         unsigned long size) override
    {
        if (id == 64123)
            return noErr;
        return VmraXFadeLooperSynth::SetProperty(id, scope, element, data, size);
    }
};

// One listener call: which listener and refCon fired it (tag) and for which property (id).
struct Call
{
    int tag;
    unsigned long id;
};
// Shared by every listener test, so each test clears it before registering listeners.
std::vector<Call> g_calls;

void listenerA(void* refCon, VmraAuBase*, unsigned long id, unsigned long, unsigned long)
{
    // The tag is the int behind refCon, so registering with &one records 1.
    g_calls.push_back({*static_cast<int*>(refCon), id});
}
void listenerB(void* refCon, VmraAuBase*, unsigned long id, unsigned long, unsigned long)
{
    // The extra 100 tells listenerB apart from listenerA: refCon 2 records 102.
    g_calls.push_back({100 + *static_cast<int*>(refCon), id});
}

std::string display(VmraAuBase& unit, int index)
{
    char text[64];
    // The 'x' fill means a display that wrote no terminator would not read back as the expected
    // short string.
    memset(text, 'x', sizeof(text));
    unit.GetParameterDisplay(index, text);
    return text;
}
} // namespace

TEST(PluginBase, FreshProgramHoldsTheDefaults)
{
    SettableUnit unit;
    // Every parameter of a fresh program must equal its table default exactly, not just closely.
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(unit.CurrentProgram()->GetParameter(i), astParamInfos[i].defaultValue) << i;
    char name[64];
    // Program 0 exists from the start and carries the name "Defaults".
    EXPECT_TRUE(unit.GetProgramName(0, name));
    EXPECT_STREQ(name, "Defaults");
}

TEST(PluginBase, NamesAreCutAfter15Bytes)
{
    SettableUnit unit;
    char text[64];
    memset(text, 'x', sizeof(text));
    // A name longer than 15 bytes keeps its first 15 characters plus a terminator, overwriting the
    // 'x' fill at that point.
    unit.GetParameterName(kParam_FilterEnvAttackShape, text);
    EXPECT_STREQ(text, "Filter Env Atta");
    unit.GetParameterName(kParam_Volume, text);
    EXPECT_STREQ(text, "Volume");
}

TEST(PluginBase, ProgramNamesStayInsideTheHostBuffer)
{
    SettableUnit unit;
    // The name is longer than kProgramNameSize, so the copy into the host's buffer must be cut.
    char longName[] = "A program name far longer than the host's buffer";
    unit.CurrentProgram()->SetName(longName);
    char text[kProgramNameSize + 8];
    memset(text, 'x', sizeof(text));
    EXPECT_TRUE(unit.GetProgramName(0, text));
    // The copy holds kProgramNameSize - 1 characters plus a terminator, and the 'x' just past
    // kProgramNameSize shows nothing was written beyond the buffer.
    EXPECT_EQ(strlen(text), size_t(kProgramNameSize - 1));
    EXPECT_EQ(text[kProgramNameSize], 'x');
    // Only program 0 exists, so index 1 and negative indices report failure.
    EXPECT_FALSE(unit.GetProgramName(1, text));
    EXPECT_FALSE(unit.GetProgramName(-1, text));
}

TEST(PluginBase, IndexedValuesOutsideTheirRangeAreStoredAtItsEnds)
{
    SettableUnit unit;
    // LoopMode 7 lies above the last choice and is stored as the top one, "Alternate"; -3 is
    // stored as the first, "Forwards".
    unit.CurrentProgram()->SetParameter(kParam_LoopMode, 7);
    EXPECT_EQ(display(unit, kParam_LoopMode), "Alternate");
    unit.CurrentProgram()->SetParameter(kParam_LoopMode, -3);
    EXPECT_EQ(display(unit, kParam_LoopMode), "Forwards");
    unit.CurrentProgram()->SetParameter(kParam_Beats, 16);
    // Beats has no named choices, so its display is the number itself.
    EXPECT_EQ(display(unit, kParam_Beats), "16");
}

TEST(PluginBase, EditsAreStoredAndReportedToTheHostInPlainValues)
{
    SettableUnit unit;
    // Without a host an edit is stored all the same.
    unit.BeginEdit(kParam_Crossfade);
    // With no host set, Begin, Perform and End still store the plain value.
    unit.PerformEdit(kParam_Crossfade, 25.0f);
    unit.EndEdit(kParam_Crossfade);
    EXPECT_EQ(unit.CurrentProgram()->GetParameter(kParam_Crossfade), 25.0f);

    RecordingHost host;
    unit.SetHost(&host);
    unit.BeginEdit(kParam_FilterCutoff);
    unit.PerformEdit(kParam_FilterCutoff, 774.5f);
    unit.EndEdit(kParam_FilterCutoff);
    // StateChanged is passed on to the host as its own call, after the edit's three calls.
    unit.StateChanged();
    const std::string cutoff = std::to_string(int(kParam_FilterCutoff));
    EXPECT_EQ(host.calls, (std::vector<std::string>{"begin " + cutoff, "perform " + cutoff + " 774.500000",
                                                    "end " + cutoff, "state"}));
    EXPECT_EQ(unit.CurrentProgram()->GetParameter(kParam_FilterCutoff), 774.5f);
    // The host's 0...1 range, for the formats that use it.
    EXPECT_NEAR(unit.ToNormalised(kParam_FilterCutoff, 774.6f), 0.5f, 1e-5f);
    // Crossfade converts linearly in both directions: 25 becomes 0.25 and 0.25 becomes 25.
    EXPECT_FLOAT_EQ(unit.ToNormalised(kParam_Crossfade, 25.0f), 0.25f);
    EXPECT_FLOAT_EQ(unit.FromNormalised(kParam_Crossfade, 0.25f), 25.0f);
}

TEST(Properties, ListenersAreCalledInOrderOnlyAfterSuccessfulSets)
{
    SettableUnit unit;
    int one = 1, two = 2;
    g_calls.clear();
    // Two listeners on 64123 and one on 64124, added through the C entry point.
    AudioUnitAddPropertyListener(&unit, 64123, listenerA, &one);
    AudioUnitAddPropertyListener(&unit, 64123, listenerB, &two);
    AudioUnitAddPropertyListener(&unit, 64124, listenerA, &two);
    // The successful set calls both 64123 listeners in the order they were added.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64123, 0, 0, nullptr, 0), noErr);
    // The set of 64124 fails, so its listener is never called and only two calls are recorded.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64124, 0, 0, nullptr, 0), kAudioUnitErr_InvalidProperty);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].tag, 1);
    // listenerB with refCon 2 gives 100 + 2.
    EXPECT_EQ(g_calls[1].tag, 102);
    EXPECT_EQ(g_calls[0].id, 64123u);
}

TEST(Properties, RemoveTakesEveryDuplicateWhateverItsRefCon)
{
    SettableUnit unit;
    int one = 1, two = 2;
    g_calls.clear();
    unit.AddPropertyListener(64123, listenerA, &one);
    unit.AddPropertyListener(64123, listenerA, &two);
    unit.AddPropertyListener(64123, listenerB, &one);
    unit.AddPropertyListener(64123, listenerA, &one);
    // Removal matches on the function alone: all three listenerA entries go, whatever their
    // refCon, and listenerB stays.
    unit.RemovePropertyListener(64123, listenerA);
    unit.PropertyChanged(64123, 0, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    // Only listenerB with &one remains, recording 100 + 1.
    EXPECT_EQ(g_calls[0].tag, 101);
}

TEST(Properties, ValueStringsPropertyAlwaysSucceeds)
{
    SettableUnit unit;
    CFArrayRef array = nullptr;
    // A parameter without named choices still returns noErr and hands back no array.
    EXPECT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_ParameterValueStrings, 0, kParam_Beats, &array, nullptr),
              noErr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_ParameterValueStrings, 0, kParam_LoopMode, &array,
                                   nullptr),
              noErr);
    ASSERT_NE(array, nullptr);
    // LoopMode's array holds its three choice names; the caller owns it and releases it.
    EXPECT_EQ(CFArrayGetCount(array), 3);
    CFRelease(array);

    unsigned long size = 0;
    unsigned char writable = 1;
    // For element 29 the info reports a CFArrayRef-sized value and clears the writable flag.
    EXPECT_EQ(AudioUnitGetPropertyInfo(&unit, kAudioUnitProperty_ParameterValueStrings, 0, 29, &size, &writable),
              noErr);
    EXPECT_EQ(size, sizeof(CFArrayRef));
    EXPECT_EQ(writable, 0);
    // An unknown property id fails in both the info and the get calls.
    EXPECT_EQ(AudioUnitGetPropertyInfo(&unit, 12345, 0, 0, &size, &writable), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(AudioUnitGetProperty(&unit, 12345, 0, 0, nullptr, nullptr), kAudioUnitErr_InvalidProperty);
}

TEST(Properties, StringFromValueForAGivenOrTheCurrentValue)
{
    SettableUnit unit;
    float value = 72;
    // inValue points at 72, so the string is made for that value rather than the current one.
    AudioUnitParameterStringFromValue request = {kParam_RootNote, &value, nullptr};
    ASSERT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_ParameterStringFromValue, 0, 0, &request, nullptr),
              noErr);
    EXPECT_STREQ(CFStringGetCStringPtr(request.outString), "72 C5");
    // The returned string belongs to the caller, who must release it.
    CFRelease(request.outString);

    // A null inValue asks for the parameter's current value, here its default, shown as "60 C4".
    AudioUnitParameterStringFromValue current = {kParam_RootNote, nullptr, nullptr};
    ASSERT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_ParameterStringFromValue, 0, 0, &current, nullptr),
              noErr);
    EXPECT_STREQ(CFStringGetCStringPtr(current.outString), "60 C4");
    CFRelease(current.outString);

    AudioUnitParameterStringFromValue numeric = {kParam_Volume, nullptr, nullptr};
    // Volume has no such text form, so the call fails with InvalidParameter and leaves outString
    // null.
    EXPECT_EQ(AudioUnitGetProperty(&unit, kAudioUnitProperty_ParameterStringFromValue, 0, 0, &numeric, nullptr),
              kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(numeric.outString, nullptr);
}
