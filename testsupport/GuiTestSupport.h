// What the GUI tests share: finding the X server (skipping when there is
// none), a watchdog for hangs, a host window driven through XTest, pixels
// read back from the screen, a host callback that records what the plug-in
// asked for, and bounded waits.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/PngImage.h"
#include "vst/VstAbi.h"

namespace guitest
{
// The display the tests use: $ORVO_TEST_DISPLAY, else the one tools/
// start-xvfb.sh recorded, else $DISPLAY; empty when none answers.
std::string FindTestDisplay();
// Sets DISPLAY to the test display, or ends the test as skipped (exit code
// 77) with a message when there is none.
void RequireDisplay();

// Prints what hung with the stacks of all threads and aborts when not
// destroyed within seconds.
class Watchdog
{
public:
    Watchdog(std::string what, int seconds);
    ~Watchdog();

private:
    struct State;
    State* m_state;
};

// Calls idle, then checks condition, until it holds or timeoutMs pass.
bool WaitFor(const std::function<bool()>& condition, int timeoutMs, const std::function<void()>& idle = nullptr);

// A host's top-level window on a connection of the test's own; or, found,
// a window another program made, which is driven and read the same way but
// left to its owner.
class HostWindow
{
public:
    HostWindow(int x, int y, int width, int height);
    // The deepest window of width x height under a top-level window whose
    // name begins with title (the top-level itself, at its size, for a
    // width of 0), within timeoutMs; Id() is 0 when there is none.
    static std::unique_ptr<HostWindow> Find(const std::string& title, int width, int height, int timeoutMs);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    Window Id() const { return m_window; }
    void* Handle() const { return reinterpret_cast<void*>(m_window); }
    // Pointer, buttons and keys through the X server (XTest); x, y in the
    // window's pixels from its top-left.
    void PointerTo(int x, int y);
    void Button(int button, bool press);
    void Key(const char* keysym, bool press);
    // A drag straight up from (x, y) by distance pixels, as a hand makes it:
    // a pause on the spot, the press, steps of 2 pixels stepMs apart, the
    // release.
    void DragUp(int x, int y, int distance, int stepMs = 20);
    // Whether the window shows something other than its background: more
    // than a twentieth of its pixels differ from the corner's colour.
    bool HasDrawn();
    // The keyboard focus on this window, as a host's window has it; from
    // then on KeyPresses counts the key presses it receives (its own, and
    // those X passes on from windows inside it that take no keys).
    void TakeFocus();
    int KeyPresses();
    void Map();
    void Unmap();
    void Destroy();
    // The screen's pixels over the window.
    RgbaImage Shot();

private:
    HostWindow(Window foreign, int width, int height);
    Display* m_display = nullptr;
    Window m_window = 0;
    int m_width, m_height;
    bool m_own = true;
    int m_keyPresses = 0;
};

// The colour of a pixel (x, y from the top-left).
struct Rgb
{
    int r, g, b;
};
Rgb PixelAt(const RgbaImage& image, int x, int y);
bool Near(Rgb a, Rgb b, int tolerance = 24);
// How many pixels of the region (x0 <= x < x1, y0 <= y < y1 from the
// top-left) are near colour.
int CountNear(const RgbaImage& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance = 24);
// How many pixels of the region differ from colour by more than tolerance.
int CountOther(const RgbaImage& image, int x0, int y0, int x1, int y1, Rgb colour, int tolerance = 24);
// Whether the regions of two images are the same pixel for pixel.
bool SameRegion(const RgbaImage& a, const RgbaImage& b, int x0, int y0, int x1, int y1);
// Keeps a screenshot as name in the folder ORVO_GUI_SHOTS names, if any, for
// a person to look at.
void SavePng(const RgbaImage& image, const std::string& name);

// Records the plug-in's calls to the host.
class HostRecorder
{
public:
    static VstIntPtr Callback(AEffect* effect, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr,
                              float opt);
    static void Clear();
    // (opcode, index) of every call but the version, time and canDo queries.
    static std::vector<std::pair<int, int>> Calls();
    static int Count(int opcode);
};

// A folder removed with what is in it.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Preferences and data folders of the test's own (XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_DATA_DIRS inside a scratch folder).
class ScratchEnvironment
{
public:
    ScratchEnvironment();
    const std::string& Path() const { return m_folder.Path(); }

private:
    ScratchFolder m_folder;
};
} // namespace guitest
