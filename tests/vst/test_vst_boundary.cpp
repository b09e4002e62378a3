// Both plug-ins as a host sees them: loaded with dlopen, created through
// VSTPluginMain and driven through the AEffect record and the dispatcher.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <ostream>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "testsupport/TempDir.h"
#include "tools/PluginHost.h"

namespace
{
// Pairs the path of one built plug-in library with the label that test output and test names show
// for it.
struct Deliverable
{
    const char* path;
    const char* label;
};
// gtest finds this PrintTo by argument-dependent lookup, so failure messages for a parameterised
// test print the label instead of the raw bytes of the struct.
void PrintTo(const Deliverable& d, std::ostream* os)
{
    *os << d.label;
}
const Deliverable kSynth = {ORVO_SYNTH_PATH, "OrvoVST"};
const Deliverable kEffect = {ORVO_EFFECT_PATH, "OrvoEffVST"};

// Uses EXPECT rather than ASSERT because gtest's fatal assertions cannot be used in a function
// that returns a value. A failed load is therefore recorded but the host is still returned, and
// callers check it themselves: BothPlugins through IsLoaded, Identity through Effect().
std::unique_ptr<PluginHost> load(const Deliverable& d)
{
    auto host = std::make_unique<PluginHost>();
    std::string error;
    EXPECT_TRUE(host->Load(d.path, &error)) << error;
    return host;
}

// Normalised value that makes the plug-in store `plain` for a linear
// parameter with range [min, max].
float linear(float plain, float min, float max)
{
    return (plain - min) / (max - min);
}

// Each TEST_P gets a freshly loaded instance of the deliverable it runs for; the ASSERT in SetUp
// stops the test body when loading failed.
class BothPlugins : public ::testing::TestWithParam<Deliverable>
{
protected:
    void SetUp() override { host = load(GetParam()); ASSERT_TRUE(host->IsLoaded()); }
    std::unique_ptr<PluginHost> host;
};

// Names each instantiation after the deliverable's label rather than its index in the value list.
std::string paramName(const ::testing::TestParamInfo<Deliverable>& info)
{
    return info.param.label;
}
} // namespace

// Runs every BothPlugins test once per library, the instrument first and then the effect.
INSTANTIATE_TEST_SUITE_P(Deliverables, BothPlugins, ::testing::Values(kSynth, kEffect), paramName);

// Checks the AEffect record and the identity answers of the dispatcher. The two rows differ in
// unique ID, input count, category, whether receiveVstEvents is claimed, and the flag word, where
// the extra 0x100 in the instrument's flags is the synth bit of the VST 2 flags.
TEST(Identity, BothDeliverables)
{
    struct Expected
    {
        Deliverable d;
        VstInt32 uniqueID;
        VstInt32 flags;
        int inputs;
        VstIntPtr category;
        VstIntPtr receivesMidi;
        VstIntPtr receivesEvents;
    } cases[] = {
        {kSynth, 0x564C7866, 0x131, 0, 2, 1, 1},
        {kEffect, 0x564C7865, 0x31, 2, 1, 1, 0},
    };
    // Each deliverable is loaded into its own host; SCOPED_TRACE tags every failure inside the
    // loop with the label.
    for (const Expected& c : cases)
    {
        SCOPED_TRACE(c.d.label);
        auto host = load(c.d);
        AEffect* e = host->Effect();
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->magic, 0x56737450);
        EXPECT_EQ(e->uniqueID, c.uniqueID);
        EXPECT_EQ(e->flags, c.flags);
        EXPECT_EQ(e->numInputs, c.inputs);
        EXPECT_EQ(e->numOutputs, 2);
        EXPECT_EQ(e->numPrograms, 1);
        // Both libraries publish the same parameter count, which is why the other tests treat
        // 0...87 as the valid index range.
        EXPECT_EQ(e->numParams, 88);
        EXPECT_EQ(e->version, 1);
        EXPECT_EQ(e->initialDelay, 0);
        EXPECT_EQ(e->__ioRatioDeprecated, 1.0f);
        EXPECT_NE(e->processReplacing, nullptr);
        // Category 2 is the synth category and 1 the effect category of the VST 2 interface.
        EXPECT_EQ(host->Dispatch(effGetPlugCategory), c.category);
        EXPECT_EQ(host->CanDo("receiveVstMidiEvent"), c.receivesMidi);
        EXPECT_EQ(host->CanDo("receiveVstEvents"), c.receivesEvents);
        EXPECT_EQ(host->Dispatch(effGetVendorVersion), 0x00030104);
        EXPECT_EQ(host->Dispatch(effGetVstVersion), 2400);
        EXPECT_EQ(host->GetString(effGetEffectName), "Orvotide");
        EXPECT_EQ(host->GetString(effGetProductString), "Orvotide");
        EXPECT_EQ(host->GetString(effGetVendorString), "Velmora");
        EXPECT_EQ(host->Dispatch(effIdentify), 0x4E764566);
    }
}

