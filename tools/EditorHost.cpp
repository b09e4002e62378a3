#include "tools/EditorHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <atomic>
#include <vector>

#include "platform/PngImage.h"
#include "tools/PluginHost.h"
#include "tools/SampleChunk.h"

namespace
{
using Clock = std::chrono::steady_clock;

int maskShift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1))
    {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// What the screen shows of window, as a person would see it.
// How long a screenshot waits for the editor's first frame after the time
// asked for.
constexpr int kFirstFrameLimitMs = 60000;

// The window as created, before the editor has drawn into it: every pixel
// the window's black background.
bool isBlank(const RgbaImage& image)
{
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        if (image.pixels[i] || image.pixels[i + 1] || image.pixels[i + 2])
            return false;
    return true;
}

bool captureWindow(Display* display, Window window, int width, int height, RgbaImage& image)
{
    Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    XImage* shot = XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             AllPlanes, ZPixmap);
    if (!shot)
        return false;
    image.width = width;
    image.height = height;
    image.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 255);
    int rs = maskShift(shot->red_mask), gs = maskShift(shot->green_mask), bs = maskShift(shot->blue_mask);
    for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
        {
            unsigned long p = XGetPixel(shot, col, row);
            uint8_t* out = &image.pixels[(static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)) * 4];
            out[0] = static_cast<uint8_t>((p & shot->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((p & shot->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((p & shot->blue_mask) >> bs);
        }
    XDestroyImage(shot);
    return true;
}

bool waitForMap(Display* display, Window window, int timeoutMs)
{
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end)
    {
        XEvent e;
        while (XCheckTypedWindowEvent(display, window, MapNotify, &e))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}
} // namespace

int RunEdit(const EditOptions& options)
{
    PluginHost host;
    std::string error;
    if (!host.Load(options.plugin, &error))
    {
        fprintf(stderr, "orvo-host: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
        return 1;
    }
    if (!(host.Effect()->flags & effFlagsHasEditor))
    {
        fprintf(stderr, "orvo-host: %s has no editor\n", options.plugin.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr, "orvo-host: cannot open the X display (is DISPLAY set?)\n");
        return 1;
    }
    constexpr int kBlock = 512;
    host.Start(44100.0f, kBlock);
    if (!options.sample.empty())
    {
        std::string path;
        if (!ResolveSamplePath(options.sample, &path, &error) || !SetSampleThroughChunk(host, path, &error))
        {
            fprintf(stderr, "orvo-host: --sample: %s\n", error.c_str());
            XCloseDisplay(display);
            return 1;
        }
        if (host.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000) != 1)
            fprintf(stderr, "orvo-host: warning: %s was still loading its sample after 10 s\n",
                    options.plugin.c_str());
    }
    // The audio runs as in a host, silent input in and output dropped, in
    // blocks at their real pace; a note may be held.
    std::atomic<bool> audioRunning{true};
    std::thread audio([&] {
        std::vector<float> silence(kBlock, 0.0f), left(kBlock), right(kBlock);
        float* inputs[2] = {silence.data(), silence.data()};
        float* outputs[2] = {left.data(), right.data()};
        bool noteSent = false;
        auto next = Clock::now();
        while (audioRunning.load())
        {
            if (!noteSent && options.note >= 0)
            {
                VstMidiEvent on{};
                on.type = kVstMidiType;
                on.byteSize = sizeof(VstMidiEvent);
                on.midiData[0] = static_cast<char>(0x90);
                on.midiData[1] = static_cast<char>(options.note);
                on.midiData[2] = 100;
                VstEvents events{};
                events.numEvents = 1;
                events.events[0] = reinterpret_cast<VstEvent*>(&on);
                host.Dispatch(effProcessEvents, 0, 0, &events);
                noteSent = true;
            }
            host.Process(inputs, outputs, kBlock);
            next += std::chrono::microseconds(kBlock * 1000000LL / 44100);
            std::this_thread::sleep_until(next);
        }
    });
    struct AudioStop
    {
        std::atomic<bool>& running;
        std::thread& thread;
        ~AudioStop()
        {
            running.store(false);
            if (thread.joinable())
                thread.join();
        }
    } audioStop{audioRunning, audio};

    int width = 828, height = 490;
    ERect* rect = nullptr;
    if (host.Dispatch(effEditGetRect, 0, 0, &rect) && rect && rect->right > rect->left && rect->bottom > rect->top)
    {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
    }
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                                        BlackPixel(display, screen));
    std::string title = "orvo-host: " + host.GetString(effGetEffectName);
    XStoreName(display, window, title.c_str());
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XSync(display, False);
    if (!waitForMap(display, window, 5000))
    {
        fprintf(stderr, "orvo-host: the window did not appear\n");
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 1;
    }

    if (!host.Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window)))
    {
        fprintf(stderr, "orvo-host: the editor of %s did not open\n", options.plugin.c_str());
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 1;
    }
    rect = nullptr;
    if (host.Dispatch(effEditGetRect, 0, 0, &rect) && rect && rect->right > rect->left && rect->bottom > rect->top &&
        (rect->right - rect->left != width || rect->bottom - rect->top != height))
    {
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }

    int status = 0;
    bool running = true;
    // The screenshot waits for the editor's first frame: a busy machine may
    // take longer than the time asked for to draw one.
    auto shotTime = Clock::now() + std::chrono::milliseconds(options.afterMs);
    const auto shotDeadline = shotTime + std::chrono::milliseconds(kFirstFrameLimitMs);
    while (running)
    {
        while (XPending(display))
        {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow)
                running = false;
            if (e.type == DestroyNotify && e.xdestroywindow.window == window)
                running = false;
        }
        host.Dispatch(effEditIdle);
        if (!options.screenshot.empty() && Clock::now() >= shotTime)
        {
            XSync(display, False);
            RgbaImage image;
            const bool captured = captureWindow(display, window, width, height, image);
            if (captured && isBlank(image) && Clock::now() < shotDeadline)
                shotTime = Clock::now(); // not drawn yet: look again next time round
            else
            {
                if (!captured || !WritePng(options.screenshot, image))
                {
                    fprintf(stderr, "orvo-host: cannot save the screenshot to %s\n", options.screenshot.c_str());
                    status = 1;
                }
                else if (isBlank(image))
                {
                    fprintf(stderr, "orvo-host: the editor drew nothing within %d s; the screenshot is blank\n",
                            kFirstFrameLimitMs / 1000);
                    status = 1;
                }
                else
                    printf("Screenshot: %s (%d x %d)\n", options.screenshot.c_str(), width, height);
                running = false;
            }
        }
        if (running)
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    host.Dispatch(effEditClose);
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    audioRunning.store(false);
    audio.join();
    host.Unload();
    return status;
}
