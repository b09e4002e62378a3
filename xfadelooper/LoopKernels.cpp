#include "xfadelooper/LoopKernels.h"

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "xfadelooper/Simd.h"

namespace loop
{
namespace
{
using namespace simd;

// Samples a kernel works out at once (its per-sample tables).
constexpr unsigned long kPiece = 256;

// Sin01 on N phases.
template <int N> ORVO_INLINE Samples<N> Sin01s(const Samples<N>& x)
{
    const float c1 = -6.2831855f, c3 = 41.341679f, c5 = -81.602234f, c7 = 76.574974f, c9 = -39.710674f;
    const Samples<N> u = Max(-x, Min(x - 0.5f, 1.0f - x));
    const Samples<N> u2 = u * u;
    return u * (c1 + u2 * (c3 + u2 * (c5 + u2 * (c7 + u2 * c9))));
}

// Four read positions as one AVX vector (only where AVX is enabled).
struct Pos256
{
    D4 v;

    // std::min(std::max(p, 0.0), limit)
    ORVO_INLINE Pos256 Clamp(double limit) const
    {
        const D4 zero = {0, 0, 0, 0};
        D4 m = v < zero ? zero : v;
        return {limit < m ? limit + zero : m};
    }
    // The frame each lane interpolates from: truncated, and kept within
    // 0...last whatever the position (NaN reads frame 0).
    ORVO_INLINE I4 Frame(double last) const
    {
        const D4 zero = {0, 0, 0, 0};
        D4 t = v > zero ? v : zero;
        t = t < last ? t : last + zero;
        return __builtin_convertvector(t, I4);
    }
    // The same for positions known to lie within 0...last, or clamped to
    // 0 and above already (NaN reads frame last).
    ORVO_INLINE I4 FrameInside() const { return __builtin_convertvector(v, I4); }
    ORVO_INLINE I4 FrameClamped(double last) const
    {
        const D4 zero = {0, 0, 0, 0};
        return __builtin_convertvector(v < last ? v : last + zero, I4);
    }
    // The fraction past the frame, as float.
    ORVO_INLINE F4 Fraction(I4 frame) const
    {
        return __builtin_convertvector(v - __builtin_convertvector(frame, D4), F4);
    }
    ORVO_INLINE F4 Float() const { return __builtin_convertvector(v, F4); }
};

// Four read positions as two SSE2 vectors.
struct Pos128
{
    __m128d a, b;

    ORVO_INLINE static __m128d Clamp2(__m128d p, __m128d limit)
    {
        // maxpd and minpd return their second operand unless the first one
        // wins the comparison: that is std::max(p, 0) and std::min(m, limit).
        __m128d m = _mm_max_pd(_mm_setzero_pd(), p);
        return _mm_min_pd(limit, m);
    }
    ORVO_INLINE Pos128 Clamp(double limit) const
    {
        const __m128d l = _mm_set1_pd(limit);
        return {Clamp2(a, l), Clamp2(b, l)};
    }
    ORVO_INLINE static __m128i Frame2(__m128d p, __m128d last)
    {
        __m128d t = _mm_max_pd(p, _mm_setzero_pd()); // NaN gives 0
        t = _mm_min_pd(t, last);
        return _mm_cvttpd_epi32(t);
    }
    ORVO_INLINE I4 Frame(double last) const
    {
        const __m128d l = _mm_set1_pd(last);
        return I4(_mm_unpacklo_epi64(Frame2(a, l), Frame2(b, l)));
    }
    ORVO_INLINE I4 FrameInside() const { return I4(_mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b))); }
    ORVO_INLINE I4 FrameClamped(double last) const
    {
        const __m128d l = _mm_set1_pd(last);
        return I4(_mm_unpacklo_epi64(_mm_cvttpd_epi32(_mm_min_pd(a, l)), _mm_cvttpd_epi32(_mm_min_pd(b, l))));
    }
    ORVO_INLINE F4 Fraction(I4 frame) const
    {
        __m128i f = __m128i(frame);
        __m128d fa = _mm_cvtepi32_pd(f), fb = _mm_cvtepi32_pd(_mm_srli_si128(f, 8));
        return F4(_mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(a, fa)), _mm_cvtpd_ps(_mm_sub_pd(b, fb))));
    }
    ORVO_INLINE F4 Float() const { return F4(_mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b))); }
};

