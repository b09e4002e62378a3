// How much of the audio thread's stack the instrument needs while every
// stage plays on 32 voices and the loop points move (which renders each
// voice twice for the crossfade). Hosts give their audio threads fixed
// stacks: JACK gives its clients' process threads 512 KB, of which the
// thread sanitizer's runtime keeps most for itself. A deep path there is a
// crash in the host, seen only when the heaviest sound plays.
//
// The thread runs on a stack of the test's own, filled with a pattern first;
// what the pattern no longer holds afterwards is what was used, less what
// a thread that renders nothing uses.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/formats/FormatCases.h"
#include "tools/ParamLookup.h"
#include "tools/PluginHost.h"
#include "tools/SampleChunk.h"
#include "testsupport/RealtimeRig.h"

using namespace orvo_host_test;

namespace
{
// What optimised builds may use; the sanitizers' instrumented frames are
// several times larger, and under the thread sanitizer a JACK process
// thread has about 150 KB of its stack left.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackLimit = 128 * 1024;
#else
constexpr size_t kStackLimit = 96 * 1024;
#endif
constexpr size_t kStackSize = 4 * 1024 * 1024;
constexpr unsigned char kPattern = 0xA5;

// The bytes of stack that work used on a thread of its own.
size_t StackUsedBy(const std::function<void()>& work)
{
    void* stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return SIZE_MAX;
    std::memset(stack, kPattern, kStackSize);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstack(&attr, stack, kStackSize);
    pthread_t thread;
    auto run = [](void* w) -> void* {
        (*static_cast<const std::function<void()>*>(w))();
        return nullptr;
    };
    size_t used = SIZE_MAX;
    if (pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&work)) == 0)
    {
        pthread_join(thread, nullptr);
        const unsigned char* bytes = static_cast<const unsigned char*>(stack);
        size_t untouched = 0;
        while (untouched < kStackSize && bytes[untouched] == kPattern)
            ++untouched;
        used = kStackSize - untouched;
    }
    pthread_attr_destroy(&attr);
    munmap(stack, kStackSize);
    return used;
}

} // namespace

class AudioStack : public OrvoHostRender
{
};

TEST_F(AudioStack, EveryStageOnThirtyTwoVoicesFitsTheStackHostsGive)
{
    const FormatCase& everyStage = kCases[1];
    ASSERT_STREQ(everyStage.label, "InstrumentEveryStage");

    PluginHost host;
    std::string error;
    ASSERT_TRUE(host.Load(ORVO_SYNTH_PATH, &error)) << error;
    constexpr int kFrames = 4096;
    host.Start(static_cast<float>(kRate), kFrames);
    const std::string sample = Path("sample.wav");
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, CaseSample()));
    ASSERT_TRUE(SetSampleThroughChunk(host, sample, &error)) << error;
    host.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000);
    for (const std::string& text : everyStage.sets)
    {
        ParamAssignment a;
        ASSERT_TRUE(ParseParamAssignment(text, &a, &error)) << error;
        host.SetParameter(a.index, a.normalised);
    }
    const int loopStart = host.FindParameter("Loop Start");
    ASSERT_GE(loopStart, 0);

    std::vector<float> left(kFrames), right(kFrames);
    float* out[2] = {left.data(), right.data()};
    realtime::EventBlock notes;
    for (int n = 0; n < 32; ++n)
        notes.Add(n * 13, 0x90, static_cast<unsigned char>(36 + n), 100);
    float peak = 0;
    const size_t idle = StackUsedBy([] {});
    const size_t used = StackUsedBy([&] {
        host.Dispatch(effProcessEvents, 0, 0, notes.Events());
        for (int block = 0; block < 40; ++block)
        {
            if (block % 4 == 2)
                host.SetParameter(loopStart, 0.02f * static_cast<float>(block % 8)); // a loop change to fade
            host.Process(nullptr, out, kFrames);
            for (int i = 0; i < kFrames; ++i)
                peak = std::max(peak, std::fabs(left[i]));
        }
    });
    ASSERT_NE(used, SIZE_MAX);
    EXPECT_GT(peak, 0.01f) << "the voices did not sound";
    const size_t rendering = used > idle ? used - idle : 0;
    std::printf("stack used by rendering: %zu KB (a thread that renders nothing: %zu KB)\n", rendering / 1024,
                idle / 1024);
    EXPECT_LE(rendering, kStackLimit);
}
