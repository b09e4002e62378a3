// orvo_editor_frame_bench: the product editor of the effect (17 groups, 82
// shader knobs, the loop sliders over the waveform, the buttons and the
// calibration display) under the X server's GL (Mesa's software renderer
// under Xvfb), at GUI scale 100 % and 200 %.
//
// For each scale: how long opening takes, from effEditOpen to the first
// frame drawn (the median of several opens), and the render task's time
// per frame (Update and Draw) with constant redraw off, every frame one
// nudge: nothing changing, then the host moving one knob's parameter every
// frame.
//
//   DISPLAY=:N orvo_editor_frame_bench [FRAMES]
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "editor/VmraXFadeLooperView.h"
#include "gui/Manager.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"

namespace
{
VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool WaitFrames(VstHosted& plugin, VL::Manager* m, long target)
{
    auto end = Clock::now() + std::chrono::seconds(30);
    while (m->FrameCount() < target)
    {
        plugin.dispatcher(effEditIdle, 0, 0, nullptr, 0);
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 200;
    if (frames < 1)
        frames = 200;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr, "orvo_editor_frame_bench: no X display (start one with tools/start-xvfb.sh and set DISPLAY)\n");
        return 1;
    }
    char folder[] = "/tmp/orvo-editor-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    SetPrefInt("Enable constant redraw", 0);

    printf("Product editor (the effect's window, 828 x 490 layout units):\n");
    for (int percent : {100, 200})
    {
        SetPrefInt("GUI scale", percent);
        VstEffect plugin(&hostCallback);
        VmraXFadeLooperView* view = new VmraXFadeLooperView(&plugin);
        view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
        plugin.InstallEditor();
        ERect* rect = nullptr;
        plugin.dispatcher(effEditGetRect, 0, 0, &rect, 0);
        const int width = rect->right, height = rect->bottom;
        int screen = DefaultScreen(display);
        Window parent =
            XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                static_cast<unsigned>(height), 0, 0, 0);
        XMapWindow(display, parent);
        XSync(display, False);

        // Opening: effEditOpen until the first frame is drawn, several times.
        std::vector<double> opens;
        for (int i = 0; i < 7; ++i)
        {
            Clock::time_point start = Clock::now();
            if (!plugin.dispatcher(effEditOpen, 0, 0, reinterpret_cast<void*>(parent), 0))
            {
                fprintf(stderr, "orvo_editor_frame_bench: the editor did not open\n");
                return 1;
            }
            if (!WaitFrames(plugin, view->GetManager(), 1))
            {
                fprintf(stderr, "orvo_editor_frame_bench: no first frame\n");
                return 1;
            }
            opens.push_back(Milliseconds(Clock::now() - start));
            if (i + 1 < 7)
                plugin.dispatcher(effEditClose, 0, 0, nullptr, 0);
        }
        std::sort(opens.begin(), opens.end());
        VL::Manager* m = view->GetManager();
        auto frame = [&] {
            plugin.dispatcher(effEditIdle, 0, 0, nullptr, 0);
            long next = m->FrameCount() + 1;
            m->NudgeGUI();
            if (!WaitFrames(plugin, m, next))
            {
                fprintf(stderr, "orvo_editor_frame_bench: frames stopped coming\n");
                exit(1);
            }
        };
        for (int i = 0; i < 20; ++i) // warm up: glyphs, text, curves
            frame();

        printf("  GUI scale %d %% (%d x %d pixels):\n", percent, width, height);
        printf("    open to first frame: %.1f ms median, %.1f ms best, %.1f ms worst of %zu (goal: <= 150 ms)\n",
               opens[opens.size() / 2], opens.front(), opens.back(), opens.size());
        struct Run
        {
            const char* what;
            std::function<void(int)> change;
        } runs[] = {
            {"nothing changes", [](int) {}},
            {"one knob's parameter changes a frame",
             [&](int i) { plugin.setParameter(70, static_cast<float>(i % 100) / 100.0f); }},
        };
        for (const Run& run : runs)
        {
            uint64_t nanos = m->DrawNanoseconds();
            long first = m->FrameCount();
            for (int i = 0; i < frames; ++i)
            {
                run.change(i);
                frame();
            }
            long drawn = m->FrameCount() - first;
            double ms = static_cast<double>(m->DrawNanoseconds() - nanos) / 1e6 / static_cast<double>(drawn);
            printf("    %s: %.3f ms per frame over %ld frames (goal: <= %d ms)\n", run.what, ms, drawn,
                   percent == 100 ? 10 : 25);
        }
        plugin.dispatcher(effEditClose, 0, 0, nullptr, 0);
        XDestroyWindow(display, parent);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return 0;
}