// The frame pair of sample k: left i, right i, left i + 1, right i + 1.
ORVO_INLINE F4 FramePair(const float* buffer, I4 frame, int k)
{
    // (Frames are never negative.)
    return Load4(buffer + 2 * static_cast<size_t>(static_cast<uint32_t>(frame[k])));
}

// The heads of four samples at a time, for the SSE2 baseline.
struct Sse2
{
    static constexpr int N = 4;
    using S = Samples<4>;

    struct Heads
    {
        I4 frame;
        S a;
    };

    // The sample numbers first + j of a group, as doubles, moved on group by
    // group.
    struct Index
    {
        __m128d a, b;

        ORVO_INLINE static Index Start(double first)
        {
            const __m128d f = _mm_set1_pd(first);
            return {_mm_add_pd(f, _mm_set_pd(1, 0)), _mm_add_pd(f, _mm_set_pd(3, 2))};
        }
        ORVO_INLINE void Next()
        {
            const __m128d n = _mm_set1_pd(N);
            a = _mm_add_pd(a, n);
            b = _mm_add_pd(b, n);
        }
        ORVO_INLINE Pos128 Line(double base, double step) const
        {
            const __m128d vb = _mm_set1_pd(base), vs = _mm_set1_pd(step);
            return {_mm_add_pd(vb, _mm_mul_pd(a, vs)), _mm_add_pd(vb, _mm_mul_pd(b, vs))};
        }
    };

    // The heads at base + (first + j) * step: clamped to 0...E first
    // (Clamp), or known to be within 0...last (Inside).
    template <bool Clamp, bool Inside>
    ORVO_INLINE static Heads Place(double base, double step, const Index& index, double E, double last)
    {
        Pos128 p = index.Line(base, step);
        if (Clamp && !Inside)
            p = p.Clamp(E);
        const I4 frame = Inside ? p.FrameInside() : Clamp ? p.FrameClamped(last) : p.Frame(last);
        return {frame, {p.Fraction(frame)}};
    }
    ORVO_INLINE static S Line(double base, double step, const Index& index) { return {index.Line(base, step).Float()}; }
    // Left and right at the heads (as the scalar a * x1 + (x0 - x0 * a)).
    ORVO_INLINE static void Read(const float* buffer, const Heads& h, S& left, S& right)
    {
        __m128 f0 = FramePair(buffer, h.frame, 0), f1 = FramePair(buffer, h.frame, 1);
        __m128 f2 = FramePair(buffer, h.frame, 2), f3 = FramePair(buffer, h.frame, 3);
        _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
        const F4 l0 = f0, r0 = f1, l1 = f2, r1 = f3, a = h.a.v;
        left.v = a * l1 + (l0 - l0 * a);
        right.v = a * r1 + (r0 - r0 * a);
    }
};

// Eight samples at a time, for AVX2.
struct Avx2
{
    static constexpr int N = 8;
    using S = Samples<8>;

    struct Heads
    {
        I4 frame[2];
        S a;
    };

    struct Index
    {
        D4 a, b;

        ORVO_INLINE static Index Start(double first)
        {
            const D4 lane = {0, 1, 2, 3};
            return {first + lane, (first + 4) + lane};
        }
        ORVO_INLINE void Next()
        {
            a += N;
            b += N;
        }
    };

