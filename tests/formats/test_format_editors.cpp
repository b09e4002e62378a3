// The editor through orvo-host edit in every format, beside the VST 2.4
// editor: the same window for the same sample.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lv2/Lv2Ports.h"
#include "platform/PngImage.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/SampleFixtures.h"

namespace
{
constexpr int W = 828;
constexpr int H = 490;
} // namespace

namespace
{
// orvo-host edit's screenshot of a plug-in holding a sample and a note.
RgbaImage editScreenshot(const std::string& plugin, const std::string& sample, const std::string& png)
{
    const std::string command = std::string("ASAN_OPTIONS=detect_leaks=0 LV2_PATH=") + ORVO_LV2_PATH + " " +
                                ORVO_HOST_PATH + " edit '" + plugin + "' --sample " + sample +
                                " --note 60 --after-ms 500 --screenshot " + png + " 2>&1";
    std::string output;
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r"))
    {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        status = pclose(pipe);
    }
    EXPECT_EQ(status, 0) << output;
    RgbaImage image;
    const std::vector<unsigned char> bytes = ReadFileBytes(png);
    EXPECT_TRUE(DecodePng(bytes.data(), bytes.size(), image, nullptr)) << output;
    return image;
}
} // namespace

// orvo-host edit with the LV2 instrument's URI (the UI embedded in its
// window, the sample given with patch:Set and loaded by the host's worker)
// and with the CLAP library (the gui extension, the sample through the
// state): the editor shows what the VST 2.4 editor shows for the same
// sample, its name line and its waveform in the overview.
TEST(Editors, OrvoHostEditShowsTheSameEditorWithItsSampleInEveryFormat)
{
    guitest::RequireDisplay();
    guitest::Watchdog watchdog("orvo-host edit", 240);
    guitest::ScratchEnvironment environment;
    const std::string sample = environment.Path() + "/tone.wav";
    ASSERT_TRUE(WriteToneSoundFile(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 44100));
    const RgbaImage vst = editScreenshot(ORVO_SYNTH_PATH, sample, environment.Path() + "/vst.png");
    ASSERT_EQ(vst.width, W);
    for (const std::string& plugin : {std::string(lv2ports::kInstrumentUri), std::string(ORVO_CLAP_PATH)})
    {
        SCOPED_TRACE(plugin);
        const RgbaImage shot = editScreenshot(plugin, sample, environment.Path() + "/shot.png");
        ASSERT_EQ(shot.width, W);
        ASSERT_EQ(shot.height, H);
        // The name line under the title: "tone.wav (44.1kHz, 1.000s)".
        EXPECT_TRUE(guitest::SameRegion(shot, vst, 15, 32, 300, 50));
        // The waveform fills the overview across its middle, above it the
        // overview's background.
        const int x = 400, wave = 165, above = 90;
        EXPECT_TRUE(guitest::Near(guitest::PixelAt(shot, x, wave), guitest::PixelAt(vst, x, wave), 6));
        EXPECT_FALSE(guitest::Near(guitest::PixelAt(shot, x, wave), guitest::PixelAt(shot, x, above), 24));
    }
}
