// The renderer against the one-voice-at-a-time scalar renderer it replaced
// (tests/LegacyRenderer.h): every kernel variant (reference tone, pulse
// width, danger crossfade) with every combination of the later stages, in
// each loop mode, rendered by both from the same state and compared sample
// by sample, on the SSE2 and, where the processor has it, the AVX2 loops.
// The two instruction sets must agree to the bit; the old order within
// 1e-6 of full scale (the heads' positions are now computed as start + j *
// step rather than summed step by step).
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "tests/engine/LegacyRenderer.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"

namespace
{
constexpr float kTolerance = 1e-6f; // of full scale (1.0)
constexpr int kRate = 44100;

VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// A 0.3 s stereo sound with many partials and some noise, different in the
// two channels.
bool writeSound(const std::string& path)
{
    const int frames = kRate * 3 / 10;
    std::vector<float> interleaved(2 * static_cast<size_t>(frames));
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int i = 0; i < frames; ++i)
    {
        double t = static_cast<double>(i) / kRate, left = 0, right = 0;
        for (int h = 1; h <= 12; ++h)
        {
            left += std::sin(2 * M_PI * 220.0 * h * t + 0.3 * h) / h;
            right += std::sin(2 * M_PI * 221.5 * h * t + 0.9 * h) / h;
        }
        interleaved[2 * static_cast<size_t>(i)] = static_cast<float>(0.3 * left) + 0.02f * noise(random);
        interleaved[2 * static_cast<size_t>(i) + 1] = static_cast<float>(0.3 * right) + 0.02f * noise(random);
    }
    return WriteSoundFile(path, interleaved, 2, kRate);
}

// The stages switched on together over the kernel variant.
enum Stage
{
    kSaturation = 1 << 0,
    kFilter = 1 << 1,      // envelope and LFO on the cutoff, type between low and band
    kEqualPower = 1 << 2,  // crossfade law
    kHardSync = 1 << 3,    // loop end moving every block: the loop-change crossfade
    kPitchLfo = 1 << 4,
    kOneShot = 1 << 5,     // fades out after the first boundary and ends the voice
    kStageMask = (1 << 6) - 1,
};

struct Variant
{
    bool refTone;
    bool pulseWidth;
    int loopMode; // 0 forwards, 1 reverse, 2 alternate
};

std::string describe(const Variant& v, int stages)
{
    std::string s = std::string(v.refTone ? "tone " : "") + (v.pulseWidth ? "pwm " : "") + "mode " +
                    std::to_string(v.loopMode) + " stages";
    const char* names[] = {"saturation", "filter", "equal-power", "hard-sync", "pitch-lfo", "one-shot"};
    for (int b = 0; b < 6; ++b)
        if (stages & (1 << b))
            s += std::string(" ") + names[b];
    return s;
}

