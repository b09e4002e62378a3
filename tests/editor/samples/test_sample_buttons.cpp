// The sample buttons of the product window, pressed through the X server:
// each plug-in is loaded with dlopen and driven as a host drives it, and
// ORVO_FILE_CHOOSER points at a small script of the test's that plays the
// desktop's file chooser (it logs each call and prints a path, or nothing).
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/GuiTestSupport.h"
#include "tools/PluginHost.h"

using namespace guitest;

namespace
{
constexpr int W = 828;
constexpr int H = 490;

// Button centres in window pixels from the top-left (the layout puts
// "Load Sample" right of the Loop group with Prev and Next under it, and
// in the effect "Save Sample" under those; in the instrument "Prefs" takes
// Save's place).
struct Point
{
    int x, y;
};
constexpr Point kLoad{766, 71};
constexpr Point kPrev{740, 101};
constexpr Point kNext{793, 101};
constexpr Point kSave{766, 132};

// The sample-name line over the Loop group.
constexpr int kNameX0 = 20, kNameY0 = 30, kNameX1 = 500, kNameY1 = 52;

// Offset of the sample path in the program chunk (two magic words, the
// version and the 32-byte name before it).
constexpr size_t kChunkPathOffset = 44;
constexpr size_t kChunkPathSize = 256;

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Standard error of the process, into a file while a case runs (the
// plug-in writes its messages there). Where it goes is printed first, so
// that a crash inside a case leaves its report findable.
class StderrCapture
{
public:
    explicit StderrCapture(const std::string& file) : m_file(file)
    {
        printf("[ stderr   ] captured into %s\n", file.c_str());
        fflush(stdout);
        fflush(stderr);
        m_saved = dup(2);
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture()
    {
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        // Shown again where it belongs.
        fputs(Text().c_str(), stderr);
    }
    std::string Text() const { return ReadAll(m_file); }
    bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

private:
    std::string m_file;
    int m_saved = -1;
};

// Sound files made for the tests.
void WriteSound(const std::string& path, int format, int channels, int frames,
                const std::function<short(int frame, int channel)>& sample)
{
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, f) << path << ": " << sf_strerror(nullptr);
    std::vector<short> block(static_cast<size_t>(4096 * channels));
    for (int done = 0; done < frames;)
    {
        int n = std::min(4096, frames - done);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                block[static_cast<size_t>(i * channels + c)] = sample(done + i, c);
        ASSERT_EQ(n, sf_writef_short(f, block.data(), n));
        done += n;
    }
    sf_close(f);
}

short Quiet(int frame, int)
{
    return static_cast<short>(1000 * std::sin(0.05 * frame));
}

// The test's file chooser: each call writes its argument to the log and
// runs a body of shell commands. Every body gets a script of its own: one
// still running keeps reading the old one.
class TestChooser
{
public:
    explicit TestChooser(const std::string& folder) : m_folder(folder), m_log(folder + "/chooser.log") {}

    void Use(const std::string& body)
    {
        const std::string script = m_folder + "/chooser" + std::to_string(++m_count) + ".sh";
        WriteText(script, "#!/bin/sh\necho \"$1\" >> '" + m_log + "'\n" + body + "\n");
        chmod(script.c_str(), 0755);
        setenv("ORVO_FILE_CHOOSER", script.c_str(), 1);
    }
    // A body that prints path as the chosen file.
    void Choose(const std::string& path) { Use("printf '%s\\n' '" + path + "'"); }

    std::vector<std::string> Calls() const
    {
        std::vector<std::string> calls;
        std::istringstream in(ReadAll(m_log));
        for (std::string line; std::getline(in, line);)
            calls.push_back(line);
        return calls;
    }

private:
    std::string m_folder, m_log;
    int m_count = 0;
};

class SampleButtons : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDisplay();
        setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder.Path() + "/data").c_str(), 1);
        unsetenv("ORVO_FILE_CHOOSER");
        // No session bus: the desktop's portal stays out of these tests.
        setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
        m_window.reset(new HostWindow(0, 0, W, H));
    }
    void TearDown() override
    {
        if (m_host.IsLoaded())
        {
            m_host.Dispatch(effEditClose);
            m_host.Unload();
        }
        unsetenv("ORVO_FILE_CHOOSER");
    }

    void Open(const char* plugin)
    {
        // Kept loaded after the host unloads it, for the leak checker.
        dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
        std::string error;
        ASSERT_TRUE(m_host.Load(plugin, &error)) << error;
        m_host.Start(44100.0f, 256);
        ASSERT_TRUE(m_host.Dispatch(effEditOpen, 0, 0, Win().Handle()));
        Idle(10);
    }

    void Idle(int times = 1)
    {
        for (int i = 0; i < times; ++i)
        {
            m_host.Dispatch(effEditIdle);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool Until(const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        return WaitFor(condition, timeoutMs, [&] { Idle(); });
    }

    void Click(Point p)
    {
        Win().PointerTo(p.x, p.y);
        Idle(3);
        Win().Button(1, true);
        Idle(3);
        Win().Button(1, false);
        Idle(3);
    }

    // Presses a button until the chooser is called once more (a press is
    // ignored while the previous chooser's result is still pending, and
    // one may first have to dismiss a message shown in the window).
    void PressUntilChooserRuns(Point button)
    {
        const size_t before = m_chooser.Calls().size();
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            Click(button);
            if (Until([&] { return m_chooser.Calls().size() > before; }, 1000))
                return;
        }
        FAIL() << "the chooser was never called";
    }

    // Returns once everything started so far is done: a press of Load with
    // a chooser that cancels can only start after the last result was
    // acted on.
    void Settle()
    {
        m_chooser.Use("exit 1");
        PressUntilChooserRuns(kLoad);
    }

    // The sample path the plug-in stores, from its program chunk.
    std::string SamplePath() const
    {
        void* data = nullptr;
        VstIntPtr size = m_host.Dispatch(effGetChunk, 1, 0, &data);
        if (!data || size < static_cast<VstIntPtr>(kChunkPathOffset + kChunkPathSize))
            return "<no chunk>";
        const char* path = static_cast<const char*>(data) + kChunkPathOffset;
        return std::string(path, strnlen(path, kChunkPathSize));
    }

    // Renders blocks after waiting for queued loads: a loaded sample takes
    // effect on the audio thread.
    void LetLoadsFinish()
    {
        EXPECT_EQ(1, m_host.Dispatch(effVendorSpecific, 0x4F72764C /* 'OrvL' */, 10000));
        std::vector<float> in(256, 0.0f), left(256), right(256);
        float* inputs[2] = {in.data(), in.data()};
        float* outputs[2] = {left.data(), right.data()};
        for (int i = 0; i < 4; ++i)
            m_host.Process(inputs, outputs, 256);
    }

    HostWindow& Win() { return *m_window; }

    std::string Path(const std::string& name) const { return m_folder.Path() + "/" + name; }

    ScratchFolder m_folder;
    TestChooser m_chooser{m_folder.Path()};
    PluginHost m_host;
    std::unique_ptr<HostWindow> m_window; // made once the display is known
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 240};
};

