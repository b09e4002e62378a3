// libFuzzer target for the program chunk a host hands back: the bytes go
// through effSetChunk, at their own size, into a fresh instrument that then
// renders a few blocks with notes playing. Every output sample must be a
// finite number of sane size; the chunk it gives back must hold only numbers.
//
// Two fields are not taken as they come. The sample path is replaced by the
// demo sample's (a chunk naming /dev/zero or a fifo would make the fuzzer
// test the file system; the reader has a fuzz target of its own), and the
// OSC port offset is kept at 0 (a port opened and closed for every input
// would make the fuzzer test the OSC server's start-up; the server has a
// fuzz target of its own). Everything else, header, name and the values in
// either byte order, is the fuzzer's.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Alert.h"
#include "plugin/VmraXFadeLooperSynth.h"
#include "vst/VmraVstPlugin.h"

namespace
{
constexpr size_t kChunkSize = 652;
constexpr size_t kPathOffset = 44;
constexpr size_t kPathSize = 256;
constexpr size_t kPortOffsetValue = 300 + 4 * 87;
constexpr int kFrames = 256;
constexpr int kBlocks = 20;
constexpr int kLoadPatienceMs = 10000;
// Far above anything the instrument makes on purpose, far below what a
// runaway filter or a value stored unchecked gives.
constexpr float kOutputLimit = 1e4f;

VstIntPtr fuzzHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? 2400 : 0;
}

// A sample that cannot be read is not news here.
void quietAlert(const char*) {}

void failWith(const char* what, int block, int frame, float value)
{
    fprintf(stderr, "fuzz_chunk: %s: %g in block %d, frame %d\n", what, static_cast<double>(value), block, frame);
    abort();
}

VstEvents* noteEvents(VstMidiEvent* events, unsigned char status, unsigned char note, unsigned char velocity)
{
    static char storage[sizeof(VstEvents) + sizeof(VstEvent*)];
    VstEvents* list = reinterpret_cast<VstEvents*>(storage);
    memset(storage, 0, sizeof storage);
    events[0] = VstMidiEvent{};
    events[0].type = kVstMidiType;
    events[0].byteSize = sizeof(VstMidiEvent);
    events[0].midiData[0] = static_cast<char>(status);
    events[0].midiData[1] = static_cast<char>(note);
    events[0].midiData[2] = static_cast<char>(velocity);
    list->numEvents = 1;
    list->events[0] = reinterpret_cast<VstEvent*>(&events[0]);
    return list;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Preferences, scripts and recordings in a folder of the target's own.
    std::string pattern = (std::filesystem::temp_directory_path() / "orvo-fuzz-chunk-XXXXXX").string();
    char* scratch = mkdtemp(pattern.data());
    if (!scratch)
    {
        perror("mkdtemp");
        abort();
    }
    setenv("XDG_CONFIG_HOME", scratch, 1);
    setenv("XDG_DATA_HOME", scratch, 1);
    setenv("XDG_DATA_DIRS", (std::string(scratch) + "/none").c_str(), 1);
    if (chdir(scratch) != 0)
        abort();
    SetAlertHandler(quietAlert);
    // The reader and the chunk code log a line per file and per foreign
    // chunk; keep the fuzzer's own output readable.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The host's buffer: exactly size bytes, so that any read past it is seen.
    std::vector<char> chunk(data, data + size);
    if (size >= kChunkSize)
    {
        memset(chunk.data() + kPathOffset, 0, kPathSize);
        snprintf(chunk.data() + kPathOffset, kPathSize, "%s", ORVO_DEMO_SAMPLE);
        memset(chunk.data() + kPortOffsetValue, 0, 4); // 0.0f in either byte order
    }

    // As the entry point makes it: the adapter owns the instance, and
    // effClose deletes both.
    auto* unit = new VmraXFadeLooperSynth();
    auto* adapter = new VmraVstPlugin(fuzzHost, std::unique_ptr<VmraXFadeLooperPlugin>(unit));
    AEffect* e = adapter->getAeffect();
    e->dispatcher(e, effOpen, 0, 0, nullptr, 0);
    e->dispatcher(e, effSetSampleRate, 0, 0, nullptr, 44100.0f);
    e->dispatcher(e, effSetBlockSize, 0, kFrames, nullptr, 0);
    e->dispatcher(e, effMainsChanged, 0, 1, nullptr, 0);
    e->dispatcher(e, effSetChunk, 0, static_cast<VstIntPtr>(size), size ? chunk.data() : nullptr, 0);
    // The loading thread reads the sample; the first block takes it in.
    if (!unit->Engine().WaitForLoads(kLoadPatienceMs))
        failWith("the sample named by the chunk never loaded", -1, -1, 0);

    void* back = nullptr;
    VstIntPtr backSize = e->dispatcher(e, effGetChunk, 0, 0, &back, 0);
    if (backSize != static_cast<VstIntPtr>(kChunkSize) || !back)
        failWith("effGetChunk gave no chunk of 652 bytes", -1, -1, static_cast<float>(backSize));
    for (size_t i = 0; i < 88; ++i)
    {
        float value;
        memcpy(&value, static_cast<const char*>(back) + 300 + 4 * i, sizeof value);
        if (!std::isfinite(value))
            failWith("the chunk read back holds a value that is not a number", -1, static_cast<int>(i), value);
    }

    // A note at once, another halfway.
    std::vector<float> left(kFrames), right(kFrames);
    float* outputs[2] = {left.data(), right.data()};
    VstMidiEvent events[1];
    for (int block = 0; block < kBlocks; ++block)
    {
        if (block == 0 || block == kBlocks / 2)
            e->dispatcher(e, effProcessEvents, 0, 0, noteEvents(events, 0x90, block ? 72 : 60, 100), 0);
        e->processReplacing(e, nullptr, outputs, kFrames);
        for (int i = 0; i < kFrames; ++i)
        {
            if (!(std::fabs(left[static_cast<size_t>(i)]) < kOutputLimit))
                failWith("left output is not a number of sane size", block, i, left[static_cast<size_t>(i)]);
            if (!(std::fabs(right[static_cast<size_t>(i)]) < kOutputLimit))
                failWith("right output is not a number of sane size", block, i, right[static_cast<size_t>(i)]);
        }
    }

    e->dispatcher(e, effMainsChanged, 0, 0, nullptr, 0);
    e->dispatcher(e, effClose, 0, 0, nullptr, 0); // deletes the instance
    return 0;
}