    template <bool Clamp, bool Inside>
    ORVO_INLINE static Heads Place(double base, double step, const Index& index, double E, double last)
    {
        Pos256 p = {base + index.a * step}, q = {base + index.b * step};
        if (Clamp && !Inside)
        {
            p = p.Clamp(E);
            q = q.Clamp(E);
        }
        Heads h;
        h.frame[0] = Inside ? p.FrameInside() : Clamp ? p.FrameClamped(last) : p.Frame(last);
        h.frame[1] = Inside ? q.FrameInside() : Clamp ? q.FrameClamped(last) : q.Frame(last);
        h.a = S::Join(p.Fraction(h.frame[0]), q.Fraction(h.frame[1]));
        return h;
    }
    ORVO_INLINE static S Line(double base, double step, const Index& index)
    {
        return S::Join(Pos256{base + index.a * step}.Float(), Pos256{base + index.b * step}.Float());
    }
    ORVO_INLINE static void Read(const float* buffer, const Heads& h, S& left, S& right)
    {
        // Samples k and k + 4 side by side, then the four-by-four transpose
        // within each half.
        F8 a0 = S::Join(FramePair(buffer, h.frame[0], 0), FramePair(buffer, h.frame[1], 0)).v;
        F8 a1 = S::Join(FramePair(buffer, h.frame[0], 1), FramePair(buffer, h.frame[1], 1)).v;
        F8 a2 = S::Join(FramePair(buffer, h.frame[0], 2), FramePair(buffer, h.frame[1], 2)).v;
        F8 a3 = S::Join(FramePair(buffer, h.frame[0], 3), FramePair(buffer, h.frame[1], 3)).v;
        F8 t0 = __builtin_shufflevector(a0, a1, 0, 8, 1, 9, 4, 12, 5, 13);
        F8 t1 = __builtin_shufflevector(a0, a1, 2, 10, 3, 11, 6, 14, 7, 15);
        F8 t2 = __builtin_shufflevector(a2, a3, 0, 8, 1, 9, 4, 12, 5, 13);
        F8 t3 = __builtin_shufflevector(a2, a3, 2, 10, 3, 11, 6, 14, 7, 15);
        const F8 l0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 r0 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 l1 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
        const F8 r1 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
        const F8 a = h.a.v;
        left.v = a * l1 + (l0 - l0 * a);
        right.v = a * r1 + (r0 - r0 * a);
    }
};

// What a stretch of samples shares.
struct Tables
{
    const float* levels;  // envelope level per sample
    const float* phases;  // tone phase per sample (reference tone, pulse width)
    const float* mixes;   // fraction of new material per sample (danger)
};

template <typename Isa, bool Partner, bool RefTone, bool PWM, bool Danger, bool Inside>
ORVO_INLINE void RenderSamples(const RenderLoopData& d, const Tables& t, double C0, double cStep, unsigned long at,
                               const typename Isa::Index& index, const typename Isa::Index& cIndex, double mainBase,
                               double mainStep, double partnerBase, double partnerStep, typename Isa::S& left,
                               typename Isa::S& right)
{
    using S = typename Isa::S;
    const double E = d.loopEnd;
    const double last = static_cast<double>(std::min(d.lastIndex, 0x3FFFFFFFL));
    const typename Isa::Heads main = Isa::template Place<PWM, Inside>(mainBase, mainStep, index, E, last);
    Isa::Read(d.buffer, main, left, right);
    if (Partner)
    {
        const float c0 = d.curve[0], c1 = d.curve[1], c2 = d.curve[2], c3 = d.curve[3];
        const typename Isa::Heads partner = Isa::template Place<true, Inside>(partnerBase, partnerStep, index, E, last);
        S partnerLeft, partnerRight;
        Isa::Read(d.buffer, partner, partnerLeft, partnerRight);
        // The crossfade position stays in 0...1: with pulse width the heads
        // step faster than the count assumes, and past 1 the equal-power law
        // would grow without bound.
        const S c = Min(Max(Isa::Line(C0, cStep, cIndex), S::Splat(0.0f)), S::Splat(1.0f));
        const S cc = c * c, ccc = cc * c;
        const S partnerGain = c0 * c + c1 * ccc;
        const S mainGain = 1.0f - c2 * c + c3 * cc - c1 * ccc;
        S mixedLeft = left * mainGain + partnerLeft * partnerGain;
        S mixedRight = right * mainGain + partnerRight * partnerGain;
        if (Danger)
        {
            S w0, w1, x0, x1;
            Isa::Read(d.newBuffer, main, w0, w1);
            Isa::Read(d.newBuffer, partner, x0, x1);
            const S newLeft = w0 * mainGain + x0 * partnerGain;
            const S newRight = w1 * mainGain + x1 * partnerGain;
            const S q = S::Load(t.mixes + at);
            mixedLeft = mixedLeft * (1.0f - q) + newLeft * q;
            mixedRight = mixedRight * (1.0f - q) + newRight * q;
        }
        left = mixedLeft;
        right = mixedRight;
    }
    else if (Danger)
    {
        S newLeft, newRight;
        Isa::Read(d.newBuffer, main, newLeft, newRight);
        const S q = S::Load(t.mixes + at);
        left = left * (1.0f - q) + newLeft * q;
        right = right * (1.0f - q) + newRight * q;
    }
    const S level = S::Load(t.levels + at);
    if (RefTone)
    {
        const S tone = Sin01s(S::Load(t.phases + at)) * d.toneGain;
        left = level * (left * d.sampleGain + tone);
        right = level * (right * d.sampleGain + tone);
    }
    else
    {
        left = left * level;
        right = right * level;
    }
}

