/*
 * Finds an X display the GUI tests can reach and prepares the process for it, then supplies the
 * tools the tests use on that display: a watchdog thread for hangs, polling waits, a host window
 * driven through XTest, pixel reads and comparisons on screenshots, a recorder for host callbacks,
 * and scratch folders for preferences. RequireDisplay sets DISPLAY, and HostWindow opens its
 * connections with XOpenDisplay(nullptr), which reads DISPLAY, so RequireDisplay has to run first.
 * HostWindow::Shot produces the RgbaImage that PixelAt, CountNear, CountOther and SameRegion read.
 * HostRecorder keeps its calls in one process-wide list guarded by a mutex.
 */
#include "testsupport/GuiTestSupport.h"

#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace guitest
{
namespace
{
// A display counts as answering only if a connection can be opened; the connection is closed again
// at once. An empty name is refused before any connection is tried.
bool answers(const std::string& name)
{
    if (name.empty())
        return false;
    Display* d = XOpenDisplay(name.c_str());
    if (!d)
        return false;
    XCloseDisplay(d);
    return true;
}

// Returns the first line of "display" inside ORVO_XVFB_STATE, or inside /tmp/orvo-xvfb when that
// variable is unset or empty; the result is an empty string when the file is missing.
std::string readRecord()
{
    const char* state = getenv("ORVO_XVFB_STATE");
    std::ifstream in(std::string(state && *state ? state : "/tmp/orvo-xvfb") + "/display");
    std::string line;
    std::getline(in, line);
    return line;
}

// Counts the zero bits below the lowest set bit, which is where a colour channel starts in a pixel
// value. For example, 0xff0000 gives 16. A zero mask gives 0.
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
} // namespace

std::string FindTestDisplay()
{
    // A forced display wins outright: if it does not answer, the result is empty and the recorded
    // display and $DISPLAY are not tried.
    const char* forced = getenv("ORVO_TEST_DISPLAY");
    if (forced && *forced)
        return answers(forced) ? forced : std::string();
    std::string recorded = readRecord();
    if (answers(recorded))
        return recorded;
    const char* display = getenv("DISPLAY");
    if (display && answers(display))
        return display;
    return std::string();
}

void RequireDisplay()
{
    std::string display = FindTestDisplay();
    if (display.empty())
    {
        fprintf(stderr, "SKIPPED: no X server could be reached (set DISPLAY, or start Xvfb with "
                        "tools/start-xvfb.sh)\n");
        fflush(stderr);
        // _Exit ends the process at once, without static destructors or atexit handlers, so
        // nothing half-set-up runs while the test is reported as skipped.
        std::_Exit(77);
    }
    // HostWindow connects through DISPLAY, so the display found here is the one every later window
    // uses.
    setenv("DISPLAY", display.c_str(), 1);
    // The test display's own scale counts, not the desktop's the tests were
    // started from.
    unsetenv("GDK_SCALE");
    unsetenv("QT_SCALE_FACTOR");
    // The GL driver stays loaded when the last context goes, so that the
    // leak checker can name its allocations (it cannot name code that has
    // been unloaded).
    for (const char* driver : {"/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "swrast_dri.so"})
        if (dlopen(driver, RTLD_NOW | RTLD_LOCAL))
            break;
}

// ---- Watchdog ---------------------------------------------------------------

struct Watchdog::State
{
    // Shared by the owner and the watchdog thread; done is read and written only under lock.
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    std::thread thread;
};

Watchdog::Watchdog(std::string what, int seconds) : m_state(new State)
{
    State* s = m_state;
    // The thread captures the raw State pointer rather than the Watchdog, and the destructor joins
    // it before deleting State, so the pointer stays valid for the thread's whole life.
    s->thread = std::thread([s, what, seconds] {
        std::unique_lock<std::mutex> lock(s->lock);
        // The predicate makes wait_for return true once done is set, even after a spurious wakeup;
        // a finished test then leaves quietly.
        if (s->wake.wait_for(lock, std::chrono::seconds(seconds), [s] { return s->done; }))
            return;
        fprintf(stderr, "HUNG: %s did not finish within %d s; stacks of all threads:\n", what.c_str(), seconds);
        fflush(stderr);
        char command[128];
        // The redirections apply left to right: gdb's standard output goes to the test's standard
        // error, then gdb's own standard error is discarded, so only the backtraces appear.
        snprintf(command, sizeof command, "gdb -p %d -batch -ex 'thread apply all bt' 1>&2 2>/dev/null",
                 static_cast<int>(getpid()));
        if (system(command) != 0)
            fprintf(stderr, "(gdb could not print the stacks)\n");
        // Aborts even after printing the stacks, so a hang always ends the test as a failure.
        abort();
    });
}

Watchdog::~Watchdog()
{
    {
        // Setting done under the lock means the waiting thread cannot check the predicate and then
        // miss the notify.
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->done = true;
    }
    m_state->wake.notify_all();
    m_state->thread.join();
    delete m_state;
}

// idle runs before every check, so a caller can pump events there. The condition is checked at
// least once even with a timeout of 0, and checks repeat every 5 ms.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs, const std::function<void()>& idle)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        if (idle)
            idle();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// ---- HostWindow -------------------------------------------------------------

HostWindow::HostWindow(int x, int y, int width, int height) : m_width(width), m_height(height)
{
    // A null name means the connection uses DISPLAY, as set by RequireDisplay.
    m_display = XOpenDisplay(nullptr);
    if (!m_display)
    {
        fprintf(stderr, "cannot open the test display\n");
        abort();
    }
    int screen = DefaultScreen(m_display);
    m_window = XCreateSimpleWindow(m_display, RootWindow(m_display, screen), x, y, static_cast<unsigned>(width),
                                   static_cast<unsigned>(height), 0, BlackPixel(m_display, screen),
                                   BlackPixel(m_display, screen));
    // Only structure events are selected at first; TakeFocus adds key presses later.
    XSelectInput(m_display, m_window, StructureNotifyMask);
    // Whatever an earlier test left behind: the pointer parked off the
    // windows the tests use, no button or modifier held.
    XTestFakeMotionEvent(m_display, -1, DisplayWidth(m_display, screen) - 2, DisplayHeight(m_display, screen) - 2,
                         CurrentTime);
    // Releases button 1 in case a press was left held.
    XTestFakeButtonEvent(m_display, 1, False, CurrentTime);
    for (const char* key : {"Shift_L", "Control_L", "Alt_L"})
        XTestFakeKeyEvent(m_display, XKeysymToKeycode(m_display, XStringToKeysym(key)), False, CurrentTime);
    XSync(m_display, False);
    Map();
}

// A window adopted this way has m_own false, so the destructor leaves it alone. Find passes 0
// here, so the id stays 0 until a match is found.
HostWindow::HostWindow(Window foreign, int width, int height)
    : m_display(XOpenDisplay(nullptr)), m_window(foreign), m_width(width), m_height(height), m_own(false)
{
}

namespace
{
std::string windowName(Display* display, Window window)
{
    // An unnamed window gives an empty string. name is freed whenever Xlib allocated it.
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) && name)
        text = name;
    if (name)
        XFree(name);
    return text;
}

// The deepest viewable window of width x height under window; 0 for none.
Window deepestOfSize(Display* display, Window window, int width, int height)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    // Searches depth first: a matching descendant wins over the window itself, and the first child
    // subtree holding a match ends the loop.
    if (XQueryTree(display, window, &root, &parent, &children, &count))
    {
        for (unsigned i = 0; i < count && !found; ++i)
            found = deepestOfSize(display, children[i], width, height);
        if (children)
            XFree(children);
    }
    XWindowAttributes a;
    if (!found && XGetWindowAttributes(display, window, &a) && a.width == width && a.height == height &&
        a.map_state == IsViewable)
        found = window;
    return found;
}
} // namespace