// A host that answers the version question with 0 gets no plug-in, and Load reports that with this
// exact message.
TEST(EntryPoint, NoPluginForAHostThatAnswersVersionZero)
{
    PluginHost host;
    // Must come before Load, because the plug-in asks the version while VSTPluginMain runs.
    host.SetVersionAnswer(0);
    std::string error;
    EXPECT_FALSE(host.Load(kSynth.path, &error));
    EXPECT_EQ(error, "VSTPluginMain returned no plug-in");
}

TEST(EntryPoint, OnlyVSTPluginMainIsExported)
{
    for (const Deliverable& d : {kSynth, kEffect})
    {
        // Lists only the symbols each library defines in its dynamic symbol table; each line of
        // output reads address, type letter, name.
        std::string command = std::string("nm -D --defined-only ") + d.path;
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::set<std::string> symbols;
        char line[512];
        while (fgets(line, sizeof(line), pipe))
        {
            char type = 0;
            char name[400] = {0};
            // %*s skips the address, and the width of 399 leaves room for the terminator in name;
            // lines that do not yield both fields are ignored.
            if (sscanf(line, "%*s %c %399s", &type, name) == 2)
                symbols.insert(name);
        }
        // A non-zero status from nm fails the test instead of leaving an empty symbol set to be
        // judged.
        EXPECT_EQ(pclose(pipe), 0);
        // The toolchain may add its own entries (such as _init/_fini); nothing
        // of ours but the entry point may appear.
        std::set<std::string> allowed = {"VSTPluginMain", "_init", "_fini", "__bss_start", "_edata", "_end"};
        EXPECT_TRUE(symbols.count("VSTPluginMain")) << d.label;
        for (const std::string& s : symbols)
            EXPECT_TRUE(allowed.count(s)) << d.label << " exports " << s;
    }
}

// Both libraries are loaded at once and given different values for parameter 0 (Volume); reading
// back each value shows the two instances keep separate parameter state, and each AEffect still
// carries its own unique ID.
TEST(EntryPoint, BothPluginsLiveInOneProcess)
{
    auto synth = load(kSynth);
    auto effect = load(kEffect);
    synth->SetParameter(0, 0.25f);
    effect->SetParameter(0, 0.75f);
    EXPECT_FLOAT_EQ(synth->GetParameter(0), 0.25f);
    EXPECT_FLOAT_EQ(effect->GetParameter(0), 0.75f);
    EXPECT_EQ(synth->Effect()->uniqueID, 0x564C7866);
    EXPECT_EQ(effect->Effect()->uniqueID, 0x564C7865);
}

