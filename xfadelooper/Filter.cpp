/*
 * Filters voices through a two-channel state-variable filter whose cutoff follows an envelope, and
 * saturates samples. PrepareFilter and ComputeFilterCoefficients turn cutoff, resonance, envelope
 * amount and LFO into per-voice coefficients. Filter runs one voice with those coefficients, while
 * FilterVoices runs up to eight voices at once, one per lane, taking an AVX2 or SSE2 body from
 * tables built per saturation setting and type pair. The instruction set is detected at load time
 * and can be switched with UseEngineSimd. Both paths read and write the same filter state and
 * envelope level fields in each Note.
 */
#include "xfadelooper/Filter.h"

#include <xmmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "xfadelooper/Simd.h"

FilterSetup PrepareFilter(float cutoff, float q, float envAmount, float sampleRate)
{
    FilterSetup f;
    // A q of 1 gives no damping and 0 gives the largest (2); 0.0625 gives 1, since its fourth root
    // is 0.5.
    f.damping0 = std::min(2.0f * (1.0f - std::pow(q, 0.25f)), 2.0f);
    f.envScale = std::exp2(static_cast<double>(envAmount));
    // The cutoff goes onto a log2 scale of 1 + cutoff · 0.016, so an LFO value added later shifts
    // it in octaves of (cutoff + 62.5).
    f.warped = std::log2(1.0 + static_cast<double>(cutoff) * 0.016);
    f.sampleRate = sampleRate;
    return f;
}

FilterCoefficients ComputeFilterCoefficients(const FilterSetup& f, float lfo)
{
    const double kQuarterPi = 0.7853981633974483;
    const double kPi = static_cast<double>(3.1415927f);
    const float damping0 = f.damping0;
    double warped = f.warped + lfo;
    // Undoes the warp: with lfo 0, fc equals the cutoff, while cutoff 1000 with lfo 1 gives 62.5 ·
    // 34 − 62.5 = 2062.5. The max turns a negative result from a low LFO into 0.
    double fc = std::max(62.5 * std::exp2(warped) - 62.5, 0.0);
    double w = fc * kPi / static_cast<double>(f.sampleRate);
    // The filter's frequency term is 2 sin(w), with w capped at pi/4, so it never exceeds 2
    // sin(pi/4) ≈ 1.414. s2 is the same with w scaled by envScale, which is the fully opened
    // envelope.
    float s1 = std::sin(static_cast<float>(std::min(w, kQuarterPi)));
    float s2 = std::sin(static_cast<float>(std::min(f.envScale * w, kQuarterPi)));
    FilterCoefficients c;
    // In the loops, g = level · envRange + base, so g runs from base at envelope level 0 to 2 · s2
    // at level 1.
    c.base = 2 * s1;
    c.envRange = 2 * s2 - 2 * s1;
    // Keeps the damping at or under 1/s − s at both ends of that range; for example, the bound is
    // 0.707 when s = sin(pi/4). At low cutoffs s is small and the bound lies far above damping0.
    c.damping = std::min({damping0, 2 / (2 * s1) - s1, 2 / (2 * s2) - s2});
    // A cutoff that is not a number (a broken preset) leaves the filter
    // standing still rather than poisoning the voice.
    if (!std::isfinite(c.base) || !std::isfinite(c.envRange))
        c.base = c.envRange = 0;
    // The negated test also catches not-a-number. A negative damping, as a q above 1 gives,
    // becomes 0.
    if (!(c.damping >= 0))
        c.damping = std::isnan(c.damping) ? damping0 : 0;
    return c;
}

FilterCoefficients ComputeFilterCoefficients(float cutoff, float q, float envAmount, float lfo, float sampleRate)
{
    return ComputeFilterCoefficients(PrepareFilter(cutoff, q, envAmount, sampleRate), lfo);
}

int FilterTypeWeights(float t, float w[4])
{
    // The type walks round dry, low, band, high and back to dry, crossfading the two neighbours it
    // falls between. The return value names the pair's first member, as Morph expects. For
    // example, t = 1.25 gives low 0.75 and band 0.25 and returns 1, while t = 4 gives dry alone.
    w[0] = w[1] = w[2] = w[3] = 0;
    if (t < 1)
    {
        w[0] = 1 - t;
        w[1] = t;
        return 0;
    }
    if (t < 2)
    {
        w[1] = 2 - t;
        w[2] = t - 1;
        return 1;
    }
    if (t < 3)
    {
        w[2] = 3 - t;
        w[3] = t - 2;
        return 2;
    }
    w[0] = t - 3;
    w[3] = 4 - t;
    return 3;
}

