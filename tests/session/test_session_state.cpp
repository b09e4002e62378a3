// What a session keeps: the effect's recorded loop travels in its state in
// every format (and to another process), damaged states change nothing, a
// state's missing sample is found beside the project or reported, and
// offline renders with script reactions are the same every time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"
#include "tests/tools/HostTestSupport.h"
#include "tests/tools/SmfWriter.h"
#include "tools/ClapHost.h"
#include "tools/HostEvents.h"
#include "tools/Lv2Host.h"
#include "tools/PluginHost.h"
#include "tools/RenderSession.h"
#include "tools/SampleChunk.h"

namespace
{
using namespace orvo_host_test;

constexpr int kLoopRate = 48000;
constexpr int kBlock = 256;
constexpr size_t kProgramBytes = 652;
constexpr size_t kLoopHeaderBytes = 40;

const char* const kEffectUri = "https://velmora.com/plugins/orvotide#effect";
const std::string kClapEffect = std::string(ORVO_CLAP_PATH) + "#com.velmora.orvotide.effect";

TimedParam param(const std::string& text)
{
    TimedParam change;
    std::string error;
    EXPECT_TRUE(ParseTimedParam(text, &change, &error)) << text << ": " << error;
    return change;
}

// A loop worth keeping: two tones and a little noise, louder than full
// scale at its peaks (the state keeps the level).
StereoAudio loopInput(size_t frames, int rate)
{
    StereoAudio in;
    in.sampleRate = rate;
    in.Resize(frames);
    uint32_t seed = 12345;
    for (size_t i = 0; i < frames; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        const float noise = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * 0.2f;
        in.left[i] = static_cast<float>(1.2 * std::sin(2 * M_PI * 220 * t)) + noise;
        in.right[i] = static_cast<float>(0.7 * std::sin(2 * M_PI * 330 * t)) - noise;
    }
    return in;
}

double largestDifference(const StereoAudio& a, const StereoAudio& b)
{
    double worst = a.Frames() == b.Frames() ? 0.0 : INFINITY;
    for (size_t i = 0; i < std::min(a.Frames(), b.Frames()); ++i)
        worst = std::max({worst, std::fabs(double(a.left[i]) - b.left[i]), std::fabs(double(a.right[i]) - b.right[i])});
    return worst;
}

double rms(const StereoAudio& a)
{
    double sum = 0;
    for (size_t i = 0; i < a.Frames(); ++i)
        sum += double(a.left[i]) * a.left[i] + double(a.right[i]) * a.right[i];
    return a.Frames() ? std::sqrt(sum / (2.0 * a.Frames())) : 0.0;
}

// One instance of the effect behind a host of one format, rendering
// offline.
class Side
{
public:
    virtual ~Side() = default;
    virtual RenderTarget& Target() = 0;
    // The state into the folder, and back from it.
    virtual bool Save(const std::string& dir) = 0;
    virtual bool Restore(const std::string& dir) = 0;

    StereoAudio Render(const StereoAudio* input, const std::vector<TimedMidi>& midi,
                       const std::vector<TimedParam>& automation, size_t frames)
    {
        RenderSession session;
        session.target = &Target();
        session.sampleRate = kLoopRate;
        session.blockSize = kBlock;
        session.frames = frames;
        session.input = input;
        session.midi = &midi;
        session.automation = &automation;
        return RenderAudio(session);
    }
};

class VstSide : public Side
{
public:
    VstSide()
    {
        std::string error;
        EXPECT_TRUE(m_host.Load(ORVO_EFFECT_PATH, &error)) << error;
        m_host.Start(kLoopRate, kBlock);
        m_host.SetOffline(true);
        m_target = VstTarget(m_host);
    }
    RenderTarget& Target() override { return *m_target; }
    bool Save(const std::string& dir) override
    {
        void* data = nullptr;
        const VstIntPtr size = m_host.Dispatch(effGetChunk, 0, 0, &data);
        if (size <= 0 || !data)
            return false;
        const auto* bytes = static_cast<const unsigned char*>(data);
        WriteFileBytes(dir + "/state.bin", std::vector<unsigned char>(bytes, bytes + size));
        return true;
    }
    bool Restore(const std::string& dir) override
    {
        std::vector<unsigned char> chunk = ReadFileBytes(dir + "/state.bin");
        return m_host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()) == 1;
    }
    PluginHost& Host() { return m_host; }

private:
    PluginHost m_host;
    std::unique_ptr<RenderTarget> m_target;
};