TEST_P(BothPlugins, ParameterTexts)
{
    // The cases run in order on one instance, so a row with a negative value reads the default
    // only because no earlier row set that index.
    struct Case
    {
        int index;
        float normalised; // < 0: leave the default
        const char* name;
        const char* label;
        const char* display;
    } cases[] = {
        {1, -1, "Root Note", "", "60 C4"},
        {1, 0.0f, "Root Note", "", " 0 C-1"},
        {1, 1.0f, "Root Note", "", "127 G9"},
        {15, -1, "Filter Cutoff", "Hz", "1000"},
        {17, 0.25f, "Filter Type", "", "Low"},
        {17, 1.003f / 4, "Filter Type", "", "Low"},
        {17, 1.01f / 4, "Filter Type", "", "1.010"},
        {17, 1.0f, "Filter Type", "", "Thru"},
        {21, 1.0f, "Filter Env Rele", "seconds", "Inf"},
        {21, 4.99f / 5, "Filter Env Rele", "seconds", "4.990"},
        {79, 0.0f, "Hard Sync Cycle", "", "Off"},
        {79, 0.5f, "Hard Sync Cycle", "", "8"},
        {28, 1.0f, "No Loop On/Off", "", "On"},
        {28, 0.0f, "No Loop On/Off", "", "Off"},
        {53, 0.5f, "Filter LFO Inve", "", "On"},
        {29, 0.5f, "Loop Mode", "", "Reverse"},
        {36, 1.0f, "Record Mode", "", "Triggered"},
        {68, -1, "Beat Divisor", "", "1/4"},
        {87, -1, "OSC Port Offset", "", "Off"},
        {87, 0.05f, "OSC Port Offset", "", "5"},
        {6, 0.1f, "Crossfade", "%", "10.00"},
        {2, linear(9.9996f, -50, 50), "Fine Tune", "cents", "10.000"},
        {83, linear(999.96f, 0, 1200), "Sync Detune LFO", "cents", "1000.0"},
        {18, linear(-0.25f, -4, 4), "Filter Env Amou", "", "-0.250"},
        {80, linear(-1500, -2400, 2400), "Hard Sync Detun", "cents", "-1500"},
        {27, 0.5f, "No Loop Fade", "ms", "50.00"},
        {13, 1.0f, "Unused", "", "Unused"},
        {25, 0.3f, "Unused", "", "Unused"},
    };
    for (const Case& c : cases)
    {
        // Several rows share an index, so the trace carries both index and value to tell them
        // apart.
        SCOPED_TRACE(::testing::Message() << "index " << c.index << " at " << c.normalised);
        if (c.normalised >= 0)
            host->SetParameter(c.index, c.normalised);
        EXPECT_EQ(host->GetString(effGetParamName, c.index), c.name);
        EXPECT_EQ(host->GetString(effGetParamLabel, c.index), c.label);
        EXPECT_EQ(host->GetString(effGetParamDisplay, c.index), c.display);
    }
}

TEST_P(BothPlugins, ParameterValuesRoundTrip)
{
    // Cutoff is stored on a log scale from 50 Hz over a 240-fold range: 1000 Hz gives log2(20) /
    // log2(240) = 4.3219 / 7.9069, about 0.5466.
    EXPECT_NEAR(host->GetParameter(15), std::log2(1000.0 / 50) / std::log2(240.0), 1e-6); // default cutoff
    host->SetParameter(15, 0.5f);
    EXPECT_NEAR(host->GetParameter(15), 0.5f, 1e-6f);
    // Loop Mode has three values at normalised 0, 0.5 and 1: 0.24 × 2 = 0.48 rounds to index 0,
    // while 0.25 × 2 = 0.5 rounds up to index 1, which reads back as 0.5.
    host->SetParameter(29, 0.24f); // indexed: rounds to 0
    EXPECT_EQ(host->GetParameter(29), 0.0f);
    host->SetParameter(29, 0.25f); // ... and to 1
    EXPECT_EQ(host->GetParameter(29), 0.5f);
    // Placeholders store nothing and read back 0.
    host->SetParameter(13, 1.0f);
    host->SetParameter(25, 0.5f);
    EXPECT_EQ(host->GetParameter(13), 0.0f);
    EXPECT_EQ(host->GetParameter(25), 0.0f);
}