std::unique_ptr<HostWindow> HostWindow::Find(const std::string& title, int width, int height, int timeoutMs)
{
    // The search starts from an adopted, unowned window with id 0, so when nothing is found the
    // caller gets an object whose Id() is 0, and nothing is ever destroyed on its behalf.
    std::unique_ptr<HostWindow> window(new HostWindow(0, width, height));
    if (!window->m_display)
        return window;
    Display* display = window->m_display;
    WaitFor(
        [&] {
            Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
                return false;
            for (unsigned i = 0; i < count && !window->m_window; ++i)
            {
                XWindowAttributes a;
                // A prefix match: with title "Synth", a window named "Synth - 1" matches, while
                // "Syn" or an unnamed window does not.
                if (windowName(display, children[i]).compare(0, title.size(), title) != 0)
                    continue;
                // With a width, the match is the deepest viewable window of that size. Without
                // one, the viewable top-level window is taken and its own size is adopted.
                if (width > 0)
                    window->m_window = deepestOfSize(display, children[i], width, height);
                else if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                {
                    window->m_window = children[i];
                    window->m_width = a.width;
                    window->m_height = a.height;
                }
            }
            if (children)
                XFree(children);
            // Ending on the first match makes WaitFor stop polling.
            return window->m_window != 0;
        },
        timeoutMs);
    return window;
}

