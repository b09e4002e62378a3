// orvo_editor_idle_bench: what an open editor costs while nothing happens,
// and how long the first open in a fresh process takes, through the built
// instrument (dlopen + VSTPluginMain) in a window of this program's under
// the X server's GL (Mesa's software renderer under Xvfb). The host idles
// the editor 30 times a second, as DAWs do.
//
// Idle: the whole process's CPU time (every thread, the GL driver's own
// among them) over wall time, with the preferences' defaults (constant
// redraw on), with constant redraw off, and with the host's window
// unmapped.
//
// First open: this program run again per round, each time opening the
// editor once: the effEditOpen call alone, and until the first frame shows.
//
//   DISPLAY=:N orvo_editor_idle_bench [SECONDS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/Preferences.h"
#include "tools/PluginHost.h"

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;
constexpr int kWidth = 828, kHeight = 490;

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec); };
    return s(usage.ru_utime) + s(usage.ru_stime);
}

// The editor's background grey at the window's top-left: it has drawn.
bool Drawn(Display* display, Window window)
{
    XImage* image = XGetImage(display, window, 5, 5, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    const int r = static_cast<int>((pixel >> 16) & 0xff), g = static_cast<int>((pixel >> 8) & 0xff),
              b = static_cast<int>(pixel & 0xff);
    return std::abs(r - 51) < 8 && std::abs(g - 51) < 8 && std::abs(b - 51) < 8;
}

struct Opened
{
    Display* display = nullptr;
    Window window = 0;
    PluginHost host;
    double openCall = 0, firstFrame = 0;

    bool Open()
    {
        display = XOpenDisplay(nullptr);
        if (!display)
            return false;
        std::string error;
        if (!host.Load(ORVO_SYNTH_PATH, &error))
        {
            fprintf(stderr, "orvo_editor_idle_bench: %s\n", error.c_str());
            return false;
        }
        host.Start(48000.0f, 512);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        const Clock::time_point start = Clock::now();
        ERect* rect = nullptr;
        host.Dispatch(effEditGetRect, 0, 0, &rect);
        if (!host.Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window)))
            return false;
        openCall = Seconds(Clock::now() - start);
        const Clock::time_point end = start + std::chrono::seconds(30);
        while (!Drawn(display, window))
        {
            if (Clock::now() > end)
                return false;
            host.Dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        firstFrame = Seconds(Clock::now() - start);
        return true;
    }
    ~Opened()
    {
        if (host.IsLoaded())
        {
            host.Dispatch(effEditClose);
            host.Unload();
        }
        if (display)
            XCloseDisplay(display);
    }
    // The share of one core the process used while the host idled the
    // editor for seconds.
    double IdleLoad(double seconds)
    {
        const double cpu = CpuSeconds();
        const Clock::time_point start = Clock::now();
        while (Seconds(Clock::now() - start) < seconds)
        {
            host.Dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
        return (CpuSeconds() - cpu) / Seconds(Clock::now() - start);
    }
};

int FirstOpenOnce()
{
    Opened o;
    if (!o.Open())
        return 1;
    printf("%.6f %.6f\n", o.openCall, o.firstFrame);
    return 0;
}

// Runs this program with --first-open; its two figures.
bool FirstOpenInAFreshProcess(const char* self, double& call, double& frame)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    char* argv[] = {const_cast<char*>(self), const_cast<char*>("--first-open"), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return sscanf(out.c_str(), "%lf %lf", &call, &frame) == 2;
}
} // namespace

int main(int argc, char** argv)
{
    char folder[] = "/tmp/orvo-idle-bench-XXXXXX";
    if (!mkdtemp(folder))
        return 1;
    setenv("XDG_CONFIG_HOME", folder, 1);
    if (argc > 1 && strcmp(argv[1], "--first-open") == 0)
        return FirstOpenOnce();
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 5.0;
    if (!getenv("DISPLAY"))
    {
        fprintf(stderr, "orvo_editor_idle_bench: no X display (start one with tools/start-xvfb.sh and set DISPLAY)\n");
        return 1;
    }

    printf("Editor idle and first open (the instrument, 828 x 490, GUI scale 100 %%):\n");
    std::vector<double> calls, frames;
    for (int i = 0; i < 7; ++i)
    {
        double call = 0, frame = 0;
        if (!FirstOpenInAFreshProcess("/proc/self/exe", call, frame))
        {
            fprintf(stderr, "orvo_editor_idle_bench: the first open failed\n");
            return 1;
        }
        calls.push_back(call * 1e3);
        frames.push_back(frame * 1e3);
    }
    std::sort(calls.begin(), calls.end());
    std::sort(frames.begin(), frames.end());
    printf("  first open in a fresh process: effEditOpen %.0f ms, first frame %.0f ms (medians of 7; "
           "best %.0f, worst %.0f; goal: first frame <= 150 ms)\n",
           calls[3], frames[3], frames.front(), frames.back());

    SetPrefInt("GUI scale", 100);
    struct Case
    {
        const char* what;
        int constantRedraw;
        bool unmapped;
        double goal;
    } cases[] = {
        {"defaults (constant redraw on)", 1, false, 0.10},
        {"constant redraw off, nothing changing", 0, false, 0.01},
        {"host window unmapped", 1, true, 0.01},
    };
    for (const Case& c : cases)
    {
        SetPrefInt("Enable constant redraw", c.constantRedraw);
        Opened o;
        if (!o.Open())
        {
            fprintf(stderr, "orvo_editor_idle_bench: the editor did not open\n");
            return 1;
        }
        if (c.unmapped)
        {
            XUnmapWindow(o.display, o.window);
            XSync(o.display, False);
        }
        o.IdleLoad(1.0); // settle
        const double load = o.IdleLoad(seconds);
        printf("  %s: %.1f %% of a core over %.0f s (goal: <= %.0f %%)\n", c.what, 100 * load, seconds,
               100 * c.goal);
    }
    return 0;
}