// There is one program; asking for its name by index 0 writes it and returns 1, while index 1
// returns 0 and leaves the prefilled buffer unchanged.
TEST_P(BothPlugins, ProgramsAndChunk)
{
    EXPECT_EQ(host->GetString(effGetProgramName), "Defaults");
    char name[64] = "x";
    EXPECT_EQ(host->Dispatch(effGetProgramNameIndexed, 0, 0, name), 1);
    EXPECT_STREQ(name, "Defaults");
    strcpy(name, "untouched");
    EXPECT_EQ(host->Dispatch(effGetProgramNameIndexed, 1, 0, name), 0);
    EXPECT_STREQ(name, "untouched");

    char newName[] = "Bell Loop";
    // Renaming and setting two parameters makes the saved chunk differ from a default one, so the
    // later restore shows something real.
    host->Dispatch(effSetProgramName, 0, 0, newName);
    host->SetParameter(15, 0.5f);
    host->SetParameter(6, 0.25f);

    void* data = nullptr;
    VstIntPtr size = host->Dispatch(effGetChunk, 0, 0, &data);
    ASSERT_EQ(size, 652);
    ASSERT_NE(data, nullptr);
    // Copied so the later comparisons do not depend on the plug-in keeping that memory unchanged
    // across further calls.
    std::vector<unsigned char> saved(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);
    // Bank and program requests give the same block.
    void* bankData = nullptr;
    ASSERT_EQ(host->Dispatch(effGetChunk, 1, 0, &bankData), 652);
    EXPECT_EQ(memcmp(bankData, saved.data(), 652), 0);

    // Into a fresh instance: the same bytes and the same values.
    auto other = load(GetParam());
    EXPECT_EQ(other->Dispatch(effSetChunk, 0, size, saved.data()), 1);
    void* loaded = nullptr;
    ASSERT_EQ(other->Dispatch(effGetChunk, 0, 0, &loaded), 652);
    EXPECT_EQ(memcmp(loaded, saved.data(), 652), 0);
    EXPECT_EQ(other->GetString(effGetProgramName), "Bell Loop");
    EXPECT_NEAR(other->GetParameter(15), 0.5f, 1e-6f);
    EXPECT_EQ(other->GetString(effGetParamDisplay, 6), "25.00");
}

