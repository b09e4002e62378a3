// Drones restarted, retuned and turned while an earlier voice of the same
// drone is still releasing, heard through the instrument as a host plays it.
// The sample is full-scale DC, so the output is the sum of the voices'
// envelope levels times the drone's gain and every step in level shows.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/TempDir.h"
#include "tools/PluginHost.h"

namespace
{
constexpr float kSampleRate = 44100.0f;
constexpr int kBlock = 512;
constexpr int kChunkSize = 652;
constexpr int kChunkPathOffset = 44;
constexpr float kReleaseSeconds = 0.1f; // a straight line down
constexpr float kReleaseSamples = kReleaseSeconds * kSampleRate;

// Parameter indices and ranges as the instrument publishes them.
constexpr int kVolume = 0;     // 0...2
constexpr int kCrossfade = 6;  // 0...100 %
constexpr int kAttack = 7;     // 0...5 s
constexpr int kRelease = 9;    // 0...5 s
constexpr int kReleaseShape = 12;
constexpr int kSustain = 14;
constexpr int kDroneOn = 41;
constexpr int kDroneNote = 42;   // 0...127
constexpr int kDroneVolume = 43; // 0...1

// A note number that the instrument reads back as exactly that note.
float noteValue(int note)
{
    return (static_cast<float>(note) + 0.25f) / 127.0f;
}

// One second of mono 16-bit DC at the largest positive sample value.
bool writeDcWave(const std::string& path)
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(kSampleRate);
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    std::vector<short> frames(static_cast<size_t>(kSampleRate), 32767);
    sf_count_t written = sf_write_short(file, frames.data(), static_cast<sf_count_t>(frames.size()));
    return sf_close(file) == 0 && written == static_cast<sf_count_t>(frames.size());
}

// What the host does at the start of one block, before rendering it.
using Action = std::function<void(PluginHost&)>;

Action controller(unsigned char number)
{
    return [number](PluginHost& host) {
        VstMidiEvent event{};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        event.midiData[0] = static_cast<char>(0xB0);
        event.midiData[1] = static_cast<char>(number);
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&event);
        host.Dispatch(effProcessEvents, 0, 0, &events);
    };
}

Action parameter(int index, float normalised)
{
    return [index, normalised](PluginHost& host) { host.SetParameter(index, normalised); };
}

struct Step
{
    int block;
    Action action;
};

// One voice of the drone, in samples from the start of the first block the
// case plays: it sounds at full level from `start` and releases from
// `release` in a straight line to silence.
struct Voice
{
    long start;
    long release;
};
constexpr long kBefore = std::numeric_limits<long>::min() / 2;
constexpr long kNever = std::numeric_limits<long>::max() / 2;

struct Case
{
    const char* name;
    std::vector<Step> steps;
    std::vector<Voice> voices;
    // From this sample on, every voice of the drone plays at this drone
    // volume (before it at 1).
    long volumeFrom = kNever;
    float volume = 1.0f;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

float expectedLevel(const Case& c, long t)
{
    float sum = 0;
    for (const Voice& v : c.voices)
    {
        if (t < v.start)
            continue;
        if (t < v.release)
            sum += 1.0f;
        else
            sum += std::max(0.0f, 1.0f - static_cast<float>(t - v.release + 1) / kReleaseSamples);
    }
    float gain = t >= c.volumeFrom ? c.volume : 1.0f;
    return sum * gain * gain * gain;
}

class DroneRestart : public ::testing::TestWithParam<Case>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(writeDcWave(sounds / "dc.wav"));
        std::string error;
        ASSERT_TRUE(host.Load(ORVO_SYNTH_PATH, &error)) << error;
        host.Start(kSampleRate, kBlock);
        host.SetParameter(kVolume, 0.5f);
        host.SetParameter(kCrossfade, 0.0f);
        host.SetParameter(kAttack, 0.0f);
        host.SetParameter(kSustain, 1.0f);
        host.SetParameter(kRelease, kReleaseSeconds / 5.0f);
        host.SetParameter(kReleaseShape, 1.0f);
        host.SetParameter(kDroneNote, noteValue(60));
        host.SetParameter(kDroneVolume, 1.0f);
        host.SetParameter(kDroneOn, 1.0f);

