// The engine object inside a plug-in: buffers, preferences it reads, its
// properties, the instance registry.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "osc/OSCBasePort.h"
#include "platform/Preferences.h"
#include "plugin/VmraInstanceTracker.h"
#include "testsupport/VstUnit.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"

namespace
{
// Counts the audioMasterUpdateDisplay requests the units send to the host callback; the registry
// test zeroes it before counting.
int g_updateDisplays = 0;

// Minimal host: it answers audioMasterVersion with kVstVersion and 0 to every other opcode,
// counting display updates on the way.
VstIntPtr host(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterUpdateDisplay)
        ++g_updateDisplays;
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

// Reads a property into a zero-initialised T, with scope and element 0 and no size pointer; a
// failure is reported with the id, and the zero value is still returned, so the caller's
// comparison fails too.
template <typename T> T getProperty(VmraAuBase& unit, unsigned long id)
{
    T value{};
    EXPECT_EQ(AudioUnitGetProperty(&unit, id, 0, 0, &value, nullptr), noErr) << id;
    return value;
}

// Ids passed to recordAnnouncement, in order; it is shared by all tests, so each test clears it
// before adding its listener.
std::vector<unsigned long> g_announced;
// Property-listener callback that records only the property id and ignores the other arguments.
void recordAnnouncement(void*, VmraAuBase*, unsigned long id, unsigned long, unsigned long)
{
    g_announced.push_back(id);
}

class Engine : public ::testing::Test
{
protected:
    // The fixture's members are built in declaration order, so config must come first: configHome
    // reads config.Path() when it is constructed.
    TempDir config;
    // Points XDG_CONFIG_HOME at this test's own empty temporary directory, so the preferences the
    // engine reads at construction start from nothing and SetPrefInt writes go there.
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
};
} // namespace

TEST_F(Engine, FreshInstrumentHasAnEmptyBuffer)
{
    VstSynth unit(host);
    // Without a loaded sound the instrument has no buffer: zero frames, zero rate, no floats
    // allocated.
    EXPECT_EQ(getProperty<float>(unit, kOrvoProperty_BufferFrames), 0.0f);
    EXPECT_EQ(getProperty<float>(unit, kOrvoProperty_BufferSampleRate), 0.0f);
    EXPECT_EQ(getProperty<unsigned char>(unit, kOrvoProperty_IsEffect), 0);
    // 60 is the limit with no "Max buffer size" preference, since the config directory starts
    // empty.
    EXPECT_EQ(getProperty<int32_t>(unit, kOrvoProperty_MaxBufferSeconds), 60);
    EXPECT_EQ(unit.Engine().BufferFloats(), 0u);
}

TEST_F(Engine, FreshEffectHoldsOneSecondOfSilence)
{
    VstEffect unit(host);
    const float sr = 44100.0f;
    // An effect starts with one second at 44100 Hz recorded, all silence.
    EXPECT_EQ(getProperty<float>(unit, kOrvoProperty_BufferFrames), sr);
    EXPECT_EQ(getProperty<float>(unit, kOrvoProperty_BufferSampleRate), sr);
    EXPECT_EQ(getProperty<unsigned char>(unit, kOrvoProperty_IsEffect), 1);
    // Room for the full limit, not the one second: 60 × 44100 + 2 = 2646002 frames, × 2 channels =
    // 5292004, + 2 = 5292006 floats.
    size_t floats = 2 * static_cast<size_t>(std::trunc(60.0 * sr + 2)) + 2;
    EXPECT_EQ(unit.Engine().BufferFloats(), floats);
    // Every 4099th float is checked rather than all 5.3 million, to keep the test quick.
    for (size_t i = 0; i < floats; i += 4099)
        ASSERT_EQ(unit.Engine().Buffer()[i], 0.0f);
    // The property hands out the same DataToGui object GetDataToGui returns; its defaults are 120
    // BPM in 4/4.
    const DataToGui* data = getProperty<DataToGui*>(unit, kOrvoProperty_DataToGui);
    EXPECT_EQ(data, unit.GetDataToGui());
    EXPECT_EQ(data->tempo, 120.0);
    EXPECT_EQ(data->timeSigNumerator, 4.0f);
    EXPECT_EQ(data->timeSigDenominator, 4);
}

