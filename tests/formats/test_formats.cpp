// The same notes and settings give the same samples in every format: one
// table of cases, rendered by orvo-host through the VST 2.4 plug-ins, the
// LV2 bundle and the CLAP library, in blocks from 32 to 8192 frames.
#include <cstdlib>

#include "lv2/Lv2Ports.h"
#include "tests/formats/FormatCases.h"
#include "plugin/ParameterValues.h"
#include "tools/ParamLookup.h"
#include "tests/tools/HostTestSupport.h"

namespace
{
using namespace orvo_host_test;

class Formats : public OrvoHostRender, public ::testing::WithParamInterface<FormatCase>
{
protected:
    void SetUp() override
    {
        OrvoHostRender::SetUp();
        // The orvo-host child process inherits this variable, so the LV2 URIs resolve to the
        // bundle under test. The overwrite flag 1 replaces any LV2_PATH already set.
        setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    }

    Sound Render(const FormatCase& c, const std::string& plugin, int block, const std::string& input,
                 const std::string& sample)
    {
        const std::string out = Path("out.wav");
        std::vector<std::string> args = {"render", plugin, "-o", out, "--block", std::to_string(block)};
        // An effect is fed the input file. An instrument gets kCaseSeconds and the sample to play
        // instead.
        if (c.effect)
            args.insert(args.end(), {"-i", input});
        else
            args.insert(args.end(), {"--seconds", std::to_string(kCaseSeconds), "--sample", sample});
        // An empty notes string, as in the drone case, adds no --notes argument at all.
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
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, CaseSample()));
    const std::string input = Path("input.wav");
    ASSERT_TRUE(writeSound(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kRate, CaseInput()));
    const std::string lv2 = c.effect ? lv2ports::kEffectUri : lv2ports::kInstrumentUri;
    const std::string vst = c.effect ? kEffect : kSynth;
    // Both CLAP plug-ins live in one library. The fragment after '#' picks the effect, and the
    // bare path names the instrument.
    const std::string clap = std::string(ORVO_CLAP_PATH) + (c.effect ? "#com.velmora.orvotide.effect" : "");
    for (int block : {32, 64, 512, 4096, 8192})
    {
        SCOPED_TRACE("block " + std::to_string(block));
        // The expected sound is rendered again at each block size, so each format is compared with
        // the VST render at that same size.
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