// Renders count samples from sample s on, with no loop boundary, stage end,
// step change or crossfade change inside: the main head at mainBase + (j0 +
// j) * mainStep for j = 0...count - 1, the partner likewise (Partner: inside
// the crossfade). Inside: every head of the stretch, up to the last group
// of N, lies within 0...min(E, last frame), where clamping changes nothing.
template <typename Isa, bool Partner, bool RefTone, bool PWM, bool Danger, bool Inside>
ORVO_INLINE void RenderStretch(const RenderLoopData& d, const Tables& t, double C0, double cStep, unsigned long s,
                               unsigned long j0, unsigned long count, double mainBase, double mainStep,
                               double partnerBase, double partnerStep, float* outL, float* outR)
{
    using S = typename Isa::S;
    constexpr unsigned long N = Isa::N;
    // With padded outputs the last group is stored whole too: what lands
    // past the stretch is overwritten by the next one or falls into the
    // padding.
    const unsigned long whole = d.padded ? count : count / N * N;
    unsigned long j = 0;
    typename Isa::Index index = Isa::Index::Start(static_cast<double>(j0));
    typename Isa::Index cIndex = Isa::Index::Start(static_cast<double>(s));
    for (; j < whole; j += N, index.Next(), cIndex.Next())
    {
        S left, right;
        RenderSamples<Isa, Partner, RefTone, PWM, Danger, Inside>(d, t, C0, cStep, s + j, index, cIndex, mainBase,
                                                                  mainStep, partnerBase, partnerStep, left, right);
        left.Store(outL + s + j);
        right.Store(outR + s + j);
    }
    if (j < count)
    {
        S left, right;
        RenderSamples<Isa, Partner, RefTone, PWM, Danger, Inside>(d, t, C0, cStep, s + j, index, cIndex, mainBase,
                                                                  mainStep, partnerBase, partnerStep, left, right);
        for (unsigned long i = 0; i < count - j; ++i)
        {
            outL[s + j + i] = left.v[i];
            outR[s + j + i] = right.v[i];
        }
    }
}

// Whether base + j * step lies within 0...limit for j = from... up to the
// last of the groups of N that start before to (the values rise or fall
// with j, so its ends tell).
template <unsigned long N>
ORVO_INLINE bool Inside(double base, double step, unsigned long from, unsigned long to, double limit)
{
    const double a = base + static_cast<double>(from) * step;
    const double b = base + static_cast<double>(from + ((to - from + N - 1) & ~(N - 1)) - 1) * step;
    return std::min(a, b) >= 0 && std::max(a, b) <= limit;
}

// The first sample after s (at most n) on the other side of the pulse width
// than s, eight phases at a time; phases may be read up to seven past n.
ORVO_INLINE unsigned long StretchEnd(const float* phases, unsigned long s, unsigned long n, float width, bool narrow)
{
    const F4 w = Splat4(width);
    const int same = narrow ? 0xFF : 0;
    for (unsigned long i = s + 1; i < n; i += 8)
    {
        const int differs = (_mm_movemask_ps(__m128(Load4(phases + i) <= w)) |
                             _mm_movemask_ps(__m128(Load4(phases + i + 4) <= w)) << 4) ^
                            same;
        if (differs)
            return std::min(i + static_cast<unsigned long>(__builtin_ctz(static_cast<unsigned>(differs))), n);
    }
    return n;
}