TEST_P(BothPlugins, ByteSwappedChunkThroughTheDispatcher)
{
    host->SetParameter(6, 0.25f);
    void* data = nullptr;
    ASSERT_EQ(host->Dispatch(effGetChunk, 0, 0, &data), 652);
    std::vector<unsigned char> chunk(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + 652);
    // Reverses every 4-byte word in bytes 0...11 and 300...651 (88 words in the second span) and
    // leaves bytes 12...299 as they are, imitating a chunk written with the other byte order.
    for (size_t offset = 0; offset < 652; offset += 4)
        if (offset < 12 || offset >= 300)
            std::reverse(chunk.begin() + static_cast<long>(offset), chunk.begin() + static_cast<long>(offset) + 4);

    auto other = load(GetParam());
    // gtest's internal capture API collects what the plug-in prints; the notice must match
    // exactly, newline included.
    testing::internal::CaptureStdout();
    EXPECT_EQ(other->Dispatch(effSetChunk, 0, 652, chunk.data()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "orvo vst byte swapping chunk\n");
    // Both the changed Crossfade and the default Root Note survive the swapped load.
    EXPECT_EQ(other->GetString(effGetParamDisplay, 6), "25.00");
    EXPECT_EQ(other->GetString(effGetParamDisplay, 1), "60 C4");
}

TEST_P(BothPlugins, OutputPinsAndCanDo)
{
    VstPinProperties pin;
    for (int i = 0; i < 2; ++i)
    {
        memset(&pin, 0, sizeof(pin));
        // Outputs 0 and 1 are described as active stereo pins whose label ends in the pin number
        // counted from 1.
        EXPECT_EQ(host->Dispatch(effGetOutputProperties, i, 0, &pin), 1);
        EXPECT_EQ(std::string(pin.label), "Orvo " + std::to_string(i + 1));
        EXPECT_EQ(pin.flags, kVstPinIsActive | kVstPinIsStereo);
    }
    // A third output and any input are refused, the effect's input included.
    EXPECT_EQ(host->Dispatch(effGetOutputProperties, 2, 0, &pin), 0);
    EXPECT_EQ(host->Dispatch(effGetInputProperties, 0, 0, &pin), 0);
    // CanDo matches whole strings only: a plural form, a trailing space and the empty string all
    // get 0.
    for (const char* other : {"sendVstEvents", "bypass", "", "receiveVstMidiEvents", "receiveVstMidiEvent "})
        EXPECT_EQ(host->CanDo(other), 0) << other;
}

// Hosts list automation lanes by these: full names and short labels must
// tell every parameter apart, and whole-valued parameters step in whole
// plain values.
TEST_P(BothPlugins, ParameterPropertiesNameEveryParameterApart)
{
    std::set<std::string> labels, shortLabels;
    for (int i = 0; i < 88; ++i)
    {
        VstParameterProperties p;
        // Filling with 0x5A means a label the plug-in left unterminated has no NUL in it, which
        // the next two checks catch.
        memset(&p, 0x5A, sizeof(p));
        ASSERT_EQ(host->Dispatch(effGetParameterProperties, i, 0, &p), 1) << i;
        ASSERT_NE(memchr(p.label, 0, sizeof(p.label)), nullptr);
        ASSERT_NE(memchr(p.shortLabel, 0, sizeof(p.shortLabel)), nullptr);
        std::string label = p.label;
        // The 15-byte name the host gets from effGetParamName starts the
        // full one.
        EXPECT_EQ(label.compare(0, 15, host->GetString(effGetParamName, i)), 0) << label;
        // Placeholders share the label "Unused" and are exempt from this check, but short labels
        // must be unique for every index; 86 distinct labels out of 88 means exactly two
        // placeholders.
        if (label != "Unused")
        {
            EXPECT_TRUE(labels.insert(label).second) << "two parameters named " << label;
        }
        EXPECT_TRUE(shortLabels.insert(p.shortLabel).second) << "two parameters labelled " << p.shortLabel;
        EXPECT_EQ(p.flags & kVstParameterUsesIntegerMinMax, 0) << label;
    }
    EXPECT_EQ(labels.size(), 86u);
    EXPECT_TRUE(labels.count("Filter Env Attack Shape") && labels.count("Pulse Width LFO Retrigger"));

    // Steps are in normalised units: 1.0 for a switch, 0.5 for three-valued Loop Mode, 1/127 for
    // one note, 1/12 for Pitch Wheel Range; continuous parameters can ramp and have no step, and
    // placeholders have no flags.
    struct Stepped
    {
        int index;
        const char* name;
        VstInt32 flags;
        float step;
    } cases[] = {
        {28, "No Loop On/Off", kVstParameterUsesFloatStep | kVstParameterIsSwitch, 1.0f},
        {29, "Loop Mode", kVstParameterUsesFloatStep, 0.5f},
        {1, "Root Note", kVstParameterUsesFloatStep, 1.0f / 127.0f},
        {34, "Pitch Wheel Range", kVstParameterUsesFloatStep, 1.0f / 12.0f},
        {87, "OSC Port Offset", kVstParameterUsesFloatStep, 0.01f},
        {0, "Volume", kVstParameterCanRamp, 0.0f},
        {15, "Filter Cutoff", kVstParameterCanRamp, 0.0f},
        {13, "Unused", 0, 0.0f},
    };
    for (const Stepped& c : cases)
    {
        VstParameterProperties p{};
        host->Dispatch(effGetParameterProperties, c.index, 0, &p);
        EXPECT_STREQ(p.label, c.name);
        EXPECT_EQ(p.flags, c.flags) << c.name;
        EXPECT_FLOAT_EQ(p.stepFloat, c.step) << c.name;
        EXPECT_FLOAT_EQ(p.smallStepFloat, c.step) << c.name;
        if (c.step > 0)
        {
            EXPECT_GE(p.largeStepFloat, p.stepFloat) << c.name;
            EXPECT_LE(p.largeStepFloat, 1.0f) << c.name;
        }
    }
    // An index just past the end, a negative index and a null properties pointer are each refused
    // with 0.
    VstParameterProperties p{};
    EXPECT_EQ(host->Dispatch(effGetParameterProperties, 88, 0, &p), 0);
    EXPECT_EQ(host->Dispatch(effGetParameterProperties, -1, 0, &p), 0);
    EXPECT_EQ(host->Dispatch(effGetParameterProperties, 0, 0, nullptr), 0);
}

// Both plug-ins have an editor: its size is known before a window exists,
// and a host that gives it no window (or calls it without one open) gets a
// refusal, not a crash.
TEST_P(BothPlugins, EditorOpcodesWithoutAWindow)
{
    EXPECT_TRUE(host->Effect()->flags & effFlagsHasEditor);
    ERect* rect = nullptr;
    // The plug-in writes a pointer to its own rectangle into rect; no window is needed for this.
    ASSERT_EQ(host->Dispatch(effEditGetRect, 0, 0, &rect), 1);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->top, 0);
    EXPECT_EQ(rect->left, 0);
    // 828 x 490 at the GUI scale of the preferences (100 % unless set).
    EXPECT_GE(rect->right, 828);
    // The aspect ratio stays 828:490 at any scale, e.g. 150 % gives 1242 × 735, and 735 × 828 =
    // 1242 × 490 = 608580.
    EXPECT_EQ(rect->bottom * 828, rect->right * 490);
    EXPECT_EQ(host->Dispatch(effEditGetRect, 0, 0, nullptr), 0);
    // Open without a window handle, key, idle and close without an open editor are each answered
    // with 0.
    EXPECT_EQ(host->Dispatch(effEditOpen, 0, 0, nullptr), 0);
    EXPECT_EQ(host->Dispatch(effEditKeyDown, 'a', 0, nullptr, 0), 0);
    EXPECT_EQ(host->Dispatch(effEditIdle), 0);
    EXPECT_EQ(host->Dispatch(effEditClose), 0);
}

