/*
 * Embeds a plug-in's editor in an X11 window and runs it as a host would, optionally saving a
 * screenshot of it. RunEdit picks the format from the plug-in text: an LV2 URI, then a CLAP file,
 * and otherwise VST. It wraps the plug-in in an EditTarget and sets the sample, if one is asked
 * for, before anything else starts. An audio thread then calls Process in real-time blocks, while
 * the window's thread creates and maps the window and calls Open, then loops over X events and
 * Idle. At the end it closes the editor before destroying the window and stopping the audio.
 */
#include "tools/EditorHost.h"

// Before Xlib, whose Bool macro the atom forge's names would meet.
#include "tools/Lv2Host.h"
#include "tools/Lv2UiHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/PngImage.h"
#include "lv2/Lv2Ports.h"
#include "tools/ClapHost.h"
#include "tools/PluginHost.h"
#include "tools/SampleChunk.h"

namespace
{
using Clock = std::chrono::steady_clock;

// Counts the zero bits below the mask's lowest set bit, so 0xff0000 gives 16; a zero mask gives 0.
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
    // Steps one RGBA pixel at a time, ignoring alpha; the i + 3 bound skips a partial trailing
    // pixel, and an empty image counts as blank.
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4)
        if (image.pixels[i] || image.pixels[i + 1] || image.pixels[i + 2])
            return false;
    return true;
}