void Filter(float* buffer, unsigned long len, float base, float envRange, float damping, float type, Note& voice)
{
    float w[4];
    FilterTypeWeights(type, w);
    const float dry = w[0], wLow = w[1], wBand = w[2], wHigh = w[3];
    // buffer holds len left samples followed by len right samples.
    float* left = buffer;
    float* right = buffer + len;
    // The state order per channel is low, high, band, the same layout FilterVoicesBody reads.
    float lowL = voice.filterState[0], highL = voice.filterState[1], bandL = voice.filterState[2];
    float lowR = voice.filterState[3], highR = voice.filterState[4], bandR = voice.filterState[5];
    Note::Envelope& env = voice.filterEnv;
    float level = env.level;
    unsigned long done = 0;
    while (done < len)
    {
        Note::Stage* stage;
        // Take returns how many samples to run, together with the stage it hands back. A return of
        // 0 ends the loop, and the rest of the buffer passes through unchanged.
        uint32_t k = env.Take(static_cast<uint32_t>(std::min<unsigned long>(len - done, 0xFFFFFFFFul)), &stage);
        if (k == 0)
            break;
        float increment = stage->increment;
        const float acceleration = stage->acceleration;
        for (unsigned long s = done; s < done + k; ++s)
        {
            // The level follows a quadratic: the stage's increment grows by its acceleration each
            // sample. The increment is written back below, so the next call continues the curve.
            level += increment;
            increment += acceleration;
            float g = level * envRange + base;
            float x = left[s];
            // One step of the state-variable form: low integrates band, high is the input less low
            // and the damped band, and band integrates high. The output mixes the input and the
            // three responses by the type weights.
            lowL = bandL * g + lowL;
            highL = x - lowL - damping * bandL;
            bandL = bandL + g * highL;
            left[s] = x * dry + lowL * wLow + bandL * wBand + highL * wHigh;
            x = right[s];
            lowR = bandR * g + lowR;
            highR = x - lowR - damping * bandR;
            bandR = bandR + g * highR;
            right[s] = x * dry + lowR * wLow + bandR * wBand + highR * wHigh;
        }
        stage->increment = increment;
        done += k;
    }
    // A sample that was not a number would otherwise ring in the state for
    // the rest of the note.
    float sum = lowL + highL + bandL + lowR + highR + bandR;
    if (!std::isfinite(sum))
        lowL = highL = bandL = lowR = highR = bandR = 0;
    voice.filterState[0] = lowL;
    voice.filterState[1] = highL;
    voice.filterState[2] = bandL;
    voice.filterState[3] = lowR;
    voice.filterState[4] = highR;
    voice.filterState[5] = bandR;
    env.level = level;
}

SaturationSettings SaturationSettings::From(float amount, float shape)
{
    SaturationSettings s;
    // Amount 0 gives drive 1 and makeup 1. Amount 1 gives drive ≈ 10.09, whose inverse lies under
    // the makeup's floor of 0.125.
    s.drive = amount * 9.090909f + 1;
    s.makeup = std::max(1 / s.drive, 0.125f);
    // The cubic meets the clip where the driven value reaches 1.5: 1.5 − shape · 0.14814815 ·
    // 3.375 = 1.5 − 0.5 · shape = clip, so the curve has no step for any shape.
    s.clip = 1.5f - 0.5f * shape;
    s.cubic = shape * 0.14814815f;
    return s;
}

// ---- the voice loops' instruction set ------------------------------------------

namespace
{
EngineSimd BestSimd()
{
    // __builtin_cpu_init has to run before __builtin_cpu_supports is queried.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? EngineSimd::kAvx2 : EngineSimd::kSse2;
}

// Chosen when the library loads, so the audio thread only reads it.
const EngineSimd g_bestSimd = BestSimd();
std::atomic<EngineSimd> g_simd{g_bestSimd};
} // namespace