TEST_P(BothPlugins, BadInputFromTheHostIsIgnored)
{
    // Null text buffers.
    for (VstInt32 opcode : {effGetParamName, effGetParamLabel, effGetParamDisplay, effGetProgramName,
                            effSetProgramName, effGetEffectName, effGetVendorString, effGetProductString,
                            effCanDo, effGetProgramNameIndexed, effGetOutputProperties, effGetChunk})
        EXPECT_EQ(host->Dispatch(opcode, 0, 0, nullptr), 0) << opcode;
    // Parameter indices outside 0...87.
    for (int index : {-1, 88, 1000, -2147483647 - 1})
    {
        host->SetParameter(index, 0.5f);
        EXPECT_EQ(host->GetParameter(index), 0.0f);
        char text[64] = "unchanged";
        host->Dispatch(effGetParamDisplay, index, 0, text);
        host->Dispatch(effGetParamName, index, 0, text);
        host->Dispatch(effGetParamLabel, index, 0, text);
        // All three text opcodes run into the same buffer, so this shows none of them wrote for a
        // bad index.
        EXPECT_STREQ(text, "unchanged");
    }
    // Programs outside the range.
    host->Dispatch(effSetProgram, 0, 1);
    host->Dispatch(effSetProgram, 0, -1);
    EXPECT_EQ(host->Dispatch(effGetProgram), 0);
    // Null, short, negative-size and foreign chunks are refused.
    std::vector<unsigned char> before(652);
    void* data = nullptr;
    host->Dispatch(effGetChunk, 0, 0, &data);
    memcpy(before.data(), data, 652);
    EXPECT_EQ(host->Dispatch(effSetChunk, 0, 652, nullptr), 0);
    // Negative, zero and 3-byte sizes, and 652 bytes of foreign content, are all refused.
    EXPECT_EQ(host->Dispatch(effSetChunk, 0, -20, before.data()), 0);
    EXPECT_EQ(host->Dispatch(effSetChunk, 0, 0, before.data()), 0);
    unsigned char shortChunk[3] = {1, 2, 3};
    EXPECT_EQ(host->Dispatch(effSetChunk, 0, 3, shortChunk), 0);
    std::vector<unsigned char> foreign(652, 0x41);
    EXPECT_EQ(host->Dispatch(effSetChunk, 0, 652, foreign.data()), 0);
    host->Dispatch(effGetChunk, 0, 0, &data);
    EXPECT_EQ(memcmp(data, before.data(), 652), 0);
    EXPECT_EQ(host->GetString(effGetParamDisplay, 1), "60 C4");
    EXPECT_EQ(host->GetString(effGetProgramName), "Defaults");
}