TEST_F(Engine, PreferencesSetBufferLimitAndOscBasePort)
{
    // Both preferences are read when a unit is constructed, so they must be written before it.
    SetPrefInt("Max buffer size", 5);
    SetPrefInt("OSC Base Port", 9100);
    VstEffect unit(host);
    EXPECT_EQ(astParamInfos[kParam_BufferSize].max, 5.0f);
    EXPECT_EQ(VL::g_OSCBasePort.load(), 9100);
    // Same sizing as the default effect with a 5 s limit: 2 × (5 × 44100 + 2) + 2 = 441006 floats.
    EXPECT_EQ(unit.Engine().BufferFloats(), 2 * static_cast<size_t>(5 * 44100 + 2) + 2);
    // The limit follows the most recently constructed instance.
    SetPrefInt("Max buffer size", 60);
    VstSynth other(host);
    EXPECT_EQ(astParamInfos[kParam_BufferSize].max, 60.0f);
    // The OSC base port is likewise re-read by each new instance into the shared atomic.
    SetPrefInt("OSC Base Port", 7000);
    VstSynth third(host);
    EXPECT_EQ(VL::g_OSCBasePort.load(), 7000);
}

TEST_F(Engine, FirstBlockAnnouncesTheBufferOnce)
{
    VstEffect unit(host);
    g_announced.clear();
    // The listener is added after construction, so only announcements made while processing are
    // recorded.
    unit.AddPropertyListener(kOrvoProperty_BufferFrames, recordAnnouncement, nullptr);
    std::vector<float> in(64, 0.0f), outL(64), outR(64);
    float* inputs[2] = {in.data(), in.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    unit.processReplacing(inputs, outputs, 64);
    unit.processReplacing(inputs, outputs, 64);
    // Two blocks give exactly one buffer-frames announcement: the first block announces and the
    // second does not repeat it.
    EXPECT_EQ(g_announced, std::vector<unsigned long>{kOrvoProperty_BufferFrames});
    EXPECT_EQ(unit.GetDataToGui()->bufferFrames, 44100.0f);
    EXPECT_EQ(unit.GetDataToGui()->bufferSampleRate, 44100.0f);
}

TEST_F(Engine, PropertyInfoSizesAndWritability)
{
    VstEffect unit(host);
    struct Case
    {
        unsigned long id;
        unsigned long size;
        unsigned char writable;
    } cases[] = {
        {33, sizeof(AudioUnitParameterStringFromValue), 0},
        {64000, 1, 1},
        {64001, 8, 0},
        {64003, 8, 0},
        {64004, 1, 0},
        {64005, 4, 0},
        {64006, 4, 0},
        {64007, 4, 1},
        {64008, sizeof(VL::SampleBytes), 0},
    };
    // Each case holds a property id with its expected data size and writability.
    for (const Case& c : cases)
    {
        // Size and writable are preset to values no case expects, so a call that leaves either
        // untouched fails the check.
        unsigned long size = 999;
        unsigned char writable = 9;
        EXPECT_EQ(AudioUnitGetPropertyInfo(&unit, c.id, 0, 0, &size, &writable), noErr) << c.id;
        EXPECT_EQ(size, c.size) << c.id;
        EXPECT_EQ(writable, c.writable) << c.id;
    }
    unsigned long size = 0;
    unsigned char writable = 0;
    // 64002 lies inside the range of ids but is not a property, so it is rejected.
    EXPECT_EQ(AudioUnitGetPropertyInfo(&unit, 64002, 0, 0, &size, &writable), kAudioUnitErr_InvalidProperty);
    // 64005 is read-only: setting it fails with InvalidProperty rather than InvalidPropertyValue.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64005, 0, 0, &size, 4), kAudioUnitErr_InvalidProperty);
}

TEST_F(Engine, SamplePathPropertyStoresAndReportsThePath)
{
    VstSynth unit(host);
    g_announced.clear();
    unit.AddPropertyListener(kOrvoProperty_SamplePath, recordAnnouncement, nullptr);
    const char path[] = "/tmp/no-such-sample.wav";
    // A path to a file that does not exist is still stored and accepted with noErr.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, path, sizeof(path)), noErr);
    char stored[256] = {0};
    EXPECT_EQ(AudioUnitGetProperty(&unit, 64000, 0, 0, stored, nullptr), noErr);
    EXPECT_STREQ(stored, path);
    unsigned long size = 0;
    unsigned char writable = 0;
    AudioUnitGetPropertyInfo(&unit, 64000, 0, 0, &size, &writable);
    // The reported size is the stored string plus its terminator: 23 characters + 1 = 24.
    EXPECT_EQ(size, sizeof(path));
    EXPECT_EQ(g_announced.size(), 1u);

    // A size one too large is reported and the shorter length used.
    testing::internal::CaptureStderr();
    const char other[] = "/tmp/other.wav";
    // "/tmp/other.wav" is 14 characters, sizeof is 15, and 16 is passed; the error is printed but
    // the call still succeeds.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, other, sizeof(other) + 1), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "string length error in SetProperty()\n");
    AudioUnitGetProperty(&unit, 64000, 0, 0, stored, nullptr);
    EXPECT_STREQ(stored, other);

    // A path longer than 255 characters is cut.
    std::string longPath = "/" + std::string(400, 'a');
    // 401 characters plus terminator; only the first 255 are kept, so the text fits the 256-byte
    // read buffer.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, longPath.c_str(), longPath.size() + 1), noErr);
    AudioUnitGetProperty(&unit, 64000, 0, 0, stored, nullptr);
    EXPECT_EQ(std::string(stored), longPath.substr(0, 255));
}

TEST_F(Engine, SamplePathPropertyRefusesBadInput)
{
    VstSynth unit(host);
    const char path[] = "/tmp/a.wav";
    // The first path is set before the listener is added, so it is not counted.
    ASSERT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, path, sizeof(path)), noErr);
    g_announced.clear();
    unit.AddPropertyListener(kOrvoProperty_SamplePath, recordAnnouncement, nullptr);

    testing::internal::CaptureStderr();
    // Null data and zero size are both refused; the stderr output is captured and discarded.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, nullptr, 10), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, "/x", 0), kAudioUnitErr_InvalidPropertyValue);
    testing::internal::GetCapturedStderr();
    // Text without a terminator inside the given size is cut, never overread.
    char unterminated[4] = {'/', 'a', 'b', 'c'};
    testing::internal::CaptureStderr();
    // Four bytes with no terminator are stored as the first three plus a terminator; this is the
    // one accepted set, hence one announcement.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64000, 0, 0, unterminated, 4), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "string length error in SetProperty()\n");
    char stored[256];
    AudioUnitGetProperty(&unit, 64000, 0, 0, stored, nullptr);
    EXPECT_STREQ(stored, "/ab");
    EXPECT_EQ(g_announced.size(), 1u);

    // Every readable id refuses a null output pointer.
    for (unsigned long id : {33ul, 64000ul, 64001ul, 64003ul, 64004ul, 64005ul, 64006ul, 64007ul, 64008ul})
        EXPECT_EQ(AudioUnitGetProperty(&unit, id, 0, 0, nullptr, nullptr), kAudioUnitErr_InvalidPropertyValue) << id;
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64007, 0, 0, nullptr, 4), kAudioUnitErr_InvalidPropertyValue);
    int32_t seconds = 30;
    // A 2-byte value for a 4-byte integer is refused; only the exact size is accepted.
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64007, 0, 0, &seconds, 2), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(AudioUnitSetProperty(&unit, 64007, 0, 0, &seconds, 4), noErr);
    EXPECT_EQ(getProperty<int32_t>(unit, 64007), 30);
}

