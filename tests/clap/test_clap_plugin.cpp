// The CLAP library from the outside, as a strict validator checks it: loaded
// with dlopen (RTLD_NOW), scanned, and driven through ClapHost, a host that
// also records every call the plug-in makes of it on a thread the interface
// does not allow.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "clap/ClapIds.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"
#include "plugin/ParameterValues.h"
#include "tools/ClapHost.h"
#include "tools/PluginHost.h"
#include "tools/SampleChunk.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
const std::string kInstrument = ORVO_CLAP_PATH;
const std::string kEffect = std::string(ORVO_CLAP_PATH) + "#" + clapids::kEffect;
constexpr double kRate = 44100;

int countEntries(const char* folder)
{
    int n = 0;
    if (DIR* dir = opendir(folder))
    {
        while (readdir(dir))
            ++n;
        closedir(dir);
    }
    return n;
}

// A started plug-in with a sound to play (the instrument) and an input to
// record (the effect), rendered in blocks of any sizes.
class Rig
{
public:
    Rig(const std::string& plugin, const std::string& sample, uint32_t maxBlock = 16384)
    {
        std::string error;
        EXPECT_TRUE(host.Load(plugin, &error)) << error;
        EXPECT_TRUE(host.Activate(kRate, maxBlock));
        EXPECT_TRUE(host.SetOffline(true));
        std::vector<uint8_t> state;
        EXPECT_TRUE(host.SaveState(&state));
        EXPECT_TRUE(PutSamplePath(state.data(), state.size(), sample));
        EXPECT_TRUE(host.LoadState(state));
    }

    // frames of output for a few notes, with blocks of the sizes given in
    // turn; in place feeds the input through the output buffers.
    std::vector<float> Render(const std::vector<uint32_t>& blocks, size_t frames, bool inPlace = false)
    {
        std::vector<float> left(frames), right(frames), result;
        for (size_t i = 0; i < frames; ++i)
        {
            left[i] = 0.4f * std::sin(0.03f * static_cast<float>(i));
            right[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
        }
        std::vector<float> outL(frames), outR(frames);
        size_t at = 0;
        for (size_t b = 0; at < frames; ++b)
        {
            const uint32_t n = static_cast<uint32_t>(std::min<size_t>(blocks[b % blocks.size()], frames - at));
            for (const auto& [frame, key, on] : kNotes)
                if (frame >= at && frame < at + n)
                    host.QueueNote(on ? CLAP_EVENT_NOTE_ON : CLAP_EVENT_NOTE_OFF, static_cast<uint32_t>(frame - at),
                                   key, 0.8);
            if (inPlace)
            {
                std::copy(left.begin() + static_cast<long>(at), left.begin() + static_cast<long>(at + n),
                          outL.begin() + static_cast<long>(at));
                std::copy(right.begin() + static_cast<long>(at), right.begin() + static_cast<long>(at + n),
                          outR.begin() + static_cast<long>(at));
                float* io[2] = {outL.data() + at, outR.data() + at};
                EXPECT_EQ(host.Process(io, io, n), CLAP_PROCESS_CONTINUE);
            }
            else
            {
                const float* in[2] = {left.data() + at, right.data() + at};
                float* out[2] = {outL.data() + at, outR.data() + at};
                EXPECT_EQ(host.Process(in, out, n), CLAP_PROCESS_CONTINUE);
            }
            at += n;
        }
        result = outL;
        result.insert(result.end(), outR.begin(), outR.end());
        return result;
    }

    ClapHost host;

private:
    struct Note
    {
        size_t frame;
        int key;
        bool on;
    };
    static constexpr Note kNotes[] = {{0, 60, true}, {1000, 64, true}, {9000, 60, false}, {15000, 67, true},
                                      {22000, 64, false}};
};

class Clap : public ::testing::Test
{
protected:
    void SetUp() override
    {
        sample = dir / "tone.wav";
        ASSERT_TRUE(WriteToneSoundFile(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 30000));
    }
    TempDir dir;
    std::string sample;
};

// Far below anything audible, far above float rounding.
constexpr double kRounding = 1e-6;

double worstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return INFINITY;
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
    return worst;
}