        // The sample comes in through the chunk, as a saved session brings it.
        void* data = nullptr;
        ASSERT_EQ(host.Dispatch(effGetChunk, 0, 0, &data), kChunkSize);
        std::vector<char> chunk(static_cast<const char*>(data), static_cast<const char*>(data) + kChunkSize);
        std::string path = sounds / "dc.wav";
        ASSERT_LT(path.size(), 256u);
        std::snprintf(chunk.data() + kChunkPathOffset, 256, "%s", path.c_str());
        ASSERT_EQ(host.Dispatch(effSetChunk, 0, kChunkSize, chunk.data()), 1);

        // The sample may take a while to arrive; the drone sounds once it has.
        bool sounding = false;
        for (int i = 0; i < 500 && !sounding; ++i)
        {
            Render();
            sounding = left.back() != 0.0f;
            if (!sounding)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(sounding) << "the drone never sounded after the sample was loaded";
        Render();
        unit = left.back();
        for (int j = 0; j < kBlock; ++j)
            ASSERT_TRUE(left[j] == unit && right[j] == unit) << "the settled drone is not steady at " << j;
        ASSERT_NEAR(unit, 1.0f, 1e-4f) << "the sample is not full scale";
    }

    void Render()
    {
        float* outputs[2] = {left.data(), right.data()};
        host.Process(nullptr, outputs, kBlock);
    }

    TempDir sounds, dataHome, dataDirs, config;
    // Only the plug-ins' own scripts and default preferences.
    ScopedEnv xdgData{"XDG_DATA_HOME", dataHome.Path()};
    ScopedEnv xdgDirs{"XDG_DATA_DIRS", dataDirs.Path()};
    ScopedEnv xdgConfig{"XDG_CONFIG_HOME", config.Path()};
    PluginHost host;
    std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);
    float unit = 0; // what one voice at full level gives
};

TEST_P(DroneRestart, EveryVoiceSoundsFromItsFirstBlockWithoutSteps)
{
    const Case& c = GetParam();
    // Long enough for every release to end and the level to settle.
    const int blocks = 24;
    float previous = unit, previousExpected = unit * expectedLevel(c, -1);
    float largestStepError = 0;
    long largestStepErrorAt = -1;
    for (int b = 0; b < blocks; ++b)
    {
        for (const Step& s : c.steps)
            if (s.block == b)
                s.action(host);
        Render();
        for (int j = 0; j < kBlock; ++j)
        {
            long t = static_cast<long>(b) * kBlock + j;
            float expected = unit * expectedLevel(c, t);
            ASSERT_NEAR(left[j], expected, 1e-3f) << "left channel, sample " << j << " of block " << b;
            ASSERT_NEAR(right[j], expected, 1e-3f) << "right channel, sample " << j << " of block " << b;
            // From one sample to the next the level moves as the voices'
            // envelopes do, and does not jump when a voice ends.
            float stepError = std::fabs((left[j] - previous) - (expected - previousExpected));
            if (stepError > largestStepError)
            {
                largestStepError = stepError;
                largestStepErrorAt = t;
            }
            previous = left[j];
            previousExpected = expected;
        }
    }
    EXPECT_LT(largestStepError, 2.0f / kReleaseSamples) << "at sample " << largestStepErrorAt;
}

const Case kCases[] = {
    // All Notes Off releases the drone voice and starts a new one in the
    // same block.
    {"AllNotesOffByController123", {{0, controller(123)}}, {{kBefore, 0}, {0, kNever}}},
    {"AllNotesOffByController126", {{0, controller(126)}}, {{kBefore, 0}, {0, kNever}}},
    // Off, and on again two blocks later while the first voice releases.
    {"SwitchedOffAndOnDuringTheRelease",
     {{0, parameter(kDroneOn, 0.0f)}, {2, parameter(kDroneOn, 1.0f)}},
     {{kBefore, 0}, {2 * kBlock, kNever}}},
    // Both voices follow the drone's Volume (gain cubed: 0.5 gives 1/8).
    {"VolumeReachesTheReleasingAndTheNewVoice",
     {{0, controller(123)}, {1, parameter(kDroneVolume, 0.5f)}},
     {{kBefore, 0}, {0, kNever}},
     kBlock,
     0.5f},
    // A new note retunes the sounding voice, not the releasing one, so that
    // turning the drone off afterwards releases it.
    {"RetunedWhileTheOldVoiceReleasesThenSwitchedOff",
     {{0, controller(123)}, {1, parameter(kDroneNote, noteValue(67))}, {2, parameter(kDroneOn, 0.0f)}},
     {{kBefore, 0}, {0, 2 * kBlock}}},
};

INSTANTIATE_TEST_SUITE_P(Drone, DroneRestart, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
} // namespace