TEST_F(Engine, SampleBytesAreNormalisedTo24Bit)
{
    VstEffect unit(host);
    VL::SampleBytes record{};
    ASSERT_EQ(AudioUnitGetProperty(&unit, 64008, 0, 0, &record, nullptr), noErr);
    EXPECT_EQ(record.description.mSampleRate, 44100.0);
    EXPECT_EQ(record.description.mFormatID, kAudioFormatLinearPCM);
    EXPECT_EQ(record.description.mFormatFlags, 14u);
    // Six bytes per frame: two channels × 24 bits, 3 bytes each.
    EXPECT_EQ(record.description.mBytesPerFrame, 6u);
    EXPECT_EQ(record.description.mChannelsPerFrame, 2u);
    EXPECT_EQ(record.description.mBitsPerChannel, 24u);
    // One second of the silent effect buffer: 44100 × 6 = 264600 bytes.
    EXPECT_EQ(record.byteCount, 44100u * 6);
    ASSERT_NE(record.bytes, nullptr);
    // Silence stays silence.
    for (uint32_t i = 0; i < record.byteCount; i += 997)
        ASSERT_EQ(record.bytes[i], 0);
    // The record's byte array belongs to the caller, which frees it with delete[].
    delete[] record.bytes;
}

TEST_F(Engine, OverviewIsFlatForASilentBuffer)
{
    VstEffect unit(host);
    // The overview is 256 columns of four floats; for silence each column holds (c, 0) twice.
    const float* overview = getProperty<float*>(unit, kOrvoProperty_Overview);
    for (int c = 0; c < 256; ++c)
    {
        EXPECT_EQ(overview[4 * c], static_cast<float>(c));
        EXPECT_EQ(overview[4 * c + 1], 0.0f);
        EXPECT_EQ(overview[4 * c + 2], static_cast<float>(c));
        EXPECT_EQ(overview[4 * c + 3], 0.0f);
    }
}