class Lv2Side : public Side
{
public:
    Lv2Side()
    {
        setenv("LV2_PATH", ORVO_LV2_PATH, 1);
        std::string error;
        EXPECT_TRUE(m_host.Find(kEffectUri, &error) && m_host.Start(kLoopRate, kBlock, &error)) << error;
        m_host.SetFreewheel(true);
        m_target = Lv2Target(m_host);
    }
    RenderTarget& Target() override { return *m_target; }
    bool Save(const std::string& dir) override
    {
        std::string error;
        EXPECT_TRUE(m_host.SaveState(dir, &error)) << error;
        return error.empty();
    }
    bool Restore(const std::string& dir) override
    {
        std::string error;
        EXPECT_TRUE(m_host.RestoreState(dir + "/state.ttl", &error)) << error;
        return error.empty();
    }

private:
    Lv2Host m_host;
    std::unique_ptr<RenderTarget> m_target;
};

class ClapSide : public Side
{
public:
    ClapSide()
    {
        std::string error;
        EXPECT_TRUE(m_host.Load(kClapEffect, &error)) << error;
        EXPECT_TRUE(m_host.Activate(kLoopRate, kBlock));
        m_host.SetOffline(true);
        m_target = ClapTarget(m_host);
    }
    RenderTarget& Target() override { return *m_target; }
    bool Save(const std::string& dir) override
    {
        std::vector<uint8_t> bytes;
        if (!m_host.SaveState(&bytes))
            return false;
        WriteFileBytes(dir + "/state.clap", bytes);
        return true;
    }
    bool Restore(const std::string& dir) override { return m_host.LoadState(ReadFileBytes(dir + "/state.clap")); }

private:
    ClapHost m_host;
    std::unique_ptr<RenderTarget> m_target;
};

struct Format
{
    const char* name;
    std::function<std::unique_ptr<Side>()> make;
};

void PrintTo(const Format& f, std::ostream* os)
{
    *os << f.name;
}

const Format kFormats[] = {
    {"Vst", [] { return std::unique_ptr<Side>(new VstSide()); }},
    {"Lv2", [] { return std::unique_ptr<Side>(new Lv2Side()); }},
    {"Clap", [] { return std::unique_ptr<Side>(new ClapSide()); }},
};

// Records a second of the loop input at 48 kHz with the dry signal off,
// then stops recording.
void RecordLoop(Side& side)
{
    const StereoAudio in = loopInput(kLoopRate, kLoopRate);
    side.Render(&in, {}, {param("Record On/Off@0=1"), param("Dry Level@0=0")}, in.Frames());
    // A block of its own, so that every format has taken the change before
    // its state is saved.
    side.Render(nullptr, {}, {param("Record On/Off@0=0")}, kBlock);
}

// A note held over the loop, with no input.
StereoAudio PlayNote(Side& side)
{
    std::vector<TimedMidi> midi;
    std::string error;
    EXPECT_TRUE(ParseNoteList("60@0:0.5,67@0.1:0.3", &midi, &error)) << error;
    return side.Render(nullptr, midi, {}, kLoopRate / 2);
}

class SessionState : public OrvoHostRender, public ::testing::WithParamInterface<Format>
{
};