// Reads the root window at the window's screen position rather than the window itself, so anything
// covering it is captured too. Each channel is masked and shifted down to bit 0, so with a red
// mask of 0xff0000 the pixel 0x336699 gives red 0x33.
bool captureWindow(Display* display, Window window, int width, int height, RgbaImage& image)
{
    Window root = DefaultRootWindow(display);
    int x = 0, y = 0;
    Window child = 0;
    // Fails when the window's position cannot be mapped into the root window.
    if (!XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    XImage* shot = XGetImage(display, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                             AllPlanes, ZPixmap);
    if (!shot)
        return false;
    image.width = width;
    image.height = height;
    // Filled with 255 so alpha stays opaque, since the loop writes only the three colour bytes.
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

// Polls every 5 ms until a MapNotify for window arrives, consuming it. It sees one only if
// StructureNotifyMask was selected before the window was mapped.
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

// One block is 512 frames at 44100 Hz, about 11.6 ms of audio, used both for starting each plug-in
// and for pacing the audio thread.
constexpr int kBlock = 512;
constexpr float kRate = 44100.0f;

// What the editor window drives: a started plug-in and its editor, through
// one of the formats. Process runs on the audio thread, the rest on the
// window's.
class EditTarget
{
public:
    // Virtual so that the unique_ptr in RunEdit runs the derived destructor, which unloads or
    // stops the plug-in.
    virtual ~EditTarget() = default;
    virtual std::string Name() = 0;
    virtual bool SetSample(const std::string& path, std::string* error) = 0;
    // A note-on for the next block.
    virtual void QueueNote(int note) = 0;
    // Always kBlock frames, with two channel pointers each way.
    virtual void Process(float** inputs, float** outputs) = 0;
    // The editor's size, when it tells it; before and after opening.
    virtual bool EditorSize(int& width, int& height) = 0;
    virtual bool Open(Window window, std::string* error) = 0;
    // False once the editor asks to close.
    virtual bool Idle() = 0;
    virtual void Close() = 0;
};

// VST 2.4: effEditGetRect, effEditOpen with the window, effEditIdle,
// effEditClose; the sample through the program chunk.
class VstEdit : public EditTarget
{
public:
    // Refused unless the effect's flags announce an editor; started at the fixed rate and block
    // size.
    bool Load(const std::string& plugin, std::string* error)
    {
        if (!m_host.Load(plugin, error))
            return false;
        if (!(m_host.Effect()->flags & effFlagsHasEditor))
        {
            *error = "it has no editor";
            return false;
        }
        m_host.Start(kRate, kBlock);
        return true;
    }
    std::string Name() override { return m_host.GetString(effGetEffectName); }
    bool SetSample(const std::string& path, std::string* error) override
    {
        // After the chunk is set, the plug-in gets up to 10 s to finish loading. A late answer
        // only prints a warning and still counts as success.
        if (!SetSampleThroughChunk(m_host, path, error))
            return false;
        if (m_host.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000) != 1)
            fprintf(stderr, "orvo-host: warning: the plug-in was still loading its sample after 10 s\n");
        return true;
    }
    void QueueNote(int note) override
    {
        // Note-on on the first MIDI channel at velocity 100, handed to the plug-in at once through
        // effProcessEvents.
        VstMidiEvent on{};
        on.type = kVstMidiType;
        on.byteSize = sizeof(VstMidiEvent);
        on.midiData[0] = static_cast<char>(0x90);
        on.midiData[1] = static_cast<char>(note);
        on.midiData[2] = 100;
        VstEvents events{};
        events.numEvents = 1;
        events.events[0] = reinterpret_cast<VstEvent*>(&on);
        m_host.Dispatch(effProcessEvents, 0, 0, &events);
    }
    void Process(float** inputs, float** outputs) override { m_host.Process(inputs, outputs, kBlock); }
    bool EditorSize(int& width, int& height) override
    {
        // effEditGetRect fills in a pointer to the plug-in's rectangle. An empty or inverted
        // rectangle is rejected and leaves width and height unchanged, so a left of 0 and a right
        // of 828 give a width of 828.
        ERect* rect = nullptr;
        if (!m_host.Dispatch(effEditGetRect, 0, 0, &rect) || !rect || rect->right <= rect->left ||
            rect->bottom <= rect->top)
            return false;
        width = rect->right - rect->left;
        height = rect->bottom - rect->top;
        return true;
    }
    bool Open(Window window, std::string* error) override
    {
        // The X window id is passed in the pointer argument.
        if (m_host.Dispatch(effEditOpen, 0, 0, reinterpret_cast<void*>(window)))
            return true;
        *error = "the editor did not open";
        return false;
    }
    // Never reports a close request, so with VST only the window or a screenshot ends the loop.
    bool Idle() override
    {
        m_host.Dispatch(effEditIdle);
        return true;
    }
    void Close() override { m_host.Dispatch(effEditClose); }
    ~VstEdit() override { m_host.Unload(); }

private:
    PluginHost m_host;
};

// LV2: the plug-in's X11 UI embedded in the window with the instance, port
// writes applied before each run; the sample through patch:Set, loaded by
// the host's worker.
class Lv2Edit : public EditTarget
{
public:
    bool Load(const std::string& uri, std::string* error)
    {
        if (!m_host.Find(uri, error))
            return false;
        // An empty UI binary means the plug-in offers no X11 UI to embed.
        if (Lv2UiHost::UiBinary(m_host, nullptr).empty())
        {
            *error = "it has no X11 UI";
            return false;
        }
        return m_host.Start(kRate, kBlock, error);
    }
    std::string Name() override { return m_host.Name(); }
    // Only queues the patch:Set; it always succeeds here, so a path the plug-in cannot load is not
    // reported.
    bool SetSample(const std::string& path, std::string*) override
    {
        m_host.QueueSetPath(lv2ports::kSampleUri, path);
        return true;
    }
    void QueueNote(int note) override
    {
        // Queued at frame 0 of the next Run.
        const uint8_t on[3] = {0x90, static_cast<uint8_t>(note), 100};
        m_host.QueueMidi(0, on, 3);
    }
    void Process(float** inputs, float** outputs) override
    {
        // Port values written by the UI are applied first, so they take effect in this very block.
        m_ui.ApplyWrites();
        m_host.Run(inputs, outputs, kBlock);
    }
    bool EditorSize(int& width, int& height) override
    {
        // A non-positive size counts as unknown and leaves the caller's values as they were.
        if (m_ui.Width() <= 0 || m_ui.Height() <= 0)
            return false;
        width = m_ui.Width();
        height = m_ui.Height();
        return true;
    }
    bool Open(Window window, std::string* error) override { return m_ui.Open(window, error); }
    bool Idle() override { return m_ui.Idle(); }
    void Close() override { m_ui.Close(); }
    ~Lv2Edit() override { m_host.Stop(); }

private:
    Lv2Host m_host;
    // Built from m_host, which is declared and therefore constructed before it.
    Lv2UiHost m_ui{m_host};
};
// CLAP: the gui extension embedded in the window at scale 1, its timers and
// descriptors served at each idle; the sample through the state.
class ClapEdit : public EditTarget
{
public:
    bool Load(const std::string& plugin, std::string* error)
    {
        if (!m_host.Load(plugin, error))
            return false;
        // Both the gui extension and a successful activation are required before the editor can be
        // driven.
        if (!m_host.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI))
        {
            *error = "it has no editor";
            return false;
        }
        if (!m_host.Activate(kRate, kBlock))
        {
            *error = "it did not activate";
            return false;
        }
        return true;
    }
    std::string Name() override { return m_host.Descriptor()->name; }
    bool SetSample(const std::string& path, std::string* error) override
    {
        // Round-trips the state: it is saved, PutSamplePath patches the path into the bytes, and
        // they are loaded back. Any failing step gives the same error.
        std::vector<uint8_t> state;
        if (m_host.SaveState(&state) && PutSamplePath(state.data(), state.size(), path) && m_host.LoadState(state))
            return true;
        *error = "the plug-in's state did not take the sample path";
        return false;
    }
    // CLAP velocity runs from 0 to 1, so the MIDI velocity 100 becomes 100/127, about 0.787.
    void QueueNote(int note) override { m_host.QueueNote(CLAP_EVENT_NOTE_ON, 0, note, 100.0 / 127.0); }
    void Process(float** inputs, float** outputs) override { m_host.Process(inputs, outputs, kBlock); }
    bool EditorSize(int& width, int& height) override
    {
        const auto* gui = m_host.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
        uint32_t w = 0, h = 0;
        // False until the editor is open, so the size taken before the window exists stays at the
        // default 828 x 490. The size read after Open may then cause a resize.
        if (!m_open || !gui || !gui->get_size(m_host.Plugin(), &w, &h))
            return false;
        width = static_cast<int>(w);
        height = static_cast<int>(h);
        return true;
    }
    bool Open(Window window, std::string* error) override
    {
        uint32_t w = 0, h = 0;
        // Opened at scale 1; the returned size is unused because RunEdit asks EditorSize
        // afterwards.
        m_open = m_host.OpenGui(window, 1.0, &w, &h, error);
        return m_open;
    }
    bool Idle() override
    {
        // Serves due timers, readable descriptors and pending main-thread callbacks; it never ends
        // the loop itself.
        m_host.IdleGui();
        return true;
    }
    void Close() override { m_host.CloseGui(); }
    ~ClapEdit() override { m_host.Unload(); }

private:
    ClapHost m_host;
    bool m_open = false;
};
} // namespace

