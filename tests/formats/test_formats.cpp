// The same notes and settings give the same samples in every format: one
// table of cases, rendered by orvo-host through the VST 2.4 plug-ins, the
// LV2 bundle and the CLAP library, in blocks from 32 to 8192 frames.
#include <cstdlib>

#include "lv2/Lv2Ports.h"
#include "plugin/ParameterValues.h"
#include "tools/ParamLookup.h"
#include "tests/tools/HostTestSupport.h"

namespace
{
using namespace orvo_host_test;

struct FormatCase
{
    const char* label;
    bool effect;
    const char* notes;
    std::vector<std::string> sets;
};

// Values survive a VST 2.4 host's 0...1 range unchanged (checked below), so
// that both formats get the same plain values.
//
// Between them the cases pass through every stage: the loop with its
// crossfade, the envelopes, the morphing filter with its LFO, pitch LFO,
// pulse width with its LFO, hard sync with detune and its LFO, saturation,
// drones, recording and the dry signal.
const FormatCase kCases[] = {
    {"InstrumentPlain", false, "60@0:0.4,64@0.1:0.5,48@0.3:0.3", {"Attack=0.01", "Release=0.0625"}},
    {"InstrumentEveryStage",
     false,
     "60@0:0.6,64@0.05:0.5,67@0.1:0.4,36@0.2:0.5,72@0.35:0.3",
     {"Filter Type=1.5", "Filter Q=0.5", "Filter Env Amount=2", "Saturation On/Off=1", "Saturation Amount=4",
      "Saturation Shape=2", "Filter LFO Amount=1.5", "Filter LFO Speed=3", "Pitch LFO Amount=50",
      "Pitch LFO Speed=6", "Pulse Width=0.3", "Pulse Width LFO Amount=0.5", "Pulse Width LFO Speed=0.5",
      "Hard Sync Cycles=4", "Hard Sync Detune=300", "Sync Detune LFO Amount=200", "Sync Detune LFO Speed=1",
      "Crossfade=50", "Crossfade Type=1"}},
    {"InstrumentDrone", false, "", {"Drone 0 On/Off=1", "Drone 0 Note=57", "Drone 0 Volume=0.7"}},
    {"EffectRecording",
     true,
     "60@0.2:0.3,67@0.3:0.2",
     {"Record=1", "Dry Level=0.8", "Filter Type=0.5", "Saturation On/Off=1"}},
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.label;
}

class Formats : public OrvoHostRender, public ::testing::WithParamInterface<FormatCase>
{
protected:
    void SetUp() override
    {
        OrvoHostRender::SetUp();
        setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    }

    Sound Render(const FormatCase& c, const std::string& plugin, int block, const std::string& input,
                 const std::string& sample)
    {
        const std::string out = Path("out.wav");
        std::vector<std::string> args = {"render", plugin, "-o", out, "--block", std::to_string(block)};
        if (c.effect)
            args.insert(args.end(), {"-i", input});
        else
            args.insert(args.end(), {"--seconds", "0.6", "--sample", sample});
        if (c.notes[0])
            args.insert(args.end(), {"--notes", c.notes});
        for (const std::string& s : c.sets)
            args.insert(args.end(), {"--set", s});
        HostOk(args);
        return readSound(out);
    }
};

TEST_P(Formats, Lv2AndClapSoundAsVstWhateverTheBlockSize)
{
    const FormatCase& c = GetParam();
    for (const std::string& text : c.sets)
    {
        ParamAssignment a;
        std::string error;
        ASSERT_TRUE(ParseParamAssignment(text, &a, &error)) << error;
        AudioUnitParameter p = {nullptr, static_cast<AudioUnitParameterID>(a.index), 0, 0};
        ASSERT_EQ(AUParameterValueFromLinear(a.normalised, &p), a.plain) << text << " changes in the VST host's range";
    }
    const std::string sample = Path("sample.wav");
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate,
                           {sine(220.0, 0.5, 30000), sine(330.0, 0.4, 30000)}));
    const std::string input = Path("input.wav");
    ASSERT_TRUE(writeSound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate,
                           {sine(440.0, 0.5, 26460), sine(550.0, 0.3, 26460)}));
    const std::string lv2 = c.effect ? lv2ports::kEffectUri : lv2ports::kInstrumentUri;
    const std::string vst = c.effect ? kEffect : kSynth;
    const std::string clap = std::string(ORVO_CLAP_PATH) + (c.effect ? "#com.velmora.orvotide.effect" : "");
    for (int block : {32, 64, 512, 4096, 8192})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        const Sound expected = Render(c, vst, block, input, sample);
        ASSERT_EQ(expected.channels.size(), 2u);
        EXPECT_FALSE(silent(expected.channels[0]));
        for (const std::string& plugin : {lv2, clap})
        {
            SCOPED_TRACE(plugin);
            const Sound actual = Render(c, plugin, block, input, sample);
            ASSERT_EQ(actual.channels.size(), 2u);
            for (size_t ch = 0; ch < 2; ++ch)
                EXPECT_TRUE(sameSamples(actual.channels[ch], expected.channels[ch])) << "channel " << ch;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Formats, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; });
} // namespace