void configure(VmraXFadeLooperPlugin& unit, const Variant& v, int stages)
{
    VmraProgram* program = unit.CurrentProgram();
    auto set = [&](int index, float value) { program->SetParameter(index, value); };
    set(kParam_Volume, 0.8f);
    set(kParam_LoopStart, 0.2f);
    set(kParam_LoopEnd, 0.55f);
    set(kParam_Crossfade, v.loopMode == 2 ? 35 : 50);
    set(kParam_LoopMode, static_cast<float>(v.loopMode));
    // Envelopes that rise, fall, hold and release within the render.
    set(kParam_Attack, 0.01f);
    set(kParam_AttackShape, 0.3f);
    set(kParam_Decay, 0.02f);
    set(kParam_Sustain, 0.6f);
    set(kParam_Release, 0.015f);
    if (v.refTone)
        set(kParam_ReferenceToneLevel, 30);
    if (v.pulseWidth)
    {
        set(kParam_PulseWidth, 0.3f);
        set(kParam_PulseWidthLFOAmount, 0.5f);
        set(kParam_PulseWidthLFOSpeed, 7);
    }
    if (stages & kSaturation)
    {
        set(kParam_SaturationOnOff, 1);
        set(kParam_SaturationAmount, 4);
        set(kParam_SaturationShape, 2);
    }
    if (stages & kFilter)
    {
        set(kParam_FilterType, 1.5f);
        set(kParam_FilterQ, 0.5f);
        set(kParam_FilterCutoff, 1200);
        set(kParam_FilterEnvAmount, 2);
        set(kParam_FilterEnvAttack, 0.005f);
        set(kParam_FilterEnvDecay, 0.03f);
        set(kParam_FilterEnvSustain, 0.4f);
        set(kParam_FilterEnvRelease, 0.01f);
        set(kParam_FilterLFOAmount, 1.5f);
        set(kParam_FilterLFOSpeed, 9);
    }
    if (stages & kEqualPower)
        set(kParam_CrossfadeType, 1);
    if (stages & kHardSync)
    {
        set(kParam_HardSyncCycles, 4);
        set(kParam_HardSyncDetune, 300);
        set(kParam_SyncDetuneLFOAmount, 200);
        set(kParam_SyncDetuneLFOSpeed, 6);
    }
    if (stages & kPitchLfo)
    {
        set(kParam_PitchLFOAmount, 50);
        set(kParam_PitchLFOSpeed, 5);
    }
    if (stages & kOneShot)
    {
        set(kParam_NoLoopOnOff, 1);
        set(kParam_NoLoopFade, 20);
    }
}

bool load(VmraXFadeLooperPlugin& unit, const std::string& path)
{
    testing::internal::CaptureStdout(); // the loader's log line
    bool ok = AudioUnitSetProperty(&unit, kOrvoProperty_SamplePath, 0, 0, path.c_str(), path.size() + 1) == noErr &&
              unit.Engine().WaitForLoads(10000);
    testing::internal::GetCapturedStdout();
    return ok;
}

// One way of rendering: the renderer on an instruction set, or the old one.
enum class Path
{
    kOld,
    kSse2,
    kAvx2,
};

void renderNotes(VmraXFadeLooper& engine, Path path, float* left, float* right, bool dangerPass)
{
    if (path == Path::kOld)
    {
        legacy::RenderNotes(engine, left, right, dangerPass);
        return;
    }
    ASSERT_TRUE(UseEngineSimd(path == Path::kAvx2 ? EngineSimd::kAvx2 : EngineSimd::kSse2));
    engine.RenderNotes(left, right, dangerPass);
}

// The instrument's block, as its Render does it.
void synthBlock(VstSynth& unit, Path path, float* left, float* right, int n)
{
    std::fill(left, left + n, 0.0f);
    std::fill(right, right + n, 0.0f);
    if (unit.Engine().PrepareToRender(static_cast<unsigned long>(n)))
        renderNotes(unit.Engine(), path, left, right, false);
}

// The effect's block, as its Render does it; true when a danger pass ran.
bool effectBlock(VstEffect& unit, Path path, const float* inL, const float* inR, float* left,
                 float* right, int n)
{
    VmraXFadeLooper& engine = unit.Engine();
    engine.Record(inL, inR, static_cast<unsigned long>(n));
    float d = unit.CurrentProgram()->GetParameter(kParam_DryLevel);
    float g = d * d * d;
    for (int i = 0; i < n; ++i)
    {
        left[i] = g * inL[i];
        right[i] = g * inR[i];
    }
    if (!engine.PrepareToRender(static_cast<unsigned long>(n)))
        return false;
    bool danger = engine.FigureDangerNotes();
    if (danger)
        renderNotes(engine, path, left, right, true);
    engine.RecordBufferCopy();
    renderNotes(engine, path, left, right, false);
    return danger;
}

// Block lengths that cut the render at odd places: single samples, lengths
// that are not multiples of the vector widths, blocks longer than the
// renderer's chunks.
const int kBlocks[] = {512, 37, 1, 1300, 300, 64, 511, 7, 2048, 490};
constexpr int kMaxBlock = 2048;