bool EngineSimdSupported(EngineSimd simd)
{
    // SSE2 always counts as supported; AVX2 counts only when the load-time check found it.
    return simd == EngineSimd::kSse2 || g_bestSimd == EngineSimd::kAvx2;
}

EngineSimd EngineSimdInUse()
{
    return g_simd.load(std::memory_order_relaxed);
}

bool UseEngineSimd(EngineSimd simd)
{
    // An unsupported request returns false and leaves the instruction set in use unchanged.
    if (!EngineSimdSupported(simd))
        return false;
    g_simd.store(simd, std::memory_order_relaxed);
    return true;
}

// ---- several voices at once ------------------------------------------------------
//
// The bodies below are written once over an eight-lane float type and
// inlined into one function per instruction set: one AVX register, or two
// SSE registers. Every lane does the scalar code's operations in the scalar
// code's order, so the results are the same bits.

namespace
{
using simd::F4;
using simd::F8;
using simd::Load4;
using simd::Store4;

// Eight lanes as one 256-bit vector (used only where AVX is enabled).
struct Lanes256
{
    // Both lane types offer the same members and operators, so one template body can take either.
    F8 v;

    ORVO_INLINE void Set(float x)
    {
        for (int i = 0; i < 8; ++i)
            v[i] = x;
    }
    ORVO_INLINE float Get(int i) const { return v[i]; }
    ORVO_INLINE void Put(int i, float x) { v[i] = x; }
    // Lanes 0-3 from a, 4-7 from b.
    ORVO_INLINE void Join(F4 a, F4 b) { v = __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7); }
    ORVO_INLINE F4 Low() const { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
    ORVO_INLINE F4 High() const { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }
    // memcpy places no alignment demand on p.
    ORVO_INLINE void Load(const float* p) { std::memcpy(&v, p, sizeof v); }
    ORVO_INLINE void Store(float* p) const { std::memcpy(p, &v, sizeof v); }
    // Lanes where e > hi take above, where e < lo below, the others rest.
    ORVO_INLINE static Lanes256 Pick(const Lanes256& e, const Lanes256& hi, const Lanes256& lo, const Lanes256& above,
                                     const Lanes256& below, const Lanes256& rest)
    {
        // Vector comparisons give per-lane masks, and ?: selects per lane. A lane that is not a
        // number fails both tests and takes rest.
        return {e.v > hi.v ? above.v : (e.v < lo.v ? below.v : rest.v)};
    }
};
ORVO_INLINE Lanes256 operator+(const Lanes256& a, const Lanes256& b)
{
    return {a.v + b.v};
}
ORVO_INLINE Lanes256 operator-(const Lanes256& a, const Lanes256& b)
{
    return {a.v - b.v};
}
ORVO_INLINE Lanes256 operator*(const Lanes256& a, const Lanes256& b)
{
    return {a.v * b.v};
}

// Eight lanes as two 128-bit vectors.
struct Lanes128
{
    F4 a, b;

