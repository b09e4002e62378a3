// The LV2 plug-ins as a host sees them, loaded through lilv from the built
// bundle: the Turtle description against the binary, the sample as a patch
// property, state saved and restored (a moved folder, damaged and foreign
// state), and an offline render right after a restore.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lv2/Lv2Ports.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"
#include "tools/Lv2Host.h"

namespace
{
namespace fs = std::filesystem;

constexpr int kBlock = 512;

std::string base64(const std::string& bytes)
{
    static const char* kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size())
            v |= static_cast<uint8_t>(bytes[i + 2]);
        out += kDigits[(v >> 18) & 63];
        out += kDigits[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
    }
    return out;
}

class Lv2Plugin : public ::testing::Test
{
protected:
    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", dir.Path()};
    ScopedEnv lv2Path{"LV2_PATH", ORVO_LV2_PATH};

    // A stereo sample of one constant value.
    std::string WriteSample(const std::string& path, float value, size_t frames = 20000)
    {
        fs::create_directories(fs::path(path).parent_path());
        std::vector<float> samples(2 * frames, value);
        EXPECT_TRUE(WriteSoundFile(path, samples, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24));
        return path;
    }

    void Start(Lv2Host& host, const char* uri = lv2ports::kInstrumentUri, bool worker = true)
    {
        std::string error;
        host.OfferWorker(worker);
        ASSERT_TRUE(host.Find(uri, &error)) << error;
        ASSERT_TRUE(host.Start(44100, kBlock, &error)) << error;
    }

    // Runs blocks; with a note, a note-on at the first frame of the first.
    // (A sample that arrives in the same block as a note ends it: a load
    // asked for just before needs a run of its own.)
    std::vector<float> Play(Lv2Host& host, int blocks, bool note = true)
    {
        std::vector<float> left(kBlock), right(kBlock), all;
        float* outputs[2] = {left.data(), right.data()};
        if (note)
        {
            const uint8_t on[3] = {0x90, 60, 100};
            host.QueueMidi(0, on, 3);
        }
        for (int b = 0; b < blocks; ++b)
        {
            host.Run(nullptr, outputs, kBlock);
            all.insert(all.end(), left.begin(), left.end());
        }
        return all;
    }

    std::string SamplePath(Lv2Host& host)
    {
        // The answer comes from the worker after one run and goes out with
        // the next.
        host.QueueGet(lv2ports::kSampleUri);
        Play(host, 2, false);
        return host.LastSetPath(lv2ports::kSampleUri);
    }

    static bool Sounds(const std::vector<float>& samples)
    {
        for (float s : samples)
            if (std::fabs(s) > 1e-4f)
                return true;
        return false;
    }
};

// ---- the description and the binary -----------------------------------------------

TEST_F(Lv2Plugin, TheTurtleLoadsCleanlyAndEveryPortIsTheBinarys)
{
    for (bool effect : {false, true})
    {
        SCOPED_TRACE(effect ? "effect" : "instrument");
        Lv2Host host;
        std::string error;
        testing::internal::CaptureStderr();
        const bool found = host.Find(effect ? lv2ports::kEffectUri : lv2ports::kInstrumentUri, &error);
        const std::string warnings = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(found) << error;
        EXPECT_EQ(warnings, "") << "lilv complained while reading the bundle";
        EXPECT_EQ(host.Name(), effect ? "Orvotide Effect" : "Orvotide");
        EXPECT_EQ(host.RequiredFeatures(), std::vector<std::string>{LV2_URID__map});

        const std::vector<Lv2Host::PortInfo>& ports = host.Ports();
        ASSERT_EQ(ports.size(), lv2ports::PortCount(effect));
        for (int i = 0; i < kNumParams; ++i)
        {
            const Lv2Host::PortInfo& p = ports[static_cast<size_t>(i)];
            SCOPED_TRACE(p.symbol);
            EXPECT_EQ(p.kind, Lv2Host::PortInfo::kControlIn);
            EXPECT_EQ(p.symbol, ParamShortLabel(i));
            if (!IsParameterUsed(i))
                continue;
            const ParamInfo& info = astParamInfos[i];
            EXPECT_EQ(p.name, info.name);
            EXPECT_FLOAT_EQ(p.minimum, info.min);
            EXPECT_FLOAT_EQ(p.maximum, info.max);
            EXPECT_FLOAT_EQ(p.defaultValue, info.defaultValue);
        }
        EXPECT_EQ(ports[lv2ports::kControlIn].kind, Lv2Host::PortInfo::kAtomIn);
        EXPECT_EQ(ports[lv2ports::kNotifyOut].kind, Lv2Host::PortInfo::kAtomOut);
        EXPECT_TRUE(ports[lv2ports::kFreewheel].freewheel);
        EXPECT_EQ(ports[lv2ports::kOutLeft].kind, Lv2Host::PortInfo::kAudioOut);
        EXPECT_EQ(ports[lv2ports::kOutRight].kind, Lv2Host::PortInfo::kAudioOut);
        EXPECT_EQ(host.AudioInputs(), effect ? 2 : 0);
        // The binary takes every port the description names.
        ASSERT_TRUE(host.Start(48000, 256, &error)) << error;
    }
}

// ---- the sample as a property ------------------------------------------------------------

TEST_F(Lv2Plugin, TheSampleIsSetAndReadWithPatchMessages)
{
    Lv2Host host;
    Start(host);
    EXPECT_FALSE(Sounds(Play(host, 4)));
    const std::string sample = WriteSample(dir.Path() + "/one.wav", 0.5f);
    host.QueueSetPath(lv2ports::kSampleUri, sample);
    // The plug-in tells the host of the change on its own (its worker
    // answers after the run, the notice goes out with the next), and
    // answers a patch:Get.
    Play(host, 2, false);
    EXPECT_EQ(host.LastSetPath(lv2ports::kSampleUri), sample);
    EXPECT_EQ(SamplePath(host), sample);
    EXPECT_TRUE(Sounds(Play(host, 4)));
}