bool ProcessGone(pid_t pid)
{
    return kill(pid, 0) != 0 && errno == ESRCH;
}

pid_t ReadPid(const std::string& file)
{
    return static_cast<pid_t>(atol(ReadAll(file).c_str()));
}
} // namespace

// A chosen file becomes the sample: the stored path and the name line
// change. A chooser that is cancelled, or prints nothing, changes nothing.
TEST_F(SampleButtons, LoadSetsTheChosenFileAndCancelChangesNothing)
{
    Open(ORVO_SYNTH_PATH);
    const std::string sound = Path("loop.wav");
    WriteSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 22050, Quiet);
    const std::string before = SamplePath();

    for (const char* body : {"exit 1", "printf '%s\\n' /tmp/never.wav; exit 1", "exit 0"})
    {
        SCOPED_TRACE(body);
        m_chooser.Use(body);
        PressUntilChooserRuns(kLoad);
        Settle();
        EXPECT_EQ(before, SamplePath());
    }

    const RgbaImage shot = Win().Shot();
    m_chooser.Choose(sound);
    PressUntilChooserRuns(kLoad);
    ASSERT_TRUE(Until([&] { return SamplePath() == sound; })) << SamplePath();
    LetLoadsFinish();
    EXPECT_TRUE(Until([&] { return !SameRegion(shot, Win().Shot(), kNameX0, kNameY0, kNameX1, kNameY1); }))
        << "the name line did not change";
    EXPECT_EQ((std::vector<std::string>{"open", "open", "open", "open", "open", "open", "open"}), m_chooser.Calls());
}

