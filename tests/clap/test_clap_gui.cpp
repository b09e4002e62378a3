// The CLAP editor as a host embeds it, in a real X window (Xvfb): made,
// scaled and opened in the host's window through the gui extension, idled
// through the host's timer and descriptor (or, for hosts without them,
// through on_main_thread), and a knob drag reaches the host as a gesture
// of parameter events.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>
#include <vector>

#include "testsupport/GuiTestSupport.h"
#include "tools/ClapHost.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
constexpr int W = 828;
constexpr int H = 490;

struct Seen
{
    int begins = 0, ends = 0;
    std::vector<double> values;
};

// The parameter events of the last block for one parameter.
void collect(const ClapHost& host, clap_id id, Seen& seen)
{
    for (const std::vector<uint8_t>& bytes : host.OutputEvents())
    {
        const auto* header = reinterpret_cast<const clap_event_header_t*>(bytes.data());
        if (header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || header->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            if (reinterpret_cast<const clap_event_param_gesture_t*>(header)->param_id == id)
                ++(header->type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? seen.begins : seen.ends);
        }
        else if (header->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* value = reinterpret_cast<const clap_event_param_value_t*>(header);
            if (value->param_id == id)
                seen.values.push_back(value->value);
        }
    }
}

class ClapGuiTest : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        guitest::RequireDisplay();
        // Stays loaded after the host unloads it, so that the leak checker
        // can name the library's lifetime memory (fonts, GL).
        dlopen(ORVO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
    }
    guitest::Watchdog m_watchdog{"the CLAP editor test", 240};
    guitest::ScratchEnvironment m_environment;
};
} // namespace

// With the host's timer and descriptor support (true), or without either.
TEST_P(ClapGuiTest, TheEditorOpensDrawsAndADragIsAGestureOfParameterEvents)
{
    const bool support = GetParam();
    ClapHost host;
    host.OfferGuiSupport(support, support);
    std::string error;
    ASSERT_TRUE(host.Load(ORVO_CLAP_PATH, &error)) << error;
    ASSERT_TRUE(host.Activate(44100, 512));
    const auto* gui = host.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->is_api_supported(host.Plugin(), CLAP_WINDOW_API_X11, false));
    EXPECT_FALSE(gui->is_api_supported(host.Plugin(), CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE(gui->is_api_supported(host.Plugin(), CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE(gui->can_resize(host.Plugin()));

    // The host's scale picks the size (made and destroyed without a window).
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(gui->create(host.Plugin(), CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE(gui->set_scale(host.Plugin(), 1.5));
    ASSERT_TRUE(gui->get_size(host.Plugin(), &w, &h));
    EXPECT_EQ(w, 1242u);
    EXPECT_EQ(h, 735u);
    gui->destroy(host.Plugin());

    guitest::HostWindow window(0, 0, W, H);
    ASSERT_TRUE(host.OpenGui(window.Id(), 1.0, &w, &h, &error)) << error;
    EXPECT_EQ(w, static_cast<uint32_t>(W));
    EXPECT_EQ(h, static_cast<uint32_t>(H));
    EXPECT_FALSE(gui->set_size(host.Plugin(), W + 10, H)) << "a fixed size";
    EXPECT_EQ(host.TimerCount(), support ? 1u : 0u);
    EXPECT_EQ(host.FdCount(), support ? 1u : 0u);

    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    Seen seen;
    auto cycle = [&] {
        host.IdleGui();
        host.Process(nullptr, outputs, 512);
        collect(host, kParam_FilterCutoff, seen);
    };
    ASSERT_TRUE(guitest::WaitFor(
        [&] {
            RgbaImage shot = window.Shot();
            return guitest::CountOther(shot, 0, 0, W, H, guitest::PixelAt(shot, 1, 1)) > W * H / 20;
        },
        60000, cycle))
        << "the editor never drew";
    guitest::SavePng(window.Shot(), support ? "clap-gui.png" : "clap-gui-fallback.png");

    const int x = 304, y = 392;
    window.PointerTo(x, y);
    guitest::WaitFor([] { return false; }, 50, cycle);
    window.Button(1, true);
    for (int dy = 2; dy <= 40; dy += 2)
    {
        window.PointerTo(x, y - dy);
        guitest::WaitFor([] { return false; }, 5, cycle);
    }
    window.Button(1, false);
    ASSERT_TRUE(guitest::WaitFor([&] { return seen.ends > 0; }, 10000, cycle)) << "no gesture end";
    EXPECT_EQ(seen.begins, 1);
    EXPECT_EQ(seen.ends, 1);
    ASSERT_FALSE(seen.values.empty());
    double last = astParamInfos[kParam_FilterCutoff].defaultValue;
    for (double v : seen.values)
    {
        EXPECT_GE(v, last);
        last = v;
    }
    EXPECT_GT(last, astParamInfos[kParam_FilterCutoff].defaultValue);
    double now = 0;
    const auto* params = host.Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    ASSERT_TRUE(params->get_value(host.Plugin(), kParam_FilterCutoff, &now));
    EXPECT_EQ(now, last);

    host.CloseGui();
    EXPECT_EQ(host.TimerCount(), 0u);
    EXPECT_EQ(host.FdCount(), 0u);
    // A second window opens after the first.
    ASSERT_TRUE(host.OpenGui(window.Id(), 1.0, &w, &h, &error)) << error;
    cycle();
    host.CloseGui();
    EXPECT_TRUE(host.Violations().empty()) << host.Violations().front();
}

INSTANTIATE_TEST_SUITE_P(Idle, ClapGuiTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("ThroughTheHostsTimerAndDescriptor")
                                               : std::string("ThroughOnMainThread");
                         });