HostWindow::~HostWindow()
{
    // Only windows this object created are destroyed; the connection is closed in either case.
    if (m_own)
        Destroy();
    if (m_display)
        XCloseDisplay(m_display);
}

void HostWindow::Map()
{
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
    // Waits up to 5 s for the window to become viewable; whether it did is not reported to the
    // caller.
    WaitFor(
        [this] {
            XWindowAttributes a;
            return XGetWindowAttributes(m_display, m_window, &a) && a.map_state == IsViewable;
        },
        5000);
}

void HostWindow::Unmap()
{
    XUnmapWindow(m_display, m_window);
    XSync(m_display, False);
}

void HostWindow::Destroy()
{
    if (!m_window)
        return;
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
    m_window = 0;
}

void HostWindow::PointerTo(int x, int y)
{
    int rx = 0, ry = 0;
    Window child = 0;
    // Converts window coordinates to root coordinates, which is what XTest motion takes.
    XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
    // A pointer left at the spot by an earlier test would not move at all.
    XTestFakeMotionEvent(m_display, -1, rx + 1, ry, CurrentTime);
    XTestFakeMotionEvent(m_display, -1, rx, ry, CurrentTime);
    XSync(m_display, False);
}

void HostWindow::Button(int button, bool press)
{
    XTestFakeButtonEvent(m_display, static_cast<unsigned>(button), press ? True : False, CurrentTime);
    XSync(m_display, False);
}

void HostWindow::DragUp(int x, int y, int distance, int stepMs)
{
    PointerTo(x, y);
    // The pause before the press is five steps long: 100 ms with the default stepMs of 20.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * stepMs));
    Button(1, true);
    // With a distance of 10 the pointer visits dy 2, 4, 6, 8 and 10. With an odd distance such as
    // 9 it stops at 8.
    for (int dy = 2; dy <= distance; dy += 2)
    {
        PointerTo(x, y - dy);
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    Button(1, false);
}

bool HostWindow::HasDrawn()
{
    const RgbaImage shot = Shot();
    // Takes the pixel at (1, 1) as the background colour. A 400x300 window needs more than 6000
    // differing pixels. An empty shot gives false: every pixel then reads as the out-of-range
    // colour, so CountOther finds none differing.
    return CountOther(shot, 0, 0, m_width, m_height, PixelAt(shot, 1, 1)) > m_width * m_height / 20;
}

void HostWindow::Key(const char* keysym, bool press)
{
    KeyCode code = XKeysymToKeycode(m_display, XStringToKeysym(keysym));
    XTestFakeKeyEvent(m_display, code, press ? True : False, CurrentTime);
    XSync(m_display, False);
}

void HostWindow::TakeFocus()
{
    XSelectInput(m_display, m_window, StructureNotifyMask | KeyPressMask);
    XSetInputFocus(m_display, m_window, RevertToParent, CurrentTime);
    XSync(m_display, False);
}

int HostWindow::KeyPresses()
{
    // Drains every pending event on this connection and discards all but key presses. The count
    // keeps growing across calls.
    while (XPending(m_display) > 0)
    {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == KeyPress)
            ++m_keyPresses;
    }
    return m_keyPresses;
}

RgbaImage HostWindow::Shot()
{
    RgbaImage image;
    XSync(m_display, False);
    Window root = DefaultRootWindow(m_display);
    int x = 0, y = 0;
    Window child = 0;
    // Another program's window may move, be reparented or go at any time:
    // the shot is then empty rather than an X error that ends the test.
    static bool failed;
    failed = false;
    auto previous = m_own ? nullptr : XSetErrorHandler([](Display*, XErrorEvent*) {
        failed = true;
        return 0;
    });
    XWindowAttributes screen{};
    // The window's whole rectangle must lie on the root window; otherwise the shot is empty.
    // Pixels are read from the root, so anything covering the window shows in the shot.
    const bool inside = XTranslateCoordinates(m_display, m_window, root, 0, 0, &x, &y, &child) &&
                        XGetWindowAttributes(m_display, root, &screen) && x >= 0 && y >= 0 &&
                        x + m_width <= screen.width && y + m_height <= screen.height;
    XImage* shot = inside ? XGetImage(m_display, root, x, y, static_cast<unsigned>(m_width),
                                      static_cast<unsigned>(m_height), AllPlanes, ZPixmap)
                          : nullptr;
    // Syncing before the old handler is restored makes errors from the requests above reach this
    // handler.
    XSync(m_display, False);
    if (!m_own)
        XSetErrorHandler(previous);
    if (shot && failed)
    {
        XDestroyImage(shot);
        shot = nullptr;
    }
    if (!shot)
        return image;
    image.width = m_width;
    image.height = m_height;
    // Filling with 255 leaves the alpha byte opaque; only red, green and blue are overwritten
    // below.
    image.pixels.assign(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) * 4, 255);
    int rs = maskShift(shot->red_mask), gs = maskShift(shot->green_mask), bs = maskShift(shot->blue_mask);
    for (int row = 0; row < m_height; ++row)
        for (int col = 0; col < m_width; ++col)
        {
            unsigned long p = XGetPixel(shot, col, row);
            uint8_t* out = &image.pixels[(static_cast<size_t>(row) * static_cast<size_t>(m_width) +
                                          static_cast<size_t>(col)) * 4];
            // Each channel is masked and then shifted down. For example, with red_mask 0xff0000,
            // the pixel 0x3366cc gives a red value of 0x33.
            out[0] = static_cast<uint8_t>((p & shot->red_mask) >> rs);
            out[1] = static_cast<uint8_t>((p & shot->green_mask) >> gs);
            out[2] = static_cast<uint8_t>((p & shot->blue_mask) >> bs);
        }
    XDestroyImage(shot);
    return image;
}

