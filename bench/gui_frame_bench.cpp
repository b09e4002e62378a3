// orvo_gui_frame_bench: how long the render task takes for one full frame
// of an 828 x 490 editor holding the test layout plus 100 knobs' worth of
// elements in 20 named groups and the static text, under the X server's GL
// (Mesa's software renderer under Xvfb). Constant redraw is off, so every
// frame is one nudge; the time is what the render task spends in Update and
// Draw, read from the manager. Also counts C++ allocations while frames are
// drawn and checks that static text and labels are not rebuilt.
//
//   DISPLAY=:N orvo_gui_frame_bench [FRAMES]
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "gui/StaticText.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/TestLayout.h"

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
        fprintf(stderr, "orvo_gui_frame_bench: no X display (start one with tools/start-xvfb.sh and set DISPLAY)\n");
        return 1;
    }
    char folder[] = "/tmp/orvo-gui-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    SetPrefInt("Enable constant redraw", 0);

    int screen = DefaultScreen(display);
    Window parent = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, guitest::kEditorWidth,
                                        guitest::kEditorHeight, 0, 0, 0);
    XMapWindow(display, parent);
    XSync(display, False);

    VstSynth plugin(&hostCallback);
    guitest::LayoutOptions options;
    options.knobs = 100;
    options.extraGroups = 20;
    guitest::TestEditor* editor = new guitest::TestEditor(&plugin, options);
    plugin.SetVmraEditor(editor);
    if (!editor->open(reinterpret_cast<void*>(parent)))
        return 1;
    VL::Manager* m = editor->GetManager();

    auto waitFrames = [&](long target) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (m->FrameCount() < target)
        {
            editor->idle();
            if (std::chrono::steady_clock::now() > end)
            {
                fprintf(stderr, "orvo_gui_frame_bench: frames stopped coming\n");
                exit(1);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    // Warm up: the first frames load fonts and build the text.
    for (int i = 0; i < 20; ++i)
    {
        long next = m->FrameCount() + 1;
        m->NudgeGUI();
        waitFrames(next);
    }
    std::string renderer = "?";
    editor->GetLayout().probe->RunOnRenderTask([&] {
        if (const GLubyte* name = glGetString(GL_RENDERER))
            renderer = reinterpret_cast<const char*>(name);
    });
    int builds = m->GetStaticText()->BuildCount();
    int labels = m->LabelRedrawCount();
    long allocations = g_allocations.load();
    uint64_t nanos = m->DrawNanoseconds();
    auto cpuSeconds = [] {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    };
    double cpu = cpuSeconds();
    long first = m->FrameCount();
    for (int i = 0; i < frames; ++i)
    {
        long next = m->FrameCount() + 1;
        m->NudgeGUI();
        waitFrames(next);
    }
    long drawn = m->FrameCount() - first;
    double ms = static_cast<double>(m->DrawNanoseconds() - nanos) / 1e6 / static_cast<double>(drawn);
    long allocated = g_allocations.load() - allocations;
    double cpuMs = (cpuSeconds() - cpu) * 1e3 / static_cast<double>(drawn);
    printf("GUI frame, 828 x 490, %zu elements, 100 knobs in 20 groups, static text (%d entries):\n",
           m->Elements().size(), m->GetStaticText()->EntryCount());
    printf("  GL renderer: %s\n", renderer.c_str());
    printf("  %.3f ms per frame over %ld frames (goal: <= 10 ms)\n", ms, drawn);
    printf("  CPU time of the process per frame (all its threads, the idle loop included): %.3f ms\n", cpuMs);
    printf("  C++ allocations while drawing: %ld (%.2f per frame)\n", allocated,
           static_cast<double>(allocated) / static_cast<double>(drawn));
    printf("  static text rebuilt: %d times, labels redrawn: %d times\n", m->GetStaticText()->BuildCount() - builds,
           m->LabelRedrawCount() - labels);
    editor->close();
    XDestroyWindow(display, parent);
    XCloseDisplay(display);
    return 0;
}