INSTANTIATE_TEST_SUITE_P(Formats, SessionState, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

TEST_P(SessionState, RecordedLoopComesBackInANewInstance)
{
    std::unique_ptr<Side> recorder = GetParam().make();
    RecordLoop(*recorder);
    ASSERT_TRUE(recorder->Save(Path("")));
    const StereoAudio original = PlayNote(*recorder);
    ASSERT_GT(rms(original), 0.05);

    recorder.reset();
    std::unique_ptr<Side> restored = GetParam().make();
    ASSERT_TRUE(restored->Restore(Path("")));
    const StereoAudio played = PlayNote(*restored);
    // 24-bit words at the loop's peak as full scale.
    EXPECT_LT(largestDifference(played, original), 2e-6);

    // Saved again without recording, the state still holds the loop.
    ASSERT_TRUE(restored->Save(Path("")));
    std::unique_ptr<Side> again = GetParam().make();
    ASSERT_TRUE(again->Restore(Path("")));
    EXPECT_LT(largestDifference(PlayNote(*again), original), 2e-6);
}

class SessionFiles : public OrvoHostRender
{
protected:
    StereoAudio ReadOut(const std::string& path)
    {
        StereoAudio audio;
        std::string error;
        EXPECT_TRUE(ReadStereoFile(path, &audio, &error)) << error;
        return audio;
    }
};

// The chunk a VST 2.4 host saves, restored by orvo-host in a process of its
// own, plays the loop as the instance that recorded it.
TEST_F(SessionFiles, RecordedLoopPlaysInAnotherProcess)
{
    VstSide recorder;
    RecordLoop(recorder);
    ASSERT_TRUE(recorder.Save(Path("")));
    const StereoAudio original = PlayNote(recorder);
    const std::vector<unsigned char> chunk = ReadFileBytes(Path("state.bin"));
    ASSERT_GT(chunk.size(), kProgramBytes + kLoopHeaderBytes);
    EXPECT_EQ(0, memcmp(chunk.data() + kProgramBytes, "LVRO", 4)); // 'ORVL' in this machine's order
    // A second of stereo 24-bit audio is 288000 bytes; FLAC keeps it smaller.
    EXPECT_LT(chunk.size(), kProgramBytes + kLoopHeaderBytes + 288000);

    HostOk({"render", kEffect, "--rate", "48000", "--block", std::to_string(kBlock), "--seconds", "0.5", "--chunk",
            Path("state.bin"), "--notes", "60@0:0.5,67@0.1:0.3", "-o", Path("played.wav")});
    EXPECT_LT(largestDifference(ReadOut(Path("played.wav")), original), 2e-6);
}

// ---- chunks from elsewhere -------------------------------------------------------------------

uint32_t word(const std::vector<unsigned char>& bytes, size_t at)
{
    uint32_t w;
    memcpy(&w, bytes.data() + at, 4);
    return w;
}

void putWord(std::vector<unsigned char>& bytes, size_t at, uint32_t w)
{
    memcpy(bytes.data() + at, &w, 4);
}

// The chunk as a machine of the other byte order writes it: the program's
// header words and values, and the loop block's header words.
std::vector<unsigned char> otherByteOrder(std::vector<unsigned char> chunk)
{
    auto swap = [&](size_t at) { putWord(chunk, at, __builtin_bswap32(word(chunk, at))); };
    for (size_t at : {0, 4, 8})
        swap(at);
    for (size_t at = 300; at < kProgramBytes; at += 4)
        swap(at);
    for (size_t at = kProgramBytes; at < kProgramBytes + kLoopHeaderBytes && at < chunk.size(); at += 4)
        swap(at);
    return chunk;
}

struct ChunkCase
{
    const char* name;
    std::function<std::vector<unsigned char>(std::vector<unsigned char>)> change;
    bool accepted;
    bool playsLoop;
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

const ChunkCase kChunkCases[] = {
    {"ProgramOnly", [](std::vector<unsigned char> c) { c.resize(kProgramBytes); return c; }, true, false},
    {"OtherByteOrder", otherByteOrder, true, true},
    {"OtherByteOrderProgramOnly",
     [](std::vector<unsigned char> c) {
         c.resize(kProgramBytes);
         return otherByteOrder(c);
     },
     true, false},
    {"Truncated", [](std::vector<unsigned char> c) { c.resize(c.size() - 100); return c; }, false, false},
    {"HeaderCutShort", [](std::vector<unsigned char> c) { c.resize(kProgramBytes + 20); return c; }, false, false},
    {"AudioByteFlipped", [](std::vector<unsigned char> c) { c[c.size() / 2 + kProgramBytes / 2] ^= 0x10; return c; },
     false, false},
    {"FramesLie",
     [](std::vector<unsigned char> c) {
         putWord(c, kProgramBytes + 20, word(c, kProgramBytes + 20) + 1);
         return c;
     },
     false, false},
    {"UntaggedBytesAfterTheProgram",
     [](std::vector<unsigned char> c) {
         c.resize(kProgramBytes);
         c.insert(c.end(), 64, 'x');
         return c;
     },
     true, false},
    {"TagOnly", [](std::vector<unsigned char> c) { c.resize(kProgramBytes + 4); return c; }, false, false},
    {"LaterVersion",
     [](std::vector<unsigned char> c) {
         putWord(c, kProgramBytes + 4, 2);
         return c;
     },
     true, false},
};

class Chunks : public ::testing::TestWithParam<ChunkCase>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, Chunks, ::testing::ValuesIn(kChunkCases),
                         [](const ::testing::TestParamInfo<ChunkCase>& info) { return info.param.name; });

TEST_P(Chunks, AreTakenOrRefusedWhole)
{
    TempDir dir;
    VstSide recorder;
    RecordLoop(recorder);
    recorder.Target().Apply(param("Filter Cutoff@0=700"));
    ASSERT_TRUE(recorder.Save(dir.Path()));
    const StereoAudio original = PlayNote(recorder);
    const std::vector<unsigned char> chunk = GetParam().change(ReadFileBytes(dir.Path() + "/state.bin"));

    VstSide target;
    PluginHost& host = target.Host();
    const int cutoff = host.FindParameter("Filter Cutoff");
    host.SetParameter(cutoff, 0.25f);
    std::vector<unsigned char> copy = chunk;
    const VstIntPtr taken = host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(copy.size()), copy.data());
    EXPECT_EQ(taken, GetParam().accepted ? 1 : 0);
    const float expectedCutoff = GetParam().accepted ? recorder.Host().Effect()->getParameter(
                                                           recorder.Host().Effect(), cutoff)
                                                     : 0.25f;
    EXPECT_FLOAT_EQ(host.Effect()->getParameter(host.Effect(), cutoff), expectedCutoff);
    const StereoAudio played = PlayNote(target);
    if (GetParam().playsLoop)
        EXPECT_LT(largestDifference(played, original), 2e-6);
    else
        EXPECT_EQ(rms(played), 0.0) << "the new instance has no loop of its own";
}

