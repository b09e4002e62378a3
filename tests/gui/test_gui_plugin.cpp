// The editor through the VST boundary: the GUI test plug-in loaded with
// dlopen and driven as a host drives it, and orvo-host edit run as a user
// runs it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/GuiTestSupport.h"
#include "tools/PluginHost.h"

using namespace guitest;

namespace
{
constexpr int W = 828;
constexpr int H = 490;

struct RunResult
{
    int status;
    std::string output;
};

RunResult run(const std::string& command)
{
    RunResult result{-1, std::string()};
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return result;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class GuiPlugin : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDisplay();
        setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder.Path() + "/data").c_str(), 1);
        // Stays loaded after the host unloads it, so that the leak checker
        // can name the plug-in's code.
        dlopen(ORVO_GUI_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    }
    ScratchFolder m_folder;
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 600};
};
// Test names for the three plug-ins the editor tests load.
std::string PluginName(const ::testing::TestParamInfo<const char*>& info)
{
    const char* names[] = {"TestLayout", "Instrument", "Effect"};
    return names[info.index];
}
} // namespace

TEST_F(GuiPlugin, ScreenshotOfAnEditorThroughOrvoHost)
{
    std::string png = m_folder.Path() + "/editor.png";
    // Leaks are checked in-process (the driver orvo-host loads is gone by
    // the time its own check could name it).
    RunResult r = run(std::string("ASAN_OPTIONS=detect_leaks=0 ") + ORVO_HOST_PATH + " edit " + ORVO_GUI_TEST_PLUGIN +
                      " --screenshot " + png +
                      " --after-ms 1000");
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("Screenshot: " + png + " (828 x 490)")) << r.output;
    FILE* f = fopen(png.c_str(), "rb");
    ASSERT_NE(nullptr, f);
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    RgbaImage image;
    ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), image, nullptr));
    ASSERT_EQ(W, image.width);
    ASSERT_EQ(H, image.height);
    // The red box of the filter group and the background around it.
    EXPECT_GT(CountNear(image, 44, 134, 116, 150, Rgb{184, 40, 40}, 30), 1000);
    EXPECT_TRUE(Near(PixelAt(image, 200, 400), Rgb{20, 26, 36}, 6));
}

TEST_F(GuiPlugin, OrvoHostRefusesAPluginWithoutAnEditor)
{
    RunResult r = run(std::string(ORVO_HOST_PATH) + " edit " + ORVO_NO_EDITOR_PLUGIN + " --screenshot " +
                      m_folder.Path() + "/none.png");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("has no editor")) << r.output;
}

// Open and close the editor again and again while the audio thread renders
// and the host automates parameters: no crash, no leak (AddressSanitizer),
// no race (ThreadSanitizer).
class GuiPluginCycles : public GuiPlugin, public ::testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        GuiPlugin::SetUp();
        dlopen(GetParam(), RTLD_NOW | RTLD_LOCAL); // kept loaded for the leak checker
    }
};

TEST_P(GuiPluginCycles, OpenCloseCyclesWhileAudioRendersAndTheHostAutomates)
{
    PluginHost host;
    std::string error;
    ASSERT_TRUE(host.Load(GetParam(), &error)) << error;
    ASSERT_TRUE(host.Effect()->flags & effFlagsHasEditor);
    host.Start(44100.0f, 256);
    HostWindow window(0, 0, W, H);

    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<float> left(256), right(256);
        float* outs[2] = {left.data(), right.data()};
        int block = 0;
        while (!stop.load())
        {
            host.Process(nullptr, outs, 256);
            host.SetParameter(block % 88, static_cast<float>(block % 100) / 100.0f);
            ++block;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    const int cycles = 200;
    int opened = 0;
    for (int i = 0; i < cycles; ++i)
    {
        ERect* rect = nullptr;
        host.Dispatch(effEditGetRect, 0, 0, &rect);
        if (host.Dispatch(effEditOpen, 0, 0, window.Handle()))
            ++opened;
        for (int idle = 0; idle < 3; ++idle)
        {
            host.Dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        host.Dispatch(effEditClose);
    }
    stop.store(true);
    audio.join();
    EXPECT_EQ(cycles, opened);
    host.TakeAutomation();
}

// The test plug-in's layout, then the product editor of each plug-in.
INSTANTIATE_TEST_SUITE_P(Plugins, GuiPluginCycles,
                         ::testing::Values(ORVO_GUI_TEST_PLUGIN, ORVO_SYNTH_PATH, ORVO_EFFECT_PATH),
                         PluginName);

// Each plug-in keeps its own copy of GLEW and FTGL, hidden: nothing but the
// entry point is exported, and neither library is loaded from the system.
class GuiPluginLink : public ::testing::TestWithParam<const char*>
{
};

TEST_P(GuiPluginLink, ExportsOnlyTheEntryPointAndCarriesItsOwnGlewAndFtgl)
{
    RunResult exports = run(std::string("nm -D --defined-only ") + GetParam());
    ASSERT_EQ(0, exports.status) << exports.output;
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < exports.output.size())
    {
        size_t end = exports.output.find('\n', pos);
        std::string line = exports.output.substr(pos, end - pos);
        if (!line.empty())
            names.push_back(line.substr(line.rfind(' ') + 1));
        pos = end == std::string::npos ? exports.output.size() : end + 1;
    }
    EXPECT_EQ(std::vector<std::string>{"VSTPluginMain"}, names);
    RunResult needed = run(std::string("readelf -d ") + GetParam());
    ASSERT_EQ(0, needed.status);
    EXPECT_EQ(std::string::npos, needed.output.find("libGLEW")) << needed.output;
    EXPECT_EQ(std::string::npos, needed.output.find("libftgl")) << needed.output;
    EXPECT_NE(std::string::npos, needed.output.find("libGL.so")) << needed.output;
}

INSTANTIATE_TEST_SUITE_P(Plugins, GuiPluginLink,
                         ::testing::Values(ORVO_GUI_TEST_PLUGIN, ORVO_SYNTH_PATH, ORVO_EFFECT_PATH),
                         PluginName);
