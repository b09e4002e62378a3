// The loop renderer: every active voice reads the buffer at its own rate with
// a crossfaded seam, passes through saturation and filter, and is added into
// the output.
//
// Voices render in groups of up to eight that share their share of the
// block, a chunk of samples at a time: the kernel writes each voice's chunk,
// the filter then runs over the whole group with one voice in each vector
// lane (saturation fused into its input), and the voices are added into the
// output in slot order. The kernels and the filter are compiled for AVX2 and
// for the SSE2 baseline; the processor decides which run.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "plugin/VmraAuBase.h"
#include "xfadelooper/Filter.h"
#include "xfadelooper/LoopKernels.h"
#include "xfadelooper/ParamInfo.h"
#include "xfadelooper/Simd.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace
{
using namespace loop;
using namespace simd;

// A kernel run cut only by the end of a RenderVoice call, which the next
// call for the voice continues: the samples left to its loop boundary,
// counted when it began (with pulse width the heads move at other rates, so
// the count is not the distance left).
struct OpenRun
{
    bool open = false;
    uint32_t boundary = 0;
};

// Renders n samples of one voice, split at envelope-stage ends and loop
// boundaries. A voice's block may be rendered in several calls: tail is
// what is still to come after these samples (a one-shot fade that starts
// here lasts to the block's end), start says this is the first call (which
// brings the head into the loop first), and run carries a kernel run from
// one call into the next.
unsigned long RenderVoice(unsigned long n, unsigned long tail, RenderLoopData& data, Note& voice,
                          unsigned long& fadeCount, unsigned long dangerCount, bool refTone, bool start, OpenRun& run,
                          const Kernel* kernels)
{
    const double S = data.loopStart, E = data.loopEnd, J = data.loopBody, L = data.loopLength;
    double& p = voice.position;
    // A loop without a body (rounding on a very long buffer, a broken
    // preset) plays nothing rather than loop forever.
    if (!(J > 0 && E > S && std::isfinite(J) && std::isfinite(E) && std::isfinite(p)))
    {
        std::fill(data.outLeft, data.outLeft + n, 0.0f);
        std::fill(data.outRight, data.outRight + n, 0.0f);
        run.open = false;
        return n;
    }
    if (start)
    {
        run.open = false;
        // Bring the head back inside the loop in one step, however far out
        // it was; rounding may leave it a hair outside, which the check
        // below the sound catches.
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
        // A head outside the sound or still outside the loop (the record
        // length shrank under it, or a broken preset) starts over at the
        // loop start.
        if (!(p >= 0 && p < static_cast<double>(data.lastIndex) + 1) || (voice.direction > 0 && p >= E))
            p = S;
    }
    const int kernel = (refTone ? 1 : 0) + (data.pulseWidth != 0.5f ? 2 : 0) + (dangerCount ? 4 : 0);
    // Boundary steps without samples are bounded: a head that cannot get
    // back inside (a broken buffer length) ends the call.
    int idleSteps = 0;
    while (n > 0)
    {
        uint32_t boundary = run.boundary;
        if (!run.open)
        {
            double distance = voice.direction > 0 ? E - p : p - S;
            double steps = std::ceil(distance / data.rate);
            steps = std::min(std::max(steps, 0.0), kMaxSteps);
            if (std::isnan(steps))
                steps = kMaxSteps;
            boundary = static_cast<uint32_t>(steps);
        }
        Note::Stage* stage;
        uint32_t k = voice.ampEnv.Take(static_cast<uint32_t>(std::min<unsigned long>(
                                           std::min<unsigned long>(n, boundary), 0xFFFFFFFFul)),
                                       &stage);
        n -= k;
        if (k > 0)
        {
            kernels[kernel](k, data, voice, *stage, dangerCount, run.open);
            idleSteps = 0;
            // Only the end of the call stopped this run.
            run.open = n == 0 && k != boundary && stage == &voice.ampEnv.Current();
            run.boundary = boundary - k;
        }
        else
        {
            run.open = false;
            if (++idleSteps > 1024)
            {
                // What could not be rendered is silence, not stale scratch.
                std::fill(data.outLeft, data.outLeft + n, 0.0f);
                std::fill(data.outRight, data.outRight + n, 0.0f);
                break;
            }
        }
        if (k == boundary)
        {
            if (fadeCount == 0)
                fadeCount = n + tail;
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

// A loop point as a fraction of the buffer; out-of-range or broken values
// (from a foreign preset) are brought into 0...1.
float unitRange(float v, float fallback)
{
    if (std::isnan(v))
        return fallback;
    return std::min(std::max(v, 0.0f), 1.0f);
}

float clampWidth(float w)
{
    return std::min(std::max(w, 0.1f), 0.9f);
}

float inverseCrossfade(float S, float E, float J)
{
    float X = E - (S + J);
    return X > 0.1f ? 1.0f / X : 0.0f;
}

// Flushes denormals to zero while voices render; restores the caller's
// mode afterwards.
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

// One voice's share of the block, set up and waiting for its group.
struct VoiceJob
{
    Note* voice;
    int slot;
    RenderLoopData data;
    unsigned long len;
    unsigned long dangerCount;
    unsigned long fadeCount;
    unsigned long changeSamples; // crossfaded from the old loop points
    FilterCoefficients filter;
    float gain3;
    uint32_t fadeCounter;
    bool fading;
    OpenRun run; // the kernel run in progress goes on into the next chunk
};

// What every voice of the block shares.
struct BlockSettings
{
    const Kernel* kernels;
    EngineSimd simd;
    bool refTone;
    bool changed;
    float lastStart, lastEnd, lastBody;
    bool saturation;
    SaturationSettings saturator;
    bool filtering;
    float filterType;
    bool noLoop;
    float fadeSamples;
    uint32_t fadeSamplesInt;
    float* left;
    float* right;
};

// The tone phase of the voices' next m + 1 samples, one row per voice: the
// kernels' phase step (add the frequency, keep the fraction once past 1),
// for eight voices at once.
void TonePhases(VoiceJob* jobs, int count, unsigned long m, float (*rows)[kChunk + 16])
{
    F4 phase[2] = {}, frequency[2] = {};
    for (int v = 0; v < count; ++v)
    {
        phase[v / 4][v % 4] = jobs[v].voice->refTonePhase;
        frequency[v / 4][v % 4] = jobs[v].voice->frequency;
    }
    const F4 zero = Splat4(0), one = Splat4(1.0f), huge = Splat4(2147483648.0f);
    // Phases in 0...1 and frequencies below 1 (every audible note) never
    // reach 2, so the whole part taken off is 1: a shorter chain from one
    // sample to the next.
    const I4 small = (phase[0] >= zero) & (phase[0] < one) & (frequency[0] >= zero) & (frequency[0] < one) &
                     (phase[1] >= zero) & (phase[1] < one) & (frequency[1] >= zero) & (frequency[1] < one);
    const bool wholeIsOne = small[0] && small[1] && small[2] && small[3];
    float scrap[kChunk + 16];
    float* r[kFilterLanes];
    for (int v = 0; v < kFilterLanes; ++v)
        r[v] = v < count ? rows[v] : scrap;
    // Lane-major a stretch at a time (lanes[s][h] holds voices 4h...4h + 3),
    // then turned into rows four samples at a time.
    constexpr unsigned long kStretch = 64;
    F4 lanes[kStretch][2];
    const unsigned long padded = (m + 4) & ~3ul; // m + 1 rounded up to whole fours
    for (unsigned long from = 0; from < padded; from += kStretch)
    {
        const unsigned long n = std::min(padded - from, kStretch);
        if (wholeIsOne)
            for (unsigned long s = 0; s < n; ++s)
                for (int h = 0; h < 2; ++h)
                {
                    F4& x = phase[h];
                    lanes[s][h] = x;
                    x += frequency[h];
                    x = Select(x >= one, x - one, x);
                }
        else
            for (unsigned long s = 0; s < n; ++s)
                for (int h = 0; h < 2; ++h)
                {
                    F4& x = phase[h];
                    lanes[s][h] = x;
                    x += frequency[h];
                    // floor: truncation for what is at least 1 and below
                    // 2^31; from 2^23 on a float is whole, so x itself there.
                    const F4 whole = Select(x < huge, __builtin_convertvector(__builtin_convertvector(x, I4), F4), x);
                    x = Select(x >= one, x - whole, x);
                }
        for (int h = 0; h < 2; ++h)
            for (unsigned long s = 0; s < n; s += 4)
            {
                __m128 a = lanes[s][h], b = lanes[s + 1][h], c = lanes[s + 2][h], d = lanes[s + 3][h];
                _MM_TRANSPOSE4_PS(a, b, c, d);
                Store4(r[4 * h] + from + s, a);
                Store4(r[4 * h + 1] + from + s, b);
                Store4(r[4 * h + 2] + from + s, c);
                Store4(r[4 * h + 3] + from + s, d);
            }
    }
    for (int v = 0; v < count; ++v)
        for (unsigned long z = padded; z < padded + 12; z += 4)
            Store4(r[v] + z, Splat4(0));
}

// out[j] += rows[v][j] * gains[v] for the voices in order, for j < m: one
// sum per sample, so the order of the additions is the voices' order.
template <int N, int Count>
ORVO_INLINE void MixBody(float* out, unsigned long m, const float* const* rows, const float* gains, int count)
{
    using S = Samples<N>;
    if (Count)
        count = Count;
    unsigned long j = 0;
    for (; j + N <= m; j += N)
    {
        S sum = S::Load(out + j);
        for (int v = 0; v < count; ++v)
            sum = sum + S::Load(rows[v] + j) * gains[v];
        sum.Store(out + j);
    }
    for (; j < m; ++j)
    {
        float sum = out[j];
        for (int v = 0; v < count; ++v)
            sum += rows[v][j] * gains[v];
        out[j] = sum;
    }
}

__attribute__((target("avx2"))) void MixAvx2(float* out, unsigned long m, const float* const* rows,
                                             const float* gains, int count)
{
    if (count == kFilterLanes)
        MixBody<8, kFilterLanes>(out, m, rows, gains, count);
    else
        MixBody<8, 0>(out, m, rows, gains, count);
}

void MixSse2(float* out, unsigned long m, const float* const* rows, const float* gains, int count)
{
    if (count == kFilterLanes)
        MixBody<4, kFilterLanes>(out, m, rows, gains, count);
    else
        MixBody<4, 0>(out, m, rows, gains, count);
}

void Mix(EngineSimd simd, float* out, unsigned long m, const float* const* rows, const float* gains, int count)
{
    if (simd == EngineSimd::kAvx2 && EngineSimdSupported(EngineSimd::kAvx2))
        MixAvx2(out, m, rows, gains, count);
    else
        MixSse2(out, m, rows, gains, count);
}

// Whether the first c samples of the voice come out the same with the
// block's loop points (data) and with the last block's (b.last...), so that
// they need not be rendered twice: both sets have a body, and over those
// samples, with room to spare, the head stays clear of every loop boundary,
// crossfade and clamp of either set. phases: the tone phases (pulse width),
// from which the heads' travel is worked out.
bool StartsAlike(const RenderLoopData& data, const BlockSettings& b, const Note& voice, unsigned long c,
                 const float* phases)
{
    const double S = data.loopStart, E = data.loopEnd, J = data.loopBody;
    const double S0 = b.lastStart, E0 = b.lastEnd, J0 = b.lastBody;
    const double p = voice.position;
    if (!(J > 0 && E > S && std::isfinite(J) && std::isfinite(E) && J0 > 0 && E0 > S0 && std::isfinite(J0) &&
          std::isfinite(E0) && std::isfinite(S0) && p >= 0 && p < static_cast<double>(data.lastIndex)))
        return false;
    const double n = static_cast<double>(c);
    double travel = n * data.rate, maxStep = data.rate;
    if (data.pulseWidth != 0.5f)
    {
        if (!phases)
            return false;
        unsigned long narrow = 0;
        for (unsigned long j = 0; j < c; ++j)
            narrow += phases[j] <= data.pulseWidth;
        travel = static_cast<double>(narrow) * data.rateLow + static_cast<double>(c - narrow) * data.rateHigh;
        maxStep = std::max({data.rate, data.rateLow, data.rateHigh});
    }
    // Room for rounding in the travel and for the boundary count, which
    // goes by the plain rate.
    const double reach = std::max(travel, (n + 1) * data.rate) + 2 * maxStep + 1;
    const double low = std::max(S, S0), high = std::min(E, E0);
    if (voice.direction > 0)
        // Crossfade where p - S - J >= 0 (every mode).
        return high - p > reach && p + reach - S - J < 0 && p + reach - S0 - J0 < 0;
    // Crossfade where E - J - p >= 0 (every mode).
    return p + 1 < high && p - low > reach && E - J - (p - reach) < 0 && E0 - J0 - (p - reach) < 0;
}

// Renders a group of voices with the same share of the block (len samples
// from one offset) and adds them into the output in their order.
void RenderGroup(const BlockSettings& b, VoiceJob* jobs, int count)
{
    const unsigned long len = jobs[0].len;
    float* outL = b.left + jobs[0].voice->blockOffset;
    float* outR = b.right + jobs[0].voice->blockOffset;

    alignas(32) float rows[kFilterLanes][2][kChunk + 8];
    alignas(32) float oldRows[2][kLoopChangeSamples + 8];
    alignas(32) float phases[kFilterLanes][kChunk + 16];
    bool tone = b.refTone;
    for (int v = 0; v < count; ++v)
        tone = tone || jobs[v].data.pulseWidth != 0.5f;
    // The loop-change crossfade's fractions, stepped as one float.
    float change[kLoopChangeSamples];
    const unsigned long changeSamples = jobs[0].changeSamples;
    if (changeSamples > 0)
    {
        float step = 1.0f / static_cast<float>(changeSamples), x = 0;
        for (unsigned long j = 0; j < changeSamples; ++j, x += step)
            change[j] = x;
    }

    for (unsigned long from = 0; from < len; from += kChunk)
    {
        const unsigned long m = std::min(len - from, kChunk);
        const unsigned long tail = len - from - m;
        if (tone)
            TonePhases(jobs, count, m, phases);
        for (int v = 0; v < count; ++v)
        {
            VoiceJob& job = jobs[v];
            Note& voice = *job.voice;
            float* left = rows[v][0];
            float* right = rows[v][1];
            // The loop points moved: render the first samples with the old
            // ones too and crossfade, so the change does not click.
            const bool renderOld = from == 0 && changeSamples > 0 &&
                                   !StartsAlike(job.data, b, voice, changeSamples, tone ? phases[v] : nullptr);
            if (renderOld)
            {
                Note copy = voice;
                RenderLoopData old = job.data;
                old.loopStart = b.lastStart;
                old.loopEnd = b.lastEnd;
                old.loopLength = b.lastEnd - b.lastStart;
                old.loopBody = b.lastBody;
                old.invCrossfade = inverseCrossfade(b.lastStart, b.lastEnd, b.lastBody);
                old.outLeft = oldRows[0];
                old.outRight = oldRows[1];
                old.phases = tone ? phases[v] : nullptr;
                unsigned long oldFade = job.fadeCount;
                OpenRun oldRun;
                RenderVoice(changeSamples, 0, old, copy, oldFade, job.dangerCount, b.refTone, true, oldRun,
                            b.kernels);
            }
            job.data.outLeft = left;
            job.data.outRight = right;
            job.data.phases = tone ? phases[v] : nullptr;
            RenderVoice(m, tail, job.data, voice, job.fadeCount, job.dangerCount, b.refTone, from == 0, job.run,
                        b.kernels);
            if (from == 0 && changeSamples > 0 && !renderOld)
            {
                std::memcpy(oldRows[0], left, changeSamples * sizeof(float));
                std::memcpy(oldRows[1], right, changeSamples * sizeof(float));
            }
            if (from == 0 && changeSamples > 0)
                for (unsigned long j = 0; j < changeSamples; j += 4)
                {
                    // The samples after changeSamples are rendered
                    // already: whole fours here, the rest one by one.
                    if (j + 4 > changeSamples)
                    {
                        for (unsigned long i = j; i < changeSamples; ++i)
                        {
                            const float x = change[i];
                            left[i] = oldRows[0][i] * (1 - x) + left[i] * x;
                            right[i] = oldRows[1][i] * (1 - x) + right[i] * x;
                        }
                        break;
                    }
                    const F4 x = Load4(change + j), keep = 1.0f - x;
                    Store4(left + j, Load4(oldRows[0] + j) * keep + Load4(left + j) * x);
                    Store4(right + j, Load4(oldRows[1] + j) * keep + Load4(right + j) * x);
                }
        }

        if (b.filtering)
        {
            FilterLane lanes[kFilterLanes];
            for (int v = 0; v < count; ++v)
                lanes[v] = {rows[v][0], rows[v][1], jobs[v].voice, jobs[v].filter};
            FilterVoices(lanes, count, m, b.filterType, b.saturation ? &b.saturator : nullptr, tail == 0, b.simd);
        }
        else if (b.saturation)
            for (int v = 0; v < count; ++v)
                for (int c = 0; c < 2; ++c)
                    Saturate(rows[v][c], m, b.saturator, b.simd);

        // One-shot: the samples from the first boundary on fade out.
        if (b.noLoop)
            for (int v = 0; v < count; ++v)
            {
                VoiceJob& job = jobs[v];
                if (job.fadeCount == 0)
                    continue;
                const unsigned long fadeFrom = len - std::min(job.fadeCount, len);
                if (fadeFrom >= from + m)
                    continue;
                if (!job.fading)
                {
                    job.fading = true;
                    job.fadeCounter = job.voice->noLoopFade != 0 ? job.voice->noLoopFade : b.fadeSamplesInt;
                }
                uint32_t counter = job.fadeCounter;
                for (unsigned long j = std::max(fadeFrom, from) - from; j < m; ++j)
                {
                    // A fade shortened while it runs never raises the level.
                    float g = std::min(static_cast<float>(counter) / b.fadeSamples, 1.0f);
                    if (counter != 0)
                        --counter;
                    rows[v][0][j] *= g;
                    rows[v][1][j] *= g;
                }
                job.fadeCounter = counter;
            }

        // Into the output, voice after voice as one sum per sample.
        const float* voiceRows[kFilterLanes];
        float gains[kFilterLanes];
        for (int v = 0; v < count; ++v)
            gains[v] = jobs[v].gain3;
        for (int c = 0; c < 2; ++c)
        {
            for (int v = 0; v < count; ++v)
                voiceRows[v] = rows[v][c];
            Mix(b.simd, (c == 0 ? outL : outR) + from, m, voiceRows, gains, count);
        }
    }

    for (int v = 0; v < count; ++v)
    {
        VoiceJob& job = jobs[v];
        if (job.fading)
        {
            job.voice->noLoopFade = job.fadeCounter;
            if (job.fadeCounter == 0)
                job.voice->ampEnv.stage = Note::Envelope::kFinished;
        }
    }
}
} // namespace

unsigned long VmraXFadeLooper::RenderLoopOuter(unsigned long n, RenderLoopData& data, Note& voice,
                                               unsigned long& fadeCount, unsigned long dangerCount, bool refTone)
{
    OpenRun run;
    return RenderVoice(n, 0, data, voice, fadeCount, dangerCount, refTone, true, run, KernelsFor(EngineSimdInUse()));
}

bool VmraXFadeLooper::RenderNotes(float* left, float* right, bool dangerPass)
{
    const float sr = HostSampleRate();
    float rootPitch = Param(kParam_RootNote) - 0.01f * Param(kParam_FineTune) - PitchBend();
    const float pitchDepth = 0.01f * Param(kParam_PitchLFOAmount) * (1 - 2 * Param(kParam_PitchLFOInvert));
    const float pitchShape = Param(kParam_PitchLFOShape);
    const bool pitchMono = Param(kParam_PitchLFOMono) != 0;
    if (pitchMono)
        rootPitch -= LFO(m_notes[0].pitchLfoPhase, pitchShape) * m_notes[0].pitchLfoRamp * pitchDepth;

    if (m_numNotes == 0 || m_bufferFrames == 0)
    {
        Publish(m_dataToGui.playGain, 0.0f);
        Publish(m_dataToGui.crossfadeGain, 0.0f);
        return true;
    }

    // Loop geometry.
    const float N = m_bufferFrames;
    const float crossfade = Param(kParam_Crossfade);
    const int loopMode = static_cast<int>(Param(kParam_LoopMode));
    float S = unitRange(Param(kParam_LoopStart), 0) * N;
    float E = unitRange(Param(kParam_LoopEnd), 1) * N;
    const float h = Param(kParam_HardSyncCycles);
    if (h > 0)
    {
        float det = 0.01f * Param(kParam_HardSyncDetune) +
                    LFO(m_syncLfoPhase, Param(kParam_SyncDetuneLFOShape)) * m_syncLfoRamp * 0.01f *
                        Param(kParam_SyncDetuneLFOAmount) * (1 - 2 * Param(kParam_SyncDetuneLFOInvert));
        rootPitch -= det;
        double f = 440.0 * std::exp2((static_cast<double>(Param(kParam_RootNote)) - det - 69.0) / 12.0);
        double len = h * static_cast<double>(m_bufferSampleRate) / f / (1.0 - 0.005 * crossfade);
        if (loopMode == 2)
            len *= 0.5;
        E = static_cast<float>(std::min(static_cast<double>(S) + len, static_cast<double>(N)));
    }
    E = std::max(E, S + 1);
    if (E > N)
    {
        S = S - (E - N);
        E = N;
    }
    S = std::max(S, 0.0f);
    const float L = E - S;
    const float J = L * (1 - 0.005f * crossfade);
    const bool changed = m_lastLoopStart >= 0 && (S != m_lastLoopStart || E != m_lastLoopEnd || J != m_lastLoopBody);

    // Filter, saturation and one-shot values.
    const float cutoff = Param(kParam_FilterCutoff), filterQ = Param(kParam_FilterQ);
    const float envAmount = Param(kParam_FilterEnvAmount);
    const float filterLfoShape = Param(kParam_FilterLFOShape);
    const float filterLfoDepth = Param(kParam_FilterLFOAmount) * (1 - 2 * Param(kParam_FilterLFOInvert));
    const bool filterMono = Param(kParam_FilterLFOMono) != 0;
    auto filterLfo = [&](const Note& v) { return LFO(v.filterLfoPhase, filterLfoShape) * v.filterLfoRamp * filterLfoDepth; };
    const FilterSetup filterSetup = PrepareFilter(cutoff, filterQ, envAmount, sr);
    FilterCoefficients monoFilter{};
    if (filterMono)
        monoFilter = ComputeFilterCoefficients(filterSetup, filterLfo(m_notes[0]));
    const float filterType = Param(kParam_FilterType);

    BlockSettings block{};
    block.simd = EngineSimdInUse();
    block.kernels = KernelsFor(block.simd);
    block.changed = changed;
    block.lastStart = m_lastLoopStart;
    block.lastEnd = m_lastLoopEnd;
    block.lastBody = m_lastLoopBody;
    block.saturation = Param(kParam_SaturationOnOff) != 0;
    block.saturator = SaturationSettings::From(Param(kParam_SaturationAmount), Param(kParam_SaturationShape));
    block.filtering = filterType > 0 && filterType < 4;
    block.filterType = filterType;
    block.noLoop = Param(kParam_NoLoopOnOff) != 0;
    block.fadeSamples = std::max(sr * Param(kParam_NoLoopFade) * 0.001f, 1.0f);
    block.fadeSamplesInt =
        block.fadeSamples < 4294967295.0f ? static_cast<uint32_t>(block.fadeSamples) : 0xFFFFFFFFu;
    block.left = left;
    block.right = right;

    // Crossfade law, pulse width, reference tone.
    RenderLoopData base{};
    base.loopMode = loopMode;
    base.loopStart = S;
    base.loopEnd = E;
    base.loopLength = L;
    base.loopBody = J;
    base.invCrossfade = inverseCrossfade(S, E, J);
    const float k = static_cast<int>(Param(kParam_CrossfadeType)) == 1 ? 1.5707964f : 1.0f;
    base.curve[0] = k;
    base.curve[1] = 1 - k;
    base.curve[2] = 1 + 2 * (1 - k);
    base.curve[3] = 3 * (1 - k);
    const float widthBase = 0.5f * Param(kParam_PulseWidth) + 0.5f;
    const float widthDepth = Param(kParam_PulseWidthLFOAmount) * (1 - 2 * Param(kParam_PulseWidthLFOInvert));
    const float widthShape = Param(kParam_PulseWidthLFOShape);
    const bool widthMono = Param(kParam_PulseWidthLFOMono) != 0;
    if (widthMono)
        base.pulseWidth =
            clampWidth(widthBase + LFO(m_notes[0].pwmLfoPhase, widthShape) * m_notes[0].pwmLfoRamp * widthDepth);
    const float toneLevel = Param(kParam_ReferenceToneLevel) * 0.01f;
    block.refTone = Param(kParam_ReferenceToneLevel) > 0;
    base.toneGain = std::sqrt(std::max(toneLevel, 0.0f));
    base.sampleGain = std::sqrt(std::max(1 - toneLevel, 0.0f));
    base.buffer = m_buffer.Data();
    // The last frame whose successor is in memory: the guard frame after the
    // sound, or the rest of the record buffer's capacity.
    base.lastIndex = std::max(static_cast<long>(m_buffer.Size() / 2) - 2, 0L);
    base.newBuffer = m_recordBuffer.Data() ? m_recordBuffer.Data() : m_buffer.Data();
    base.padded = true; // the groups' rows
    const float volume = Param(kParam_Volume);

    DenormalGuard denormals;
    VoiceJob jobs[kFilterLanes];
    int grouped = 0;
    // Renders the waiting group, then does what follows each voice, in
    // slot order.
    auto flush = [&] {
        if (grouped == 0)
            return;
        RenderGroup(block, jobs, grouped);
        for (int g = 0; g < grouped; ++g)
        {
            VoiceJob& job = jobs[g];
            Note& voice = *job.voice;
            if (job.slot == 0)
            {
                Publish(m_dataToGui.playPosition, static_cast<float>(voice.position / static_cast<double>(N)));
                Publish(m_dataToGui.crossfadePosition,
                        static_cast<float>(voice.partnerPosition / static_cast<double>(N)));
                float crossfadeGain = static_cast<float>(job.data.crossfadeMix);
                Publish(m_dataToGui.crossfadeGain, crossfadeGain);
                Publish(m_dataToGui.playGain, 1 - crossfadeGain);
            }
            m_globalPlayPos = voice.position;
            m_notePlayPos[voice.note] = voice.position;
            voice.blockOffset += static_cast<uint32_t>(job.len);
            voice.blockRemaining -= static_cast<uint32_t>(job.len);
        }
        grouped = 0;
    };

    for (int i = 0; i < m_numNotes; ++i)
    {
        Note& voice = m_notes[i];
        unsigned long len = voice.blockRemaining;
        unsigned long dangerCount = 0;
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
        if (len > m_maxSliceFrames)
            len = m_maxSliceFrames;

        if (voice.ampEnv.stage == voice.ampEnv.sustainStage)
            voice.ampEnv.level = Param(kParam_Sustain) * voice.ampEnv.peak;
        if (voice.filterEnv.stage == voice.filterEnv.sustainStage)
            voice.filterEnv.level = Param(kParam_FilterEnvSustain) * voice.filterEnv.peak;
        if (loopMode < 2)
            voice.direction = loopMode == 1 ? -1.0f : 1.0f;

        float semis = static_cast<float>(voice.note) - rootPitch;
        if (!pitchMono)
            semis += LFO(voice.pitchLfoPhase, pitchShape) * voice.pitchLfoRamp * pitchDepth;
        RenderLoopData data = base;
        data.rate = static_cast<double>(m_rateScale) * std::exp2(static_cast<double>(semis) / 12.0);
        if (!(data.rate > 0 && std::isfinite(data.rate)))
            data.rate = 1.0; // a broken tuning plays at the buffer's own speed
        if (!widthMono)
            data.pulseWidth = clampWidth(widthBase + LFO(voice.pwmLfoPhase, widthShape) * voice.pwmLfoRamp * widthDepth);
        data.rateLow = data.rate * 0.5 / data.pulseWidth;
        data.rateHigh = data.rate * 0.5 / (1 - data.pulseWidth);
        data.dangerMix = 0;

        // Voices of one group share their part of the block.
        if (grouped > 0 && (len != jobs[0].len || voice.blockOffset != jobs[0].voice->blockOffset))
            flush();
        VoiceJob& job = jobs[grouped++];
        job.voice = &voice;
        job.slot = i;
        job.data = data;
        job.len = len;
        job.dangerCount = dangerCount;
        job.fadeCount = voice.noLoopFade != 0 ? len : 0;
        job.changeSamples = changed ? std::min<unsigned long>(len, kLoopChangeSamples) : 0;
        job.filter = FilterCoefficients{};
        if (block.filtering)
            job.filter = filterMono ? monoFilter : ComputeFilterCoefficients(filterSetup, filterLfo(voice));
        float gain = volume * (voice.drone >= 0 ? voice.droneVolume : 1.0f);
        job.gain3 = gain * gain * gain;
        job.fadeCounter = 0;
        job.fading = false;
        job.run = OpenRun();
        if (grouped == kFilterLanes)
            flush();
    }
    flush();
    m_lastLoopStart = S;
    m_lastLoopEnd = E;
    m_lastLoopBody = J;
    RemoveFinishedVoices();
    return false;
}