bool silent(const std::vector<float>& samples)
{
    for (float s : samples)
        if (std::fabs(s) > 1e-4f)
            return false;
    return true;
}
} // namespace

TEST(ClapScan, LoadsWithRtldNowAndScansQuicklyWithoutThreadsOrFiles)
{
    void* library = dlopen(ORVO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
    ASSERT_NE(entry, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(entry->clap_version));
    const int threads = countEntries("/proc/self/task"), files = countEntries("/proc/self/fd");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(entry->init(ORVO_CLAP_PATH));
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(entry->get_factory("clap.no-such-factory"), nullptr);
    ASSERT_EQ(factory->get_plugin_count(factory), 2u);
    std::vector<std::string> ids;
    for (uint32_t i = 0; i < 2; ++i)
    {
        const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
        ASSERT_NE(d, nullptr);
        ids.push_back(d->id);
        std::vector<std::string> features;
        for (const char* const* f = d->features; *f; ++f)
            features.push_back(*f);
        const std::vector<std::string> expected =
            i == 0 ? std::vector<std::string>{"instrument", "sampler", "stereo"}
                   : std::vector<std::string>{"audio-effect", "stereo"};
        EXPECT_EQ(features, expected);
    }
    EXPECT_EQ(factory->get_plugin_descriptor(factory, 2), nullptr);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 100.0);
    EXPECT_EQ(ids, (std::vector<std::string>{clapids::kInstrument, clapids::kEffect}));
    EXPECT_EQ(countEntries("/proc/self/task"), threads) << "scanning started a thread";
    EXPECT_EQ(countEntries("/proc/self/fd"), files) << "scanning opened a file";
    // Only the entry is exported.
    EXPECT_EQ(dlsym(library, "VSTPluginMain"), nullptr);
    EXPECT_EQ(dlsym(library, "lua_newstate"), nullptr);
    entry->deinit();
    dlclose(library);
}

TEST(ClapScan, RefusesNullsAndUnknownIds)
{
    void* library = dlopen(ORVO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr);
    const auto* entry = static_cast<const clap_plugin_entry_t*>(dlsym(library, "clap_entry"));
    ASSERT_TRUE(entry->init(ORVO_CLAP_PATH));
    EXPECT_EQ(entry->get_factory(nullptr), nullptr);
    const auto* factory = static_cast<const clap_plugin_factory_t*>(entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    clap_host_t host{CLAP_VERSION, nullptr, "test", "", "", "1", [](const clap_host_t*, const char*) -> const void* {
                         return nullptr;
                     }, [](const clap_host_t*) {}, [](const clap_host_t*) {}, [](const clap_host_t*) {}};
    EXPECT_EQ(factory->create_plugin(factory, &host, "com.velmora.orvotide.nothing"), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, &host, nullptr), nullptr);
    EXPECT_EQ(factory->create_plugin(factory, nullptr, clapids::kInstrument), nullptr);
    clap_host_t old = host;
    old.clap_version = {0, 9, 0};
    EXPECT_EQ(factory->create_plugin(factory, &old, clapids::kInstrument), nullptr);

    const clap_plugin_t* plugin = factory->create_plugin(factory, &host, clapids::kInstrument);
    ASSERT_NE(plugin, nullptr);
    ASSERT_TRUE(plugin->init(plugin));
    EXPECT_EQ(plugin->get_extension(plugin, nullptr), nullptr);
    EXPECT_EQ(plugin->get_extension(plugin, "clap.no-such-extension"), nullptr);
    EXPECT_EQ(plugin->process(plugin, nullptr), CLAP_PROCESS_ERROR);
    const auto* params = static_cast<const clap_plugin_params_t*>(plugin->get_extension(plugin, CLAP_EXT_PARAMS));
    ASSERT_NE(params, nullptr);
    clap_param_info_t info;
    EXPECT_FALSE(params->get_info(plugin, kNumParams, &info));
    EXPECT_FALSE(params->get_info(plugin, 0, nullptr));
    double value = 0;
    EXPECT_FALSE(params->get_value(plugin, kNumParams, &value));
    EXPECT_FALSE(params->get_value(plugin, CLAP_INVALID_ID, &value));
    EXPECT_FALSE(params->get_value(plugin, 0, nullptr));
    char text[64];
    EXPECT_FALSE(params->value_to_text(plugin, kNumParams, 0.5, text, sizeof text));
    EXPECT_FALSE(params->value_to_text(plugin, 0, 0.5, nullptr, 64));
    EXPECT_FALSE(params->value_to_text(plugin, 0, 0.5, text, 0));
    EXPECT_FALSE(params->text_to_value(plugin, 0, nullptr, &value));
    EXPECT_FALSE(params->text_to_value(plugin, 0, "loud", &value));
    EXPECT_FALSE(params->text_to_value(plugin, kNumParams, "1", &value));
    params->flush(plugin, nullptr, nullptr);
    const auto* ports =
        static_cast<const clap_plugin_audio_ports_t*>(plugin->get_extension(plugin, CLAP_EXT_AUDIO_PORTS));
    clap_audio_port_info_t port;
    EXPECT_FALSE(ports->get(plugin, 1, false, &port));
    EXPECT_FALSE(ports->get(plugin, 0, true, &port)); // the instrument has no input
    EXPECT_FALSE(ports->get(plugin, 0, false, nullptr));
    const auto* state = static_cast<const clap_plugin_state_t*>(plugin->get_extension(plugin, CLAP_EXT_STATE));
    EXPECT_FALSE(state->save(plugin, nullptr));
    EXPECT_FALSE(state->load(plugin, nullptr));
    const auto* render = static_cast<const clap_plugin_render_t*>(plugin->get_extension(plugin, CLAP_EXT_RENDER));
    EXPECT_FALSE(render->set(plugin, 7));
    // Not active: no processing, and activation wants a rate and a block.
    EXPECT_FALSE(plugin->activate(plugin, 0, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, NAN, 1, 512));
    EXPECT_FALSE(plugin->activate(plugin, 44100, 1, 0));
    plugin->destroy(plugin);
    entry->deinit();
    dlclose(library);
}

