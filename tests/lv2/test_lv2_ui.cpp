// The LV2 UI as a host embeds it: found through lilv, loaded from the
// plug-in's binary, given the instance, the host's X window, resize, touch
// and the idle interface. It opens the product editor in that window, draws,
// and turns an XTest drag on a knob into a touched gesture of port writes,
// which reach the instance when the host runs it.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Before Xlib, whose Bool macro the atom forge's names would meet.
#include "tools/Lv2Host.h"
#include "tools/Lv2UiHost.h"

#include "lv2/Lv2Ports.h"
#include "testsupport/GuiTestSupport.h"

namespace
{
using guitest::HostWindow;
using guitest::WaitFor;

constexpr int W = 828;
constexpr int H = 490;

struct HostSide
{
    std::vector<std::pair<uint32_t, float>> writes;
    std::vector<std::pair<uint32_t, bool>> touches;
    int width = 0, height = 0;

    static void Write(LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
    {
        if (protocol == 0 && size == sizeof(float))
            static_cast<HostSide*>(self)->writes.emplace_back(port, *static_cast<const float*>(data));
    }
    static void Touch(LV2UI_Feature_Handle self, uint32_t port, bool grabbed)
    {
        static_cast<HostSide*>(self)->touches.emplace_back(port, grabbed);
    }
    static int Resize(LV2UI_Feature_Handle self, int width, int height)
    {
        static_cast<HostSide*>(self)->width = width;
        static_cast<HostSide*>(self)->height = height;
        return 0;
    }
};

} // namespace

TEST(Lv2Ui, TheEditorOpensInTheHostsWindowDrawsAndADragWritesAPort)
{
    guitest::RequireDisplay();
    guitest::Watchdog watchdog("the LV2 UI test", 180);
    guitest::ScratchEnvironment environment;
    setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    Lv2Host host;
    std::string error;
    ASSERT_TRUE(host.Find(lv2ports::kInstrumentUri, &error)) << error;
    ASSERT_TRUE(host.Start(44100, 512, &error)) << error;
    const std::string binary = Lv2UiHost::UiBinary(host, nullptr);
    ASSERT_FALSE(binary.empty());
    void* library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(library, "lv2ui_descriptor"));
    ASSERT_NE(entry, nullptr);
    const LV2UI_Descriptor* descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    EXPECT_STREQ(descriptor->URI, lv2ports::kUiUri);
    EXPECT_EQ(entry(1), nullptr);
    auto* idle = static_cast<const LV2UI_Idle_Interface*>(descriptor->extension_data(LV2_UI__idleInterface));
    ASSERT_NE(idle, nullptr);

    HostWindow window(0, 0, W, H);
    window.Map();
    HostSide side;
    LV2UI_Resize resize = {&side, &HostSide::Resize};
    LV2UI_Touch touch = {&side, &HostSide::Touch};
    LV2_Feature instanceFeature = {LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(host.Instance())};
    LV2_Feature parentFeature = {LV2_UI__parent, window.Handle()};
    LV2_Feature resizeFeature = {LV2_UI__resize, &resize};
    LV2_Feature touchFeature = {LV2_UI__touch, &touch};
    LV2_Feature idleFeature = {LV2_UI__idleInterface, nullptr};

    // Without the instance there is no editor: the host falls back on its
    // own controls.
    {
        const LV2_Feature* features[] = {&parentFeature, &idleFeature, nullptr};
        LV2UI_Widget widget = nullptr;
        EXPECT_EQ(descriptor->instantiate(descriptor, lv2ports::kInstrumentUri, "", &HostSide::Write, &side,
                                          &widget, features),
                  nullptr);
    }

    const LV2_Feature* features[] = {&instanceFeature, &parentFeature, &resizeFeature, &touchFeature, &idleFeature,
                                     nullptr};
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle ui = descriptor->instantiate(descriptor, lv2ports::kInstrumentUri, "", &HostSide::Write, &side,
                                              &widget, features);
    ASSERT_NE(ui, nullptr);
    EXPECT_NE(widget, nullptr);
    EXPECT_EQ(side.width, W);
    EXPECT_EQ(side.height, H);
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    auto cycle = [&] {
        idle->idle(ui);
        host.Run(nullptr, outputs, 512);
    };

    // It draws: the window is no longer one colour.
    ASSERT_TRUE(WaitFor(
        [&] {
            RgbaImage shot = window.Shot();
            return guitest::CountOther(shot, 0, 0, W, H, guitest::PixelAt(shot, 1, 1)) > W * H / 20;
        },
        60000, cycle))
        << "the editor never drew";
    guitest::SavePng(window.Shot(), "lv2-ui.png");

    // A drag up on the filter cutoff knob: one touched gesture of writes to
    // its port, rising.
    const int x = 304, y = 392;
    window.PointerTo(x, y);
    WaitFor([] { return false; }, 50, cycle);
    window.Button(1, true);
    for (int dy = 2; dy <= 40; dy += 2)
    {
        window.PointerTo(x, y - dy);
        WaitFor([] { return false; }, 5, cycle);
    }
    window.Button(1, false);
    ASSERT_TRUE(WaitFor([&] { return side.touches.size() >= 2; }, 10000, cycle));
    EXPECT_EQ(side.touches.front(), std::make_pair(static_cast<uint32_t>(kParam_FilterCutoff), true));
    EXPECT_EQ(side.touches.back(), std::make_pair(static_cast<uint32_t>(kParam_FilterCutoff), false));
    ASSERT_FALSE(side.writes.empty());
    float last = astParamInfos[kParam_FilterCutoff].defaultValue;
    for (const auto& [port, value] : side.writes)
    {
        EXPECT_EQ(port, static_cast<uint32_t>(kParam_FilterCutoff));
        EXPECT_GE(value, last);
        last = value;
    }
    EXPECT_GT(last, astParamInfos[kParam_FilterCutoff].defaultValue);
    // The host writes the port; the instance takes it at its next run.
    host.SetControl(kParam_FilterCutoff, last);
    cycle();

    descriptor->cleanup(ui);
    // The instance goes on without its window; a new UI opens again.
    host.Run(nullptr, outputs, 512);
    widget = nullptr;
    ui = descriptor->instantiate(descriptor, lv2ports::kInstrumentUri, "", &HostSide::Write, &side, &widget,
                                 features);
    ASSERT_NE(ui, nullptr);
    cycle();
    descriptor->cleanup(ui);
    host.Stop();
    // The binary stays loaded, as in hosts that keep UI libraries: the leak
    // checker can then name the libraries' lifetime memory (fontconfig,
    // GL), which it cannot once they are unloaded.
}