int RunEdit(const EditOptions& options)
{
    std::unique_ptr<EditTarget> target;
    std::string error;
    // LV2 is tried first, then CLAP; anything else is loaded as a VST library.
    if (Lv2Host::IsUri(options.plugin))
    {
        auto lv2 = std::make_unique<Lv2Edit>();
        if (lv2->Load(options.plugin, &error))
            target = std::move(lv2);
    }
    else if (ClapHost::IsClap(options.plugin))
    {
        auto clap = std::make_unique<ClapEdit>();
        if (clap->Load(options.plugin, &error))
            target = std::move(clap);
    }
    else
    {
        auto vst = std::make_unique<VstEdit>();
        if (vst->Load(options.plugin, &error))
            target = std::move(vst);
    }
    if (!target)
    {
        fprintf(stderr, "orvo-host: cannot load %s: %s\n", options.plugin.c_str(), error.c_str());
        return 1;
    }
    // Opened only after the plug-in has loaded; each later failure closes it again before
    // returning 1.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
    {
        fprintf(stderr, "orvo-host: cannot open the X display (is DISPLAY set?)\n");
        return 1;
    }
    if (!options.sample.empty())
    {
        std::string path;
        // The sample is set before the audio thread and the window exist.
        if (!ResolveSamplePath(options.sample, &path, &error) || !target->SetSample(path, &error))
        {
            fprintf(stderr, "orvo-host: --sample: %s\n", error.c_str());
            XCloseDisplay(display);
            return 1;
        }
    }
    // The audio runs as in a host, silent input in and output dropped, in
    // blocks at their real pace; a note may be held.
    std::atomic<bool> audioRunning{true};
    // Both inputs share one silent buffer, and the outputs are overwritten each block without
    // being read. The note is queued on this thread before the first block.
    std::thread audio([&] {
        std::vector<float> silence(kBlock, 0.0f), left(kBlock), right(kBlock);
        float* inputs[2] = {silence.data(), silence.data()};
        float* outputs[2] = {left.data(), right.data()};
        if (options.note >= 0)
            target->QueueNote(options.note);
        auto next = Clock::now();
        while (audioRunning.load())
        {
            target->Process(inputs, outputs);
            // The deadline moves by a fixed 512 * 1000000 / 44100 = 11609 µs, so lateness does not
            // build up; a block that runs late makes sleep_until return at once.
            next += std::chrono::microseconds(kBlock * 1000000LL / static_cast<long long>(kRate));
            std::this_thread::sleep_until(next);
        }
    });
    // Stops and joins the audio thread on every early return, because destroying a joinable
    // std::thread terminates the program. At the normal end the thread is already joined, so this
    // finds nothing to do.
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

    // The size used when the editor does not report one before opening.
    int width = 828, height = 490;
    target->EditorSize(width, height);
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                        static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                                        BlackPixel(display, screen));
    std::string title = "orvo-host: " + target->Name();
    XStoreName(display, window, title.c_str());
    XSizeHints* hints = XAllocSizeHints();
    // Equal minimum and maximum sizes ask the window manager to keep the window at this size.
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
    // With WM_DELETE_WINDOW registered, the close button arrives as a ClientMessage that ends the
    // loop.
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    // Needed for both the MapNotify that waitForMap looks for and the DestroyNotify the loop
    // checks.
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

    // The editor is embedded only after the window is mapped.
    if (!target->Open(window, &error))
    {
        fprintf(stderr, "orvo-host: %s: %s\n", options.plugin.c_str(), error.c_str());
        XDestroyWindow(display, window);
        XCloseDisplay(display);
        return 1;
    }
    int openedWidth = width, openedHeight = height;
    // Some editors report their size only once open; the window follows it, and the screenshot
    // then uses the new size.
    if (target->EditorSize(openedWidth, openedHeight) && (openedWidth != width || openedHeight != height))
    {
        width = openedWidth;
        height = openedHeight;
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
    }

    int status = 0;
    bool running = true;
    // The screenshot waits for the editor's first frame: a busy machine may
    // take longer than the time asked for to draw one.
    auto shotTime = Clock::now() + std::chrono::milliseconds(options.afterMs);
    // The screenshot is taken at afterMs at the earliest, and at most 60 s later if the window
    // stays blank.
    const auto shotDeadline = shotTime + std::chrono::milliseconds(kFirstFrameLimitMs);
    while (running)
    {
        // Drains every queued event before idling the editor.
        while (XPending(display))
        {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow)
                running = false;
            if (e.type == DestroyNotify && e.xdestroywindow.window == window)
                running = false;
        }
        // A false result, such as an LV2 UI asking to close, ends the loop.
        if (!target->Idle())
            running = false;
        if (!options.screenshot.empty() && Clock::now() >= shotTime)
        {
            // Makes sure the server has handled pending drawing requests before the pixels are
            // read.
            XSync(display, False);
            RgbaImage image;
            const bool captured = captureWindow(display, window, width, height, image);
            // While the image is blank and the deadline is not reached, shotTime is set to now so
            // the capture is retried on the next pass. After the deadline a blank image is still
            // written, but the status becomes 1.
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
                // Any screenshot outcome ends the run.
                running = false;
            }
        }
        if (running)
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    // The editor closes while its window still exists and while the audio thread is still running;
    // the audio stops last.
    target->Close();
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    audioRunning.store(false);
    audio.join();
    return status;
}
