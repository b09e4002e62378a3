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
#include "xfadelooper/ParamInfo.h"
#include "xfadelooper/VmraXFadeLooper.h"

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
    long lastIndex; // last frame an interpolation may start at (length - 1)
    // The tone phase of each sample to come and of the one after (worked out
    // for the whole group beforehand), or null; advanced like the outputs.
    const float* phases;
    // The outputs have room for seven floats past the samples asked for.
    bool padded;
};

namespace
{
#define ORVO_INLINE inline __attribute__((always_inline))

constexpr double kMaxSteps = 4294967295.0;
// Samples a kernel works out at once (its per-sample tables), and samples a
// voice group renders before filtering and mixing.
constexpr unsigned long kPiece = 256;
constexpr unsigned long kChunk = 512;
// Samples crossfaded from the old loop points when they move.
constexpr unsigned long kLoopChangeSamples = 64;

typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef float F8 __attribute__((vector_size(32)));

ORVO_INLINE F4 Load4(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

ORVO_INLINE void Store4(float* p, F4 v)
{
    std::memcpy(p, &v, sizeof v);
}

ORVO_INLINE F4 Splat4(float x)
{
    return F4{x, x, x, x};
}

// Lanes where mask is set take a, the others b.
ORVO_INLINE F4 Select(I4 mask, F4 a, F4 b)
{
    return mask ? a : b;
}

// One float for each of N samples: one SSE vector, or one AVX vector (used
// only where AVX is enabled). Functions pass them by reference or inside
// structs, so that no 256-bit vector crosses a call in the baseline ABI.
template <int N> struct Samples;

template <> struct Samples<4>
{
    F4 v;

    ORVO_INLINE static Samples Load(const float* p) { return {Load4(p)}; }
    ORVO_INLINE static Samples Splat(float x) { return {Splat4(x)}; }
    ORVO_INLINE void Store(float* p) const { Store4(p, v); }
};

template <> struct Samples<8>
{
    F8 v;

    ORVO_INLINE static Samples Load(const float* p)
    {
        Samples s;
        std::memcpy(&s.v, p, sizeof s.v);
        return s;
    }
    ORVO_INLINE static Samples Splat(float x) { return {F8{x, x, x, x, x, x, x, x}}; }
    ORVO_INLINE static Samples Join(F4 low, F4 high)
    {
        return {__builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7)};
    }
    ORVO_INLINE void Store(float* p) const { std::memcpy(p, &v, sizeof v); }
};

template <int N> ORVO_INLINE Samples<N> operator+(const Samples<N>& a, const Samples<N>& b)
{
    return {a.v + b.v};
}
template <int N> ORVO_INLINE Samples<N> operator-(const Samples<N>& a, const Samples<N>& b)
{
    return {a.v - b.v};
}
template <int N> ORVO_INLINE Samples<N> operator*(const Samples<N>& a, const Samples<N>& b)
{
    return {a.v * b.v};
}
template <int N> ORVO_INLINE Samples<N> operator*(const Samples<N>& a, float b)
{
    return {a.v * b};
}
template <int N> ORVO_INLINE Samples<N> operator*(float a, const Samples<N>& b)
{
    return {a * b.v};
}
template <int N> ORVO_INLINE Samples<N> operator+(float a, const Samples<N>& b)
{
    return {a + b.v};
}
template <int N> ORVO_INLINE Samples<N> operator-(float a, const Samples<N>& b)
{
    return {a - b.v};
}
template <int N> ORVO_INLINE Samples<N> operator-(const Samples<N>& a, float b)
{
    return {a.v - b};
}
template <int N> ORVO_INLINE Samples<N> operator-(const Samples<N>& a)
{
    return {-a.v};
}

// std::min(a, b) and std::max(a, b) lane by lane, ties and NaN included.
template <int N> ORVO_INLINE Samples<N> Min(const Samples<N>& a, const Samples<N>& b)
{
    return {b.v < a.v ? b.v : a.v};
}
template <int N> ORVO_INLINE Samples<N> Max(const Samples<N>& a, const Samples<N>& b)
{
    return {a.v < b.v ? b.v : a.v};
}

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

typedef void (*Kernel)(unsigned long, RenderLoopData&, Note&, Note::Stage&, unsigned long, bool);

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

const Kernel* KernelsFor(EngineSimd simd)
{
    return kKernels[simd == EngineSimd::kAvx2 && EngineSimdSupported(EngineSimd::kAvx2) ? 1 : 0];
}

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
