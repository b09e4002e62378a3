// The per-voice state-variable filter with its morph from dry through
// low-, band- and high-pass back to dry, and the saturator.
#pragma once

#include "xfadelooper/Note.h"

struct FilterCoefficients
{
    float base;     // coefficient with the filter envelope at 0
    float envRange; // added at envelope level 1
    float damping;
};

// Coefficients for one block. lfo is the filter LFO's value on the warped
// cutoff scale (octaves of log2(1 + f / 62.5)).
FilterCoefficients ComputeFilterCoefficients(float cutoff, float q, float envAmount, float lfo, float sampleRate);

// The same in two steps: what the block's voices share, then each voice's
// coefficients from its LFO value.
struct FilterSetup
{
    float damping0;
    double envScale;
    double warped; // the cutoff on the warped scale
    float sampleRate;
};
FilterSetup PrepareFilter(float cutoff, float q, float envAmount, float sampleRate);
FilterCoefficients ComputeFilterCoefficients(const FilterSetup& setup, float lfo);

// Output weights of the filter type morph: dry, low, band, high. At most two
// neighbours weigh; returns which: 0 dry and low, 1 low and band, 2 band and
// high, 3 high and dry.
int FilterTypeWeights(float type, float weights[4]);

// Filters the voice's block in place: the left run (len floats) and the
// right run after it. Walks the voice's filter envelope.
void Filter(float* buffer, unsigned long len, float base, float envRange, float damping, float type, Note& voice);

// Instruction sets the voice loops are built for; the renderer picks the
// best one the processor has when the library loads.
enum class EngineSimd
{
    kSse2, // the x86-64 baseline
    kAvx2,
};
bool EngineSimdSupported(EngineSimd simd);
EngineSimd EngineSimdInUse();
// Makes the voice loops use simd from the next block on (benchmarks and
// tests compare the two); false, and nothing changes, when the processor
// lacks it.
bool UseEngineSimd(EngineSimd simd);

struct SaturationSettings
{
    float drive;
    float makeup;
    float clip;
    float cubic;

    static SaturationSettings From(float amount, float shape);
    float Apply(float x) const
    {
        float e = drive * x;
        float y = e > 1.5f ? clip : (e < -1.5f ? -clip : e - cubic * e * e * e);
        return y * makeup;
    }
};

// Up to kFilterLanes voices filtered side by side, one voice in each lane of
// the vectors. Each lane has its own left and right runs (len floats each,
// worked on in place), coefficients, state and filter envelope; the result
// is, sample for sample, what Filter gives for each voice on its own.
constexpr int kFilterLanes = 8;
struct FilterLane
{
    float* left;
    float* right;
    Note* voice;
    FilterCoefficients coefficients;
};
// saturation, when given, is applied to every input sample first (as
// SaturationSettings::Apply does). blockEnd: this call ends the voices'
// block, so a state that is no longer finite is cleared, as Filter does at
// its end.
void FilterVoices(const FilterLane* lanes, int count, unsigned long len, float type,
                  const SaturationSettings* saturation, bool blockEnd, EngineSimd simd);

// SaturationSettings::Apply over n samples in place.
void Saturate(float* x, unsigned long n, const SaturationSettings& saturation, EngineSimd simd);