class KernelEquivalence : public ::testing::TestWithParam<Variant>
{
protected:
    void SetUp() override
    {
        SetPrefInt("Max buffer size", 1); // small effect buffers
        ASSERT_TRUE(writeSound(m_sound));
        m_paths.push_back(Path::kOld);
        m_paths.push_back(Path::kSse2);
        if (EngineSimdSupported(EngineSimd::kAvx2))
            m_paths.push_back(Path::kAvx2);
    }
    void TearDown() override
    {
        UseEngineSimd(EngineSimdSupported(EngineSimd::kAvx2) ? EngineSimd::kAvx2 : EngineSimd::kSse2);
    }

    // Compares the block of every path with the old one; false after the
    // first difference (reported).
    bool Compare(const std::vector<std::vector<float>>& out, long at, int n, const std::string& what)
    {
        for (size_t p = 1; p < out.size(); ++p)
            for (int i = 0; i < n; ++i)
            {
                float old = out[0][static_cast<size_t>(i)], now = out[p][static_cast<size_t>(i)];
                m_worst = std::max(m_worst, std::fabs(now - old));
                if (!(std::fabs(now - old) <= kTolerance))
                {
                    ADD_FAILURE() << what << ": path " << p << " differs from the old order at sample " << at + i
                                  << ": " << now << " against " << old;
                    return false;
                }
                if (p == 2 && std::memcmp(&out[1][static_cast<size_t>(i)], &now, sizeof now) != 0)
                {
                    ADD_FAILURE() << what << ": AVX2 and SSE2 differ at sample " << at + i << ": " << now
                                  << " against " << out[1][static_cast<size_t>(i)];
                    return false;
                }
            }
        return true;
    }

    void CompareInstrument(const Variant& v, int stages, int rate, int firstNote);

    TempDir m_dir;
    ScopedEnv m_config{"XDG_CONFIG_HOME", m_dir.Path()};
    std::string m_sound = m_dir / "sound.wav";
    std::vector<Path> m_paths;
    float m_worst = 0;
};

// Renders ten notes from firstNote up (a full group of eight voices and a
// part of one) on every path, releases some on the way, and compares.
void KernelEquivalence::CompareInstrument(const Variant& v, int stages, int rate, int firstNote)
{
    const std::string what = describe(v, stages) + " at " + std::to_string(rate) + " Hz";
    std::vector<std::unique_ptr<VstSynth>> units;
    for (size_t p = 0; p < m_paths.size(); ++p)
    {
        units.push_back(std::make_unique<VstSynth>(host));
        VstSynth& unit = *units.back();
        unit.setSampleRate(static_cast<float>(rate));
        unit.setBlockSize(kMaxBlock);
        configure(unit, v, stages);
        ASSERT_TRUE(load(unit, m_sound)) << what;
        // The sound takes effect with the next block.
        float scrap[2];
        synthBlock(unit, m_paths[p], scrap, scrap + 1, 1);
        ASSERT_GT(unit.Engine().BufferFrames(), 0.0f) << what << ": the sound did not load";
        for (int note = firstNote; note < firstNote + 10; ++note)
            unit.Engine().HandleNoteOn(0, static_cast<unsigned char>(note), static_cast<unsigned char>(60 + note / 2));
    }
    std::vector<std::vector<float>> left(m_paths.size(), std::vector<float>(kMaxBlock)), right = left;
    long at = 0;
    bool same = true;
    for (int b = 0; b < 16 && same; ++b)
    {
        const int n = kBlocks[b % 10];
        if (b == 10) // some voices release
            for (auto& unit : units)
                for (int note = firstNote; note < firstNote + 10; note += 3)
                    unit->Engine().HandleNoteOff(0, static_cast<unsigned char>(note), 0);
        for (size_t p = 0; p < m_paths.size(); ++p)
            synthBlock(*units[p], m_paths[p], left[p].data(), right[p].data(), n);
        same = Compare(left, at, n, what + ", left") && Compare(right, at, n, what + ", right");
        for (size_t p = 1; p < m_paths.size() && same; ++p)
            if (units[p]->Engine().NumNotes() != units[0]->Engine().NumNotes())
            {
                ADD_FAILURE() << what << ": voices differ after sample " << at + n;
                same = false;
            }
        at += n;
    }
    if (stages & kOneShot)
    {
        EXPECT_LT(units[0]->Engine().NumNotes(), 10) << what << ": no one-shot voice ended";
    }
}

