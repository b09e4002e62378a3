// orvo_state_bench: the effect's state with a recorded loop of 60 s, stereo,
// at 48 kHz: its size, and the time to save it (effGetChunk) and to restore
// it into a new instance until the loop plays (effSetChunk, then the
// loading thread). Two kinds of material: a tonal loop (chords with decays
// and a little noise, as musicians record) and white noise, which no
// lossless coder can shrink. Medians of five rounds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/PluginHost.h"
#include "tools/SampleChunk.h"

namespace
{
constexpr int kRate = 48000;
constexpr int kBlock = 512;
constexpr int kSeconds = 60;
constexpr int kRounds = 5;

double nowMs()
{
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void set(PluginHost& host, const char* name, float normalised)
{
    const int index = host.FindParameter(name);
    if (index < 0)
        fprintf(stderr, "no parameter %s\n", name);
    else
        host.SetParameter(index, normalised);
}

// Fills a block of the loop's input from frame at.
void material(bool noise, long at, float* left, float* right, uint32_t& seed)
{
    static const double kChords[4][3] = {{220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6},
                                         {196.0, 246.9, 311.1}};
    for (int i = 0; i < kBlock; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        const float white = static_cast<float>(seed >> 8) / 8388608.0f - 1.0f;
        if (noise)
        {
            // A draw of its own for each side: nothing for the coder to share.
            seed = seed * 1664525u + 1013904223u;
            left[i] = 0.5f * white;
            right[i] = 0.5f * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            continue;
        }
        const long f = at + i;
        const double t = static_cast<double>(f) / kRate;
        const double beat = std::fmod(t, 0.5);
        const double decay = std::exp(-4.0 * beat);
        const double* chord = kChords[(f / (2 * kRate)) % 4];
        double l = 0, r = 0;
        for (int k = 0; k < 3; ++k)
        {
            l += std::sin(2 * M_PI * chord[k] * t) * (k == 1 ? 0.6 : 1.0);
            r += std::sin(2 * M_PI * chord[k] * 1.002 * t) * (k == 2 ? 0.6 : 1.0);
        }
        left[i] = static_cast<float>(0.25 * decay * l) + 0.002f * white;
        right[i] = static_cast<float>(0.25 * decay * r) - 0.002f * white;
    }
}

bool startEffect(PluginHost& host)
{
    std::string error;
    if (!host.Load(ORVO_EFFECT_PATH, &error))
    {
        fprintf(stderr, "cannot load the effect: %s\n", error.c_str());
        return false;
    }
    host.Start(kRate, kBlock);
    return true;
}

int run(bool noise)
{
    PluginHost recorder;
    if (!startEffect(recorder))
        return 1;
    set(recorder, "Buffer Size", 1.0f); // 60 s
    set(recorder, "Record On/Off", 1.0f);
    std::vector<float> inL(kBlock), inR(kBlock), outL(kBlock), outR(kBlock);
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    uint32_t seed = 1;
    for (long at = 0; at < static_cast<long>(kSeconds) * kRate; at += kBlock)
    {
        material(noise, at, inL.data(), inR.data(), seed);
        recorder.Process(inputs, outputs, kBlock);
    }
    set(recorder, "Record On/Off", 0.0f);
    if (getenv("ORVO_STATE_BENCH_BUFFER"))
    {
        std::string path = std::string(getenv("ORVO_STATE_BENCH_BUFFER")) + (noise ? "-noise.aiff" : "-tonal.aiff");
        recorder.Dispatch(effVendorSpecific, kSaveBufferSelector, 0, path.data());
    }

    std::vector<double> saves, loads;
    std::vector<unsigned char> chunk;
    for (int round = 0; round < kRounds; ++round)
    {
        // One more block recorded, so that every save encodes the loop anew.
        set(recorder, "Record On/Off", 1.0f);
        std::fill(inL.begin(), inL.end(), 0.0f);
        std::fill(inR.begin(), inR.end(), 0.0f);
        recorder.Process(inputs, outputs, kBlock);
        set(recorder, "Record On/Off", 0.0f);
        void* data = nullptr;
        const double start = nowMs();
        const VstIntPtr size = recorder.Dispatch(effGetChunk, 0, 0, &data);
        saves.push_back(nowMs() - start);
        if (size <= 0 || !data)
            return 1;
        chunk.assign(static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + size);

        PluginHost restored;
        if (!startEffect(restored))
            return 1;
        const double begin = nowMs();
        if (restored.Dispatch(effSetChunk, 0, size, chunk.data()) != 1 ||
            restored.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 30000) != 1)
            return 1;
        loads.push_back(nowMs() - begin);
    }
    void* again = nullptr;
    const double start = nowMs();
    recorder.Dispatch(effGetChunk, 0, 0, &again);
    const double cached = nowMs() - start;

    const double frames = static_cast<double>(kSeconds) * kRate;
    printf("%-6s state %9zu bytes (%.1f %% of 24-bit PCM, %.1f %% of float), %.2f bits a sample\n",
           noise ? "noise" : "tonal", chunk.size(), 100.0 * chunk.size() / (frames * 6),
           100.0 * chunk.size() / (frames * 8), 8.0 * chunk.size() / (frames * 2));
    printf("       save %.0f ms (again, nothing recorded: %.2f ms), restore until it plays %.0f ms\n", median(saves),
           cached, median(loads));
    return 0;
}
} // namespace

int main()
{
    printf("The effect's state with a 60 s stereo loop at 48 kHz (medians of %d rounds)\n", kRounds);
    return run(false) || run(true);
}