// The kernel family, generated from one template: reference tone, pulse
// width and danger crossfade are compile-time switches. Renders n samples
// (at most kPiece) with no loop boundary or envelope stage end inside.
//
// What runs from sample to sample (envelope, tone phase, danger mix) is
// worked out first, in the order the samples need it; the heads then move
// in stretches of one step, each position computed from the stretch's start
// as start + j * step, and the stretch is cut where the crossfade begins, so
// the loops that do the reading test nothing per sample.
template <typename Isa, bool RefTone, bool PWM, bool Danger>
ORVO_INLINE void KernelPiece(unsigned long n, RenderLoopData& d, Note& voice, Note::Stage& stage,
                             unsigned long dangerCount, bool carry)
{
    const double S = d.loopStart, E = d.loopEnd, J = d.loopBody;
    const bool forwards = voice.direction > 0;
    const bool alternate = d.loopMode == 2;
    const double p = voice.position;
    double dist, partner;
    if (!alternate)
    {
        partner = forwards ? p - J : p + J;
        dist = forwards ? p - S - J : E - (p + J);
    }
    else
    {
        dist = forwards ? p - S - J : E - J - p;
        partner = forwards ? E - dist : S + dist;
    }
    const double mainDir = forwards ? 1.0 : -1.0;
    const double partnerDir = alternate ? -mainDir : mainDir;
    // The crossfade fraction starts from the distance at the start of a
    // call; within a call it moves at the plain rate even where the heads
    // move at the pulse width's rates, so a call that goes on (carry) goes
    // on with it.
    const double C0 = carry ? d.crossfadeMix : dist * d.invCrossfade;
    const double cStep = d.rate * d.invCrossfade;

    // Per-sample tables, padded so that the last group of samples may read
    // past the end.
    float levels[kPiece + 16], phases[kPiece + 16], mixes[kPiece + 16];
    Tables t{levels, d.phases ? d.phases : phases, mixes};

    float level = voice.ampEnv.level;
    float increment = stage.increment;
    const float acceleration = stage.acceleration;
    level += increment;
    increment += acceleration;
    if (increment == 0 && acceleration == 0)
    {
        // Nothing to add any more.
        const F4 steady = Splat4(level);
        for (unsigned long s = 0; s < n + 8; s += 4)
            Store4(levels + s, steady);
    }
    else
    {
        levels[0] = level;
        for (unsigned long s = 1; s < n; ++s)
        {
            level += increment;
            increment += acceleration;
            levels[s] = level;
        }
        for (unsigned long s = n; s < n + 8; ++s)
            levels[s] = level;
    }

    float phase = voice.refTonePhase;
    if ((RefTone || PWM) && d.phases)
    {
        phase = d.phases[n];
        d.phases += n;
    }
    else if (RefTone || PWM)
    {
        const float frequency = voice.frequency;
        for (unsigned long s = 0; s < n; ++s)
        {
            phases[s] = phase;
            phase += frequency;
            if (phase >= 1.0f)
                phase -= std::floor(phase);
        }
        for (unsigned long s = n; s < n + 8; ++s)
            phases[s] = 0;
    }

    float q = d.dangerMix;
    if (Danger)
    {
        const float qStep = dangerCount ? 1.0f / static_cast<float>(dangerCount) : 0.0f;
        for (unsigned long s = 0; s < n; ++s)
        {
            mixes[s] = q;
            q += qStep;
        }
        for (unsigned long s = n; s < n + 8; ++s)
            mixes[s] = 0;
    }

    // Where no clamping is needed: heads within the loop's end and the last
    // frame an interpolation may start at.
    const double last = static_cast<double>(std::min(d.lastIndex, 0x3FFFFFFFL));
    const double limit = std::min(E, last);

    // Stretches of one step: the whole piece, or with pulse width the runs
    // of samples on one side of the width.
    double mainAt = p, partnerAt = partner, distAt = dist;
    unsigned long s = 0;
    while (s < n)
    {
        double step = d.rate;
        unsigned long end = n;
        if (PWM)
        {
            const bool narrow = t.phases[s] <= d.pulseWidth;
            step = narrow ? d.rateLow : d.rateHigh;
            end = StretchEnd(t.phases, s, n, d.pulseWidth, narrow);
        }
        const unsigned long count = end - s;
        const double mainStep = mainDir * step, partnerStep = partnerDir * step;
        // The partner is read only inside the crossfade (dist >= 0).
        unsigned long before = 0;
        if (distAt < 0)
        {
            const double toCrossfade = std::ceil(-distAt / step);
            before = toCrossfade < static_cast<double>(count) ? static_cast<unsigned long>(toCrossfade) : count;
        }
        if (before > 0)
        {
            if (Inside<Isa::N>(mainAt, mainStep, 0, before, PWM ? limit : last))
                RenderStretch<Isa, false, RefTone, PWM, Danger, true>(d, t, C0, cStep, s, 0, before, mainAt, mainStep,
                                                                      partnerAt, partnerStep, d.outLeft, d.outRight);
            else
                RenderStretch<Isa, false, RefTone, PWM, Danger, false>(d, t, C0, cStep, s, 0, before, mainAt,
                                                                       mainStep, partnerAt, partnerStep, d.outLeft,
                                                                       d.outRight);
        }
        if (before < count)
        {
            if (Inside<Isa::N>(mainAt, mainStep, before, count, limit) &&
                Inside<Isa::N>(partnerAt, partnerStep, before, count, limit))
                RenderStretch<Isa, true, RefTone, PWM, Danger, true>(d, t, C0, cStep, s + before, before,
                                                                     count - before, mainAt, mainStep, partnerAt,
                                                                     partnerStep, d.outLeft, d.outRight);
            else
                RenderStretch<Isa, true, RefTone, PWM, Danger, false>(d, t, C0, cStep, s + before, before,
                                                                      count - before, mainAt, mainStep, partnerAt,
                                                                      partnerStep, d.outLeft, d.outRight);
        }
        const double steps = static_cast<double>(count);
        mainAt += steps * mainStep;
        partnerAt += steps * partnerStep;
        distAt += steps * step;
        s = end;
    }

    voice.position = mainAt;
    voice.partnerPosition = partnerAt;
    voice.ampEnv.level = level;
    stage.increment = increment;
    voice.refTonePhase = phase;
    d.outLeft += n;
    d.outRight += n;
    d.crossfadeMix = C0 + static_cast<double>(n) * cStep;
    d.dangerMix = q;
}

