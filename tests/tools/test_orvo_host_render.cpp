// orvo-host render as a user runs it: the built program in its own process
// on the built plug-ins, with sound files written and read back through
// libsndfile.
#include "HostTestSupport.h"

namespace
{
using namespace orvo_host_test;

// ---- Gain through the effect's Dry Level ------------------------------------

struct GainCase
{
    const char* label;
    std::vector<std::string> sets; // --set arguments, in order
    float gain;                    // of the output against the input
    bool warns;                    // a warning on stderr
};
// Google Test calls this overload when it prints a parameter, so a failing case is reported by its
// label rather than by its raw bytes.
void PrintTo(const GainCase& c, std::ostream* os)
{
    *os << c.label;
}

// The fixture for the gain cases; each instance runs OutputIsInputTimesGain once with one GainCase
// from kGainCases.
class EffectGain : public OrvoHostRender, public ::testing::WithParamInterface<GainCase>
{
};

// Dry Level is a fader curve: plain level d gives gain d*d*d. These levels are
// chosen so the expected output is exact in floating point.
const GainCase kGainCases[] = {
    {"Defaults", {}, 1.0f, false},
    {"DryLevelOneIsUnity", {"Dry Level=1"}, 1.0f, false},
    {"DryLevelZeroIsSilence", {"Dry Level=0"}, 0.0f, false},
    {"DryLevelHalf", {"Dry Level=0.5"}, 0.125f, false},
    {"DryLevelTwo", {"Dry Level=2"}, 8.0f, false},
    {"ByIndex", {"39=2"}, 8.0f, false},
    {"ByShortLabel", {"Dry=2"}, 8.0f, false},
    {"BlanksAroundNameAndValue", {" Dry Level = 2 "}, 8.0f, false},
    {"LaterSetWins", {"Dry Level=0", "39=2"}, 8.0f, false},
    {"OtherParametersLeaveGain", {"Filter Cutoff=12000", "Dry Level=0.5", "Root Note=72"}, 0.125f, false},
    {"AboveRangeIsClampedToTheMaximum", {"Dry Level=3"}, 8.0f, true},
    {"BelowRangeWarns", {"Filter Cutoff=20", "Dry Level=2"}, 8.0f, true},
};

TEST_P(EffectGain, OutputIsInputTimesGain)
{
    // Each case renders the effect on the same stereo input, so the cases differ only in their
    // --set arguments.
    const GainCase& c = GetParam();
    const Channels input = WriteStereoInput("in.wav");
    // The two input channels must differ, or a render that swapped left and right or copied one
    // channel into both would still pass the per-channel checks below.
    ASSERT_FALSE(sameSamples(input[0], input[1])) << "left and right must differ";
    // Each --set is appended as its own pair of arguments, in table order; LaterSetWins depends on
    // that order, because "39=2" comes after "Dry Level=0" and so must decide the gain.
    std::vector<std::string> args = {"render", kEffect, "-i", Path("in.wav"), "-o", Path("out.wav")};
    for (const std::string& set : c.sets)
        args.insert(args.end(), {"--set", set});
    const HostRun run = HostOk(args);
    // Only the presence of "warning" on stderr is compared, not its wording. BelowRangeWarns
    // expects a warning from Filter Cutoff=20 while Dry Level=2 still gives the gain of 8.
    EXPECT_EQ(run.err.find("warning") != std::string::npos, c.warns) << run.err;

    const Sound out = readSound(Path("out.wav"));
    // A .wav output is expected as 32-bit float WAV, which is why a gain of 8 can hold samples
    // above full scale here without clipping.
    EXPECT_EQ(out.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(out.info.samplerate, kRate);
    ASSERT_EQ(out.info.channels, 2);
    // The expected output is the input read back, multiplied by the case's gain; the numbers work
    // out exactly, for example Dry Level 0.5 gives 0.5*0.5*0.5 = 0.125.
    EXPECT_TRUE(sameSamples(out.channels[0], scaled(input[0], c.gain))) << "left";
    EXPECT_TRUE(sameSamples(out.channels[1], scaled(input[1], c.gain))) << "right";
}

// The test names come from the labels, so every label in kGainCases must be unique and made only
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Sets, EffectGain, ::testing::ValuesIn(kGainCases),
                         [](const ::testing::TestParamInfo<GainCase>& info) { return info.param.label; });

// ---- Block sizes -------------------------------------------------------------

class BlockSize : public OrvoHostRender, public ::testing::WithParamInterface<int>
{
};

// Except for 1, the input's length is a multiple of none of these: the last
// block is short, or the only block is shorter than the block size.
TEST_P(BlockSize, DoesNotChangeTheOutput)
{
    // Every block size renders at Dry Level 0.5, so a wrong block boundary shows up as samples
    // that are not exactly 0.125 times the input.
    const Channels input = WriteStereoInput("in.wav");
    HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path("out.wav"), "--block", std::to_string(GetParam()),
            "--set", "Dry Level=0.5"});
    const Sound out = readSound(Path("out.wav"));
    ASSERT_EQ(out.info.channels, 2);
    EXPECT_TRUE(sameSamples(out.channels[0], scaled(input[0], 0.125f))) << "left";
    EXPECT_TRUE(sameSamples(out.channels[1], scaled(input[1], 0.125f))) << "right";
}

