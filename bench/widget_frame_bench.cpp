// orvo_widget_frame_bench: how long the render task takes for one full
// frame of an 828 x 490 editor holding the product's widgets: 88 shader
// knobs (one per parameter, 14 of them in the two envelope sections), four
// slider markers, two envelope displays, the waveform with 512 points and
// its markers, and the calibration display, under the X server's GL (Mesa's
// software renderer under Xvfb). Constant redraw is off, so every frame is
// one nudge; the time is what the render task spends in Update and Draw.
//
// Three runs: nothing changes; the host moves one knob's parameter before
// every frame; an envelope time moves before every frame. For each it
// prints the time per frame, the knob rims rewritten and envelope curves
// rebuilt per frame, C++ allocations per frame, and whether the static text
// or the label layer was rebuilt.
//
//   DISPLAY=:N orvo_widget_frame_bench [FRAMES]
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include "gui/StaticText.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/WidgetLayout.h"

namespace
{
std::atomic<long> g_allocations{0};

VstIntPtr hostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == audioMasterVersion ? kVstVersion : 0;
}
} // namespace

// Counting replacements of the global allocation functions; they pass the
// work on to malloc and free.
void* operator new(size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size)
{
    return operator new(size);
}
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p, size_t) noexcept
{
    std::free(p);
}
#pragma GCC diagnostic pop

int main(int argc, char** argv)
{
    int frames = argc > 1 ? atoi(argv[1]) : 300;
    if (frames < 1)
        frames = 300;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr,
                "orvo_widget_frame_bench: no X display (start one with tools/start-xvfb.sh and set DISPLAY)\n");
        return 1;
    }
    char folder[] = "/tmp/orvo-widget-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    SetPrefInt("Enable constant redraw", 0);

    int screen = DefaultScreen(display);
    Window parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, widgettest::kEditorWidth,
                                        widgettest::kEditorHeight, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    VstSynth plugin(&hostCallback);
    widgettest::WidgetOptions options;
    options.full = true;
    widgettest::WidgetEditor* editor = new widgettest::WidgetEditor(&plugin, options);
    plugin.SetVmraEditor(editor);
    if (!editor->open(reinterpret_cast<void*>(parent)))
        return 1;
    VL::Manager* m = editor->GetManager();
    const widgettest::WidgetLayout& layout = editor->GetLayout();

    auto waitFrames = [&](long target) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m->FrameCount() < target)
        {
            editor->idle();
            if (std::chrono::steady_clock::now() > end)
            {
                fprintf(stderr, "orvo_widget_frame_bench: frames stopped coming\n");
                exit(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    auto frame = [&] {
        editor->idle(); // delivers parameter changes
        long next = m->FrameCount() + 1;
        m->NudgeGUI();
        waitFrames(next);
    };
    // Warm up: the first frames load fonts, build the text and the curves.
    for (int i = 0; i < 20; ++i)
        frame();

    std::string glRenderer = "?";
    layout.probe->RunOnRenderTask([&] {
        if (const GLubyte* name = glGetString(GL_RENDERER))
            glRenderer = reinterpret_cast<const char*>(name);
    });
    auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };

    printf("Widget frame, 828 x 490: %d knobs, %zu sliders, 2 envelope displays, waveform of 512 points, "
           "calibration display (%zu elements, %d static-text entries):\n",
           layout.renderer->Count(), layout.sliders.size(), m->Elements().size(),
           m->GetStaticText()->EntryCount());
    printf("  GL renderer: %s\n", glRenderer.c_str());

    struct Run
    {
        const char* what;
        std::function<void(int)> change; // before frame i
    } runs[] = {
        {"nothing changes", [](int) {}},
        {"one knob's parameter changes a frame",
         [&](int i) { plugin.setParameter(kParam_PulseWidth, static_cast<float>(i % 100) / 100.0f); }},
        {"an envelope time changes a frame, the play head moves",
         [&](int i) {
             plugin.setParameter(kParam_Attack, static_cast<float>(i % 50) / 100.0f);
             Publish(editor->Display().data.playPosition, static_cast<float>(i % 256) / 256.0f);
         }},
    };
    for (const Run& run : runs)
    {
        int builds = m->GetStaticText()->BuildCount();
        int labels = m->LabelRedrawCount();
        int curves = layout.amplitude->Display()->BuildCount() + layout.filterEnv->Display()->BuildCount();
        long rims = layout.renderer->RimWrites();
        long allocations = g_allocations.load();
        uint64_t nanos = m->DrawNanoseconds();
        double cpu = cpuSeconds();
        long first = m->FrameCount();
        for (int i = 0; i < frames; ++i)
        {
            run.change(i);
            frame();
        }
        long drawn = m->FrameCount() - first;
        double perFrame = 1.0 / static_cast<double>(drawn);
        double ms = static_cast<double>(m->DrawNanoseconds() - nanos) / 1e6 * perFrame;
        printf("  %s:\n", run.what);
        double cpuMs = (cpuSeconds() - cpu) * 1e3 * perFrame;
        printf("    %.3f ms per frame over %ld frames (goal: <= 10 ms); CPU time of the process per frame "
               "(all its threads, the idle loop included): %.3f ms\n",
               ms, drawn, cpuMs);
        printf("    knob rims rewritten per frame: %.2f (11 vertices each); envelope curves built per frame: %.2f\n",
               static_cast<double>(layout.renderer->RimWrites() - rims) * perFrame,
               static_cast<double>(layout.amplitude->Display()->BuildCount() +
                                   layout.filterEnv->Display()->BuildCount() - curves) *
                   perFrame);
        printf("    C++ allocations per frame: %.2f; static text rebuilt %d times, labels redrawn %d times\n",
               static_cast<double>(g_allocations.load() - allocations) * perFrame,
               m->GetStaticText()->BuildCount() - builds, m->LabelRedrawCount() - labels);
    }
    editor->close();
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    return 0;
}