// carry: these samples go on from the previous call's (which the group's
// chunks cut, not a boundary or stage end).
template <typename Isa, bool RefTone, bool PWM, bool Danger>
ORVO_INLINE void KernelBody(unsigned long n, RenderLoopData& d, Note& voice, Note::Stage& stage,
                            unsigned long dangerCount, bool carry)
{
    // Pieces of one kernel call continue one another exactly as the samples
    // of one call do.
    while (n > 0)
    {
        const unsigned long piece = std::min(n, kPiece);
        KernelPiece<Isa, RefTone, PWM, Danger>(piece, d, voice, stage, dangerCount, carry);
        n -= piece;
        carry = true;
    }
}

template <bool RefTone, bool PWM, bool Danger>
__attribute__((target("avx2"))) void KernelAvx2(unsigned long n, RenderLoopData& d, Note& voice, Note::Stage& stage,
                                                unsigned long dangerCount, bool carry)
{
    KernelBody<Avx2, RefTone, PWM, Danger>(n, d, voice, stage, dangerCount, carry);
}

template <bool RefTone, bool PWM, bool Danger>
void KernelSse2(unsigned long n, RenderLoopData& d, Note& voice, Note::Stage& stage, unsigned long dangerCount,
                bool carry)
{
    KernelBody<Sse2, RefTone, PWM, Danger>(n, d, voice, stage, dangerCount, carry);
}


// Indexed by instruction set, then refTone + 2 * pwm + 4 * danger.
const Kernel kKernels[2][8] = {
    {
        KernelSse2<false, false, false>,
        KernelSse2<true, false, false>,
        KernelSse2<false, true, false>,
        KernelSse2<true, true, false>,
        KernelSse2<false, false, true>,
        KernelSse2<true, false, true>,
        KernelSse2<false, true, true>,
        KernelSse2<true, true, true>,
    },
    {
        KernelAvx2<false, false, false>,
        KernelAvx2<true, false, false>,
        KernelAvx2<false, true, false>,
        KernelAvx2<true, true, false>,
        KernelAvx2<false, false, true>,
        KernelAvx2<true, false, true>,
        KernelAvx2<false, true, true>,
        KernelAvx2<true, true, true>,
    },
};

} // namespace

const Kernel* KernelsFor(EngineSimd simd)
{
    return kKernels[simd == EngineSimd::kAvx2 && EngineSimdSupported(EngineSimd::kAvx2) ? 1 : 0];
}
} // namespace loop