// With the 1000-frame input, 7 leaves a final block of 6 frames (142*7 = 994), 512 leaves 488, 999
// leaves 1, and 8192 gives one block of only 1000 frames.
INSTANTIATE_TEST_SUITE_P(Frames, BlockSize, ::testing::Values(1, 7, 512, 999, 8192));

// ---- Input files ---------------------------------------------------------------

struct InputCase
{
    const char* label;
    int format;
    int channels;
};
void PrintTo(const InputCase& c, std::ostream* os)
{
    *os << c.label;
}

class InputFile : public OrvoHostRender, public ::testing::WithParamInterface<InputCase>
{
};

// The formats cover mono, stereo, three and four channels, and 16-bit, 24-bit and float samples in
// WAV, FLAC and AIFF containers.
const InputCase kInputCases[] = {
    {"MonoWav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1},
    {"StereoWavFloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2},
    {"StereoFlac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2},
    {"ThreeChannelAiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 3},
    {"FourChannelWav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 4},
};

// Mono feeds both channels; of more channels the first two are used.
TEST_P(InputFile, FeedsTheFirstTwoChannels)
{
    // The table gives each format a channel count and a sample encoding; the file is written with
    // that exact format, whatever its .snd name.
    const InputCase& c = GetParam();
    Channels written;
    // Channel i is a sine at 300*(i+1) Hz with amplitude 0.5/(i+1), so every channel differs and a
    // render that picked the wrong channel would fail.
    for (int i = 0; i < c.channels; ++i)
        written.push_back(sine(300.0 * (i + 1), 0.5 / (i + 1), kInputFrames));
    ASSERT_TRUE(writeSound(Path("in.snd"), c.format, kRate, written));
    // The expectation is taken from the file as read back, not from the written sines, so 16-bit
    // and 24-bit rounding is already part of it.
    const Channels input = readSound(Path("in.snd")).channels;

    // No --set argument is given, so the effect runs at its default unity gain and the output
    // should equal the input.
    HostOk({"render", kEffect, "-i", Path("in.snd"), "-o", Path("out.wav")});
    const Sound out = readSound(Path("out.wav"));
    ASSERT_EQ(out.info.channels, 2);
    EXPECT_EQ(out.info.samplerate, kRate);
    EXPECT_TRUE(sameSamples(out.channels[0], input[0])) << "left";
    // For a mono file the right output channel must equal the only input channel; for two or more
    // channels it must equal the second.
    EXPECT_TRUE(sameSamples(out.channels[1], input[c.channels > 1 ? 1 : 0])) << "right";
}

INSTANTIATE_TEST_SUITE_P(Formats, InputFile, ::testing::ValuesIn(kInputCases),
                         [](const ::testing::TestParamInfo<InputCase>& info) { return info.param.label; });

// ---- Lengths -------------------------------------------------------------------

struct LengthCase
{
    const char* label;
    bool effect; // the effect with the 1000-frame input at 44100 Hz, else the instrument
    std::vector<std::string> args;
    // The sample rate the output file must declare.
    int rate;
    // The number of frames the output file must have, for example 0.25 s at 48000 Hz gives 12000
    // frames.
    size_t frames;
};
void PrintTo(const LengthCase& c, std::ostream* os)
{
    *os << c.label;
}

class Length : public OrvoHostRender, public ::testing::WithParamInterface<LengthCase>
{
};

// The instrument defaults to two seconds, so 44100 Hz gives 88200 frames and 96000 Hz gives
// 192000. The effect cases use 0.01 s (441 frames, shorter than the 1000-frame input) and 0.05 s
// (2205 frames, longer than it).
const LengthCase kLengthCases[] = {
    {"InstrumentDefaultsToTwoSeconds", false, {}, 44100, 88200},
    {"InstrumentSeconds", false, {"--seconds", "0.5"}, 44100, 22050},
    {"InstrumentRate", false, {"--rate", "96000"}, 96000, 192000},
    {"InstrumentSecondsAndRate", false, {"--seconds", "0.25", "--rate", "48000"}, 48000, 12000},
    {"EffectTakesTheInputLength", true, {}, 44100, kInputFrames},
    {"EffectRateMatchingTheInput", true, {"--rate", "44100"}, 44100, kInputFrames},
    {"EffectCutsTheInput", true, {"--seconds", "0.01"}, 44100, 441},
    {"EffectPadsTheInput", true, {"--seconds", "0.05"}, 44100, 2205},
};

// The instrument renders silence; the effect (at unity) renders its input,
// then silence.
TEST_P(Length, OfTheRender)
{
    const LengthCase& c = GetParam();
    Channels input;
    // Only the effect gets an input file; a case that passes -i to the instrument belongs to the
    // refusal table instead.
    std::vector<std::string> args = {"render", c.effect ? kEffect : kSynth, "-o", Path("out.wav")};
    if (c.effect)
    {
        input = WriteStereoInput("in.wav");
        args.insert(args.end(), {"-i", Path("in.wav")});
    }
    // Case arguments come after the plug-in, -o and -i, so --seconds and --rate are tested after
    // the file arguments.
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostOk(args);

    const Sound out = readSound(Path("out.wav"));
    EXPECT_EQ(out.info.samplerate, c.rate);
    ASSERT_EQ(out.info.channels, 2);
    // The frame count is asserted before the samples, because the sample comparison below needs
    // output and expectation of the same length.
    ASSERT_EQ(out.Frames(), c.frames);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        // The expectation starts as all silence, which is the whole answer for the instrument.
        std::vector<float> expected(c.frames, 0.0f);
        if (c.effect)
            std::copy_n(input[ch].begin(), std::min(c.frames, input[ch].size()), expected.begin());
        EXPECT_TRUE(sameSamples(out.channels[ch], expected)) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Renders, Length, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& info) { return info.param.label; });

// ---- Output formats ------------------------------------------------------------

struct OutputCase
{
    const char* name;
    int format;
};
void PrintTo(const OutputCase& c, std::ostream* os)
{
    *os << c.name;
}

class OutputFormat : public OrvoHostRender, public ::testing::WithParamInterface<OutputCase>
{
};

// The extension is matched without regard to case (OUT.WAV); both .aif and .aiff give AIFF. The
// integer outputs are 24-bit PCM, and only WAV is float.
const OutputCase kOutputCases[] = {
    {"out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"OUT.WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
    {"out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"out.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
    {"out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},
};

// 16-bit input survives every format exactly at unity gain; at 8 times the
// integer formats clip at full scale instead of wrapping round.
TEST_P(OutputFormat, FollowsTheExtension)
{
    const OutputCase& c = GetParam();
    const Channels input = WriteStereoInput("in.wav");
    // Each level renders again over the same output file, so the second pass reads what the second
    // render wrote.
    for (const char* level : {"1", "2"})
    {
        SCOPED_TRACE(std::string("Dry Level ") + level);
        HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path(c.name), "--set", std::string("Dry Level=") + level});
        const Sound out = readSound(Path(c.name));
        EXPECT_EQ(out.info.format, c.format);
        EXPECT_EQ(out.info.samplerate, kRate);
        ASSERT_EQ(out.info.channels, 2);
        // Only "2" starts with '2', so loud means Dry Level 2, a gain of 8.
        const bool loud = level[0] == '2';
        // SF_FORMAT_SUBMASK keeps only the sample encoding, so the test sees float versus integer
        // whatever the container.
        const bool isFloat = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
        for (size_t ch = 0; ch < 2; ++ch)
        {
            std::vector<float> expected = scaled(input[ch], loud ? 8.0f : 1.0f);
            // An integer format cannot hold samples beyond full scale, so at a gain of 8 the
            // expectation is the scaled input clamped to [-1, 1].
            if (loud && !isFloat)
            {
                ASSERT_EQ(out.channels[ch].size(), expected.size());
                for (size_t i = 0; i < expected.size(); ++i)
                    ASSERT_NEAR(out.channels[ch][i], std::clamp(expected[i], -1.0f, 1.0f), 1.0 / (1 << 22))
                        << "channel " << ch << " sample " << i;
            }
            else
            {
                // Float output must match exactly even at a gain of 8, because float WAV keeps
                // values above 1.
                EXPECT_TRUE(sameSamples(out.channels[ch], expected)) << "channel " << ch;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Extensions, OutputFormat, ::testing::ValuesIn(kOutputCases),
                         [](const ::testing::TestParamInfo<OutputCase>& info) {
                             std::string name = info.param.name;
                             // Google Test names cannot contain '.', so "out.wav" becomes
                             // "out_wav"; "OUT.WAV" becomes "OUT_WAV" and keeps a name of its own.
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// ---- Chunks --------------------------------------------------------------------

TEST_F(OrvoHostRender, SavedChunkCarriesSettingsIntoTheNextRender)
{
    const Channels input = WriteStereoInput("in.wav");
    // The first render sets Dry Level to 0 and saves the plug-in's chunk; the output of this
    // render is not checked.
    HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path("first.wav"), "--set", "Dry Level=0",
            "--save-chunk", Path("state.chunk")});
    ASSERT_TRUE(fs::exists(Path("state.chunk")));
    EXPECT_GT(fs::file_size(Path("state.chunk")), 0u);

    // This render has no --set, so any silence must come from the loaded chunk, since the default
    // gives unity.
    HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path("silent.wav"), "--chunk", Path("state.chunk")});
    const Sound silentOut = readSound(Path("silent.wav"));
    ASSERT_EQ(silentOut.channels.size(), 2u);
    EXPECT_EQ(silentOut.Frames(), kInputFrames);
    // Silence here shows that the Dry Level of 0 stored in the chunk was applied.
    EXPECT_TRUE(silent(silentOut.channels[0]));
    EXPECT_TRUE(silent(silentOut.channels[1]));

    // --set comes after the chunk, whatever the order on the command line.
    HostOk({"render", kEffect, "--set", "Dry Level=2", "-i", Path("in.wav"), "-o", Path("loud.wav"), "--chunk",
            Path("state.chunk")});
    const Sound loud = readSound(Path("loud.wav"));
    ASSERT_EQ(loud.channels.size(), 2u);
    // A gain of 8 shows that --set overrode the chunk's Dry Level of 0, although it came first on
    // the command line.
    EXPECT_TRUE(sameSamples(loud.channels[0], scaled(input[0], 8.0f)));
    EXPECT_TRUE(sameSamples(loud.channels[1], scaled(input[1], 8.0f)));
}

TEST_F(OrvoHostRender, SavedChunkIsTheChunkOfTheSettings)
{
    // The input file is only needed so that the renders can run; the test compares the saved chunk
    // files and not the audio.
    WriteStereoInput("in.wav");
    // The same state saved twice gives the same bytes; a different state does not.
    for (const char* name : {"a", "b"})
        HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path("out.wav"), "--set", "Dry Level=0",
                "--save-chunk", Path(name)});
    HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path("out.wav"), "--set", "Dry Level=2",
            "--save-chunk", Path("c")});
    // Files a and b both hold the state after Dry Level=0, so equal bytes show the saved chunk
    // depends only on the settings.
    EXPECT_EQ(slurp(Path("a")), slurp(Path("b")));
    // File c differs only by Dry Level=2, so differing bytes show that the setting is actually
    // stored in the chunk.
    EXPECT_NE(slurp(Path("a")), slurp(Path("c")));
}

// ---- Summary -------------------------------------------------------------------

struct Summary
{
    // Frame count of the render as printed.
    unsigned long frames = 0;
    // The linear peak and RMS, and the same two levels in dBFS; all are filled only by
    // parseSummary.
    double seconds = 0, peakDb = 0, peak = 0, rmsDb = 0, rms = 0;
    // Sample rate in Hz as printed.
    int rate = 0;
};

// The summary is the last line on stdout (the plug-in may print before it).
bool parseSummary(const std::string& out, Summary* s)
{
    // Trailing newlines are removed first, or the last line would be empty and the parse would
    // fail.
    std::string text = out;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t newline = text.find_last_of('\n');
    // Without any newline the whole text is taken as the summary line.
    const std::string line = newline == std::string::npos ? text : text.substr(newline + 1);
    // The parse succeeds only when all seven fields convert, so a line with a different layout
    // returns false rather than a partly filled Summary.
    return sscanf(line.c_str(), "%lu frames, %lf s at %d Hz, peak %lf dBFS (%lf), RMS %lf dBFS (%lf)", &s->frames,
                  &s->seconds, &s->rate, &s->peakDb, &s->peak, &s->rmsDb, &s->rms) == 7;
}

TEST_F(OrvoHostRender, SummaryMeasuresTheOutput)
{
    WriteStereoInput("in.wav");
    // Dry Level 2 gives a gain of 8, so the peak goes above full scale; the float WAV output keeps
    // it, and the summary must report it unclipped.
    const HostRun run = HostOk({"render", kEffect, "-i", Path("in.wav"), "-o", Path("out.wav"), "--set", "Dry Level=2"});
    Summary s;
    ASSERT_TRUE(parseSummary(run.out, &s)) << run.out;

    const Sound out = readSound(Path("out.wav"));
    double peak = 0.0;
    double sum = 0.0;
    // Peak and sum of squares are taken over both channels together, giving one figure for the
    // whole render.
    for (const std::vector<float>& channel : out.channels)
        for (float x : channel)
        {
            peak = std::max(peak, std::fabs(static_cast<double>(x)));
            sum += static_cast<double>(x) * x;
        }
    // The mean divides by 2 * frames, which is the total number of samples in the two channels, so
    // this is the RMS over all samples and not per channel.
    const double rms = std::sqrt(sum / (2.0 * static_cast<double>(out.Frames())));
    EXPECT_EQ(s.frames, out.Frames());
    EXPECT_EQ(s.rate, kRate);
    // The expected duration is the 1000-frame input divided by kRate, not a length that the test
    // asked for.
    EXPECT_NEAR(s.seconds, static_cast<double>(kInputFrames) / kRate, 1e-6);
    EXPECT_NEAR(s.peak, peak, 1e-5);
    EXPECT_NEAR(s.rms, rms, 1e-5);
    // The dBFS values are checked as 20*log10 of the linear ones, with a tolerance of a hundredth
    // of a dB.
    EXPECT_NEAR(s.peakDb, 20.0 * std::log10(peak), 0.01);
    EXPECT_NEAR(s.rmsDb, 20.0 * std::log10(rms), 0.01);
    EXPECT_GT(s.peak, 1.0) << "the output is louder than full scale at Dry Level 2";
}

TEST_F(OrvoHostRender, SummaryOfSilence)
{
    // One second of instrument output at the default rate gives 44100 frames of silence.
    const HostRun run = HostOk({"render", kSynth, "-o", Path("out.wav"), "--seconds", "1"});
    Summary s;
    ASSERT_TRUE(parseSummary(run.out, &s)) << run.out;
    EXPECT_EQ(s.frames, 44100u);
    EXPECT_EQ(s.peak, 0.0);
    EXPECT_EQ(s.rms, 0.0);
    // A peak of 0 gives 20*log10(0), which is negative infinity, so the summary must print it in a
    // form that sscanf reads back as -inf.
    EXPECT_TRUE(std::isinf(s.peakDb) && s.peakDb < 0) << s.peakDb;
}

// ---- Refused requests ----------------------------------------------------------

struct RefusalCase
{
    const char* label;
    const char* plugin; // kEffectName, kInstrumentName, or a file in the test's folder
    const char* input;  // a file in the test's folder; "" for none
    const char* output; // a file in the test's folder
    std::vector<std::string> args; // more arguments; "@name" is a file in the test's folder
    // The exit status the host must return; the table expects 2 for a refused request and 1 for a
    // missing plug-in or a missing output folder.
    int status;
    std::vector<std::string> messages; // each must appear on stderr
};
void PrintTo(const RefusalCase& c, std::ostream* os)
{
    *os << c.label;
}

// Table names that each case maps to kEffect and kSynth when it runs; any other plugin string is
// treated as a file in the test's folder.
const char* const kEffectName = "effect";
const char* const kInstrumentName = "instrument";

// The fixture for the refusal cases; each case runs ExitsWithAMessageAndNoOutput once.
class Refusal : public OrvoHostRender, public ::testing::WithParamInterface<RefusalCase>
{
};

// In the test's folder: in.wav (stereo, 44100 Hz), notes.txt (text) and
// empty.chunk (no bytes).
const RefusalCase kRefusalCases[] = {
    {"UnknownName", kEffectName, "in.wav", "out.wav", {"--set", "Dry Levels=1"}, 2,
     {"unknown parameter", "Dry Levels"}},
    {"NameIsCaseSensitive", kEffectName, "in.wav", "out.wav", {"--set", "dry level=1"}, 2,
     {"unknown parameter", "did you mean \"Dry Level\""}},
    {"SharedName", kEffectName, "in.wav", "out.wav", {"--set", "Unused=0"}, 2, {"Unused", "13", "25"}},
    {"SharedHostName", kEffectName, "in.wav", "out.wav", {"--set", "Pulse Width LFO=1"}, 2,
     {"Pulse Width LFO Shape", "Pulse Width LFO Mono", "full name"}},
    {"IndexPastTheEnd", kEffectName, "in.wav", "out.wav", {"--set", "88=1"}, 2, {"88", "out of range"}},
    {"NegativeIndex", kEffectName, "in.wav", "out.wav", {"--set", "-1=1"}, 2, {"-1", "out of range"}},
    {"ValueNotANumber", kEffectName, "in.wav", "out.wav", {"--set", "Dry Level=loud"}, 2,
     {"loud", "not a number"}},
    {"ValueWithTrailingText", kEffectName, "in.wav", "out.wav", {"--set", "39=1x"}, 2, {"1x", "not a number"}},
    {"ValueMissing", kEffectName, "in.wav", "out.wav", {"--set", "Dry Level="}, 2, {"not a number"}},
    {"ValueNotFinite", kEffectName, "in.wav", "out.wav", {"--set", "Dry Level=inf"}, 2, {"not a number"}},
    {"ZeroHertz", kEffectName, "in.wav", "out.wav", {"--set", "Filter Cutoff=0"}, 2,
     {"Filter Cutoff", "no 0...1 equivalent"}},
    {"NegativeHertz", kEffectName, "in.wav", "out.wav", {"--set", "15=-5"}, 2, {"Filter Cutoff"}},
    {"NoEqualsSign", kEffectName, "in.wav", "out.wav", {"--set", "Dry Level"}, 2, {"NAME=VALUE"}},
    {"BadSetAfterGoodOnes", kEffectName, "in.wav", "out.wav", {"--set", "Dry Level=1", "--set", "Feedbak=1"}, 2,
     {"Feedbak"}},
    {"MissingInputFile", kEffectName, "missing.wav", "out.wav", {}, 2, {"missing.wav", "No such file"}},
    {"InputNotAudio", kEffectName, "notes.txt", "out.wav", {}, 2, {"notes.txt"}},
    {"InputRateMismatch", kEffectName, "in.wav", "out.wav", {"--rate", "48000"}, 2, {"44100", "48000", "resample"}},
    {"InputToTheInstrument", kInstrumentName, "in.wav", "out.wav", {}, 2, {"instrument", "-i"}},
    {"MissingChunkFile", kEffectName, "in.wav", "out.wav", {"--chunk", "@missing.chunk"}, 2,
     {"missing.chunk", "No such file"}},
    {"ChunkIsAFolder", kEffectName, "in.wav", "out.wav", {"--chunk", "@"}, 2, {"chunk"}},
    {"EmptyChunkFile", kEffectName, "in.wav", "out.wav", {"--chunk", "@empty.chunk"}, 2, {"empty.chunk", "empty"}},
    {"UnknownOutputExtension", kEffectName, "in.wav", "out.mp3", {}, 2, {"out.mp3", ".wav"}},
    {"OutputWithoutExtension", kEffectName, "in.wav", "out", {}, 2, {".wav"}},
    {"BlockZero", kEffectName, "in.wav", "out.wav", {"--block", "0"}, 2, {"--block"}},
    {"BlockTooLarge", kEffectName, "in.wav", "out.wav", {"--block", "8193"}, 2, {"--block"}},
    {"SecondsZero", kInstrumentName, "", "out.wav", {"--seconds", "0"}, 2, {"--seconds"}},
    {"SecondsBelowOneFrame", kInstrumentName, "", "out.wav", {"--seconds", "1e-9"}, 2, {"--seconds"}},
    {"SecondsTooLong", kInstrumentName, "", "out.wav", {"--seconds", "1e12"}, 2, {"too long"}},
    {"MissingPlugin", "none.so", "in.wav", "out.wav", {}, 1, {"none.so"}},
    {"OutputFolderMissing", kEffectName, "in.wav", "no/such/folder/out.wav", {}, 1, {"out.wav"}},
};

TEST_P(Refusal, ExitsWithAMessageAndNoOutput)
{
    const RefusalCase& c = GetParam();
    // Every case gets the same three files, whether or not it uses them.
    WriteStereoInput("in.wav");
    std::ofstream(Path("notes.txt")) << "These are not samples.\n";
    // Opening and closing the stream leaves a file of zero bytes, which EmptyChunkFile passes to
    // --chunk.
    std::ofstream(Path("empty.chunk")).close();

    const std::string name = c.plugin;
    // "none.so" goes through Path, so MissingPlugin points at a file that was never written.
    const std::string plugin = name == kEffectName ? kEffect : name == kInstrumentName ? kSynth : Path(name);
    const std::string output = Path(c.output);
    // --save-chunk is always requested, so the test can also check that a refused render writes no
    // chunk.
    std::vector<std::string> args = {"render", plugin, "-o", output, "--save-chunk", Path("saved.chunk")};
    // An empty input string has '\0' as its first character, so -i is left out; the instrument
    // cases with --seconds rely on this.
    if (*c.input)
        args.insert(args.end(), {"-i", Path(c.input)});
    for (const std::string& a : c.args)
        args.push_back(!a.empty() && a[0] == '@' ? Path(a.substr(1)) : a);

    // Host is used instead of HostOk because these runs are meant to fail and the status is
    // checked by hand.
    const HostRun run = Host(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& message : c.messages)
        EXPECT_NE(run.err.find(message), std::string::npos) << "\"" << message << "\" not in: " << run.err;
    // No output file may exist after a refusal, even when the bad --set comes after good ones as
    // in BadSetAfterGoodOnes.
    EXPECT_FALSE(fs::exists(output)) << output;
    EXPECT_FALSE(fs::exists(Path("saved.chunk")));
}

// The test names come from the labels, so each label in kRefusalCases must be unique.
INSTANTIATE_TEST_SUITE_P(Requests, Refusal, ::testing::ValuesIn(kRefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.label; });
} // namespace