// What a chooser prints is checked: only one absolute path that fits the
// sample store is loaded, a folder is refused, and each refusal says why
// on standard error.
TEST_F(SampleButtons, UnusableChoicesAreRefusedWithAMessage)
{
    Open(ORVO_SYNTH_PATH);
    mkdir(Path("folder.wav").c_str(), 0755);
    const std::string longPath = "/" + std::string(299, 'x');
    struct Case
    {
        const char* what;
        std::string body;
        const char* message;
    };
    const Case cases[] = {
        {"a relative path", "printf 'relative/loop.wav\\n'", "did not give a usable file name"},
        {"two lines", "printf '/tmp/a.wav\\n/tmp/b.wav\\n'", "did not give a usable file name"},
        {"a NUL byte", "printf '/tmp/a\\000b.wav\\n'", "did not give a usable file name"},
        {"a 300-byte path", "printf '%s\\n' '" + longPath + "'", "path is too long"},
        {"endless output", "exec yes /tmp/a.wav", "path is too long"},
        {"a folder", "printf '%s\\n' '" + Path("folder.wav") + "'", "That is a folder"},
    };
    const std::string before = SamplePath();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        StderrCapture err(Path("stderr.txt"));
        m_chooser.Use(c.body);
        PressUntilChooserRuns(kLoad);
        EXPECT_TRUE(Until([&] { return err.Has(c.message); })) << err.Text();
        Settle();
        EXPECT_EQ(before, SamplePath());
    }
}

// Without any chooser (no portal, zenity, kdialog or ORVO_FILE_CHOOSER) the
// editor's own browser opens in the current sample's folder, listing its
// subfolders and sound files by name: Escape cancels, the arrow keys and
// Return pick a file or open a folder, a click on the selected line picks
// it, and Save Sample writes the file the browser names. Afterwards a chooser
// that appears is used again.
TEST_F(SampleButtons, WithoutAChooserTheEditorsOwnBrowserLoadsAndSaves)
{
    Open(ORVO_EFFECT_PATH);
    const std::string lib = Path("lib");
    mkdir(lib.c_str(), 0755);
    mkdir((lib + "/sub").c_str(), 0755);
    const std::string a = lib + "/a.wav", b = lib + "/B.aif", c = lib + "/sub/c.wav";
    WriteSound(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000, Quiet);
    WriteSound(b, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 1000, Quiet);
    WriteSound(c, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 1000, Quiet);
    WriteText(lib + "/notes.txt", "not listed\n");
    m_chooser.Choose(a);
    PressUntilChooserRuns(kLoad);
    ASSERT_TRUE(Until([&] { return SamplePath() == a; })) << SamplePath();
    Settle();

    const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
    mkdir(Path("empty-bin").c_str(), 0755);
    setenv("PATH", Path("empty-bin").c_str(), 1);
    unsetenv("ORVO_FILE_CHOOSER");
    auto key = [&](const char* name) {
        Win().Key(name, true);
        Win().Key(name, false);
        Idle(5);
    };
    // The browser's list: grey-black lines in a dark box, the selected one
    // orange, over the middle of the window.
    auto browserShown = [&] {
        RgbaImage shot = Win().Shot();
        return CountNear(shot, 150, 100, 680, 400, Rgb{230, 128, 51}, 20) > 1500;
    };

    // Lines: ../, sub/, a.wav (selected: the current sample), B.aif.
    Click(kLoad);
    ASSERT_TRUE(Until(browserShown));
    key("Escape");
    EXPECT_TRUE(Until([&] { return !browserShown(); }));
    Idle(20);
    EXPECT_EQ(a, SamplePath());

    Click(kLoad);
    ASSERT_TRUE(Until(browserShown));
    key("Down");
    key("Return");
    EXPECT_TRUE(Until([&] { return SamplePath() == b; })) << SamplePath();

    // From B.aif up twice to sub/, in, and c.wav (selected first) by a
    // click on its line.
    Click(kLoad);
    ASSERT_TRUE(Until(browserShown));
    key("Up");
    key("Up");
    key("Return");
    Idle(20);
    RgbaImage inSub = Win().Shot();
    SavePng(inSub, "browser-load.png");
    // The second line of the list (the first is "../"), where the box puts it.
    int rowX = 0, rowY = 0;
    for (int y = 100; y < 400 && !rowY; ++y)
        for (int x = 150; x < 680 && !rowY; ++x)
            if (Near(PixelAt(inSub, x, y), Rgb{230, 128, 51}, 20))
            {
                rowX = x + 40;
                rowY = y + 8;
            }
    ASSERT_GT(rowY, 0) << "no line selected";
    Click(Point{rowX, rowY});
    EXPECT_TRUE(Until([&] { return SamplePath() == c; })) << SamplePath();

    // Save: the browser in the sample's folder with the name field;
    // Return saves sample.aiff there.
    LetLoadsFinish();
    Click(kSave);
    ASSERT_TRUE(Until(browserShown));
    SavePng(Win().Shot(), "browser-save.png");
    key("Return");
    const std::string saved = lib + "/sub/sample.aiff";
    struct stat st;
    EXPECT_TRUE(Until([&] { return stat(saved.c_str(), &st) == 0 && st.st_size > 1000; })) << saved;
    EXPECT_TRUE(Until([&] { return !browserShown(); }));

    setenv("PATH", oldPath.c_str(), 1);
    m_chooser.Choose(a);
    PressUntilChooserRuns(kLoad);
    EXPECT_TRUE(Until([&] { return SamplePath() == a; })) << SamplePath();
}