// ---- state -----------------------------------------------------------------------------------

TEST_F(Lv2Plugin, StateRoundTripsTheProgramAndTheSample)
{
    const std::string sample = WriteSample(dir.Path() + "/samples/loop.wav", 0.25f);
    const std::string saved = dir.Path() + "/state";
    Lv2Host a;
    Start(a);
    a.SetControl(kParam_Volume, 1.5f);
    a.SetControl(kParam_FilterType, 1.0f);
    a.QueueSetPath(lv2ports::kSampleUri, sample);
    Play(a, 1, false);
    std::string error;
    ASSERT_TRUE(a.SaveState(saved, &error)) << error;
    const std::vector<float> original = Play(a, 8);

    Lv2Host b;
    Start(b);
    ASSERT_TRUE(b.RestoreState(saved + "/state.ttl", &error)) << error;
    EXPECT_FLOAT_EQ(b.Control(kParam_Volume), 1.5f);
    EXPECT_FLOAT_EQ(b.Control(kParam_FilterType), 1.0f);
    // The file itself, or the host's link to it inside the state's folder.
    const std::string restoredPath = SamplePath(b);
    EXPECT_TRUE(fs::equivalent(restoredPath, sample)) << restoredPath;
    const std::vector<float> restored = Play(b, 8);
    ASSERT_TRUE(Sounds(original));
    EXPECT_EQ(restored, original);
}

TEST_F(Lv2Plugin, AMovedFolderKeepsItsSample)
{
    const std::string before = dir.Path() + "/session";
    WriteSample(before + "/audio/loop.wav", 0.5f);
    Lv2Host a;
    Start(a);
    a.QueueSetPath(lv2ports::kSampleUri, before + "/audio/loop.wav");
    Play(a, 1, false);
    std::string error;
    ASSERT_TRUE(a.SaveState(before, &error)) << error;
    // The state names the file inside its folder, not where it was.
    std::ifstream in(before + "/state.ttl");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find(before), std::string::npos) << text.str();

    const std::string after = dir.Path() + "/moved";
    fs::rename(before, after);
    Lv2Host b;
    Start(b);
    ASSERT_TRUE(b.RestoreState(after + "/state.ttl", &error)) << error;
    EXPECT_EQ(SamplePath(b), after + "/audio/loop.wav");
    EXPECT_TRUE(Sounds(Play(b, 4)));
}

TEST_F(Lv2Plugin, DamagedOrForeignStateIsRefusedAndChangesNothing)
{
    const std::string saved = dir.Path() + "/state";
    Lv2Host a;
    Start(a);
    a.QueueSetPath(lv2ports::kSampleUri, WriteSample(dir.Path() + "/first.wav", 0.5f));
    Play(a, 1, false);
    std::string error;
    ASSERT_TRUE(a.SaveState(saved, &error)) << error;
    std::ifstream in(saved + "/state.ttl");
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string good = buffer.str();
    const size_t at = good.find(std::string(lv2ports::kProgramUri) + ">");
    ASSERT_NE(at, std::string::npos) << good;
    const size_t open = good.find("\"\"\"", at) + 2;
    const size_t close = good.find("\"\"\"", open + 1);
    ASSERT_NE(close, std::string::npos);

    struct Case
    {
        const char* what;
        std::string chunk;
    } cases[] = {
        {"cut short", std::string(100, 'v')},
        {"foreign", std::string(652, 'x')},
        {"empty", std::string()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string damaged = dir.Path() + "/damaged-" + std::to_string(&c - cases);
        fs::create_directories(damaged);
        std::ofstream(damaged + "/state.ttl")
            << good.substr(0, open + 1) + base64(c.chunk) + good.substr(close);
        fs::copy_file(saved + "/manifest.ttl", damaged + "/manifest.ttl");

        Lv2Host b;
        Start(b);
        const std::string mine = WriteSample(dir.Path() + "/mine.wav", 0.25f);
        b.QueueSetPath(lv2ports::kSampleUri, mine);
        Play(b, 1, false);
        const std::vector<float> before = Play(b, 4);
        b.RestoreState(damaged + "/state.ttl", &error);
        EXPECT_EQ(SamplePath(b), mine);
        EXPECT_EQ(Play(b, 4).size(), before.size());
    }
}

// Offline, the very first run after a restore plays the restored sample,
// whether the host runs the plug-in's loads on its worker or the plug-in
// loads on a thread of its own.
TEST_F(Lv2Plugin, AnOfflineRenderRightAfterARestoreHasItsSample)
{
    const std::string saved = dir.Path() + "/state";
    Lv2Host a;
    Start(a);
    a.SetControl(kParam_Attack, 0.0f);
    // Long enough that reading it takes a while.
    a.QueueSetPath(lv2ports::kSampleUri, WriteSample(dir.Path() + "/loop.wav", 0.5f, 44100 * 60));
    Play(a, 1, false);
    std::string error;
    ASSERT_TRUE(a.SaveState(saved, &error)) << error;

    for (bool worker : {true, false})
    {
        SCOPED_TRACE(worker ? "on the host's worker" : "without a worker");
        Lv2Host b;
        Start(b, lv2ports::kInstrumentUri, worker);
        b.SetFreewheel(true);
        ASSERT_TRUE(b.RestoreState(saved + "/state.ttl", &error)) << error;
        // The first run takes the sample; the note right after it plays it.
        Play(b, 1, false);
        EXPECT_TRUE(Sounds(Play(b, 1))) << "the sample was not in place for the second run";
    }
}
} // namespace
