// The audio thread's deadline as a host sees it: both plug-ins driven at
// 48 kHz in 512-frame blocks (10.7 ms each), in real time, while a 60 s
// sound loads, "Buffer Size" is automated, 32 notes play, a user script
// runs a 1 ms timer and OSC requests call into the script. Prints the worst
// block time and the 99.9th percentile against the deadline, the time from
// instantiation to ready and of closing for each plug-in, and the effect's
// buffer capacity at the common rates.
//
//   orvo_deadline_bench [SECONDS]     (default 12 s of audio)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/RealtimeRig.h"

namespace
{
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Figures
{
    std::vector<double> blocks; // seconds
    void Report(const char* name, double deadline) const
    {
        std::vector<double> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) { return sorted[static_cast<size_t>(q * static_cast<double>(sorted.size() - 1))]; };
        printf("%-10s blocks %zu  median %.3f ms  99.9%% %.3f ms  worst %.3f ms (%.1f%% of the %.2f ms deadline)\n",
               name, sorted.size(), 1e3 * at(0.5), 1e3 * at(0.999), 1e3 * sorted.back(),
               100.0 * sorted.back() / deadline, 1e3 * deadline);
    }
};

VstIntPtr quietHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}
} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 12.0;
    const std::string dir = (std::filesystem::temp_directory_path() / "orvo-deadline-bench").string();
    std::filesystem::remove_all(dir);
    realtime::Environment env(dir);
    SetPrefInt("OSC Base Port", env.port - 1);
    const std::string longSound = dir + "/long.wav", shortSound = dir + "/short.wav";
    if (!realtime::WriteSound(longSound, 60.0) || !realtime::WriteSound(shortSound, 2.0))
    {
        fprintf(stderr, "cannot write the sounds in %s\n", dir.c_str());
        return 1;
    }

    // Instantiate to ready, and close, for each plug-in (best of 5).
    for (const char* path : {ORVO_SYNTH_PATH, ORVO_EFFECT_PATH})
    {
        double open = 1e9, close = 1e9;
        for (int i = 0; i < 5; ++i)
        {
            realtime::Plugin p;
            auto start = Clock::now();
            if (!p.Open(path))
                return 1;
            p.Start(48000, 512);
            open = std::min(open, msSince(start));
            start = Clock::now();
            p.Close();
            close = std::min(close, msSince(start));
        }
        printf("%-52s open to ready %.2f ms, close %.2f ms\n", std::filesystem::path(path).filename().c_str(), open,
               close);
    }

    // The effect's capacity at each rate with "Buffer Size" at its maximum.
    {
        VstEffect effect(quietHost);
        effect.CurrentProgram()->SetParameter(65, 60.0f);
        for (float rate : {44100.0f, 48000.0f, 96000.0f, 192000.0f})
        {
            effect.setSampleRate(rate);
            float* out[2];
            std::vector<float> l(64), r(64);
            out[0] = l.data();
            out[1] = r.data();
            effect.processReplacing(out, out, 64);
            printf("effect at %6.0f Hz: \"Buffer Size\" 60 s holds %.3f s (%zu frames of room)\n", rate,
                   effect.Engine().BufferFrames() / rate, (effect.Engine().BufferFloats() - 2) / 2);
        }
    }

    // The run, in real time.
    const int frames = 512;
    const double deadline = frames / 48000.0;
    realtime::Plugin synth, effect;
    if (!synth.Open(ORVO_SYNTH_PATH) || !effect.Open(ORVO_EFFECT_PATH))
        return 1;
    synth.Start(48000, frames);
    effect.Start(48000, frames);
    synth.SetParameter(87, 0.01f);
    effect.SetParameter(87, 0.02f);
    realtime::OscClient toSynth, toEffect;
    toSynth.Start(env.port);
    toEffect.Start(env.port + 1);

    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    realtime::EventBlock events;
    Figures synthFigures, effectFigures;
    const int blocks = static_cast<int>(seconds / deadline);
    auto next = Clock::now();
    for (int block = 0; block < blocks; ++block)
    {
        for (int i = 0; i < frames; ++i)
            inL[i] = inR[i] = 0.25f * std::sin(0.01f * static_cast<float>(block * frames + i));
        events.Clear();
        // A load silences the voices: 32 notes again after each.
        if (block % 376 == 60)
            for (int n = 0; n < 32; ++n)
                events.Add(n * 7, 0x90, static_cast<unsigned char>(40 + n), 100);
        if (block % 10 == 5)
            events.Add(3, 0xB0, 1, static_cast<unsigned char>(block % 128));
        // A 60 s sound every 4 s, the buffer size every half second.
        if (block % 376 == 20)
        {
            synth.LoadSound(longSound);
            effect.LoadSound(block % 752 == 20 ? longSound : shortSound);
        }
        if (block % 47 == 30)
            effect.SetParameter(65, static_cast<float>((block / 47) % 10) / 10.0f + 0.05f);
        synthFigures.blocks.push_back(synth.Block(events.Events(), in, out, frames));
        effectFigures.blocks.push_back(effect.Block(events.Events(), in, out, frames));
        next += std::chrono::microseconds(static_cast<long>(deadline * 1e6));
        std::this_thread::sleep_until(next);
    }
    toSynth.Stop();
    toEffect.Stop();
    printf("%.1f s at 48 kHz, 512 frames; %ld + %ld OSC requests\n", seconds, toSynth.Sent(), toEffect.Sent());
    synthFigures.Report("OrvoVST", deadline);
    effectFigures.Report("OrvoEffVST", deadline);
    synth.Close();
    effect.Close();
    std::filesystem::remove_all(dir);
    return 0;
}
