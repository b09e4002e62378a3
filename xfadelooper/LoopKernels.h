// The loop renderer's kernels: one voice's samples read from the buffer at
// its rate, with the crossfaded seam, reference tone, pulse width and the
// danger crossfade, for one stretch of an envelope stage. One kernel for
// each combination of those stages and each instruction set (AVX2 and the
// SSE2 baseline); the voice orchestration picks them (LoopRenderer.cpp).
#pragma once

#include "xfadelooper/Filter.h"
#include "xfadelooper/Note.h"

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

namespace loop
{
constexpr double kMaxSteps = 4294967295.0;
// Samples a voice group renders before filtering and mixing.
constexpr unsigned long kChunk = 512;
// Samples crossfaded from the old loop points when they move.
constexpr unsigned long kLoopChangeSamples = 64;

// Renders n samples of one voice within one envelope stage and one loop
// pass. dangerCount: samples still to crossfade into new material; carry:
// the stretch continues a run that the previous call began.
typedef void (*Kernel)(unsigned long n, RenderLoopData& d, Note& voice, Note::Stage& stage,
                       unsigned long dangerCount, bool carry);

// Eight kernels for the instruction set (the baseline where the processor
// lacks it), indexed by refTone + 2 * pwm + 4 * danger.
const Kernel* KernelsFor(EngineSimd simd);
} // namespace loop