// ---- pixels ---------------------------------------------------------------------

Rgb PixelAt(const RgbaImage& image, int x, int y)
{
    // The out-of-range colour is far from any real colour, so with the default tolerance it is
    // near no real pixel; two out-of-range pixels do match each other, though.
    if (x < 0 || y < 0 || x >= image.width || y >= image.height)
        return Rgb{-1000, -1000, -1000};
    const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * static_cast<size_t>(image.width) +
                                      static_cast<size_t>(x)) * 4];
    return Rgb{p[0], p[1], p[2]};
}

bool Near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

int CountNear(const RgbaImage& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance)
{
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            n += Near(PixelAt(image, x, y), colour, tolerance) ? 1 : 0;
    return n;
}

int CountOther(const RgbaImage& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance)
{
    // Region area minus the pixels near the colour. Pixels outside the image still count towards
    // the area, and usually as different.
    return (x1 - x0) * (y1 - y0) - CountNear(image, x0, y0, x1, y1, colour, tolerance);
}

bool SameRegion(const RgbaImage& a, const RgbaImage& b, int x0, int y0, int x1, int y1)
{
    // Exact comparison (tolerance 0), stopping at the first difference. An empty region counts as
    // the same.
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            if (!Near(PixelAt(a, x, y), PixelAt(b, x, y), 0))
                return false;
    return true;
}

// ---- HostRecorder ----------------------------------------------------------------

namespace
{
std::mutex g_recordLock;
// One list for the whole process, read and written only under g_recordLock.
std::vector<std::pair<int, int>> g_calls;
} // namespace

VstIntPtr HostRecorder::Callback(AEffect*, VstInt32 opcode, VstInt32 index, VstIntPtr, void*, float)
{
    // Version, time, canDo and process-level queries are answered without being recorded. Every
    // other opcode is recorded with its index and answered with 1.
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterGetTime || opcode == audioMasterCanDo || opcode == audioMasterGetCurrentProcessLevel)
        return 0;
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_calls.emplace_back(opcode, index);
    return 1;
}

void HostRecorder::Clear()
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_calls.clear();
}

std::vector<std::pair<int, int>> HostRecorder::Calls()
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    // Returns a copy taken under the lock, so callers can read it while new calls arrive.
    return g_calls;
}

int HostRecorder::Count(int opcode)
{
    std::lock_guard<std::mutex> guard(g_recordLock);
    int n = 0;
    for (const auto& call : g_calls)
        n += call.first == opcode ? 1 : 0;
    return n;
}

// ---- ScratchFolder -------------------------------------------------------------------

ScratchFolder::ScratchFolder()
{
    char pattern[] = "/tmp/orvo-gui-test-XXXXXX";
    // mkdtemp replaces the X's in place, which is why the pattern is a writable array.
    const char* made = mkdtemp(pattern);
    m_path = made ? made : "/tmp";
}

ScratchFolder::~ScratchFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}
ScratchEnvironment::ScratchEnvironment()
{
    // m_folder is built before this body runs, so the folder exists. The config, data and local
    // subfolders are not created here.
    setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (m_folder.Path() + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (m_folder.Path() + "/local").c_str(), 1);
}

void SavePng(const RgbaImage& image, const std::string& name)
{
    const char* folder = getenv("ORVO_GUI_SHOTS");
    // Does nothing when ORVO_GUI_SHOTS is unset or empty.
    if (folder && *folder)
        WritePng(std::string(folder) + "/" + name, image);
}
} // namespace guitest