// The instrument and the effect sound the same whatever the blocks (up to
// float rounding: a block's last frames are summed in another order), in
// place or not, and after being deactivated and activated again.
TEST_F(Clap, ProcessingIsTheSameForEveryBlockSizeInPlaceAndAfterReactivation)
{
    const size_t frames = 30000;
    std::mt19937 random(7);
    std::vector<uint32_t> randomSizes;
    for (int i = 0; i < 64; ++i)
        randomSizes.push_back(1 + random() % 3000);
    for (const std::string& plugin : {kInstrument, kEffect})
    {
        SCOPED_TRACE(plugin);
        std::vector<float> reference;
        {
            Rig rig(plugin, sample);
            reference = rig.Render({512}, frames);
            EXPECT_FALSE(silent(reference));
            EXPECT_TRUE(rig.host.Violations().empty());
        }
        for (const std::vector<uint32_t>& blocks :
             {std::vector<uint32_t>{1}, {2, 3, 5}, {64}, {4096}, {16384}, randomSizes})
        {
            SCOPED_TRACE("first block " + std::to_string(blocks[0]));
            Rig rig(plugin, sample);
            EXPECT_LT(worstDifference(rig.Render(blocks, frames), reference), kRounding);
        }
        {
            Rig rig(plugin, sample);
            EXPECT_EQ(rig.Render({512}, frames, true), reference) << "in place";
        }
        {
            Rig rig(plugin, sample);
            rig.Render({256}, 5000);
            rig.host.Deactivate();
            ASSERT_TRUE(rig.host.Activate(kRate, 16384));
            EXPECT_FALSE(silent(rig.Render({333}, 20000))) << "after reactivation";
            EXPECT_TRUE(rig.host.Violations().empty());
        }
    }
}