    ORVO_INLINE void Set(float x)
    {
        for (int i = 0; i < 4; ++i)
            a[i] = b[i] = x;
    }
    // Lanes 0-3 live in a and lanes 4-7 in b, matching Lanes256's order, so Join, Low and High
    // mean the same for both types.
    ORVO_INLINE float Get(int i) const { return i < 4 ? a[i] : b[i - 4]; }
    ORVO_INLINE void Put(int i, float x)
    {
        if (i < 4)
            a[i] = x;
        else
            b[i - 4] = x;
    }
    ORVO_INLINE void Join(F4 lo, F4 hi)
    {
        a = lo;
        b = hi;
    }
    ORVO_INLINE F4 Low() const { return a; }
    ORVO_INLINE F4 High() const { return b; }
    ORVO_INLINE void Load(const float* p)
    {
        std::memcpy(&a, p, sizeof a);
        std::memcpy(&b, p + 4, sizeof b);
    }
    ORVO_INLINE void Store(float* p) const
    {
        std::memcpy(p, &a, sizeof a);
        std::memcpy(p + 4, &b, sizeof b);
    }
    ORVO_INLINE static F4 Pick4(F4 e, F4 hi, F4 lo, F4 above, F4 below, F4 rest)
    {
        return e > hi ? above : (e < lo ? below : rest);
    }
    ORVO_INLINE static Lanes128 Pick(const Lanes128& e, const Lanes128& hi, const Lanes128& lo, const Lanes128& above,
                                     const Lanes128& below, const Lanes128& rest)
    {
        return {Pick4(e.a, hi.a, lo.a, above.a, below.a, rest.a), Pick4(e.b, hi.b, lo.b, above.b, below.b, rest.b)};
    }
};
ORVO_INLINE Lanes128 operator+(const Lanes128& x, const Lanes128& y)
{
    return {x.a + y.a, x.b + y.b};
}
ORVO_INLINE Lanes128 operator-(const Lanes128& x, const Lanes128& y)
{
    return {x.a - y.a, x.b - y.b};
}
ORVO_INLINE Lanes128 operator*(const Lanes128& x, const Lanes128& y)
{
    return {x.a * y.a, x.b * y.b};
}

template <typename V> ORVO_INLINE V Splat(float x)
{
    V v;
    v.Set(x);
    return v;
}

// Bounds the per-pass buffers: two channels of 128 eight-lane samples take 8 KB of stack.
constexpr unsigned long kPiece = 128; // samples per pass over the lanes

ORVO_INLINE void Transpose4(F4& a, F4& b, F4& c, F4& d)
{
    // _MM_TRANSPOSE4_PS works on __m128, so the four vectors are copied in and out. Afterwards a
    // holds element 0 of each input, b element 1, and so on.
    __m128 r0 = a, r1 = b, r2 = c, r3 = d;
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
    a = r0;
    b = r1;
    c = r2;
    d = r3;
}

// SaturationSettings::Apply on every lane, without branches.
template <typename V> struct Shaper
{
    V drive, cubic, clip, minusClip, makeup, limit, minusLimit;

    explicit Shaper(const SaturationSettings& s)
    {
        drive.Set(s.drive);
        cubic.Set(s.cubic);
        clip.Set(s.clip);
        minusClip.Set(-s.clip);
        makeup.Set(s.makeup);
        limit.Set(1.5f);
        minusLimit.Set(-1.5f);
    }

    ORVO_INLINE V operator()(const V& x) const
    {
        // Where e lies beyond ±1.5 the output is the signed clip, otherwise the cubic; the makeup
        // then scales either.
        V e = drive * x;
        V shaped = e - cubic * e * e * e;
        return V::Pick(e, limit, minusLimit, clip, minusClip, shaped) * makeup;
    }
};

// Eight by eight: row k of the result holds element k of every input row.
ORVO_INLINE void Transpose8(F8& r0, F8& r1, F8& r2, F8& r3, F8& r4, F8& r5, F8& r6, F8& r7)
{
    // Three rounds of shuffles: interleave pairs of rows, then pairs of pairs, then halves. Traced
    // for lane 0: t0 begins r0[0], r1[0]; u0 begins r0[0], r1[0], r2[0], r3[0] and carries r0[4]
    // ... r3[4] in its top half; r0 ends as element 0 of r0 ... r7.
    const F8 t0 = __builtin_shufflevector(r0, r1, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t1 = __builtin_shufflevector(r0, r1, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t2 = __builtin_shufflevector(r2, r3, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t3 = __builtin_shufflevector(r2, r3, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t4 = __builtin_shufflevector(r4, r5, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t5 = __builtin_shufflevector(r4, r5, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 t6 = __builtin_shufflevector(r6, r7, 0, 8, 1, 9, 4, 12, 5, 13);
    const F8 t7 = __builtin_shufflevector(r6, r7, 2, 10, 3, 11, 6, 14, 7, 15);
    const F8 u0 = __builtin_shufflevector(t0, t2, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u1 = __builtin_shufflevector(t0, t2, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u2 = __builtin_shufflevector(t1, t3, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u3 = __builtin_shufflevector(t1, t3, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u4 = __builtin_shufflevector(t4, t6, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u5 = __builtin_shufflevector(t4, t6, 2, 3, 10, 11, 6, 7, 14, 15);
    const F8 u6 = __builtin_shufflevector(t5, t7, 0, 1, 8, 9, 4, 5, 12, 13);
    const F8 u7 = __builtin_shufflevector(t5, t7, 2, 3, 10, 11, 6, 7, 14, 15);
    r0 = __builtin_shufflevector(u0, u4, 0, 1, 2, 3, 8, 9, 10, 11);
    r1 = __builtin_shufflevector(u1, u5, 0, 1, 2, 3, 8, 9, 10, 11);
    r2 = __builtin_shufflevector(u2, u6, 0, 1, 2, 3, 8, 9, 10, 11);
    r3 = __builtin_shufflevector(u3, u7, 0, 1, 2, 3, 8, 9, 10, 11);
    r4 = __builtin_shufflevector(u0, u4, 4, 5, 6, 7, 12, 13, 14, 15);
    r5 = __builtin_shufflevector(u1, u5, 4, 5, 6, 7, 12, 13, 14, 15);
    r6 = __builtin_shufflevector(u2, u6, 4, 5, 6, 7, 12, 13, 14, 15);
    r7 = __builtin_shufflevector(u3, u7, 4, 5, 6, 7, 12, 13, 14, 15);
}

// Eight samples of eight runs at s into lanes, and back.
ORVO_INLINE void ToLanes8(float* const* rows, unsigned long s, Lanes256* lanes)
{
    F8 r0, r1, r2, r3, r4, r5, r6, r7;
    // Each row must have eight samples starting at s.
    std::memcpy(&r0, rows[0] + s, sizeof r0);
    std::memcpy(&r1, rows[1] + s, sizeof r1);
    std::memcpy(&r2, rows[2] + s, sizeof r2);
    std::memcpy(&r3, rows[3] + s, sizeof r3);
    std::memcpy(&r4, rows[4] + s, sizeof r4);
    std::memcpy(&r5, rows[5] + s, sizeof r5);
    std::memcpy(&r6, rows[6] + s, sizeof r6);
    std::memcpy(&r7, rows[7] + s, sizeof r7);
    Transpose8(r0, r1, r2, r3, r4, r5, r6, r7);
    // After the transpose, lanes[j] holds sample s + j of all eight runs, because the caller
    // passes lanes + s.
    lanes[0].v = r0;
    lanes[1].v = r1;
    lanes[2].v = r2;
    lanes[3].v = r3;
    lanes[4].v = r4;
    lanes[5].v = r5;
    lanes[6].v = r6;
    lanes[7].v = r7;
}

ORVO_INLINE void FromLanes8(const Lanes256* lanes, unsigned long s, float* const* rows)
{
    F8 r0 = lanes[0].v, r1 = lanes[1].v, r2 = lanes[2].v, r3 = lanes[3].v;
    F8 r4 = lanes[4].v, r5 = lanes[5].v, r6 = lanes[6].v, r7 = lanes[7].v;
    Transpose8(r0, r1, r2, r3, r4, r5, r6, r7);
    std::memcpy(rows[0] + s, &r0, sizeof r0);
    std::memcpy(rows[1] + s, &r1, sizeof r1);
    std::memcpy(rows[2] + s, &r2, sizeof r2);
    std::memcpy(rows[3] + s, &r3, sizeof r3);
    std::memcpy(rows[4] + s, &r4, sizeof r4);
    std::memcpy(rows[5] + s, &r5, sizeof r5);
    std::memcpy(rows[6] + s, &r6, sizeof r6);
    std::memcpy(rows[7] + s, &r7, sizeof r7);
}

// lanes[s] = sample s of the eight runs, for s < n.
template <typename V> ORVO_INLINE void ToLanes(float* const* rows, unsigned long n, V* lanes)
{
    unsigned long s = 0;
    // Only the AVX type takes blocks of eight. Blocks of four then go through two 4×4 transposes,
    // rows 0-3 into the low half and rows 4-7 into the high half, and the last one to three
    // samples go lane by lane. A piece of 13 runs as 8 + 4 + 1 with AVX and as 4 + 4 + 4 + 1 with
    // SSE.
    if constexpr (std::is_same<V, Lanes256>::value)
        for (; s + 8 <= n; s += 8)
            ToLanes8(rows, s, lanes + s);
    for (; s + 4 <= n; s += 4)
    {
        F4 a = Load4(rows[0] + s), b = Load4(rows[1] + s), c = Load4(rows[2] + s), d = Load4(rows[3] + s);
        F4 e = Load4(rows[4] + s), f = Load4(rows[5] + s), g = Load4(rows[6] + s), h = Load4(rows[7] + s);
        Transpose4(a, b, c, d);
        Transpose4(e, f, g, h);
        lanes[s].Join(a, e);
        lanes[s + 1].Join(b, f);
        lanes[s + 2].Join(c, g);
        lanes[s + 3].Join(d, h);
    }
    for (; s < n; ++s)
        for (int i = 0; i < 8; ++i)
            lanes[s].Put(i, rows[i][s]);
}

template <typename V> ORVO_INLINE void FromLanes(const V* lanes, unsigned long n, float* const* rows)
{
    unsigned long s = 0;
    if constexpr (std::is_same<V, Lanes256>::value)
        for (; s + 8 <= n; s += 8)
            FromLanes8(lanes + s, s, rows);
    for (; s + 4 <= n; s += 4)
    {
        // The reverse of ToLanes: each lane's low half is transposed back into rows 0-3, and its
        // high half into rows 4-7.
        F4 a = lanes[s].Low(), b = lanes[s + 1].Low(), c = lanes[s + 2].Low(), d = lanes[s + 3].Low();
        F4 e = lanes[s].High(), f = lanes[s + 1].High(), g = lanes[s + 2].High(), h = lanes[s + 3].High();
        Transpose4(a, b, c, d);
        Transpose4(e, f, g, h);
        Store4(rows[0] + s, a);
        Store4(rows[1] + s, b);
        Store4(rows[2] + s, c);
        Store4(rows[3] + s, d);
        Store4(rows[4] + s, e);
        Store4(rows[5] + s, f);
        Store4(rows[6] + s, g);
        Store4(rows[7] + s, h);
    }
    for (; s < n; ++s)
        for (int i = 0; i < 8; ++i)
            rows[i][s] = lanes[s].Get(i);
}

// The morph of one sample: the weighted outputs summed in the order all
// four would be, the two without weight left out (which adds nothing but
// the sign of a zero).
template <int Pair, typename V>
ORVO_INLINE V Morph(const V& in, const V& low, const V& band, const V& high, const V& dry, const V& wLow,
                    const V& wBand, const V& wHigh)
{
    if constexpr (Pair == 0)
        return in * dry + low * wLow;
    else if constexpr (Pair == 1)
        return low * wLow + band * wBand;
    else if constexpr (Pair == 2)
        return band * wBand + high * wHigh;
    else
        return in * dry + high * wHigh;
}

template <typename V, bool Saturating, int Pair>
ORVO_INLINE void FilterVoicesBody(const FilterLane* lanes, int count, unsigned long len, const float w[4],
                                  const SaturationSettings* saturation, bool blockEnd)
{
    static_assert(kFilterLanes == 8, "eight lanes");
    // The type weights are the same for every voice; only the coefficients and state differ per
    // lane.
    const V dry = Splat<V>(w[0]), wLow = Splat<V>(w[1]), wBand = Splat<V>(w[2]), wHigh = Splat<V>(w[3]);

    // Lanes without a voice read silence and write into a scrap run.
    float silence[kPiece] = {};
    float scrap[kPiece];
    Note* voices[kFilterLanes] = {};
    V low[2], high[2], band[2], level, base, envRange, damping;
    for (int i = 0; i < kFilterLanes; ++i)
    {
        float state[6] = {};
        float lv = 0;
        FilterCoefficients c{};
        // Lanes past count keep zero state, level and coefficients, so g = 0 and they only carry
        // silence.
        if (i < count)
        {
            voices[i] = lanes[i].voice;
            std::memcpy(state, voices[i]->filterState, sizeof state);
            lv = voices[i]->filterEnv.level;
            c = lanes[i].coefficients;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            low[ch].Put(i, state[3 * ch]);
            high[ch].Put(i, state[3 * ch + 1]);
            band[ch].Put(i, state[3 * ch + 2]);
        }
        level.Put(i, lv);
        base.Put(i, c.base);
        envRange.Put(i, c.envRange);
        damping.Put(i, c.damping);
    }
    // With no saturation the shaper is built from default settings and never called, since
    // Saturating is then false.
    const Shaper<V> shaper(saturation ? *saturation : SaturationSettings{});

    V x[2][kPiece];
    float* rows[2][kFilterLanes];
    bool stopped = false;
    // The block is processed in pieces of up to 128 samples: each piece is transposed into lanes,
    // filtered, and transposed back.
    for (unsigned long from = 0; from < len && !stopped; from += kPiece)
    {
        const unsigned long n = std::min(len - from, kPiece);
        for (int i = 0; i < kFilterLanes; ++i)
        {
            // The rows point at each voice's samples for this piece; missing voices read the
            // zeroed silence run.
            rows[0][i] = i < count ? lanes[i].left + from : silence;
            rows[1][i] = i < count ? lanes[i].right + from : silence;
        }
        ToLanes(rows[0], n, x[0]);
        ToLanes(rows[1], n, x[1]);

        // The filter envelopes, walked in stretches where no lane's stage
        // ends.
        unsigned long done = 0;
        while (done < n)
        {
            uint32_t k = static_cast<uint32_t>(n - done);
            // k is cut to the shortest current stage among the voices, so one increment and one
            // acceleration per lane serve the whole stretch.
            for (int i = 0; i < count; ++i)
                k = std::min(k, voices[i]->filterEnv.Current().count);
            if (k == 0)
            {
                stopped = true; // a stage that never runs: as Filter, the rest stays dry
                break;
            }
            Note::Stage* stages[kFilterLanes] = {};
            V increment = Splat<V>(0), acceleration = Splat<V>(0);
            for (int i = 0; i < count; ++i)
            {
                // Take is called with k no larger than the stage's count. Each stage's slope is
                // loaded into its lane and written back after the stretch.
                voices[i]->filterEnv.Take(k, &stages[i]);
                increment.Put(i, stages[i]->increment);
                acceleration.Put(i, stages[i]->acceleration);
            }
            for (unsigned long s = done; s < done + k; ++s)
            {
                level = level + increment;
                increment = increment + acceleration;
                const V g = level * envRange + base;
                for (int ch = 0; ch < 2; ++ch)
                {
                    // The saturated input is what gets filtered, and it is also the dry term in
                    // the morph.
                    const V in = Saturating ? shaper(x[ch][s]) : x[ch][s];
                    low[ch] = band[ch] * g + low[ch];
                    high[ch] = in - low[ch] - damping * band[ch];
                    band[ch] = band[ch] + g * high[ch];
                    x[ch][s] = Morph<Pair>(in, low[ch], band[ch], high[ch], dry, wLow, wBand, wHigh);
                }
            }
            for (int i = 0; i < count; ++i)
                stages[i]->increment = increment.Get(i);
            done += k;
        }
        // What was not filtered is still saturated, as separate passes
        // would leave it.
        if (Saturating)
            for (unsigned long s = done; s < n; ++s)
                for (int ch = 0; ch < 2; ++ch)
                    x[ch][s] = shaper(x[ch][s]);
        for (int i = 0; i < kFilterLanes; ++i)
        {
            // Writes for missing lanes go to scrap, so the shared silence run stays zero for the
            // next piece.
            rows[0][i] = i < count ? lanes[i].left + from : scrap;
            rows[1][i] = i < count ? lanes[i].right + from : scrap;
        }
        FromLanes(x[0], n, rows[0]);
        FromLanes(x[1], n, rows[1]);
    }

    for (int i = 0; i < count; ++i)
    {
        float lowL = low[0].Get(i), highL = high[0].Get(i), bandL = band[0].Get(i);
        float lowR = low[1].Get(i), highR = high[1].Get(i), bandR = band[1].Get(i);
        // The not-a-number reset, which Filter does on every call, happens here only when blockEnd
        // is set.
        if (blockEnd)
        {
            float sum = lowL + highL + bandL + lowR + highR + bandR;
            if (!std::isfinite(sum))
                lowL = highL = bandL = lowR = highR = bandR = 0;
        }
        float* state = voices[i]->filterState;
        state[0] = lowL;
        state[1] = highL;
        state[2] = bandL;
        state[3] = lowR;
        state[4] = highR;
        state[5] = bandR;
        voices[i]->filterEnv.level = level.Get(i);
    }
}

template <typename V> ORVO_INLINE void SaturateBody(float* x, unsigned long n, const SaturationSettings& s)
{
    // Eight samples at a time go through the lanes; the last one to seven go through the scalar
    // SaturationSettings::Apply.
    const Shaper<V> shaper(s);
    unsigned long j = 0;
    for (; j + 8 <= n; j += 8)
    {
        V v;
        v.Load(x + j);
        shaper(v).Store(x + j);
    }
    for (; j < n; ++j)
        x[j] = s.Apply(x[j]);
}

// One body for each instruction set, saturation on or off and pair of
// filter outputs the type mixes, each a function of its own: inlined into
// one, a build that keeps every inlined body's locals apart (as the
// sanitizers do) would need eight bodies' worth of the audio thread's stack.
template <bool Saturating, int Pair>
__attribute__((target("avx2"), noinline)) void FilterBodyAvx2(const FilterLane* lanes, int count, unsigned long len,
                                                             const float w[4], const SaturationSettings* saturation,
                                                             bool blockEnd)
{
    // The target attribute lets only this function use AVX2 instructions. FilterVoices and
    // Saturate reach it only when EngineSimdSupported reports AVX2.
    FilterVoicesBody<Lanes256, Saturating, Pair>(lanes, count, len, w, saturation, blockEnd);
}

template <bool Saturating, int Pair>
__attribute__((noinline)) void FilterBodySse2(const FilterLane* lanes, int count, unsigned long len, const float w[4],
                                              const SaturationSettings* saturation, bool blockEnd)
{
    FilterVoicesBody<Lanes128, Saturating, Pair>(lanes, count, len, w, saturation, blockEnd);
}

using FilterBody = void (*)(const FilterLane*, int, unsigned long, const float*, const SaturationSettings*, bool);

// [saturating][pair]
const FilterBody kAvx2Bodies[2][4] = {
    {FilterBodyAvx2<false, 0>, FilterBodyAvx2<false, 1>, FilterBodyAvx2<false, 2>, FilterBodyAvx2<false, 3>},
    {FilterBodyAvx2<true, 0>, FilterBodyAvx2<true, 1>, FilterBodyAvx2<true, 2>, FilterBodyAvx2<true, 3>}};
const FilterBody kSse2Bodies[2][4] = {
    {FilterBodySse2<false, 0>, FilterBodySse2<false, 1>, FilterBodySse2<false, 2>, FilterBodySse2<false, 3>},
    {FilterBodySse2<true, 0>, FilterBodySse2<true, 1>, FilterBodySse2<true, 2>, FilterBodySse2<true, 3>}};

__attribute__((target("avx2"))) void SaturateAvx2(float* x, unsigned long n, const SaturationSettings& s)
{
    SaturateBody<Lanes256>(x, n, s);
}

void SaturateSse2(float* x, unsigned long n, const SaturationSettings& s)
{
    SaturateBody<Lanes128>(x, n, s);
}
} // namespace

void FilterVoices(const FilterLane* lanes, int count, unsigned long len, float type,
                  const SaturationSettings* saturation, bool blockEnd, EngineSimd simd)
{
    // count is clamped to 0 ... 8: a negative count filters nothing, and more than eight voices
    // are cut to the first eight.
    count = std::min(std::max(count, 0), kFilterLanes);
    float w[4];
    const int pair = FilterTypeWeights(type, w);
    // A request for AVX2 on a CPU without it falls back to SSE2, and any other request gets SSE2.
    const auto& bodies = simd == EngineSimd::kAvx2 && EngineSimdSupported(EngineSimd::kAvx2) ? kAvx2Bodies : kSse2Bodies;
    // A null saturation picks the non-saturating body, and the pair from FilterTypeWeights picks
    // which two outputs the morph sums.
    const FilterBody body = bodies[saturation ? 1 : 0][pair];
    body(lanes, count, len, w, saturation, blockEnd);
}

void Saturate(float* x, unsigned long n, const SaturationSettings& saturation, EngineSimd simd)
{
    // The same fallback to SSE2 as FilterVoices.
    if (simd == EngineSimd::kAvx2 && EngineSimdSupported(EngineSimd::kAvx2))
        SaturateAvx2(x, n, saturation);
    else
        SaturateSse2(x, n, saturation);
}