TEST_P(KernelEquivalence, InstrumentEveryStageCombination)
{
    for (int stages = 0; stages <= kStageMask; ++stages)
        CompareInstrument(GetParam(), stages, kRate, 55);
    char worst[32];
    std::snprintf(worst, sizeof worst, "%.3g", static_cast<double>(m_worst));
    RecordProperty("worst_difference", worst);
}

// The tone's phase steps by more than a whole cycle per sample for the top
// notes at a low rate.
TEST_P(KernelEquivalence, TopNotesAtALowRate)
{
    CompareInstrument(GetParam(), kSaturation | kFilter, 8000, 118);
}

TEST_P(KernelEquivalence, EffectDangerCrossfadeWhileRecording)
{
    const Variant v = GetParam();
    for (int stages : {0, kSaturation | kFilter, kHardSync | kEqualPower, kSaturation | kFilter | kHardSync})
    {
        const std::string what = "effect, " + describe(v, stages);
        std::vector<std::unique_ptr<VstEffect>> units;
        for (size_t p = 0; p < m_paths.size(); ++p)
        {
            units.push_back(std::make_unique<VstEffect>(host));
            VstEffect& unit = *units.back();
            unit.setSampleRate(static_cast<float>(kRate));
            unit.setBlockSize(kMaxBlock);
            configure(unit, v, stages);
            VmraProgram* program = unit.CurrentProgram();
            program->SetParameter(kParam_RecordMode, 0); // continuous
            program->SetParameter(kParam_BufferSize, 0.05f);
            program->SetParameter(kParam_Feedback, 50);
            program->SetParameter(kParam_DryLevel, 0.5f);
        }
        std::mt19937 random(11);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        std::vector<float> inL(kMaxBlock), inR(kMaxBlock);
        std::vector<std::vector<float>> left(m_paths.size(), std::vector<float>(kMaxBlock)), right = left;
        long at = 0;
        int dangerBlocks = 0;
        bool same = true;
        for (int b = 0; b < 40 && same; ++b)
        {
            const int n = kBlocks[b % 10];
            for (int i = 0; i < n; ++i)
            {
                inL[static_cast<size_t>(i)] = noise(random);
                inR[static_cast<size_t>(i)] = noise(random);
            }
            if (b == 2)
                for (auto& unit : units)
                    for (int note = 55; note < 65; ++note)
                        unit->Engine().HandleNoteOn(0, static_cast<unsigned char>(note), 100);
            bool danger = false;
            for (size_t p = 0; p < m_paths.size(); ++p)
                danger = effectBlock(*units[p], m_paths[p], inL.data(), inR.data(), left[p].data(), right[p].data(),
                                     n) ||
                         danger;
            dangerBlocks += danger;
            same = Compare(left, at, n, what + ", left") && Compare(right, at, n, what + ", right");
            at += n;
        }
        EXPECT_GT(dangerBlocks, 0) << what << ": no danger pass ran";
    }
}

const Variant kVariants[] = {
    {false, false, 0}, {true, false, 0}, {false, true, 0}, {true, true, 0},
    {false, false, 1}, {true, false, 1}, {false, true, 1}, {true, true, 1},
    {false, false, 2}, {true, false, 2}, {false, true, 2}, {true, true, 2},
};

INSTANTIATE_TEST_SUITE_P(Kernels, KernelEquivalence, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             const Variant& v = info.param;
                             return std::string(v.refTone ? "Tone" : "NoTone") + (v.pulseWidth ? "Pwm" : "NoPwm") +
                                    "Mode" + std::to_string(v.loopMode);
                         });
} // namespace