// A loop recorded at 48 kHz restored into a host at 96 kHz is resampled, as
// a change of host rate resamples it: the buffer is at the host's rate, twice
// as long, and every second frame is the recorded one.
TEST_F(SessionFiles, LoopAtAnotherRateIsResampled)
{
    VstSide recorder;
    RecordLoop(recorder);
    ASSERT_TRUE(recorder.Save(Path("")));
    std::string before = Path("before.aiff");
    ASSERT_EQ(recorder.Host().Dispatch(effVendorSpecific, kSaveBufferSelector, 0, before.data()), 1);

    PluginHost host;
    std::string error;
    ASSERT_TRUE(host.Load(kEffect, &error)) << error;
    host.Start(96000, kBlock);
    host.SetOffline(true);
    std::vector<unsigned char> chunk = ReadFileBytes(Path("state.bin"));
    ASSERT_EQ(host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()), 1);
    ASSERT_EQ(host.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000), 1);
    std::vector<float> in(kBlock, 0.0f), outL(kBlock), outR(kBlock);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    host.Process(inputs, outputs, kBlock); // the loop is swapped in
    std::string after = Path("after.aiff");
    ASSERT_EQ(host.Dispatch(effVendorSpecific, kSaveBufferSelector, 0, after.data()), 1);

    // Both saved as 24-bit words at their own peaks, which are the same.
    const Sound a = readSound(before), b = readSound(after);
    ASSERT_EQ(a.info.samplerate, 48000);
    ASSERT_EQ(b.info.samplerate, 96000);
    ASSERT_EQ(b.Frames(), 2 * a.Frames());
    double worst = 0;
    for (size_t i = 0; i < a.Frames(); ++i)
        for (int c = 0; c < 2; ++c)
            worst = std::max(worst, std::fabs(double(a.channels[c][i]) - b.channels[c][2 * i]));
    EXPECT_LT(worst, 1e-6);
}

