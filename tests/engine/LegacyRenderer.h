// The loop renderer as it was before voices were rendered in groups across
// vector lanes: one voice at a time, one sample at a time, saturation and
// filter as separate scalar passes. Kept only as the reference the
// equivalence test renders against; it drives an engine's own state through
// the accessors below, exactly as RenderNotes did.
#pragma once

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "xfadelooper/Filter.h"
#include "xfadelooper/ParamInfo.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace legacy
{
// The engine's protected state, reached through member pointers named via a
// derived class (never instantiated).
struct Access : VmraXFadeLooper
{
    // Each accessor takes a pointer to a protected member through Access, which a derived class
    // may name, and applies it to a plain VmraXFadeLooper. The accessors that return references
    // let the renderer write engine state in place.
    static Note* Notes(VmraXFadeLooper& e) { return e.*(&Access::m_notes); }
    static int& NumNotes(VmraXFadeLooper& e) { return e.*(&Access::m_numNotes); }
    static float BufferFrames(VmraXFadeLooper& e) { return e.*(&Access::m_bufferFrames); }
    static float BufferSampleRate(VmraXFadeLooper& e) { return e.*(&Access::m_bufferSampleRate); }
    static TAUBuffer<float>& Buffer(VmraXFadeLooper& e) { return e.*(&Access::m_buffer); }
    static TAUBuffer<float>& RecordBuffer(VmraXFadeLooper& e) { return e.*(&Access::m_recordBuffer); }
    static TAUBuffer<float>& Scratch(VmraXFadeLooper& e) { return e.*(&Access::m_scratch); }
    static TAUBuffer<float>& ScratchOld(VmraXFadeLooper& e) { return e.*(&Access::m_scratchOld); }
    static unsigned long MaxSliceFrames(VmraXFadeLooper& e) { return e.*(&Access::m_maxSliceFrames); }
    static float& LastLoopStart(VmraXFadeLooper& e) { return e.*(&Access::m_lastLoopStart); }
    static float& LastLoopEnd(VmraXFadeLooper& e) { return e.*(&Access::m_lastLoopEnd); }
    static float& LastLoopBody(VmraXFadeLooper& e) { return e.*(&Access::m_lastLoopBody); }
    static float RateScale(VmraXFadeLooper& e) { return e.*(&Access::m_rateScale); }
    static float SyncLfoPhase(VmraXFadeLooper& e) { return e.*(&Access::m_syncLfoPhase); }
    static float SyncLfoRamp(VmraXFadeLooper& e) { return e.*(&Access::m_syncLfoRamp); }
    static DataToGui& Gui(VmraXFadeLooper& e) { return e.*(&Access::m_dataToGui); }
    static double& GlobalPlayPos(VmraXFadeLooper& e) { return e.*(&Access::m_globalPlayPos); }
    static double* NotePlayPos(VmraXFadeLooper& e) { return e.*(&Access::m_notePlayPos); }
    // Protected member functions are reached the same way: the member-function pointer is bound to
    // e and then called.
    static float ParamOf(VmraXFadeLooper& e, int index) { return (e.*(&Access::Param))(index); }
    static float SampleRateOf(VmraXFadeLooper& e) { return (e.*(&Access::HostSampleRate))(); }
    static void RemoveFinished(VmraXFadeLooper& e) { (e.*(&Access::RemoveFinishedVoices))(); }
};

// Settings for one voice's slice, copied from a shared base per voice. The kernel advances outLeft
// and outRight and writes back crossfadeMix and dangerMix, so consecutive kernel calls append to
// the same output.
struct RenderLoopData
{
    int loopMode;
    float loopStart;
    float loopEnd;
    float loopLength;
    float loopBody;
    float invCrossfade;
    float curve[4];
    float pulseWidth;
    double rate;
    double rateLow;
    double rateHigh;
    float* outLeft;
    float* outRight;
    const float* buffer;
    const float* newBuffer;
    double crossfadeMix;
    float dangerMix;
    float toneGain;
    float sampleGain;
    long lastIndex;
};

// The largest uint32_t value, so a step count clamped to it converts without overflow.
constexpr double kMaxSteps = 4294967295.0;

// Two neighbouring frames, i and i+1, split by channel for interpolation.
struct FramePair
{
    float l0, l1, r0, r1;
};

// The buffer is interleaved stereo, so frame i starts at 2*i. Frame i+1 is read as well, which is
// why callers keep i at or below lastIndex.
inline FramePair load(const float* buffer, long i)
{
    const float* f = buffer + 2 * i;
    return {f[0], f[2], f[1], f[3]};
}

inline double clampPosition(double p, double limit)
{
    return std::min(std::max(p, 0.0), limit);
}

// Linear interpolation between frames i and i+1. For example, position 3.25 gives i = 3 and a =
// 0.25, so the output is 0.25*frame4 + 0.75*frame3, since l0 - l0*a equals l0*(1-a).
inline void interpolate(const float* buffer, double position, long lastIndex, float* out)
{
    long i = std::min(static_cast<long>(position), lastIndex);
    float a = static_cast<float>(position - static_cast<double>(i));
    FramePair f = load(buffer, i);
    out[0] = a * f.l1 + (f.l0 - f.l0 * a);
    out[1] = a * f.r1 + (f.r0 - f.r0 * a);
}

// The partner read is always clamped to [0, limit]. The main read is clamped only when ClampMain
// is set, which the kernel ties to the PWM flag.
template <bool ClampMain> struct Loader
{
    static inline void Main(const float* buffer, double position, double limit, long lastIndex, float* out)
    {
        interpolate(buffer, ClampMain ? clampPosition(position, limit) : position, lastIndex, out);
    }
    static inline void Partner(const float* buffer, double partner, double limit, long lastIndex, float* out)
    {
        interpolate(buffer, clampPosition(partner, limit), lastIndex, out);
    }
};

// Renders n samples of one voice with no loop wrap inside them, since RenderLoopOuter ends each
// piece at the boundary. The flags select a mixed-in reference tone, a step size switched by pulse
// width, and a ramp toward newBuffer over dangerCount samples.
template <bool RefTone, bool PWM, bool Danger>
void RenderLoopKernel(unsigned long n, RenderLoopData& d, Note& voice, Note::Stage& stage, unsigned long dangerCount)
{
    using L = Loader<PWM>;
    const double S = d.loopStart, E = d.loopEnd, J = d.loopBody;
    const bool forwards = voice.direction > 0;
    const bool alternate = d.loopMode == 2;
    double p = voice.position;
    double dist, partner;
    // dist is how far the head has moved past the start of the crossfade region, and it is
    // negative before that region. Example: S=0, E=1000, J=900, forward, p=950 gives partner=50
    // and dist=50. The region E-(S+J) is 100, so invCrossfade=0.01 and C=0.5.
    if (!alternate)
    {
        partner = forwards ? p - J : p + J;
        dist = forwards ? p - S - J : E - (p + J);
    }
    else
    {
        // In alternate mode the partner is mirrored from the far end and moves against the head,
        // because partnerDir is negated.
        dist = forwards ? p - S - J : E - J - p;
        partner = forwards ? E - dist : S + dist;
    }
    const double mainDir = forwards ? 1.0 : -1.0;
    const double partnerDir = alternate ? -mainDir : mainDir;
    double C = dist * d.invCrossfade;
    const double cStep = d.rate * d.invCrossfade;
    const float c0 = d.curve[0], c1 = d.curve[1], c2 = d.curve[2], c3 = d.curve[3];

    // The level is stepped once before the first sample. Inside the loop it is stepped only
    // between samples, so the stored level is the one used for the last written sample.
    float level = voice.ampEnv.level;
    float increment = stage.increment;
    const float acceleration = stage.acceleration;
    level += increment;
    increment += acceleration;

    float phase = voice.refTonePhase;
    const float frequency = voice.frequency;
    float q = d.dangerMix;
    // q ramps from dangerMix (set to 0 per voice) by 1/dangerCount per sample, which reaches the
    // blended buffer after dangerCount samples.
    const float qStep = Danger && dangerCount ? 1.0f / static_cast<float>(dangerCount) : 0.0f;
    float* outL = d.outLeft;
    float* outR = d.outRight;

    for (unsigned long s = 0; s < n; ++s)
    {
        float v[2];
        L::Main(d.buffer, p, E, d.lastIndex, v);
        float left, right;
        if (dist >= 0)
        {
            float u[2];
            L::Partner(d.buffer, partner, E, d.lastIndex, u);
            // Kept in 0...1, as the engine does.
            float c = std::min(std::max(static_cast<float>(C), 0.0f), 1.0f);
            float cc = c * c, ccc = cc * c;
            float partnerGain = c0 * c + c1 * ccc;
            float mainGain = 1 - c2 * c + c3 * cc - c1 * ccc;
            left = v[0] * mainGain + u[0] * partnerGain;
            right = v[1] * mainGain + u[1] * partnerGain;
            // The same main and partner gains are applied to newBuffer reads, then blended with
            // the current buffer by q.
            if (Danger)
            {
                float w[2], x[2];
                L::Main(d.newBuffer, p, E, d.lastIndex, w);
                L::Partner(d.newBuffer, partner, E, d.lastIndex, x);
                float newLeft = w[0] * mainGain + x[0] * partnerGain;
                float newRight = w[1] * mainGain + x[1] * partnerGain;
                left = left * (1 - q) + newLeft * q;
                right = right * (1 - q) + newRight * q;
            }
        }
        else
        {
            left = v[0];
            right = v[1];
            if (Danger)
            {
                float w[2];
                L::Main(d.newBuffer, p, E, d.lastIndex, w);
                left = left * (1 - q) + w[0] * q;
                right = right * (1 - q) + w[1] * q;
            }
        }
        // toneGain and sampleGain are square roots of level and 1-level, so their squares sum to 1
        // for levels in 0...1.
        if (RefTone)
        {
            float tone = Sin01(phase) * d.toneGain;
            left = level * (left * d.sampleGain + tone);
            right = level * (right * d.sampleGain + tone);
        }
        else
        {
            left *= level;
            right *= level;
        }
        *outL++ = left;
        *outR++ = right;

        // Over a full phase cycle the average step is w*rateLow + (1-w)*rateHigh = rate. For
        // example, w=0.25 gives steps of 2*rate and rate*2/3.
        double step = d.rate;
        if (PWM)
            step = phase <= d.pulseWidth ? d.rateLow : d.rateHigh;
        // The phase also runs when only PWM is on, because it times the step switch. It wraps back
        // into 0...1.
        if (RefTone || PWM)
        {
            phase += frequency;
            if (phase >= 1.0f)
                phase -= std::floor(phase);
        }
        p += mainDir * step;
        partner += partnerDir * step;
        // dist grows by the step in either direction, because it measures progress toward the
        // boundary rather than a position.
        dist += step;
        C += cStep;
        if (Danger)
            q += qStep;
        if (s + 1 < n)
        {
            level += increment;
            increment += acceleration;
        }
    }
    // All running state is written back so the next piece, or the next block, continues from here.
    voice.position = p;
    voice.partnerPosition = partner;
    voice.ampEnv.level = level;
    stage.increment = increment;
    voice.refTonePhase = phase;
    d.outLeft = outL;
    d.outRight = outR;
    d.crossfadeMix = C;
    d.dangerMix = q;
}

typedef void (*Kernel)(unsigned long, RenderLoopData&, Note&, Note::Stage&, unsigned long);

// The table index is refTone + 2*PWM + 4*Danger, which matches the kernel index RenderLoopOuter
// computes.
inline const Kernel* Kernels()
{
    static const Kernel kernels[8] = {
        RenderLoopKernel<false, false, false>, RenderLoopKernel<true, false, false>,
        RenderLoopKernel<false, true, false>,  RenderLoopKernel<true, true, false>,
        RenderLoopKernel<false, false, true>,  RenderLoopKernel<true, false, true>,
        RenderLoopKernel<false, true, true>,   RenderLoopKernel<true, true, true>,
    };
    return kernels;
}

// A NaN maps to the fallback. Anything else is clamped to 0...1, so a NaN loop start reads as 0
// and a NaN loop end reads as 1.
inline float unitRange(float v, float fallback)
{
    if (std::isnan(v))
        return fallback;
    return std::min(std::max(v, 0.0f), 1.0f);
}

// Keeps the pulse width in 0.1...0.9, so rateLow and rateHigh stay at or below 5*rate.
inline float clampWidth(float w)
{
    return std::min(std::max(w, 0.1f), 0.9f);
}

// X is the crossfade region's length. At 0.1 frames or less the function returns 0, so C stays 0
// and the kernel plays the main read at full gain.
inline float inverseCrossfade(float S, float E, float J)
{
    float X = E - (S + J);
    return X > 0.1f ? 1.0f / X : 0.0f;
}

// While the guard lives, 0x8040 is ORed into the MXCSR word; the saved word is restored on
// destruction. Copying is disabled, so exactly one restore happens.
class DenormalGuard
{
public:
    DenormalGuard() : m_saved(_mm_getcsr()) { _mm_setcsr(m_saved | 0x8040); }
    ~DenormalGuard() { _mm_setcsr(m_saved); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    unsigned int m_saved;
};

// Splits n samples into pieces that end at a loop boundary or where the envelope's Take grants
// fewer samples, and renders each piece with the kernel. Loop geometry that is not finite or has
// no extent gives silence.
inline unsigned long RenderLoopOuter(unsigned long n, RenderLoopData& data, Note& voice, unsigned long& fadeCount,
                                     unsigned long dangerCount, bool refTone)
{
    const double S = data.loopStart, E = data.loopEnd, J = data.loopBody, L = data.loopLength;
    double& p = voice.position;
    if (!(J > 0 && E > S && std::isfinite(J) && std::isfinite(E) && std::isfinite(p)))
    {
        std::fill(data.outLeft, data.outLeft + n, 0.0f);
        std::fill(data.outRight, data.outRight + n, 0.0f);
        return n;
    }
    // Wraps a head left beyond the loop back inside it. Example: S=0, E=1000, J=900, p=2850 gives
    // floor(1850/900)+1 = 3, so p becomes 150. The second test catches a wrap that rounding leaves
    // on E.
    if (voice.direction > 0)
    {
        if (p >= E)
            p -= J * (std::floor((p - E) / J) + 1);
        if (p >= E)
            p -= J;
    }
    else
    {
        if (p <= S)
            p += J * (std::floor((S - p) / J) + 1);
        if (p <= S)
            p += J;
    }
    // A head outside the buffer, or still at or past E when moving forward, restarts at S.
    if (!(p >= 0 && p < static_cast<double>(data.lastIndex) + 1) || (voice.direction > 0 && p >= E))
        p = S;
    const int kernel = (refTone ? 1 : 0) + (data.pulseWidth != 0.5f ? 2 : 0) + (dangerCount ? 4 : 0);
    int idleSteps = 0;
    while (n > 0)
    {
        double distance = voice.direction > 0 ? E - p : p - S;
        // Samples until the boundary is crossed. Example: distance 10 at rate 3 gives 4 steps,
        // overshooting by 2. A NaN passes through std::max and std::min unchanged, hence the
        // explicit isnan test.
        double steps = std::ceil(distance / data.rate);
        steps = std::min(std::max(steps, 0.0), kMaxSteps);
        if (std::isnan(steps))
            steps = kMaxSteps;
        uint32_t boundary = static_cast<uint32_t>(steps);
        Note::Stage* stage;
        // The envelope is asked for at most min(n, boundary) samples. k is what Take grants, and
        // stage is the stage the kernel steps with.
        uint32_t k = voice.ampEnv.Take(static_cast<uint32_t>(std::min<unsigned long>(
                                           std::min<unsigned long>(n, boundary), 0xFFFFFFFFul)),
                                       &stage);
        n -= k;
        if (k > 0)
        {
            Kernels()[kernel](k, data, voice, *stage, dangerCount);
            idleSteps = 0;
        }
        else if (++idleSteps > 1024)
        {
            std::fill(data.outLeft, data.outLeft + n, 0.0f);
            std::fill(data.outRight, data.outRight + n, 0.0f);
            break;
        }
        // Reaching the boundary wraps the head. The first wrap records in fadeCount the samples
        // still to render, which RenderNotes fades when no-loop is on.
        if (k == boundary)
        {
            if (fadeCount == 0)
                fadeCount = n;
            // Alternate mode steps the head back by the crossfade length L-J and reverses
            // direction. For example, with L=1000 and J=900, p=1002 becomes 902.
            if (data.loopMode == 2)
            {
                p += voice.direction > 0 ? J - L : L - J;
                voice.direction = -voice.direction;
            }
            else
                p -= J * voice.direction;
        }
    }
    return n;
}

// RenderNotes of the engine e, in the old order.
inline bool RenderNotes(VmraXFadeLooper& e, float* left, float* right, bool dangerPass)
{
    using A = Access;
    // Returns true with GUI gains set to 0 when there are no notes or no buffer, and false after
    // rendering.
    auto Param = [&](int index) { return A::ParamOf(e, index); };
    Note* m_notes = A::Notes(e);
    const int m_numNotes = A::NumNotes(e);
    DataToGui& m_dataToGui = A::Gui(e);

    const float sr = A::SampleRateOf(e);
    // Playback rate follows note minus rootPitch in semitones; fine tune counts 0.01 semitone per
    // unit. A mono pitch LFO uses voice 0's phase for every voice.
    float rootPitch = Param(kParam_RootNote) - 0.01f * Param(kParam_FineTune) - e.PitchBend();
    const float pitchDepth = 0.01f * Param(kParam_PitchLFOAmount) * (1 - 2 * Param(kParam_PitchLFOInvert));
    const float pitchShape = Param(kParam_PitchLFOShape);
    const bool pitchMono = Param(kParam_PitchLFOMono) != 0;
    if (pitchMono)
        rootPitch -= LFO(m_notes[0].pitchLfoPhase, pitchShape) * m_notes[0].pitchLfoRamp * pitchDepth;

    if (m_numNotes == 0 || A::BufferFrames(e) == 0)
    {
        Publish(m_dataToGui.playGain, 0.0f);
        Publish(m_dataToGui.crossfadeGain, 0.0f);
        return true;
    }

    const float N = A::BufferFrames(e);
    const float crossfade = Param(kParam_Crossfade);
    const int loopMode = static_cast<int>(Param(kParam_LoopMode));
    // Loop bounds are fractions of the buffer's frame count N.
    float S = unitRange(Param(kParam_LoopStart), 0) * N;
    float E = unitRange(Param(kParam_LoopEnd), 1) * N;
    const float h = Param(kParam_HardSyncCycles);
    // Hard sync sets the loop to h periods of the detuned root pitch at the buffer's rate,
    // enlarged so the body J spans those periods. Example: root 69, no detune, h=1, 44100 Hz,
    // crossfade 0 gives 100.2 frames.
    if (h > 0)
    {
        float det = 0.01f * Param(kParam_HardSyncDetune) +
                    LFO(A::SyncLfoPhase(e), Param(kParam_SyncDetuneLFOShape)) * A::SyncLfoRamp(e) * 0.01f *
                        Param(kParam_SyncDetuneLFOAmount) * (1 - 2 * Param(kParam_SyncDetuneLFOInvert));
        rootPitch -= det;
        double f = 440.0 * std::exp2((static_cast<double>(Param(kParam_RootNote)) - det - 69.0) / 12.0);
        double len = h * static_cast<double>(A::BufferSampleRate(e)) / f / (1.0 - 0.005 * crossfade);
        if (loopMode == 2)
            len *= 0.5;
        E = static_cast<float>(std::min(static_cast<double>(S) + len, static_cast<double>(N)));
    }
    // The loop is kept at least one frame long. If that pushes E past N, the loop shifts left.
    // Example: N=1000, S=999.5 gives E=1000.5, then S=999 and E=1000.
    E = std::max(E, S + 1);
    if (E > N)
    {
        S = S - (E - N);
        E = N;
    }
    S = std::max(S, 0.0f);
    const float L = E - S;
    // Crossfade 20 gives J=0.9L, so on a 0...1000 loop the crossfade region is 100 frames.
    const float J = L * (1 - 0.005f * crossfade);
    float& lastStart = A::LastLoopStart(e);
    float& lastEnd = A::LastLoopEnd(e);
    float& lastBody = A::LastLoopBody(e);
    // A negative lastStart counts as no previous loop, so the first block never crossfades
    // geometry.
    const bool changed = lastStart >= 0 && (S != lastStart || E != lastEnd || J != lastBody);

    const float cutoff = Param(kParam_FilterCutoff), filterQ = Param(kParam_FilterQ);
    const float envAmount = Param(kParam_FilterEnvAmount);
    const float filterLfoShape = Param(kParam_FilterLFOShape);
    const float filterLfoDepth = Param(kParam_FilterLFOAmount) * (1 - 2 * Param(kParam_FilterLFOInvert));
    const bool filterMono = Param(kParam_FilterLFOMono) != 0;
    auto filterLfo = [&](const Note& v) { return LFO(v.filterLfoPhase, filterLfoShape) * v.filterLfoRamp * filterLfoDepth; };
    FilterCoefficients monoFilter{};
    if (filterMono)
        monoFilter = ComputeFilterCoefficients(cutoff, filterQ, envAmount, filterLfo(m_notes[0]), sr);
    const bool saturation = Param(kParam_SaturationOnOff) != 0;
    const SaturationSettings saturator =
        SaturationSettings::From(Param(kParam_SaturationAmount), Param(kParam_SaturationShape));
    const float filterType = Param(kParam_FilterType);
    const bool filtering = filterType > 0 && filterType < 4;
    const bool noLoop = Param(kParam_NoLoopOnOff) != 0;
    // The fade time is multiplied by sr*0.001, at least 1 sample; 10 at 44100 Hz gives 441. The
    // integer copy saturates at the uint32_t maximum.
    const float fadeSamples = std::max(sr * Param(kParam_NoLoopFade) * 0.001f, 1.0f);
    const uint32_t fadeSamplesInt = fadeSamples < 4294967295.0f ? static_cast<uint32_t>(fadeSamples) : 0xFFFFFFFFu;

    RenderLoopData base{};
    base.loopMode = loopMode;
    base.loopStart = S;
    base.loopEnd = E;
    base.loopLength = L;
    base.loopBody = J;
    base.invCrossfade = inverseCrossfade(S, E, J);
    // With k=1, the curve is {1,0,1,0}, the linear fade; the other choice of k derives cubic
    // coefficients.
    const float k = static_cast<int>(Param(kParam_CrossfadeType)) == 1 ? 1.5707964f : 1.0f;
    base.curve[0] = k;
    base.curve[1] = 1 - k;
    base.curve[2] = 1 + 2 * (1 - k);
    base.curve[3] = 3 * (1 - k);
    // Pulse-width parameter 0 gives width 0.5, which leaves the PWM kernels unselected.
    const float widthBase = 0.5f * Param(kParam_PulseWidth) + 0.5f;
    const float widthDepth = Param(kParam_PulseWidthLFOAmount) * (1 - 2 * Param(kParam_PulseWidthLFOInvert));
    const float widthShape = Param(kParam_PulseWidthLFOShape);
    const bool widthMono = Param(kParam_PulseWidthLFOMono) != 0;
    if (widthMono)
        base.pulseWidth =
            clampWidth(widthBase + LFO(m_notes[0].pwmLfoPhase, widthShape) * m_notes[0].pwmLfoRamp * widthDepth);
    const float toneLevel = Param(kParam_ReferenceToneLevel) * 0.01f;
    const bool refTone = Param(kParam_ReferenceToneLevel) > 0;
    base.toneGain = std::sqrt(std::max(toneLevel, 0.0f));
    base.sampleGain = std::sqrt(std::max(1 - toneLevel, 0.0f));
    base.buffer = A::Buffer(e).Data();
    // lastIndex is frames-2, so load's frame i+1 stays inside the buffer; it is floored at 0.
    base.lastIndex = std::max(static_cast<long>(A::Buffer(e).Size() / 2) - 2, 0L);
    // Without a record buffer, newBuffer is the playing buffer, so the blend mixes identical
    // reads.
    base.newBuffer = A::RecordBuffer(e).Data() ? A::RecordBuffer(e).Data() : A::Buffer(e).Data();
    const float volume = Param(kParam_Volume);

    DenormalGuard denormals;
    float* scratch = A::Scratch(e).Data();
    float* scratchOld = A::ScratchOld(e).Data();
    for (int i = 0; i < m_numNotes; ++i)
    {
        Note& voice = m_notes[i];
        unsigned long len = voice.blockRemaining;
        unsigned long dangerCount = 0;
        // The danger pass renders only flagged voices, clearing each flag. It renders at most 64
        // samples and ramps the blend over exactly those.
        if (dangerPass)
        {
            if (!voice.danger)
                continue;
            voice.danger = false;
            len = std::min<unsigned long>(len, 64);
            dangerCount = len;
        }
        if (len == 0)
            continue;
        // Each slice fits the scratch buffers, left at offset 0 and right at len. Frames beyond it
        // stay in blockRemaining.
        if (len > A::MaxSliceFrames(e))
            len = A::MaxSliceFrames(e);

        // Sustain is re-read on every call, so a parameter change reaches held voices.
        if (voice.ampEnv.stage == voice.ampEnv.sustainStage)
            voice.ampEnv.level = Param(kParam_Sustain) * voice.ampEnv.peak;
        if (voice.filterEnv.stage == voice.filterEnv.sustainStage)
            voice.filterEnv.level = Param(kParam_FilterEnvSustain) * voice.filterEnv.peak;
        // Modes 0 and 1 force forward and backward; alternate keeps the voice's current direction.
        if (loopMode < 2)
            voice.direction = loopMode == 1 ? -1.0f : 1.0f;

        float semis = static_cast<float>(voice.note) - rootPitch;
        if (!pitchMono)
            semis += LFO(voice.pitchLfoPhase, pitchShape) * voice.pitchLfoRamp * pitchDepth;
        RenderLoopData data = base;
        // 12 semitones gives twice RateScale. A non-positive or non-finite rate falls back to 1.
        data.rate = static_cast<double>(A::RateScale(e)) * std::exp2(static_cast<double>(semis) / 12.0);
        if (!(data.rate > 0 && std::isfinite(data.rate)))
            data.rate = 1.0;
        if (!widthMono)
            data.pulseWidth = clampWidth(widthBase + LFO(voice.pwmLfoPhase, widthShape) * voice.pwmLfoRamp * widthDepth);
        data.rateLow = data.rate * 0.5 / data.pulseWidth;
        data.rateHigh = data.rate * 0.5 / (1 - data.pulseWidth);
        data.outLeft = scratch;
        data.outRight = scratch + len;
        // A voice already fading fades over its whole slice; otherwise RenderLoopOuter sets the
        // count at the first wrap.
        unsigned long fadeCount = voice.noLoopFade != 0 ? len : 0;
        data.dangerMix = 0;

        unsigned long c = 0;
        // After a geometry change, up to 64 samples are also rendered with the previous block's
        // loop on a copy of the voice. The copy keeps the voice's own state advanced only by the
        // new render.
        if (changed)
        {
            c = std::min<unsigned long>(len, 64);
            Note copy = voice;
            RenderLoopData old = data;
            old.loopStart = lastStart;
            old.loopEnd = lastEnd;
            old.loopLength = lastEnd - lastStart;
            old.loopBody = lastBody;
            old.invCrossfade = inverseCrossfade(lastStart, lastEnd, lastBody);
            old.outLeft = scratchOld;
            old.outRight = scratchOld + c;
            unsigned long oldFade = fadeCount;
            RenderLoopOuter(c, old, copy, oldFade, dangerCount, refTone);
        }
        RenderLoopOuter(len, data, voice, fadeCount, dangerCount, refTone);
        // Linear crossfade from the previous-geometry render to the new one. With c=64, sample 32
        // is half of each.
        if (c > 0)
        {
            float step = 1.0f / static_cast<float>(c), x = 0;
            for (unsigned long j = 0; j < c; ++j, x += step)
            {
                scratch[j] = scratchOld[j] * (1 - x) + scratch[j] * x;
                scratch[len + j] = scratchOld[c + j] * (1 - x) + scratch[len + j] * x;
            }
        }

        // Only voice 0 feeds the GUI, with positions as fractions of N and the C left by the last
        // kernel call.
        if (i == 0)
        {
            Publish(m_dataToGui.playPosition, static_cast<float>(voice.position / static_cast<double>(N)));
            Publish(m_dataToGui.crossfadePosition, static_cast<float>(voice.partnerPosition / static_cast<double>(N)));
            float crossfadeGain = static_cast<float>(data.crossfadeMix);
            Publish(m_dataToGui.crossfadeGain, crossfadeGain);
            Publish(m_dataToGui.playGain, 1 - crossfadeGain);
        }
        A::GlobalPlayPos(e) = voice.position;
        A::NotePlayPos(e)[voice.note] = voice.position;

        // Saturation and then filtering run per voice over both channels of the slice.
        if (saturation)
            for (unsigned long j = 0; j < 2 * len; ++j)
                scratch[j] = saturator.Apply(scratch[j]);
        if (filtering)
        {
            FilterCoefficients f = filterMono
                                       ? monoFilter
                                       : ComputeFilterCoefficients(cutoff, filterQ, envAmount, filterLfo(voice), sr);
            Filter(scratch, len, f.base, f.envRange, f.damping, filterType, voice);
        }

        // Fades the last fadeCount samples by counter/fadeSamples, counting down. At 0 the voice
        // is marked finished, so RemoveFinished drops it.
        if (noLoop && fadeCount > 0)
        {
            uint32_t counter = voice.noLoopFade != 0 ? voice.noLoopFade : fadeSamplesInt;
            unsigned long from = len - std::min(fadeCount, len);
            for (unsigned long j = from; j < len; ++j)
            {
                float g = std::min(static_cast<float>(counter) / fadeSamples, 1.0f);
                if (counter != 0)
                    --counter;
                scratch[j] *= g;
                scratch[len + j] *= g;
            }
            voice.noLoopFade = counter;
            if (counter == 0)
                voice.ampEnv.stage = Note::Envelope::kFinished;
        }

        // Gain is cubed: volume 0.5 gives 0.125. Drone voices are scaled by droneVolume first.
        float gain = volume * (voice.drone >= 0 ? voice.droneVolume : 1.0f);
        float gain3 = gain * gain * gain;
        float* outL = left + voice.blockOffset;
        float* outR = right + voice.blockOffset;
        // Voices are added into the host buffers at their own offsets, so they sum.
        for (unsigned long j = 0; j < len; ++j)
        {
            outL[j] += scratch[j] * gain3;
            outR[j] += scratch[len + j] * gain3;
        }
        voice.blockOffset += static_cast<uint32_t>(len);
        voice.blockRemaining -= static_cast<uint32_t>(len);
    }
    // The geometry is stored after all voices, so every voice in a call compares against the same
    // previous loop.
    lastStart = S;
    lastEnd = E;
    lastBody = J;
    A::RemoveFinished(e);
    return false;
}
} // namespace legacy
