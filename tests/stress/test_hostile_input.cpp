// Both built plug-ins, loaded as a host does, fed what a careless or broken
// host may send: parameter values far outside 0...1, infinities and NaNs,
// damaged and foreign chunks, program numbers that do not exist and MIDI
// that is not MIDI. Whatever comes in, every sample that comes out is a
// finite number of sane size, and every call returns.
//
// Three parts:
//  - one hostile value at a time, on a voice that is playing the demo sample
//    through a short loop, checked block by block;
//  - values within range changed while a note plays, where the renderer
//    must not read outside its buffer or scale the sound up;
//  - an automation storm: one thread renders with MIDI while three others
//    write, read and display parameters, and the first of them (the host's
//    main thread) also swaps chunks and programs.
//
// A hang is caught by a watchdog that names what was running, prints the
// stacks of the threads it watches where it can, and aborts.
#include <gtest/gtest.h>

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Preferences.h"
#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"
#include "tools/PluginHost.h"

namespace
{
struct Deliverable
{
    const char* path;
    const char* label;
    bool effect;
};
void PrintTo(const Deliverable& d, std::ostream* os)
{
    *os << d.label;
}
const Deliverable kSynth = {ORVO_SYNTH_PATH, "OrvoVST", false};
const Deliverable kEffect = {ORVO_EFFECT_PATH, "OrvoEffVST", true};

constexpr int kNumParams = 88;
constexpr int kVolume = 0;
constexpr int kRootNote = 1;
constexpr int kStartOffset = 3;
constexpr int kLoopStart = 4;
constexpr int kLoopEnd = 5;
constexpr int kCrossfade = 6;
constexpr int kAttack = 7;
constexpr int kDecay = 8;
constexpr int kRelease = 9;
constexpr int kAttackShape = 10;
constexpr int kDecayShape = 11;
constexpr int kReleaseShape = 12;
constexpr int kSustain = 14;
constexpr int kFilterCutoff = 15;
constexpr int kFilterQ = 16;
constexpr int kFilterEnvAttack = 19;
constexpr int kFilterEnvRelease = 21;
constexpr int kNoLoopFade = 27;
constexpr int kNoLoopOnOff = 28;
constexpr int kLoopMode = 29;
constexpr int kCrossfadeType = 33;
constexpr int kPitchWheelRange = 34;
constexpr int kDryLevel = 39;
constexpr int kPulseWidth = 70;
constexpr int kPulseWidthLfoSpeed = 72;
constexpr int kHardSyncDetune = 80;

constexpr int kChunkSize = 652;
constexpr int kChunkPathOffset = 44;
constexpr int kChunkPathSize = 256;
constexpr int kChunkValuesOffset = 300;

constexpr float kSampleRate = 44100.0f;
// Far above anything the plug-ins make on purpose (volume 2, saturation,
// resonance), far below what a runaway filter or a stored 1e30 gives.
constexpr float kOutputLimit = 1e4f;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

float FromBits(uint32_t bits)
{
    float value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

std::string ValueText(float value)
{
    char text[48];
    snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// splitmix64: the same numbers on every machine and every run.
class Random
{
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 ... n-1
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    // 0 <= x < 1
    float Unit() { return static_cast<float>(Next() >> 40) / 16777216.0f; }
    uint32_t Bits() { return static_cast<uint32_t>(Next() >> 32); }

private:
    uint64_t m_state;
};

// The limits are for the slowest build (the race checker on a busy
// two-core machine); a healthy run takes a small part of them.
constexpr std::chrono::seconds kCaseLimit{120};
constexpr std::chrono::seconds kStormLimit{300};

// ---- settings, loading, rendering ------------------------------------------------

bool udpPortIsFree(int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// Preferences, scripts and data in folders of the test's own. "OSC Port
// Offset" written with anything from 1 to 100 starts the OSC server on the
// base port plus that: the base is put where the next hundred ports are free.
class PrivateSettings
{
public:
    PrivateSettings()
    {
        const int start = 30000 + static_cast<int>(getpid() % 200) * 101;
        for (int base = start; base < 60000; base += 101)
        {
            bool free = true;
            for (int i = 1; free && i <= 100; i += 11)
                free = udpPortIsFree(base + i);
            if (free)
            {
                SetPrefInt("OSC Base Port", base);
                break;
            }
        }
    }

private:
    TempDir m_data, m_config;
    ScopedEnv m_dataHome{"XDG_DATA_HOME", m_data.Path()};
    ScopedEnv m_dataDirs{"XDG_DATA_DIRS", m_data.Path() + "/none"};
    ScopedEnv m_configHome{"XDG_CONFIG_HOME", m_config.Path()};
};

std::vector<char> CurrentChunk(const PluginHost& host)
{
    void* data = nullptr;
    VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
    if (size <= 0 || !data)
        return {};
    return std::vector<char>(static_cast<const char*>(data), static_cast<const char*>(data) + size);
}

void PutPath(std::vector<char>& chunk, const char* path)
{
    memset(chunk.data() + kChunkPathOffset, 0, kChunkPathSize);
    snprintf(chunk.data() + kChunkPathOffset, kChunkPathSize, "%s", path);
}

// The first sample that was not finite or not of sane size.
struct BadSample
{
    bool found = false;
    int block = 0;
    int frame = 0;
    int channel = 0;
    float value = 0;

    std::string Text() const
    {
        return "sample " + ValueText(value) + " in block " + std::to_string(block) + ", frame " +
               std::to_string(frame) + ", channel " + std::to_string(channel);
    }
};

// One block's worth of MIDI, kept alive until the next block as hosts do.
class MidiBlock
{
public:
    static constexpr int kMaxEvents = 16;

    MidiBlock()
    {
        m_list = static_cast<VstEvents*>(calloc(1, sizeof(VstEvents) + kMaxEvents * sizeof(VstEvent*)));
    }
    ~MidiBlock() { free(m_list); }
    MidiBlock(const MidiBlock&) = delete;
    MidiBlock& operator=(const MidiBlock&) = delete;

    void Clear() { m_list->numEvents = 0; }
    VstMidiEvent* Add(int status, int data1, int data2, int delta = 0)
    {
        if (m_list->numEvents >= kMaxEvents)
            return nullptr;
        VstMidiEvent& event = m_events[m_list->numEvents];
        event = VstMidiEvent{};
        event.type = kVstMidiType;
        event.byteSize = sizeof(VstMidiEvent);
        event.deltaFrames = delta;
        event.midiData[0] = static_cast<char>(status);
        event.midiData[1] = static_cast<char>(data1);
        event.midiData[2] = static_cast<char>(data2);
        m_list->events[m_list->numEvents] = reinterpret_cast<VstEvent*>(&event);
        ++m_list->numEvents;
        return &event;
    }
    // An entry the host left empty.
    void AddNull()
    {
        if (m_list->numEvents < kMaxEvents)
            m_list->events[m_list->numEvents++] = nullptr;
    }
    void Send(const PluginHost& host)
    {
        if (m_list->numEvents > 0)
            host.Dispatch(effProcessEvents, 0, 0, m_list);
    }

private:
    VstEvents* m_list = nullptr;
    VstMidiEvent m_events[kMaxEvents] = {};
};

class Blocks
{
public:
    Blocks(const PluginHost& host, int frames, bool effect) : m_host(host), m_frames(frames), m_effect(effect)
    {
        for (auto* v : {&m_inL, &m_inR, &m_outL, &m_outR})
            v->assign(static_cast<size_t>(frames), 0.0f);
    }

    // Input for the effect: silence, or a quiet tone.
    void SetInput(bool tone)
    {
        for (int i = 0; i < m_frames; ++i)
        {
            float x = tone ? 0.25f * std::sin(0.0713f * static_cast<float>(m_block * m_frames + i)) : 0.0f;
            m_inL[static_cast<size_t>(i)] = m_inR[static_cast<size_t>(i)] = x;
        }
    }

    // Renders one block, notes the first sample that is not a number below
    // limit in size and returns the block's peak.
    float Render(BadSample& bad, float limit = kOutputLimit)
    {
        float* in[2] = {m_inL.data(), m_inR.data()};
        float* out[2] = {m_outL.data(), m_outR.data()};
        // Stale numbers in the output must not pass for the plug-in's.
        std::fill(m_outL.begin(), m_outL.end(), kNaN);
        std::fill(m_outR.begin(), m_outR.end(), kNaN);
        m_host.Process(m_effect ? in : nullptr, out, m_frames);
        float peak = 0;
        for (int c = 0; c < 2; ++c)
        {
            const std::vector<float>& channel = c == 0 ? m_outL : m_outR;
            for (int i = 0; i < m_frames; ++i)
            {
                float x = channel[static_cast<size_t>(i)];
                if (!(std::fabs(x) < limit))
                {
                    if (!bad.found)
                        bad = BadSample{true, m_block, i, c, x};
                    continue;
                }
                peak = std::max(peak, std::fabs(x));
            }
        }
        ++m_block;
        return peak;
    }

    int BlockCount() const { return m_block; }

private:
    const PluginHost& m_host;
    int m_frames;
    bool m_effect;
    int m_block = 0;
    std::vector<float> m_inL, m_inR, m_outL, m_outR;
};

std::unique_ptr<PluginHost> LoadAndStart(const Deliverable& d, int frames)
{
    auto host = std::make_unique<PluginHost>();
    std::string error;
    if (!host->Load(d.path, &error))
    {
        ADD_FAILURE() << d.label << ": " << error;
        return nullptr;
    }
    host->Start(kSampleRate, frames);
    return host;
}

// Names the demo sample in the program chunk, which makes the plug-in load
// it; loading may take a while, so nothing here waits for it.
bool LoadDemoSample(const PluginHost& host)
{
    // The program alone: an effect's recorded loop would play instead.
    std::vector<char> chunk = CurrentChunk(host);
    if (chunk.size() < kChunkSize)
        return false;
    chunk.resize(kChunkSize);
    PutPath(chunk, ORVO_DEMO_SAMPLE);
    return host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()) == 1;
}

// Until the sample is in, a note plays nothing: note 60 starts again each
// block until the output sounds, every block checked. The effect gets
// silence here, so what sounds is the sample.
bool PlayUntilSounding(const PluginHost& host, Blocks& blocks, BadSample& bad, std::atomic<int>& block)
{
    blocks.SetInput(false);
    MidiBlock midi;
    for (int i = 0; i < 2000 && !bad.found; ++i)
    {
        midi.Clear();
        midi.Add(0x80, 60, 0);
        midi.Add(0x90, 60, 100);
        midi.Send(host);
        const bool sounding = blocks.Render(bad) > 1e-3f;
        block = blocks.BlockCount();
        if (sounding)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// ---- one hostile value at a time ----------------------------------------------------

struct HostileValue
{
    const char* name; // for the test's name
    int index;
    float normalised;
};

// Each of these once stopped the renderer for good (a crossfade longer than
// twice the loop) or turned the output into NaN or huge numbers.
const HostileValue kHostileValues[] = {
    {"Crossfade_2_5", kCrossfade, 2.5f},
    {"Crossfade_1e30", kCrossfade, 1e30f},
    {"Crossfade_Inf", kCrossfade, kInf},
    {"Crossfade_NaN", kCrossfade, kNaN},
    {"Crossfade_minus_3", kCrossfade, -3.0f},
    {"Volume_NaN", kVolume, kNaN},
    {"Volume_1e30", kVolume, 1e30f},
    {"Volume_minus_Inf", kVolume, -kInf},
    {"Sustain_NaN", kSustain, kNaN},
    {"Attack_NaN", kAttack, kNaN},
    {"Decay_NaN", kDecay, kNaN},
    {"Release_NaN", kRelease, kNaN},
    {"AttackShape_NaN", kAttackShape, kNaN},
    {"DecayShape_NaN", kDecayShape, kNaN},
    {"ReleaseShape_NaN", kReleaseShape, kNaN},
    {"FilterEnvAttack_NaN", kFilterEnvAttack, kNaN},
    {"FilterEnvRelease_Inf", kFilterEnvRelease, kInf},
    {"PulseWidth_NaN", kPulseWidth, kNaN},
    {"PulseWidth_1e30", kPulseWidth, 1e30f},
    {"PulseWidthLfoSpeed_1e30", kPulseWidthLfoSpeed, 1e30f},
    {"DryLevel_NaN", kDryLevel, kNaN},
    {"DryLevel_1e30", kDryLevel, 1e30f},
    {"FilterCutoff_Inf", kFilterCutoff, kInf},
    {"FilterQ_minus_1e30", kFilterQ, -1e30f},
    {"PitchWheelRange_1e30", kPitchWheelRange, 1e30f},
    {"HardSyncDetune_NaN", kHardSyncDetune, kNaN},
    {"LoopStart_NaN", kLoopStart, kNaN},
    {"LoopEnd_minus_3", kLoopEnd, -3.0f},
    {"StartOffset_1e30", kStartOffset, 1e30f},
};

void PrintTo(const HostileValue& c, std::ostream* os)
{
    *os << "parameter " << c.index << " = " << c.normalised;
}

class OneHostileValue : public ::testing::TestWithParam<std::tuple<Deliverable, HostileValue>>
{
};

// A voice plays the demo sample through a loop of a twentieth of it, the
// hostile value arrives, and the plug-in renders on with notes starting,
// bending, sustaining and ending.
TEST_P(OneHostileValue, RendersFiniteSoundInBoundedTime)
{
    const Deliverable& d = std::get<0>(GetParam());
    const HostileValue& c = std::get<1>(GetParam());
    std::atomic<int> phase{0};
    std::atomic<int> block{0};
    const char* const kPhases[] = {"loading", "waiting for the sample to sound", "rendering after the value",
                                   "closing"};
    Watchdog watchdog(kCaseLimit, std::string(d.label) + " after parameter " + std::to_string(c.index) + " = " +
                                      ValueText(c.normalised),
                      [&] { return std::string(kPhases[phase.load()]) + ", block " + std::to_string(block.load()); });
    t_threadName = "test";
    watchdog.Watch(pthread_self());
    PrivateSettings settings;

    constexpr int kFrames = 256;
    std::unique_ptr<PluginHost> host = LoadAndStart(d, kFrames);
    ASSERT_TRUE(host);
    ASSERT_TRUE(LoadDemoSample(*host));
    host->SetParameter(kAttack, 0.0f);
    host->SetParameter(kLoopStart, 0.0f);
    host->SetParameter(kLoopEnd, 0.05f);

    phase = 1;
    Blocks blocks(*host, kFrames, d.effect);
    BadSample bad;
    const bool sounding = PlayUntilSounding(*host, blocks, bad, block);
    ASSERT_FALSE(bad.found) << "before the hostile value: " << bad.Text();
    ASSERT_TRUE(sounding) << "the demo sample never sounded";
    MidiBlock midi;

    phase = 2;
    host->SetParameter(c.index, c.normalised);
    const float stored = host->GetParameter(c.index);
    EXPECT_TRUE(stored >= 0.0f && stored <= 1.0f) << "getParameter gives " << stored;
    blocks.SetInput(true);
    const int start = blocks.BlockCount();
    for (int i = 0; i < 240 && !bad.found; ++i)
    {
        midi.Clear();
        switch (i)
        {
        case 0:
            midi.Add(0x90, 64, 127);
            break;
        case 40:
            midi.Add(0xE0, 0x7F, 0x7F); // bend fully up
            midi.Add(0xB0, 64, 127);    // sustain down
            break;
        case 60:
            midi.Add(0x80, 60, 0);
            midi.Add(0x80, 64, 0);
            midi.Add(0xE0, 0, 0); // fully down
            break;
        case 100:
            midi.Add(0xB0, 64, 0); // sustain up: the notes release
            break;
        case 160:
            midi.Add(0x90, 48, 90);
            midi.Add(0x90, 72, 90);
            break;
        case 200:
            midi.Add(0xB0, 123, 0); // all notes off
            break;
        default:
            break;
        }
        midi.Send(*host);
        blocks.Render(bad);
        block = blocks.BlockCount();
    }
    EXPECT_FALSE(bad.found) << bad.Text() << " (" << blocks.BlockCount() - start - 1
                            << " blocks after the value)";

    phase = 3;
    host->Unload();
    watchdog.Disarm();
}

std::string HostileValueName(const ::testing::TestParamInfo<std::tuple<Deliverable, HostileValue>>& info)
{
    return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Table, OneHostileValue,
                         ::testing::Combine(::testing::Values(kSynth, kEffect), ::testing::ValuesIn(kHostileValues)),
                         HostileValueName);

// ---- values within range, changed while a note plays ------------------------------------

struct Setting
{
    int index;
    float normalised;
};

struct ChangeDuringANote
{
    const char* name;
    std::vector<Setting> before; // set before the note
    int note;
    int changeAt; // blocks after the note-on; < 0: nothing changes
    std::vector<Setting> change;
    int blocks;
};

const ChangeDuringANote kChanges[] = {
    // The note runs off the end of the sample 1323 frames in and fades over
    // 100 ms; halfway through, the fade is set to nothing.
    {"NoLoopFadeShortenedDuringTheFade",
     {{kNoLoopOnOff, 1.0f}, {kNoLoopFade, 1.0f}, {kStartOffset, 0.99f}},
     60,
     9,
     {{kNoLoopFade, 0.0f}},
     40},
    // A ping-pong loop without crossfade over the first 1 % of the sample,
    // played 35 semitones up: a turn at the loop start overshoots it by up
    // to seven and a half frames.
    {"AlternateLoopTurningAtTheSampleStart",
     {{kLoopMode, 1.0f}, {kCrossfade, 0.0f}, {kLoopStart, 0.0f}, {kLoopEnd, 0.01f}},
     95,
     -1,
     {},
     200},
    // The same loop, switched to from a forward one while the note plays.
    {"ForwardLoopTurnedAlternateWithoutCrossfade",
     {{kLoopEnd, 0.01f}},
     95,
     20,
     {{kLoopMode, 1.0f}, {kCrossfade, 0.0f}},
     200},
    // A loop one frame long (its start and end at the same point), played
    // five octaves up with the widest pulse width: the heads step up to five
    // times further than the loop is long, far past its crossfade, whose
    // equal-power law must still give gains between 0 and 1.
    {"OneFrameLoopWithPulseWidthAndEqualPowerCrossfade",
     {{kRootNote, 0.0f}, {kLoopStart, 0.94f}, {kLoopEnd, 0.94f}, {kPulseWidth, 1.0f}, {kCrossfadeType, 1.0f}},
     60,
     -1,
     {},
     100},
};

void PrintTo(const ChangeDuringANote& c, std::ostream* os)
{
    *os << c.name;
}

class ParameterChange : public ::testing::TestWithParam<std::tuple<Deliverable, ChangeDuringANote>>
{
};

// With the volume at its default and neither filter nor saturation on, no
// setting makes the sound louder than the sample itself (its peak is under
// 0.5): a fade or a loop turn that does has read or scaled the wrong thing.
TEST_P(ParameterChange, KeepsTheSoundWithinTheSample)
{
    constexpr float kSampleLimit = 2.0f;
    const Deliverable& d = std::get<0>(GetParam());
    const ChangeDuringANote& c = std::get<1>(GetParam());
    std::atomic<int> block{0};
    Watchdog watchdog(kCaseLimit, std::string(d.label) + " " + c.name,
                      [&] { return "block " + std::to_string(block.load()); });
    t_threadName = "test";
    watchdog.Watch(pthread_self());
    PrivateSettings settings;

    constexpr int kFrames = 256;
    std::unique_ptr<PluginHost> host = LoadAndStart(d, kFrames);
    ASSERT_TRUE(host);
    ASSERT_TRUE(LoadDemoSample(*host));
    host->SetParameter(kAttack, 0.0f);
    host->SetParameter(kRelease, 0.0f);
    Blocks blocks(*host, kFrames, d.effect);
    BadSample bad;
    ASSERT_TRUE(PlayUntilSounding(*host, blocks, bad, block)) << "the demo sample never sounded";
    MidiBlock midi;
    midi.Add(0xB0, 123, 0); // all notes off
    midi.Send(*host);
    for (int i = 0; i < 20; ++i)
        blocks.Render(bad, kSampleLimit);

    for (const Setting& s : c.before)
        host->SetParameter(s.index, s.normalised);
    for (int i = 0; i < c.blocks && !bad.found; ++i)
    {
        midi.Clear();
        if (i == 0)
            midi.Add(0x90, c.note, 127);
        midi.Send(*host);
        if (i == c.changeAt)
            for (const Setting& s : c.change)
                host->SetParameter(s.index, s.normalised);
        blocks.Render(bad, kSampleLimit);
        block = blocks.BlockCount();
    }
    EXPECT_FALSE(bad.found) << bad.Text();
    host->Unload();
    watchdog.Disarm();
}

INSTANTIATE_TEST_SUITE_P(WithinRange, ParameterChange,
                         ::testing::Combine(::testing::Values(kSynth, kEffect), ::testing::ValuesIn(kChanges)),
                         [](const ::testing::TestParamInfo<std::tuple<Deliverable, ChangeDuringANote>>& info) {
                             return std::string(std::get<0>(info.param).label) + "_" + std::get<1>(info.param).name;
                         });

// ---- the automation storm ------------------------------------------------------------

// Normalised values a host should never send, and a few it may.
const float kStormValues[] = {
    kNaN,
    -kNaN,
    FromBits(0x7FA00001u), // signalling NaN
    kInf,
    -kInf,
    1e30f,
    -1e30f,
    std::numeric_limits<float>::max(),
    -std::numeric_limits<float>::max(),
    2.5f,
    -3.0f,
    1e-40f, // denormal
    -1e-40f,
    std::numeric_limits<float>::min(),
    0.0f,
    -0.0f,
    1.0f,
    0.5f,
    std::nextafter(1.0f, 2.0f),
    std::nextafter(0.0f, -1.0f),
};
// Parameter indices: the table, and some a host should never send.
const int kBadIndices[] = {-1, kNumParams, 1000, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
const VstIntPtr kBadPrograms[] = {-1, 1, 2, 1000, -1000, std::numeric_limits<VstInt32>::max(),
                                  std::numeric_limits<VstInt32>::min()};

float StormValue(Random& random)
{
    int pick = random.Below(4);
    if (pick == 0)
        return random.Unit();
    if (pick == 1)
        return FromBits(random.Bits()); // any bit pattern at all
    return kStormValues[random.Below(static_cast<int>(sizeof kStormValues / sizeof kStormValues[0]))];
}

int StormIndex(Random& random)
{
    if (random.Below(20) == 0)
        return kBadIndices[random.Below(static_cast<int>(sizeof kBadIndices / sizeof kBadIndices[0]))];
    return random.Below(kNumParams);
}

// What each thread last did, for the watchdog's message.
struct ThreadProgress
{
    std::atomic<int> step{0};
    std::atomic<int> operation{-1};
    std::atomic<int> index{0};
    std::atomic<uint32_t> valueBits{0};
    std::atomic<bool> finished{false};
};

enum Operation
{
    kOpSetParameter,
    kOpGetParameter,
    kOpTexts,
    kOpSetChunk,
    kOpGetChunk,
    kOpSetProgram,
    kOpRender,
};
const char* const kOperationNames[] = {"setParameter", "getParameter", "parameter texts", "effSetChunk",
                                       "effGetChunk", "effSetProgram", "processReplacing"};

// The kinds of damaged chunk the host's main thread hands over.
std::vector<char> DamagedChunk(Random& random, const std::vector<char>& good, size_t& size)
{
    std::vector<char> chunk = good;
    auto randomValues = [&] {
        for (int i = 0; i < kNumParams; ++i)
        {
            float v = random.Below(3) == 0 ? FromBits(random.Bits()) : StormValue(random);
            memcpy(chunk.data() + kChunkValuesOffset + 4 * i, &v, 4);
        }
    };
    auto randomPath = [&] {
        switch (random.Below(4))
        {
        case 0:
            PutPath(chunk, "");
            break;
        case 1:
            PutPath(chunk, "/nonexistent/orvo-stress/missing.wav");
            break;
        default:
            break; // the demo sample
        }
        if (random.Below(8) == 0) // no terminator in the name
            memset(chunk.data() + 12, 'n', 32);
    };
    size = chunk.size();
    switch (random.Below(6))
    {
    case 0: // noise, any length
        size = static_cast<size_t>(random.Below(2 * kChunkSize));
        chunk.resize(std::max<size_t>(size, 1));
        for (char& b : chunk)
            b = static_cast<char>(random.Bits());
        break;
    case 1: // cut short
        size = static_cast<size_t>(random.Below(kChunkSize));
        break;
    case 2: // ours, with any values
        randomValues();
        randomPath();
        break;
    case 3: // ours from a machine of the other byte order, with any values
    {
        randomValues();
        randomPath();
        for (int offset : {0, 4, 8})
            std::reverse(chunk.begin() + offset, chunk.begin() + offset + 4);
        for (int i = 0; i < kNumParams; ++i)
            std::reverse(chunk.begin() + kChunkValuesOffset + 4 * i, chunk.begin() + kChunkValuesOffset + 4 * i + 4);
        break;
    }
    case 4: // ours with one magic byte wrong
        chunk[static_cast<size_t>(random.Below(8))] ^= static_cast<char>(1 + random.Below(255));
        break;
    default: // ours with a longer tail
        chunk.resize(chunk.size() + static_cast<size_t>(random.Below(64)), '\x7F');
        randomValues();
        size = chunk.size();
        break;
    }
    return chunk;
}

bool TextEnds(const char* text, size_t size)
{
    return strnlen(text, size) < size;
}

class Storm : public ::testing::TestWithParam<Deliverable>
{
};

// One thread renders 1500 blocks of 128 frames with random MIDI (and
// itself writes a couple of parameters per block, as hosts that automate on
// the audio thread do). For as long as that lasts, three threads write
// hostile values to every parameter and read them back with their texts;
// the first of them, playing the host's main thread, also sets damaged
// chunks, reads the chunk and selects programs that do not exist. Every
// sample must stay finite and sane, every parameter read back must be in
// 0...1, and every thread must finish.
TEST_P(Storm, RenderingWhileThreadsHammerTheControls)
{
    const Deliverable& d = GetParam();
    constexpr int kFrames = 128;
    constexpr int kBlocks = 1500;
    constexpr int kHammers = 3;
    // Each hammer works until the rendering ends, and no longer than this.
    constexpr int kMaxOperations = 1000000;

    ThreadProgress render;
    ThreadProgress hammers[kHammers];
    std::mutex finishedLock;
    std::condition_variable finishedChanged;
    auto describe = [](const char* name, const ThreadProgress& p) {
        int op = p.operation.load();
        return std::string(name) + (p.finished ? " finished" : " at step " + std::to_string(p.step.load())) +
               (op >= 0 ? std::string(" (last: ") + kOperationNames[op] + " " + std::to_string(p.index.load()) +
                              " " + ValueText(FromBits(p.valueBits.load())) + ")"
                        : std::string());
    };
    Watchdog watchdog(kStormLimit, std::string("the automation storm on ") + d.label, [&] {
        std::string text = describe("render", render);
        for (int t = 0; t < kHammers; ++t)
            text += ", " + describe(("hammer " + std::to_string(t)).c_str(), hammers[t]);
        return text;
    });
    t_threadName = "test";
    watchdog.Watch(pthread_self());
    PrivateSettings settings;

    std::unique_ptr<PluginHost> host = LoadAndStart(d, kFrames);
    ASSERT_TRUE(host);
    ASSERT_TRUE(LoadDemoSample(*host));
    const std::vector<char> good = [&] {
        std::vector<char> chunk = CurrentChunk(*host);
        if (chunk.size() >= kChunkSize)
        {
            chunk.resize(kChunkSize);
            PutPath(chunk, ORVO_DEMO_SAMPLE);
        }
        return chunk;
    }();
    ASSERT_EQ(good.size(), static_cast<size_t>(kChunkSize));

    std::atomic<bool> renderingDone{false};
    BadSample bad;
    auto finish = [&](ThreadProgress& p) {
        std::lock_guard<std::mutex> lock(finishedLock);
        p.finished = true;
        finishedChanged.notify_all();
    };

    std::thread renderer([&] {
        t_threadName = "render";
        Random random(0x5EED0001);
        Blocks blocks(*host, kFrames, d.effect);
        MidiBlock midi;
        for (int b = 0; b < kBlocks; ++b)
        {
            render.step = b;
            midi.Clear();
            const int events = random.Below(5);
            for (int e = 0; e < events; ++e)
            {
                const int channel = random.Below(16);
                const int delta = random.Below(10) == 0 ? static_cast<int>(random.Bits()) : random.Below(kFrames);
                switch (random.Below(9))
                {
                case 0:
                case 1:
                    midi.Add(0x90 | channel, 36 + random.Below(60), 1 + random.Below(127), delta);
                    break;
                case 2:
                    midi.Add(0x80 | channel, 36 + random.Below(60), random.Below(128), delta);
                    break;
                case 3:
                    midi.Add(0xB0 | channel, random.Below(2) ? 123 : 120, 0, delta); // all notes / sound off
                    break;
                case 4:
                    midi.Add(0xB0 | channel, 64, random.Below(2) ? 127 : 0, delta); // sustain
                    break;
                case 5:
                    midi.Add(0xE0 | channel, random.Below(128), random.Below(128), delta); // pitch bend
                    break;
                case 6: // bytes that are no message, or data bytes with the top bit set
                    midi.Add(static_cast<int>(random.Bits() & 0xFF), static_cast<int>(random.Bits() & 0xFF),
                             static_cast<int>(random.Bits() & 0xFF), delta);
                    break;
                case 7: // an event of a kind the plug-in does not take, or no event
                    if (random.Below(2))
                        midi.AddNull();
                    else if (VstMidiEvent* odd = midi.Add(0x90, 60, 100, delta))
                        odd->type = random.Below(2) ? kVstSysExType : static_cast<VstInt32>(random.Bits());
                    break;
                default: // system messages
                    midi.Add(0xF0 | random.Below(16), random.Below(128), random.Below(128), delta);
                    break;
                }
            }
            midi.Send(*host);
            for (int i = 0; i < 2; ++i)
            {
                const int index = StormIndex(random);
                const float value = StormValue(random);
                render.operation = kOpSetParameter;
                render.index = index;
                uint32_t bits;
                memcpy(&bits, &value, 4);
                render.valueBits = bits;
                host->SetParameter(index, value);
            }
            render.operation = kOpRender;
            blocks.SetInput(d.effect && random.Below(4) != 0);
            blocks.Render(bad);
        }
        renderingDone = true;
        finish(render);
    });
    watchdog.Watch(renderer.native_handle());

    // Read back by the hammers: failures are counted, not asserted, off the
    // test's main thread.
    std::atomic<int> badReads{0};
    std::atomic<int> badTexts{0};
    std::atomic<int> badChunks{0};
    std::vector<std::thread> hammerThreads;
    for (int t = 0; t < kHammers; ++t)
    {
        hammerThreads.emplace_back([&, t] {
            static const char* const kNames[] = {"hammer 0", "hammer 1", "hammer 2"};
            t_threadName = kNames[t];
            Random random(0x5EED0100 + static_cast<uint64_t>(t));
            ThreadProgress& p = hammers[t];
            const bool mainThread = t == 0;
            char text[256];
            int lastChunkBlock = -1;
            for (int i = 0; i < kMaxOperations && !renderingDone; ++i)
            {
                p.step = i;
                int roll = random.Below(100);
                if (!mainThread && roll >= 80)
                    roll = random.Below(80);
                const int index = StormIndex(random);
                p.index = index;
                if (roll < 55)
                {
                    const float value = StormValue(random);
                    uint32_t bits;
                    memcpy(&bits, &value, 4);
                    p.valueBits = bits;
                    p.operation = kOpSetParameter;
                    host->SetParameter(index, value);
                }
                else if (roll < 68)
                {
                    p.operation = kOpGetParameter;
                    const float value = host->GetParameter(index);
                    if (!(value >= 0.0f && value <= 1.0f))
                        ++badReads;
                }
                else if (roll < 80)
                {
                    p.operation = kOpTexts;
                    for (VstInt32 opcode : {effGetParamDisplay, effGetParamLabel, effGetParamName})
                    {
                        memset(text, 0x7F, sizeof text);
                        host->Dispatch(opcode, index, 0, text);
                        if (index >= 0 && index < kNumParams && !TextEnds(text, 64))
                            ++badTexts;
                    }
                }
                else if (roll < 88 && render.step.load() != lastChunkBlock)
                {
                    // At most one chunk per rendered block: a chunk names the
                    // sample, and the plug-in takes one new sample per block.
                    lastChunkBlock = render.step.load();
                    p.operation = kOpSetChunk;
                    size_t size = 0;
                    std::vector<char> chunk = DamagedChunk(random, good, size);
                    void* data = random.Below(30) == 0 ? nullptr : chunk.data();
                    VstIntPtr claimed = random.Below(30) == 0 ? -static_cast<VstIntPtr>(size) - 1
                                                              : static_cast<VstIntPtr>(size);
                    host->Dispatch(effSetChunk, 0, claimed, data);
                }
                else if (roll < 95)
                {
                    p.operation = kOpGetChunk;
                    void* data = nullptr;
                    VstIntPtr size = host->Dispatch(effGetChunk, random.Below(2), 0, &data);
                    // The program, and after it in the effect the loop it
                    // recorded, tagged 'ORVL'.
                    if (size < kChunkSize || !data ||
                        (size > kChunkSize &&
                         (size < kChunkSize + 40 || memcmp(static_cast<const char*>(data) + kChunkSize, "LVRO", 4))))
                        ++badChunks;
                    else
                    {
                        std::vector<char> copy(static_cast<const char*>(data),
                                               static_cast<const char*>(data) + size);
                        float values[kNumParams];
                        memcpy(values, copy.data() + kChunkValuesOffset, sizeof values);
                        for (float v : values)
                            if (!std::isfinite(v))
                                ++badChunks;
                        if (copy[kChunkPathOffset + kChunkPathSize - 1] != 0 || copy[12 + 31] != 0)
                            ++badChunks;
                    }
                }
                else
                {
                    p.operation = kOpSetProgram;
                    const VstIntPtr program =
                        kBadPrograms[random.Below(static_cast<int>(sizeof kBadPrograms / sizeof kBadPrograms[0]))];
                    p.index = static_cast<int>(program);
                    host->Dispatch(effSetProgram, 0, random.Below(4) == 0 ? 0 : program);
                    if (host->Dispatch(effGetProgram) != 0)
                        ++badReads;
                }
            }
            finish(p);
        });
        watchdog.Watch(hammerThreads.back().native_handle());
    }

    {
        std::unique_lock<std::mutex> lock(finishedLock);
        finishedChanged.wait(lock, [&] {
            bool all = render.finished.load();
            for (const ThreadProgress& p : hammers)
                all = all && p.finished.load();
            return all;
        });
    }
    // All have returned from their last call: joining cannot wait.
    watchdog.Unwatch(renderer.native_handle());
    renderer.join();
    for (std::thread& thread : hammerThreads)
    {
        watchdog.Unwatch(thread.native_handle());
        thread.join();
    }

    EXPECT_FALSE(bad.found) << bad.Text();
    EXPECT_EQ(badReads.load(), 0) << "parameters read back outside 0...1, or a program that does not exist";
    EXPECT_EQ(badTexts.load(), 0) << "parameter texts without a terminator in 64 bytes";
    EXPECT_EQ(badChunks.load(), 0) << "chunks of the wrong size, with values that are not numbers or open texts";

    // The plug-in still works: it takes its own chunk back and plays.
    std::vector<char> chunk = CurrentChunk(*host);
    ASSERT_GE(chunk.size(), static_cast<size_t>(kChunkSize));
    EXPECT_EQ(host->Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()), 1);

    host->Unload();
    watchdog.Disarm();
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, Storm, ::testing::Values(kSynth, kEffect),
                         [](const ::testing::TestParamInfo<Deliverable>& info) { return info.param.label; });
} // namespace