// Parameters: values in plain units at their frame, texts that are the VST
// 2.4 display texts and read back, and changes while inactive through flush.
TEST_F(Clap, ParametersTakeRandomValuesAndTheirTextsRoundTrip)
{
    ClapHost clap;
    std::string error;
    ASSERT_TRUE(clap.Load(kInstrument, &error)) << error;
    const auto* params = clap.Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_NE(params, nullptr);
    ASSERT_EQ(params->count(clap.Plugin()), static_cast<uint32_t>(kNumParams));
    PluginHost vst;
    ASSERT_TRUE(vst.Load(ORVO_SYNTH_PATH, &error)) << error;

    std::mt19937 random(11);
    // Inactive: the values arrive through flush.
    for (uint32_t id = 0; id < static_cast<uint32_t>(kNumParams); ++id)
    {
        clap_param_info_t info{};
        ASSERT_TRUE(params->get_info(clap.Plugin(), id, &info));
        EXPECT_EQ(info.id, id);
        if (!IsParameterUsed(static_cast<int>(id)))
            continue;
        EXPECT_TRUE(info.flags & CLAP_PARAM_IS_AUTOMATABLE) << info.name;
        EXPECT_EQ((info.flags & CLAP_PARAM_IS_STEPPED) != 0, IsParamStepped(static_cast<int>(id))) << info.name;
        EXPECT_EQ(info.min_value, astParamInfos[id].min);
        EXPECT_EQ(info.max_value, astParamInfos[id].max);
        EXPECT_EQ(info.default_value, astParamInfos[id].defaultValue);
        // A random value set in the VST 2.4 plug-in through its 0...1 range,
        // and the same plain value in the CLAP plug-in, here while inactive.
        const float normalised = std::uniform_real_distribution<float>(0, 1)(random);
        vst.SetParameter(static_cast<int>(id), normalised);
        const std::string vstText = vst.GetString(effGetParamDisplay, static_cast<int>(id));
        AudioUnitParameter unit = {nullptr, static_cast<AudioUnitParameterID>(id), 0, 0};
        const double value = AUParameterValueFromLinear(normalised, &unit);
        clap.QueueParam(0, id, value);
        clap.Flush();
        double got = 0;
        ASSERT_TRUE(params->get_value(clap.Plugin(), id, &got));
        EXPECT_EQ(got, value) << info.name;

        // The text is the VST 2.4 display (with the unit after a number),
        // and reads back to a value with the same text.
        char text[128], again[128];
        ASSERT_TRUE(params->value_to_text(clap.Plugin(), id, got, text, sizeof text));
        const std::string label = vst.GetString(effGetParamLabel, static_cast<int>(id));
        EXPECT_TRUE(text == vstText || text == vstText + " " + label) << info.name << ": " << text << " / " << vstText;
        double back = 0;
        ASSERT_TRUE(params->text_to_value(clap.Plugin(), id, text, &back)) << info.name << ": " << text;
        ASSERT_TRUE(params->value_to_text(clap.Plugin(), id, back, again, sizeof again));
        EXPECT_STREQ(again, text) << info.name;
    }
    EXPECT_TRUE(clap.Violations().empty());
}

// State: a reload gives the same bytes; garbage, cut-short and foreign
// states are refused with nothing changed; streams that move one byte at a
// time work.
TEST_F(Clap, StateReloadsByteForByteAndGarbageChangesNothing)
{
    for (const std::string& plugin : {kInstrument, kEffect})
    {
        SCOPED_TRACE(plugin);
        ClapHost host;
        std::string error;
        ASSERT_TRUE(host.Load(plugin, &error)) << error;
        ASSERT_TRUE(host.Activate(kRate, 512));
        host.QueueParam(0, kParam_Attack, 0.25);
        host.QueueParam(0, kParam_FilterCutoff, 2500);
        host.Flush();
        std::vector<uint8_t> saved, again;
        ASSERT_TRUE(host.SaveState(&saved, 1));
        ASSERT_TRUE(PutSamplePath(saved.data(), saved.size(), sample));
        ASSERT_TRUE(host.LoadState(saved, 1));
        ASSERT_TRUE(host.SaveState(&again, 7));
        EXPECT_EQ(again, saved);

        std::mt19937 random(3);
        std::vector<uint8_t> garbage(saved.size());
        for (uint8_t& b : garbage)
            b = static_cast<uint8_t>(random());
        std::vector<uint8_t> cut(saved.begin(), saved.begin() + static_cast<long>(saved.size() / 2));
        std::vector<uint8_t> foreign = saved;
        foreign[0] ^= 0xFF; // another kind of chunk
        std::vector<uint8_t> huge(2 << 20, 0);
        for (const std::vector<uint8_t>& bad : {garbage, cut, foreign, std::vector<uint8_t>{}, huge})
        {
            EXPECT_FALSE(host.LoadState(bad));
            std::vector<uint8_t> now;
            ASSERT_TRUE(host.SaveState(&now));
            EXPECT_EQ(now, saved);
        }
        EXPECT_FALSE(host.LogLines().empty()) << "a refused state is logged";
        EXPECT_TRUE(host.Violations().empty());
    }
}