// ---- a state's sample, moved or gone --------------------------------------------------------

struct MissingCase
{
    const char* name;
    // Where the sample is put ("" for nowhere), and the folder orvo-host
    // gives as the project's ("" for none); relative to the test's folder.
    const char* putIn;
    const char* project;
};

void PrintTo(const MissingCase& c, std::ostream* os)
{
    *os << c.name;
}

const MissingCase kMissingCases[] = {
    {"InTheProjectFolder", "project", "project"},
    {"BesideTheStateFile", "states", ""},
    {"ProjectFolderFirst", "project", "project"},
    {"Nowhere", "", "project"},
};

class MissingSample : public SessionFiles, public ::testing::WithParamInterface<MissingCase>
{
};

INSTANTIATE_TEST_SUITE_P(Cases, MissingSample, ::testing::ValuesIn(kMissingCases),
                         [](const ::testing::TestParamInfo<MissingCase>& info) { return info.param.name; });

TEST_P(MissingSample, IsFoundByNameOrReported)
{
    const MissingCase& c = GetParam();
    for (const char* folder : {"gone", "project", "states"})
        fs::create_directories(Path(folder));
    // A state saved while the sample was in gone/, which then went.
    const std::string original = Path("gone/loop.wav");
    ASSERT_TRUE(WriteToneSoundFile(original, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, kRate / 2));
    HostOk({"render", kSynth, "--seconds", "0.1", "--sample", original, "--save-chunk", Path("states/state.bin"),
            "-o", Path("first.wav")});
    if (c.putIn[0])
        fs::rename(original, Path(std::string(c.putIn) + "/loop.wav"));
    else
        fs::remove(original);
    if (std::string(c.name) == "ProjectFolderFirst")
    {
        ASSERT_TRUE(WriteToneSoundFile(Path("states/loop.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, kRate, 100));
    }

    std::vector<std::string> args = {"render", kSynth, "--seconds", "0.3", "--chunk", Path("states/state.bin"),
                                     "--notes", "60@0:0.3", "--save-chunk", Path("again.bin"), "-o", Path("out.wav")};
    if (c.project[0])
        args.insert(args.end(), {"--project", Path(c.project)});
    const HostRun run = HostOk(args);
    const std::vector<unsigned char> again = ReadFileBytes(Path("again.bin"));
    ASSERT_GE(again.size(), kProgramBytes);
    const std::string kept(reinterpret_cast<const char*>(again.data()) + 44);
    const StereoAudio out = ReadOut(Path("out.wav"));
    if (c.putIn[0])
    {
        EXPECT_EQ(kept, Path(std::string(c.putIn) + "/loop.wav"));
        EXPECT_GT(rms(out), 0.01);
        EXPECT_EQ(run.err.find("Sample not found"), std::string::npos) << run.err;
        // Stereo, half a second: the file in the project folder, not the
        // short mono one beside the state.
        EXPECT_GT(out.Frames(), 0u);
    }
    else
    {
        EXPECT_EQ(kept, original) << "the stored path is kept, so that saving again loses nothing";
        EXPECT_EQ(rms(out), 0.0);
        const size_t first = run.err.find("Sample not found: loop.wav\n");
        EXPECT_NE(first, std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("Sample not found", first + 1), std::string::npos) << "said once: " << run.err;
    }
}

// The last folder a sample was loaded from in this process is searched too:
// a second instance whose state names a moved file finds it where the first
// instance loaded its own.
TEST_F(SessionFiles, MissingSampleIsFoundInTheLastSamplesFolder)
{
    fs::create_directories(Path("library"));
    ASSERT_TRUE(WriteToneSoundFile(Path("library/first.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, 4410));
    ASSERT_TRUE(WriteToneSoundFile(Path("library/second.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, 4410));
    PluginHost first, second;
    std::string error;
    ASSERT_TRUE(first.Load(kSynth, &error) && second.Load(kSynth, &error)) << error;
    first.Start(kRate, kBlock);
    second.Start(kRate, kBlock);
    ASSERT_TRUE(SetSampleThroughChunk(first, Path("library/first.wav"), &error)) << error;
    ASSERT_EQ(first.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000), 1);

    ASSERT_TRUE(SetSampleThroughChunk(second, Path("elsewhere/second.wav"), &error)) << error;
    ASSERT_EQ(second.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000), 1);
    void* data = nullptr;
    ASSERT_GE(second.Dispatch(effGetChunk, 0, 0, &data), static_cast<VstIntPtr>(kProgramBytes));
    EXPECT_EQ(std::string(static_cast<const char*>(data) + 44), Path("library/second.wav"));
}
// ---- offline renders with scripts ---------------------------------------------------------

struct RenderFormat
{
    const char* name;
    std::string synth;
};

void PrintTo(const RenderFormat& f, std::ostream* os)
{
    *os << f.name;
}

const RenderFormat kRenderFormats[] = {
    {"Vst", ORVO_SYNTH_PATH},
    {"Lv2", "https://velmora.com/plugins/orvotide#instrument"},
    {"Clap", ORVO_CLAP_PATH},
};

class RepeatableRender : public SessionFiles, public ::testing::WithParamInterface<RenderFormat>
{
protected:
    void SetUp() override
    {
        SessionFiles::SetUp();
        setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    }
};

INSTANTIATE_TEST_SUITE_P(Formats, RepeatableRender, ::testing::ValuesIn(kRenderFormats),
                         [](const ::testing::TestParamInfo<RenderFormat>& info) { return info.param.name; });

// The built-in script turns the mod wheel into the filter's cutoff. Offline,
// each block waits for the script's answer to its events, so two renders of
// the same MIDI give the same samples; and the wheel is heard.
TEST_P(RepeatableRender, ModWheelThroughTheScriptGivesTheSameSamplesEveryTime)
{
    const std::string sample = Path("tone.wav");
    ASSERT_TRUE(WriteToneSoundFile(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, kRate, kRate));
    // 480 ticks a quarter at 120 quarters a minute: a tick is 1/960 s. The
    // wheel moves every 12 ticks, up and down again, under a held chord.
    SmfTrack wheel = {{0, {0x90, 48, 100}}, {0, {0x90, 55, 100}}};
    for (int i = 0; i < 120; ++i)
        wheel.push_back({12, {0xB0, 1, static_cast<uint8_t>(i < 60 ? 2 * i : 2 * (119 - i))}});
    wheel.push_back({0, {0x80, 48, 0}});
    wheel.push_back({0, {0x80, 55, 0}});
    writeBytes(Path("wheel.mid"), smf(0, 480, {wheel}));
    SmfTrack still = {wheel.front(), wheel[1], {1440, {0x80, 48, 0}}, {0, {0x80, 55, 0}}};
    writeBytes(Path("still.mid"), smf(0, 480, {still}));

    auto render = [&](const std::string& midi, const std::string& out) {
        HostOk({"render", GetParam().synth, "--seconds", "1.6", "--block", "64", "--sample", sample, "--midi",
                Path(midi), "--set", "Filter Type=1", "--set", "Filter Q=0.5", "-o", Path(out)});
        return ReadOut(Path(out));
    };
    const StereoAudio first = render("wheel.mid", "first.wav");
    const StereoAudio second = render("wheel.mid", "second.wav");
    ASSERT_GT(rms(first), 0.01);
    EXPECT_EQ(largestDifference(first, second), 0.0);
    EXPECT_GT(largestDifference(first, render("still.mid", "still.wav")), 0.05) << "the script moved the cutoff";
}
} // namespace