// A file gone by the time it is loaded is handed to the loader, which
// copes; a file over 8 MiB asks first, and the default answer (Cancel,
// also what Return chooses) leaves the sample as it was.
TEST_F(SampleButtons, AVanishedFileDoesNotCrashAndALargeFileAsksFirst)
{
    Open(ORVO_SYNTH_PATH);
    const std::string gone = Path("gone.wav");
    WriteSound(gone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 1000, Quiet);
    m_chooser.Use("rm -f '" + gone + "'; printf '%s\\n' '" + gone + "'");
    PressUntilChooserRuns(kLoad);
    EXPECT_TRUE(Until([&] { return SamplePath() == gone; })) << SamplePath();
    LetLoadsFinish();
    Settle();

    const std::string large = Path("large.wav");
    WriteSound(large, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 2400000, Quiet); // 9.6 MB
    struct stat st;
    ASSERT_EQ(0, stat(large.c_str(), &st));
    ASSERT_GT(st.st_size, 8 * 1024 * 1024);
    const std::string before = SamplePath();
    m_chooser.Choose(large);
    PressUntilChooserRuns(kLoad);
    // The question, once it is on screen (the panel's dark box over the
    // window's middle), is answered with Return.
    const bool asked = Until([&] { return CountNear(Win().Shot(), 300, 236, 528, 256, Rgb{33, 33, 36}, 4) > 1500; });
    EXPECT_TRUE(asked) << "no question for a file over 8 MiB";
    Win().Key("Return", true);
    Win().Key("Return", false);
    Idle(10);
    Settle();
    EXPECT_EQ(before, SamplePath()) << "the large file was loaded without asking";
}

// Only one chooser runs at a time; one still running when the window
// closes, or when the plug-in goes away, is ended and reaped.
TEST_F(SampleButtons, AChooserStillRunningIsEndedWithTheWindowOrThePlugin)
{
    Open(ORVO_SYNTH_PATH);
    const std::string pidFile = Path("chooser.pid");
    m_chooser.Use("echo $$ > '" + pidFile + "'; exec sleep 60");
    PressUntilChooserRuns(kLoad);
    ASSERT_TRUE(Until([&] { return ReadPid(pidFile) > 0; }));
    const pid_t first = ReadPid(pidFile);
    Click(kLoad);
    Click(kLoad);
    Idle(20);
    EXPECT_EQ(1u, m_chooser.Calls().size()) << "a second chooser was started";
    EXPECT_FALSE(ProcessGone(first));

    m_host.Dispatch(effEditClose);
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(first); }, 10000)) << "the chooser was not ended and reaped";

    // The window opens again and choosing works; then the plug-in is closed
    // with a chooser running.
    ASSERT_TRUE(m_host.Dispatch(effEditOpen, 0, 0, Win().Handle()));
    Idle(10);
    unlink(pidFile.c_str());
    PressUntilChooserRuns(kLoad);
    ASSERT_TRUE(Until([&] { return ReadPid(pidFile) > 0; }));
    const pid_t second = ReadPid(pidFile);
    m_host.Unload(); // effClose with the window open
    EXPECT_TRUE(WaitFor([&] { return ProcessGone(second); }, 10000)) << "the chooser outlived the plug-in";
}