TEST_P(BothPlugins, SuspendResumeAndConfiguration)
{
    // Restarts at another rate and block size, then switches the plug-in off and on again before
    // querying it.
    host->Start(48000.0f, 256);
    host->Dispatch(effMainsChanged, 0, 0);
    host->Dispatch(effMainsChanged, 0, 1);
    EXPECT_EQ(host->Dispatch(effGetTailSize), 0);
    EXPECT_EQ(host->Dispatch(effGetCurrentMidiProgram), -1);
    // The total-samples call returns the value it was given.
    EXPECT_EQ(host->Dispatch(effSetTotalSampleToProcess, 0, 777), 777);
    EXPECT_EQ(host->Dispatch(effCanBeAutomated, 5), 1);
}

TEST(Processing, InstrumentClearsItsOutputs)
{
    auto host = load(kSynth);
    host->Start(44100.0f, 64);
    std::vector<float> left(64, 0.7f), right(64, -0.3f);
    float* outputs[2] = {left.data(), right.data()};
    // The instrument has no inputs, so none are passed; the outputs start non-zero so any sample
    // left unwritten would show.
    host->Process(nullptr, outputs, 64);
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE(left[i] == 0.0f && right[i] == 0.0f) << i;
}

TEST(Processing, EffectMixesItsInputAtTheDryLevelCubed)
{
    auto host = load(kEffect);
    host->Start(44100.0f, 64);
    std::vector<float> inL(64), inR(64);
    for (int i = 0; i < 64; ++i)
    {
        inL[i] = std::sin(0.1f * static_cast<float>(i)) * 0.8f;
        inR[i] = std::cos(0.37f * static_cast<float>(i)) * 0.4f;
    }
    struct Case
    {
        float normalised;
        float gain;
    } cases[] = {{0.5f, 1.0f}, {0.0f, 0.0f}, {1.0f, 8.0f}};
    for (const Case& c : cases)
    {
        host->SetParameter(39, c.normalised); // Dry Level 0...2
        // Filled with 5.0 so a sample the effect did not write fails the comparison.
        std::vector<float> outL(64, 5.0f), outR(64, 5.0f);
        float* inputs[2] = {inL.data(), inR.data()};
        float* outputs[2] = {outL.data(), outR.data()};
        host->Process(inputs, outputs, 64);
        for (int i = 0; i < 64; ++i)
        {
            ASSERT_EQ(outL[i], c.gain * inL[i]) << i;
            ASSERT_EQ(outR[i], c.gain * inR[i]) << i;
        }
    }
}

TEST(VendorSpecific, SavesTheBufferAsAiff)
{
    auto host = load(kEffect);
    host->Start(44100.0f, 512);
    // The process ID keeps concurrent runs from writing the same file.
    std::string path = "/tmp/orvo-boundary-buffer-" + std::to_string(getpid()) + ".aiff";
    // The vendor call is selected by this four-character code in the index argument and takes the
    // target path in the pointer argument.
    const VstInt32 selector = VstFourCC('O', 'r', 'v', 'B');
    EXPECT_EQ(host->Dispatch(effVendorSpecific, selector, 0, const_cast<char*>(path.c_str())), 1);
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.frames, 44100); // one second of silence by default
    EXPECT_EQ(info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    sf_close(file);
    unlink(path.c_str());
    // An unwritable path and an unknown selector both return 0.
    EXPECT_EQ(host->Dispatch(effVendorSpecific, selector, 0, const_cast<char*>("/no/such/folder/x.aiff")), 0);
    EXPECT_EQ(host->Dispatch(effVendorSpecific, 1234, 0, const_cast<char*>(path.c_str())), 0);
}