// A host with no transport: the instrument plays as with one.
TEST_F(Clap, PlaysWithNoTransportInformation)
{
    Rig without(kInstrument, sample);
    Rig with(kInstrument, sample);
    with.host.SetTransport(120, 4, 4, true);
    const std::vector<float> a = without.Render({512}, 20000);
    EXPECT_FALSE(silent(a));
    EXPECT_EQ(a, with.Render({512}, 20000));
}

// Every call the plug-in makes of the host comes on its documented thread
// (ClapHost records any that does not) through processing, flushes, state
// saves and loads; a loaded state is announced with a rescan.
TEST_F(Clap, CallsTheHostOnlyOnItsDocumentedThreads)
{
    Rig rig(kInstrument, sample, 512);
    rig.Render({512}, 4096);
    rig.host.Idle();
    const int before = rig.host.Rescans();
    std::vector<uint8_t> state;
    ASSERT_TRUE(rig.host.SaveState(&state));
    ASSERT_TRUE(rig.host.LoadState(state));
    rig.host.QueueParam(0, kParam_Volume, 0.5);
    rig.host.Flush();
    rig.Render({512}, 4096);
    rig.host.Idle();
    EXPECT_GT(rig.host.Rescans(), before) << "a loaded state is not announced";
    EXPECT_TRUE(rig.host.Violations().empty()) << rig.host.Violations().front();

    // A host that saves the state on another thread is told so in its log
    // (through its own thread check); the state is still saved.
    const size_t logged = rig.host.LogLines().size();
    bool saved = false;
    std::thread([&] { saved = rig.host.SaveState(&state); }).join();
    EXPECT_TRUE(saved);
    ASSERT_EQ(rig.host.LogLines().size(), logged + 1);
    EXPECT_EQ(rig.host.LogLines().back(), "Orvotide: state save was called off the main thread");
}

// A parameter event acts at its frame: a block with a change at frame 1000
// sounds as two blocks cut there with the change at the second's start.
TEST_F(Clap, ParameterEventsActAtTheirFrame)
{
    Rig whole(kInstrument, sample), cut(kInstrument, sample);
    const float* none[2] = {nullptr, nullptr};
    std::vector<float> a(2 * 4096), b(2 * 4096);
    float* outA[2] = {a.data(), a.data() + 4096};
    float* outB[2] = {b.data(), b.data() + 4096};
    for (Rig* rig : {&whole, &cut})
    {
        rig->host.QueueParam(0, kParam_Attack, 0.001);
        rig->host.QueueNote(CLAP_EVENT_NOTE_ON, 0, 60, 0.8);
    }
    whole.host.QueueParam(1000, kParam_Volume, 0.2);
    ASSERT_EQ(whole.host.Process(none, outA, 4096), CLAP_PROCESS_CONTINUE);
    ASSERT_EQ(cut.host.Process(none, outB, 1000), CLAP_PROCESS_CONTINUE);
    cut.host.QueueParam(0, kParam_Volume, 0.2);
    float* restB[2] = {outB[0] + 1000, outB[1] + 1000};
    ASSERT_EQ(cut.host.Process(none, restB, 3096), CLAP_PROCESS_CONTINUE);
    EXPECT_FALSE(silent(a));
    EXPECT_LT(worstDifference(a, b), kRounding);
    // And not from the block's start.
    Rig early(kInstrument, sample);
    std::vector<float> c(2 * 4096);
    float* outC[2] = {c.data(), c.data() + 4096};
    early.host.QueueParam(0, kParam_Attack, 0.001);
    early.host.QueueNote(CLAP_EVENT_NOTE_ON, 0, 60, 0.8);
    early.host.QueueParam(0, kParam_Volume, 0.2);
    ASSERT_EQ(early.host.Process(none, outC, 4096), CLAP_PROCESS_CONTINUE);
    EXPECT_GT(worstDifference(a, c), 1e-3);
}