// Next and Prev step through the folder of the current sample in listing
// order to the nearest 16- or 24-bit PCM file, skipping anything else, and
// stop at either end.
TEST_F(SampleButtons, BrowsingSkipsUnsuitableFilesAndStopsAtTheEnds)
{
    Open(ORVO_SYNTH_PATH);
    const std::string folder = Path("sounds");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    std::map<std::string, bool> suitable = {
        {"first16.wav", true}, {"float.wav", false}, {"eight.wav", false},
        {"second16.wav", true}, {"third24.aiff", true}, {"notes.txt", false},
    };
    WriteSound(folder + "/first16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 500, Quiet);
    WriteSound(folder + "/float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 500, Quiet);
    WriteSound(folder + "/eight.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 500, Quiet);
    WriteSound(folder + "/second16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 500, Quiet);
    WriteSound(folder + "/third24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 1, 500, Quiet);
    WriteText(folder + "/notes.txt", "not a sound\n");
    ASSERT_EQ(0, mkdir((folder + "/sub.wav").c_str(), 0755));

    // The folder's order as listed (not sorted), folders left out.
    std::vector<std::string> order;
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(nullptr, dir);
    while (const dirent* e = readdir(dir))
    {
        struct stat st;
        if (stat((folder + "/" + e->d_name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            order.push_back(e->d_name);
    }
    closedir(dir);
    ASSERT_EQ(suitable.size(), order.size());
    // Where a press leads from position i: the nearest suitable file in the
    // direction, or nowhere (-1).
    auto step = [&](int i, int direction) {
        for (int j = i + direction; j >= 0 && j < static_cast<int>(order.size()); j += direction)
            if (suitable[order[static_cast<size_t>(j)]])
                return j;
        return -1;
    };
    std::vector<int> suitableAt;
    for (int i = 0; i < static_cast<int>(order.size()); ++i)
        if (suitable[order[static_cast<size_t>(i)]])
            suitableAt.push_back(i);

    // Starts at the first suitable file in listing order.
    int position = suitableAt.front();
    m_chooser.Choose(folder + "/" + order[static_cast<size_t>(position)]);
    PressUntilChooserRuns(kLoad);
    ASSERT_TRUE(Until([&] { return SamplePath() == folder + "/" + order[static_cast<size_t>(position)]; }));

    // Next to the end and once more, then Prev to the start and once more;
    // a press that leads nowhere is followed by one that moves, so it is
    // known to have been handled.
    std::vector<int> presses;
    for (size_t i = 0; i < suitableAt.size(); ++i)
        presses.push_back(+1);
    for (size_t i = 0; i < suitableAt.size(); ++i)
        presses.push_back(-1);
    presses.push_back(+1);
    for (int direction : presses)
    {
        const int target = step(position, direction);
        if (target >= 0)
            position = target;
        const std::string expected = folder + "/" + order[static_cast<size_t>(position)];
        SCOPED_TRACE(std::string(direction > 0 ? "Next" : "Prev") + " to " + expected);
        Click(direction > 0 ? kNext : kPrev);
        if (target >= 0)
            EXPECT_TRUE(Until([&] { return SamplePath() == expected; })) << SamplePath();
        else
        {
            Idle(10);
            EXPECT_EQ(expected, SamplePath());
        }
    }

    // A path without a folder (a host's chunk may hold one) is browsed in
    // the current directory.
    char cwd[4096];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
    ASSERT_EQ(0, chdir(folder.c_str()));
    std::vector<char> chunk;
    {
        void* data = nullptr;
        VstIntPtr size = m_host.Dispatch(effGetChunk, 1, 0, &data);
        ASSERT_GT(size, static_cast<VstIntPtr>(kChunkPathOffset + kChunkPathSize));
        chunk.assign(static_cast<char*>(data), static_cast<char*>(data) + size);
    }
    const std::string last = order[static_cast<size_t>(suitableAt.back())];
    std::fill(chunk.begin() + kChunkPathOffset, chunk.begin() + kChunkPathOffset + kChunkPathSize, '\0');
    std::copy(last.begin(), last.end(), chunk.begin() + kChunkPathOffset);
    m_host.Dispatch(effSetChunk, 1, static_cast<VstIntPtr>(chunk.size()), chunk.data());
    const bool relative = SamplePath() == last;
    Click(kPrev);
    const std::string expected =
        folder + "/" + order[static_cast<size_t>(suitableAt[suitableAt.size() - 2])];
    const bool moved = Until([&] { return SamplePath() == expected; });
    ASSERT_EQ(0, chdir(cwd));
    EXPECT_TRUE(relative) << SamplePath();
    EXPECT_TRUE(moved) << SamplePath();
}

// Save writes the effect's buffer as a 24-bit AIFF file at the buffer's
// rate with its two channels, normalised to full scale; a place that cannot
// take the file gives the message and leaves nothing behind.
TEST_F(SampleButtons, SaveWritesTheBufferAsA24BitAiffFile)
{
    Open(ORVO_EFFECT_PATH);
    const int frames = 1000;
    auto left = [](int i) { return static_cast<short>(i == 10 ? 32767 : (i * 37) % 20000 - 10000); };
    auto right = [](int i) { return static_cast<short>(-((i * 53) % 16000) + 3000); };
    const std::string sound = Path("recorded.wav");
    WriteSound(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, frames,
               [&](int i, int c) { return c == 0 ? left(i) : right(i); });
    m_chooser.Choose(sound);
    PressUntilChooserRuns(kLoad);
    ASSERT_TRUE(Until([&] { return SamplePath() == sound; }));
    LetLoadsFinish();

    const std::string saved = Path("saved.aiff");
    m_chooser.Choose(saved);
    PressUntilChooserRuns(kSave);
    EXPECT_EQ("save", m_chooser.Calls().back());
    Settle();

    SF_INFO info{};
    SNDFILE* f = sf_open(saved.c_str(), SFM_READ, &info);
    ASSERT_NE(nullptr, f) << sf_strerror(nullptr);
    EXPECT_EQ(SF_FORMAT_AIFF | SF_FORMAT_PCM_24, info.format);
    EXPECT_EQ(2, info.channels);
    EXPECT_EQ(44100, info.samplerate);
    ASSERT_GE(info.frames, frames);
    std::vector<int> data(static_cast<size_t>(2 * frames));
    ASSERT_EQ(frames, sf_readf_int(f, data.data(), frames));
    sf_close(f);
    // The loudest sample (32767) becomes full scale.
    const float peak = 32767 * 0.000030518509f;
    const float scale = (1.0f / peak) * 8388607.0f;
    int worst = 0;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            const float x = static_cast<float>(c == 0 ? left(i) : right(i)) * 0.000030518509f;
            const int expected = static_cast<int>(x * scale);
            const int got = data[static_cast<size_t>(2 * i + c)] / 256;
            worst = std::max(worst, std::abs(got - expected));
        }
    EXPECT_LE(worst, 1) << "the saved samples differ from the loaded ones";

    // Places that cannot take the file. A folder without write permission
    // only stops other users than root; nobody creates files in /proc.
    const std::string readOnly = Path("read-only");
    mkdir(readOnly.c_str(), 0755);
    chmod(readOnly.c_str(), 0555);
    const std::string aFolder = Path("a-folder.aiff");
    mkdir(aFolder.c_str(), 0755);
    std::vector<std::string> targets = {Path("missing/sample.aiff"), aFolder, "/proc/self/sample.aiff"};
    if (geteuid() != 0)
        targets.push_back(readOnly + "/sample.aiff");
    for (const std::string& target : targets)
    {
        SCOPED_TRACE(target);
        StderrCapture err(Path("stderr.txt"));
        m_chooser.Choose(target);
        PressUntilChooserRuns(kSave);
        EXPECT_TRUE(Until([&] { return err.Has("Could not create the file"); })) << err.Text();
        Settle();
    }
    struct stat st;
    EXPECT_TRUE(stat(aFolder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    for (const std::string& folder : {readOnly, aFolder, m_folder.Path()})
    {
        DIR* dir = opendir(folder.c_str());
        ASSERT_NE(nullptr, dir);
        while (const dirent* e = readdir(dir))
        {
            const std::string name = e->d_name;
            EXPECT_TRUE(name == "." || name == ".." || name[0] != '.') << "left behind: " << folder << "/" << name;
        }
        closedir(dir);
    }
    chmod(readOnly.c_str(), 0755);
}

// The instrument does not record: its window has no Save button (Prefs
// sits where the effect's Save is), so a click there starts no save.
TEST_F(SampleButtons, TheInstrumentHasNoSaveButton)
{
    Open(ORVO_SYNTH_PATH);
    m_chooser.Choose(Path("never.aiff"));
    Click(kSave);
    Idle(10);
    // Whatever the click opened closes with the window.
    m_host.Dispatch(effEditClose);
    ASSERT_TRUE(m_host.Dispatch(effEditOpen, 0, 0, Win().Handle()));
    Idle(10);
    Settle();
    for (const std::string& call : m_chooser.Calls())
        EXPECT_EQ("open", call);
}