TEST_F(Engine, BlocksLargerThanAnnouncedAreRenderedInSlices)
{
    VstEffect unit(host);
    // The announced block size is 256 while 3000 frames are passed: 3000 = 11 × 256 + 184, so the
    // last slice is partial.
    unit.setBlockSize(256);
    unit.setParameter(kParam_DryLevel, 1.0f); // gain 8
    const int frames = 3000;
    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    for (int i = 0; i < frames; ++i)
    {
        // A ramp from 0 to 0.99 that repeats; the right channel is its negation, so swapped or
        // shifted channels fail the check.
        inL[i] = static_cast<float>(i % 100) / 100.0f;
        inR[i] = -inL[i];
    }
    float* inputs[2] = {inL.data(), inR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    unit.processReplacing(inputs, outputs, frames);
    for (int i = 0; i < frames; ++i)
        ASSERT_TRUE(outL[i] == 8 * inL[i] && outR[i] == 8 * inR[i]) << i;
}

TEST_F(Engine, UnusedParametersAreNotStoredAndShowUnused)
{
    VstSynth unit(host);
    // 13 and 25 are unused indices: setting them stores nothing, and they read back 0 and display
    // "Unused".
    unit.setParameter(13, 1.0f);
    unit.setParameter(25, 1.0f);
    EXPECT_EQ(unit.CurrentProgram()->GetParameter(13), 0.0f);
    EXPECT_EQ(unit.CurrentProgram()->GetParameter(25), 0.0f);
    char text[64];
    unit.getParameterDisplay(13, text);
    EXPECT_STREQ(text, "Unused");
}

TEST_F(Engine, RegistryReachesInstancesByOscIndex)
{
    // Other tests may leave instances registered, so counts are taken relative to this value.
    int before = VmraInstanceTracker::NumInstances();
    auto a = std::make_unique<VstSynth>(host);
    auto b = std::make_unique<VstEffect>(host);
    auto c = std::make_unique<VstSynth>(host);
    // Built is not yet reachable: an instance joins when its host opens it
    // (or first switches it on), once.
    EXPECT_EQ(VmraInstanceTracker::NumInstances(), before);
    a->open();
    // resume alone registers b; c is both opened and resumed and is still counted once, giving
    // three in all.
    b->resume();
    c->open();
    c->resume();
    EXPECT_EQ(VmraInstanceTracker::NumInstances(), before + 3);
    // The OSC port offset is the index the registry groups instances by: a and b share 3 and c has
    // 4.
    a->CurrentProgram()->SetParameter(kParam_OSCPortOffset, 3);
    b->CurrentProgram()->SetParameter(kParam_OSCPortOffset, 3);
    c->CurrentProgram()->SetParameter(kParam_OSCPortOffset, 4);

    g_updateDisplays = 0;
    // Reaches a and b only, with one display update each; c keeps its default volume of 1.0.
    VmraInstanceTracker::SetParameterOnAllByOSCIndex(3, kParam_Volume, 1.25f);
    EXPECT_EQ(a->CurrentProgram()->GetParameter(kParam_Volume), 1.25f);
    EXPECT_EQ(b->CurrentProgram()->GetParameter(kParam_Volume), 1.25f);
    EXPECT_EQ(c->CurrentProgram()->GetParameter(kParam_Volume), 1.0f);
    EXPECT_EQ(g_updateDisplays, 2);

    b->CurrentProgram()->SetParameter(kParam_Volume, 0.5f);
    // With two instances at index 3, the first registered (a, 1.25) answers, not b with 0.5.
    EXPECT_EQ(VmraInstanceTracker::GetParameterFromAllByOSCIndex(3, kParam_Volume), 1.25f); // first registered
    EXPECT_EQ(VmraInstanceTracker::GetParameterFromAllByOSCIndex(9, kParam_Volume), 0.0f);  // nobody
    // An out-of-range parameter reads as 0, and setting one, or a negative one, changes nothing.
    EXPECT_EQ(VmraInstanceTracker::GetParameterFromAllByOSCIndex(3, 88), 0.0f);
    VmraInstanceTracker::SetParameterOnAllByOSCIndex(3, 88, 1.0f); // ignored
    VmraInstanceTracker::SetParameterOnAllByOSCIndex(3, -1, 1.0f); // ignored

    // GUI flag 7 at index 4 reaches only c; flag 8 is out of range, so it reads false and setting
    // it is ignored.
    VmraInstanceTracker::SetGUIBoolValueOnAllByOSCIndex(4, 7, 1);
    EXPECT_TRUE(c->GetDataToGui()->guiBools[7]);
    EXPECT_FALSE(a->GetDataToGui()->guiBools[7]);
    EXPECT_TRUE(VmraInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(4, 7));
    EXPECT_FALSE(VmraInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(3, 7));
    EXPECT_FALSE(VmraInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(4, 8));
    VmraInstanceTracker::SetGUIBoolValueOnAllByOSCIndex(4, 8, 1); // ignored

    // effClose takes an instance out first; destroying one that was never
    // closed does too.
    a->close();
    EXPECT_EQ(VmraInstanceTracker::NumInstances(), before + 2);
    // Once a is closed, b is the first instance at index 3, so its 0.5 answers.
    EXPECT_EQ(VmraInstanceTracker::GetParameterFromAllByOSCIndex(3, kParam_Volume), 0.5f);
    // a was already closed, so destroying it removes nothing more; destroying b, never closed,
    // drops the count by one.
    a.reset();
    b.reset();
    EXPECT_EQ(VmraInstanceTracker::NumInstances(), before + 1);
    c.reset();
    EXPECT_EQ(VmraInstanceTracker::NumInstances(), before);
}

// Saving the sample copies the buffer on another thread while loads swap
// buffers in on the audio thread and retire the old ones: the copy is always
// of a whole, live buffer (AddressSanitizer and ThreadSanitizer watch).
TEST_F(Engine, SampleBytesWhileLoadsSwapBuffers)
{
    TempDir dir;
    const std::string files[2] = {dir.Path() + "/short.wav", dir.Path() + "/long.wav"};
    // A short file and a long one, so each load swaps in a buffer of a different length.
    const int lengths[2] = {1000, 30000};
    for (int f = 0; f < 2; ++f)
    {
        std::vector<float> frames(2 * static_cast<size_t>(lengths[f]), 0.25f);
        // Every frame in both files is 0.25, so each normalised copy has only one non-silent
        // pattern.
        ASSERT_TRUE(WriteSoundFile(files[f], frames, 2, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    }
    for (bool effect : {false, true})
    {
        // The unit is owned through its base class; vst views the same object for the VST calls.
        std::unique_ptr<VmraXFadeLooperPlugin> unit;
        VstHosted* vst = nullptr;
        if (effect)
        {
            auto* made = new VstEffect(host);
            unit.reset(made);
            vst = made;
        }
        else
        {
            auto* made = new VstSynth(host);
            unit.reset(made);
            vst = made;
        }
        vst->resume();
        std::atomic<bool> stop{false};
        std::atomic<int> saves{0};
        // Reads the sample bytes repeatedly on its own thread while the loop below loads and
        // processes.
        std::thread saver([&] {
            while (!stop.load())
            {
                VL::SampleBytes record{};
                if (AudioUnitGetProperty(unit.get(), 64008, 0, 0, &record, nullptr) == noErr)
                {
                    // Every frame the copy holds is one of the files' (or the
                    // silent start), normalised to full scale; the
                    // instrument's copy is as long as one of the files.
                    for (uint32_t i = 0; i + 2 < record.byteCount; i += 6 * 97)
                        EXPECT_TRUE(record.bytes[i] == 0 || record.bytes[i] == 0x7F) << i;
                    const uint32_t frames = record.byteCount / 6;
                    // The effect's copy is its record buffer, whose length is not a file's, so
                    // only the instrument's length is checked.
                    if (!effect && frames != 0)
                    {
                        EXPECT_TRUE(frames == 1000 || frames == 30000) << frames;
                    }
                    delete[] record.bytes;
                    saves.fetch_add(1);
                }
            }
        });
        std::vector<float> in(256, 0.0f), left(256), right(256);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        // At least 40 loads run, and more until 20 saves have finished; the 100000 cap ends a
        // stalled run, and then the check below fails.
        for (int i = 0; i < 40 || saves.load() < 20; ++i)
        {
            const std::string& path = files[i % 2];
            // Alternates between the two files; the 8 blocks of 256 frames after each set let the
            // load be swapped in on the audio path.
            AudioUnitSetProperty(unit.get(), 64000, 0, 0, path.c_str(), path.size() + 1);
            for (int block = 0; block < 8; ++block)
                vst->processReplacing(inputs, outputs, 256);
            if (i > 100000)
                break;
        }
        // The saver is stopped and joined before the unit goes out of scope, because it uses the
        // unit by reference.
        stop.store(true);
        saver.join();
        EXPECT_GE(saves.load(), 20);
    }
}
