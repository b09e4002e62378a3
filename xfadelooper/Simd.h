// The vector types and helpers that the renderer's kernels, its mixing and
// the filter share, on GCC's vector extensions: four floats to an SSE
// register, eight to an AVX one. Everything is forced inline, so that what
// is written once compiles into each instruction set's own functions.
#pragma once

#include <cstring>

#define ORVO_INLINE inline __attribute__((always_inline))

namespace simd
{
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
} // namespace simd