// ---- start-up order ----------------------------------------------------------

namespace
{
// What the host saw: opcodes before and after VSTPluginMain returned.
struct StartupLog
{
    // Flipped only after VSTPluginMain returns, so each opcode lands in early or late by when the
    // host heard it; the mutex guards the vectors in case a callback arrives from another thread.
    std::atomic<bool> mainReturned{false};
    std::mutex lock;
    std::vector<VstInt32> early, late;
};
// The callback is a plain function pointer with no user data, so it reaches the log through this
// global, which must be set before the entry point is called.
StartupLog* g_startup = nullptr;

VstIntPtr startupHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    {
        std::lock_guard<std::mutex> hold(g_startup->lock);
        (g_startup->mainReturned ? g_startup->late : g_startup->early).push_back(opcode);
    }
    // Answering the version with 2400 lets the plug-in be created, since an answer of 0 yields
    // none; every other request gets 0.
    return opcode == audioMasterVersion ? 2400 : 0;
}
} // namespace

// A user script that changes a parameter at once and from a timer that fires
// immediately runs only after the plug-in exists: the host hears nothing but
// the version question before VSTPluginMain returns.
TEST(EntryPoint, ScriptsStartOnlyOnceThePluginExists)
{
    TempDir data, config;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.Path()};
    // Pointing the shared data dirs at a folder that is never created leaves the temporary data
    // home as the only place scripts can be found.
    ScopedEnv dataDirs{"XDG_DATA_DIRS", data.Path() + "/none"};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
    std::string scripts = data.Path() + "/Velmora/Orvotide/Scripts";
    std::filesystem::create_directories(scripts);
    // The script sets parameter 70 at once and again from a zero-delay timer; the test reads index
    // 70 to see whether either ran.
    std::ofstream(scripts + "/eager.lua") << "local pw = getParameterID('Pulse Width')\n"
                                             "setParameter(pw, 0.5)\n"
                                             "requestTimedCallback(0, function() setParameter(pw, 0.75) end)\n";
    for (const Deliverable& d : {kSynth, kEffect})
    {
        SCOPED_TRACE(d.label);
        StartupLog log;
        g_startup = &log;
        // Loaded directly rather than through PluginHost so the entry point gets this logging
        // callback.
        void* library = dlopen(d.path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(library, "VSTPluginMain"));
        ASSERT_NE(entry, nullptr);
        AEffect* effect = entry(startupHost);
        log.mainReturned = true;
        ASSERT_NE(effect, nullptr);
        // Give a timer started too early every chance to fire.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        {
            std::lock_guard<std::mutex> hold(log.lock);
            // Only the version question may come before VSTPluginMain returns, and nothing may
            // come during the 50 ms after it.
            EXPECT_EQ(log.early, std::vector<VstInt32>{audioMasterVersion});
            EXPECT_TRUE(log.late.empty());
        }
        // Still 0 means neither the immediate setParameter nor an early timer ran before effOpen.
        EXPECT_EQ(effect->getParameter(effect, 70), 0.0f) << "a script ran before effOpen";
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0);
        bool done = false;
        // Polls for up to 500 × 10 ms = 5 s; only the timer sets 0.75, so reaching it shows the
        // timer ran after effOpen.
        for (int i = 0; i < 500 && !done; ++i)
        {
            done = effect->getParameter(effect, 70) == 0.75f;
            if (!done)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(done) << "the script's timer never ran";
        effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
        dlclose(library);
        // The log lives only for this iteration, so the global is cleared before the next
        // deliverable.
        g_startup = nullptr;
    }
}
