// Messages and the preferences dialog of the built plug-ins, driven as a
// host drives them: the plug-in loaded with dlopen, its editor opened in a
// host window under the X server, pointer and keys through XTest, what is
// drawn read back from the screen, the preferences read from the file the
// plug-in writes.
#include <gtest/gtest.h>

// Before Xlib, whose Bool macro the atom forge's names would meet.
#include "tools/Lv2Host.h"
#include "tools/Lv2UiHost.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sndfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "editor/PrefsDialog.h"
#include "gui/Panel.h"
#include "platform/PngImage.h"
#include "platform/Preferences.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"
#include "tools/ClapHost.h"
#include "tools/PluginHost.h"

using namespace guitest;

namespace
{
constexpr int W = 828;
constexpr int H = 490;
// The panel's box and frame as drawn (see gui/Panel.cpp).
const Rgb kBoxColour{33, 33, 36};
const Rgb kFrameColour{233, 141, 73};
const Rgb kCaptionColour{204, 204, 204};

// Standard error into a file while the object lives.
class StderrCapture
{
public:
    explicit StderrCapture(std::string path) : m_path(std::move(path))
    {
        fflush(stderr);
        m_saved = dup(2);
        int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture()
    {
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }
    std::string Text() const { return ReadFile(m_path); }

private:
    std::string m_path;
    int m_saved;
};

// The panel's box is up: most of the window's middle is the box colour.
bool PanelShown(const RgbaImage& shot)
{
    return CountNear(shot, 300, 236, 528, 256, kBoxColour, 4) > 1500;
}

// The height of the panel's box: from its top edge to its bottom edge in the
// column through the window's middle (no control sits there).
int BoxHeight(const RgbaImage& shot)
{
    int top = -1, bottom = -1;
    for (int y = 0; y < H; ++y)
        if (Near(PixelAt(shot, 414, y), kFrameColour, 20))
        {
            if (top < 0)
                top = y;
            bottom = y;
        }
    return top < 0 ? 0 : bottom - top + 1;
}

void SaveShot(const RgbaImage& shot, const std::string& name)
{
    mkdir(ORVO_DIALOG_SHOTS, 0755);
    WritePng(std::string(ORVO_DIALOG_SHOTS) + "/" + name, shot);
}

// One plug-in with its editor open in a host window: a VST 2.4 plug-in, the
// first plug-in of a CLAP library (a path ending in ".clap"), or an LV2
// plug-in (its URI, found on LV2_PATH).
class Editor
{
public:
    Editor(const char* path, HostWindow& window)
        : m_window(window), m_clap(ClapHost::IsClap(path)), m_lv2(Lv2Host::IsUri(path))
    {
        std::string error;
        if (m_clap)
        {
            EXPECT_TRUE(m_clapHost.Load(path, &error) && m_clapHost.Activate(44100, 256)) << error;
        }
        else if (m_lv2)
        {
            EXPECT_TRUE(m_lv2Host.Find(path, &error) && m_lv2Host.Start(44100, 256, &error)) << error;
        }
        else
        {
            EXPECT_TRUE(m_host.Load(path, &error)) << error;
            m_host.Start(44100.0f, 256);
        }
        m_open = Open();
        EXPECT_TRUE(m_open);
        // Drawn: the grey background shows at the window's top-left.
        EXPECT_TRUE(Until([&] { return Near(PixelAt(m_window.Shot(), 5, 5), Rgb{51, 51, 51}, 6); }));
    }
    ~Editor()
    {
        Close();
        if (m_clap)
            m_clapHost.Unload();
        else if (m_lv2)
            m_lv2Host.Stop();
        else
            m_host.Unload();
    }
    void Idle()
    {
        if (m_clap)
            m_clapHost.IdleGui();
        else if (m_lv2)
            m_lv2Ui.Idle();
        else
            m_host.Dispatch(effEditIdle);
    }
    bool Open()
    {
        if (m_lv2)
        {
            std::string error;
            m_open = m_lv2Ui.Open(m_window.Id(), &error);
            EXPECT_TRUE(m_open) << error;
            return m_open;
        }
        if (m_clap)
        {
            uint32_t w = 0, h = 0;
            std::string error;
            m_open = m_clapHost.OpenGui(m_window.Id(), 1.0, &w, &h, &error);
            return m_open;
        }
        ERect* rect = nullptr;
        m_host.Dispatch(effEditGetRect, 0, 0, &rect);
        m_open = m_host.Dispatch(effEditOpen, 0, 0, m_window.Handle()) != 0;
        return m_open;
    }
    void Close()
    {
        if (!m_open)
            return;
        if (m_clap)
            m_clapHost.CloseGui();
        else if (m_lv2)
            m_lv2Ui.Close();
        else
            m_host.Dispatch(effEditClose);
        m_open = false;
    }
    // The editor's width as the plug-in gives it (-1 when it does not).
    int Width()
    {
        if (m_lv2)
            return m_lv2Ui.Width();
        if (m_clap)
        {
            const auto* gui = m_clapHost.Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
            uint32_t w = 0, h = 0;
            return gui && gui->get_size(m_clapHost.Plugin(), &w, &h) ? static_cast<int>(w) : -1;
        }
        ERect* rect = nullptr;
        return m_host.Dispatch(effEditGetRect, 0, 0, &rect) == 1 && rect ? rect->right : -1;
    }
    // Whether the host grants the editor's requests for a new size, and the
    // last size asked for.
    void AgreeToResize(bool agree)
    {
        m_host.AgreeToSizeWindow(agree);
        m_clapHost.AgreeToResize(agree);
        m_lv2Ui.AgreeToResize(agree);
    }
    std::pair<int, int> LastResize() const
    {
        return m_clap ? m_clapHost.LastResizeRequest() : m_lv2 ? m_lv2Ui.LastResizeRequest() : m_host.LastSizeWindow();
    }
    bool Until(const std::function<bool()>& condition, int timeoutMs = 8000)
    {
        return WaitFor(condition, timeoutMs, [&] { Idle(); });
    }
    bool UntilPanel(bool shown)
    {
        return Until([&] { return PanelShown(m_window.Shot()) == shown; });
    }
    // Idles a while: time for something that should not happen.
    void Settle(int ms = 300)
    {
        WaitFor([] { return false; }, ms, [&] { Idle(); });
    }
    void Click(int x, int y)
    {
        m_window.PointerTo(x, y);
        Idle();
        m_window.Button(1, true);
        Idle();
        m_window.Button(1, false);
        Idle();
    }
    // Keys go to the window under the pointer.
    void Key(const char* keysym)
    {
        m_window.PointerTo(20, 480);
        Idle();
        m_window.Key(keysym, true);
        m_window.Key(keysym, false);
        Idle();
    }
    void Type(const std::string& text)
    {
        for (char c : text)
        {
            std::string name(1, c);
            if (c == '-')
                name = "minus";
            Key(name.c_str());
        }
    }
    // Sets the program's sample path through the chunk a host stores.
    void SetSamplePath(const std::string& path)
    {
        void* data = nullptr;
        VstIntPtr size = m_host.Dispatch(effGetChunk, 0, 0, &data);
        ASSERT_EQ(652, size);
        std::vector<char> chunk(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        memset(&chunk[44], 0, 256);
        strncpy(&chunk[44], path.c_str(), 255);
        m_host.Dispatch(effSetChunk, 0, size, chunk.data());
    }
    // The centre of the "Prefs" button: its caption is the fourth line of
    // captions right of the loop (third without the save button).
    bool PrefsButton(int& x, int& y, bool effect)
    {
        RgbaImage shot = m_window.Shot();
        std::vector<std::pair<int, int>> lines;
        bool in = false;
        for (int row = 0; row < H; ++row)
        {
            bool text = CountNear(shot, 722, row, 812, row + 1, kCaptionColour, 40) > 0;
            if (text && !in)
                lines.push_back({row, row});
            if (text)
                lines.back().second = row;
            in = text;
        }
        size_t index = effect ? 3 : 2;
        if (lines.size() <= index)
            return false;
        x = 767;
        y = (lines[index].first + lines[index].second) / 2;
        return true;
    }
    PluginHost& Host() { return m_host; }
    ClapHost& Clap() { return m_clapHost; }
    // The sample path of the program, as a host stores it.
    std::string SamplePath()
    {
        void* data = nullptr;
        VstIntPtr size = m_host.Dispatch(effGetChunk, 0, 0, &data);
        return size >= 652 ? std::string(static_cast<const char*>(data) + 44) : std::string();
    }

private:
    HostWindow& m_window;
    const bool m_clap, m_lv2;
    PluginHost m_host;
    ClapHost m_clapHost;
    Lv2Host m_lv2Host;
    Lv2UiHost m_lv2Ui{m_lv2Host};
    bool m_open = false;
};

class Dialogs : public ::testing::Test
{
protected:
    void SetUp() override
    {
        RequireDisplay();
        setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder.Path() + "/data").c_str(), 1);
        // Stays loaded after the host unloads it, so that the leak checker
        // can name the plug-in's code.
        dlopen(ORVO_EFFECT_PATH, RTLD_NOW | RTLD_LOCAL);
        dlopen(ORVO_SYNTH_PATH, RTLD_NOW | RTLD_LOCAL);
        dlopen(ORVO_CLAP_PATH, RTLD_NOW | RTLD_LOCAL);
        dlopen((std::string(ORVO_LV2_PATH) + "/orvotide.lv2/orvotide.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    ScratchFolder m_folder;
    Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 600};
};

// A control's centre in window pixels from the top-left, as the dialog lays
// out its page (its rows and buttons do not depend on the font).
struct Spot
{
    int x, y;
};
Spot PrefsControl(int id)
{
    VL::PanelPage page = PrefsDialog::MakePage(PrefsDialog::Values());
    VL::Panel::Layout(page, W, H, nullptr, nullptr);
    for (const VL::PanelControl& c : page.controls)
        if (c.id == id)
            return Spot{static_cast<int>(0.5f * (c.box.minX + c.box.maxX)),
                        H - 1 - static_cast<int>(0.5f * (c.box.minY + c.box.maxY))};
    ADD_FAILURE() << "no control " << id;
    return Spot{0, 0};
}
// Choice k of a choice control of the preferences dialog at 100 %.
Spot PrefsChoice(int id, int k)
{
    VL::PanelPage page = PrefsDialog::MakePage(PrefsDialog::Values());
    VL::Panel::Layout(page, W, H, nullptr, nullptr);
    for (const VL::PanelControl& c : page.controls)
        if (c.id == id)
            return Spot{static_cast<int>(c.box.minX + VL::Panel::kChoiceWidth * (static_cast<float>(k) + 0.5f)),
                        H - 1 - static_cast<int>(0.5f * (c.box.minY + c.box.maxY))};
    ADD_FAILURE() << "no control " << id;
    return Spot{0, 0};
}
} // namespace

// A scale chosen in the preferences while the window is open: the host is
// asked for the window's new size (VST 2.4 audioMasterSizeWindow, CLAP
// gui.request_resize, LV2 ui:resize) and, where it agrees, the window opens again at that
// scale at once; a host that refuses keeps the window as it is, and the
// scale waits for the next open.
TEST_F(Dialogs, AScaleChosenInThePrefsResizesTheOpenWindowWhereTheHostAgrees)
{
    setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    for (const char* plugin : {ORVO_SYNTH_PATH, ORVO_CLAP_PATH, "https://velmora.com/plugins/orvotide#instrument"})
    {
        SCOPED_TRACE(plugin);
        SetPrefInt("GUI scale", 100);
        HostWindow window(0, 0, 2 * W, 2 * H);
        Editor editor(plugin, window);
        const Rgb background{51, 51, 51};
        auto covers = [&](int x, int y) { return Near(PixelAt(window.Shot(), x, y), background, 6); };
        auto reopen = [&] {
            editor.Close();
            return editor.Open() && editor.Until([&] { return covers(5, 5); });
        };
        auto choose = [&](int k) {
            int px = 0, py = 0;
            ASSERT_TRUE(editor.PrefsButton(px, py, false));
            editor.Click(px, py);
            ASSERT_TRUE(editor.UntilPanel(true));
            const Spot choice = PrefsChoice(PrefsDialog::kGuiScale, k);
            editor.Click(choice.x, choice.y);
            editor.Click(PrefsControl(PrefsDialog::kOK).x, PrefsControl(PrefsDialog::kOK).y);
            ASSERT_TRUE(editor.UntilPanel(false));
        };
        EXPECT_FALSE(covers(W + 100, H + 100));

        // Refused: the window stays as it is; the next open has the new scale.
        editor.AgreeToResize(false);
        choose(2); // 150 %
        EXPECT_EQ(150, GetPrefInt("GUI scale", 0));
        EXPECT_TRUE(editor.Until([&] { return editor.LastResize() == std::make_pair(W * 3 / 2, H * 3 / 2); }));
        editor.Settle();
        EXPECT_EQ(W, editor.Width());
        EXPECT_FALSE(covers(W + 100, H + 100));
        editor.AgreeToResize(true); // an LV2 UI gives its size through ui:resize as it opens
        ASSERT_TRUE(reopen());
        EXPECT_EQ(W * 3 / 2, editor.Width());

        // Agreed: the window opens again at once at the new scale, and goes on
        // answering (a CLAP host watches its new connection).
        SetPrefInt("GUI scale", 100);
        ASSERT_TRUE(reopen());
        ASSERT_EQ(W, editor.Width());
        editor.AgreeToResize(true);
        choose(3); // 200 %
        EXPECT_TRUE(editor.Until([&] { return editor.LastResize() == std::make_pair(2 * W, 2 * H); }));
        EXPECT_TRUE(editor.Until([&] { return covers(2 * W - 5, 2 * H - 5); })) << "the editor fills the window";
        SaveShot(window.Shot(), std::string("prefs-scale-200-") + (ClapHost::IsClap(plugin) ? "clap" : Lv2Host::IsUri(plugin) ? "lv2" : "vst") + ".png");
        EXPECT_EQ(2 * W, editor.Width());
        // Still answering: Load Sample, with no chooser on the desktop, shows
        // the editor's own browser (its default button is orange).
        setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
        unsetenv("ORVO_FILE_CHOOSER");
        const std::string oldPath = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", m_folder.Path().c_str(), 1);
        editor.Click(2 * 766, 2 * 71);
        EXPECT_TRUE(
            editor.Until([&] { return CountNear(window.Shot(), 0, 0, 2 * W, 2 * H, Rgb{230, 128, 51}, 10) > 4000; }));
        setenv("PATH", oldPath.c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (ClapHost::IsClap(plugin))
        {
            EXPECT_EQ(1u, editor.Clap().FdCount());
            EXPECT_TRUE(editor.Clap().Violations().empty()) << editor.Clap().Violations().front();
        }
    }
}

// The loader's message for a file it cannot read shows in the open window
// and on standard error; Return, and for the next one a click, dismiss it.
TEST_F(Dialogs, EngineAlertShowsInTheWindowAndGoesWithReturnOrAClick)
{
    for (const char* plugin : {ORVO_EFFECT_PATH, ORVO_SYNTH_PATH})
    {
        SCOPED_TRACE(plugin);
        std::string junk = m_folder.Path() + "/not-a-sound.wav";
        {
            std::ofstream out(junk);
            for (int i = 0; i < 64; ++i)
                out << "this is not a sound file\n";
        }
        StderrCapture errors(m_folder.Path() + "/stderr.txt");
        HostWindow window(0, 0, W, H);
        Editor editor(plugin, window);
        RgbaImage before = window.Shot();
        ASSERT_FALSE(PanelShown(before));

        editor.SetSamplePath(junk);
        ASSERT_TRUE(editor.UntilPanel(true)) << errors.Text();
        RgbaImage alert = window.Shot();
        if (plugin == std::string(ORVO_EFFECT_PATH))
            SaveShot(alert, "engine-alert.png");
        EXPECT_NE(std::string::npos, errors.Text().find("Unable to open that file\n")) << errors.Text();
        // A small box: one line of text and the OK button.
        EXPECT_GT(BoxHeight(alert), 60);
        EXPECT_LT(BoxHeight(alert), 120);
        editor.Key("Return");
        ASSERT_TRUE(editor.UntilPanel(false));

        editor.SetSamplePath(junk);
        ASSERT_TRUE(editor.UntilPanel(true));
        editor.Click(100, 100);
        ASSERT_TRUE(editor.UntilPanel(false));
    }
}

// "Max buffer size" up to 300 seconds is stored at once; from 301 on the
// dialog asks first: Return takes the default OK, Cancel keeps the dialog
// open with nothing stored.
TEST_F(Dialogs, PrefsStoreTheBufferSizeAskingFromThreeHundredAndOneSeconds)
{
    HostWindow window(0, 0, W, H);
    Editor editor(ORVO_EFFECT_PATH, window);
    int px = 0, py = 0;
    ASSERT_TRUE(editor.PrefsButton(px, py, true));

    // 300: no question, stored, the dialog closes.
    editor.Click(px, py);
    ASSERT_TRUE(editor.UntilPanel(true));
    const int prefsHeight = BoxHeight(window.Shot());
    SaveShot(window.Shot(), "prefs-dialog.png");
    EXPECT_GT(prefsHeight, 250);
    editor.Type("300"); // the field has the keyboard with its text selected
    editor.Key("Return");
    ASSERT_TRUE(editor.UntilPanel(false));
    EXPECT_EQ(300, GetPrefInt("Max buffer size", -1));

    // 301: the question; Escape is its Cancel: back to the dialog, nothing
    // stored.
    editor.Click(px, py);
    ASSERT_TRUE(editor.UntilPanel(true));
    editor.Type("301");
    editor.Key("Return");
    ASSERT_TRUE(editor.Until([&] { return BoxHeight(window.Shot()) < prefsHeight - 50; }));
    SaveShot(window.Shot(), "prefs-large-buffer-question.png");
    editor.Key("Escape");
    ASSERT_TRUE(editor.Until([&] { return BoxHeight(window.Shot()) == prefsHeight; }));
    editor.Settle();
    EXPECT_EQ(300, GetPrefInt("Max buffer size", -1));
    EXPECT_TRUE(PanelShown(window.Shot()));

    // The same with the Cancel button clicked.
    editor.Key("Return");
    ASSERT_TRUE(editor.Until([&] { return BoxHeight(window.Shot()) < prefsHeight - 50; }));
    editor.Key("Escape");
    ASSERT_TRUE(editor.Until([&] { return BoxHeight(window.Shot()) == prefsHeight; }));

    // OK on the dialog, Return on the question: stored.
    editor.Click(PrefsControl(PrefsDialog::kOK).x, PrefsControl(PrefsDialog::kOK).y);
    ASSERT_TRUE(editor.Until([&] { return BoxHeight(window.Shot()) < prefsHeight - 50; }));
    editor.Key("Return");
    ASSERT_TRUE(editor.UntilPanel(false));
    EXPECT_EQ(301, GetPrefInt("Max buffer size", -1));
}

// 0, nothing and negative numbers leave the buffer size alone while the
// port is still stored and taken: the instance's OSC server moves to it.
// Letters typed into a field are refused.
TEST_F(Dialogs, PrefsIgnoreBufferSizesBelowOneButStillTakeThePort)
{
    SetPrefInt("Max buffer size", 120);
    HostWindow window(0, 0, W, H);
    Editor editor(ORVO_EFFECT_PATH, window);
    // The OSC server listens on the base port plus 3.
    editor.Host().SetParameter(87, 0.03f);
    int px = 0, py = 0;
    ASSERT_TRUE(editor.PrefsButton(px, py, true));

    struct Case
    {
        const char* seconds; // typed over the selected text; "" clears it
        int port;
    };
    const Case cases[] = {{"0", 47311}, {"", 47321}, {"-5", 47331}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.seconds);
        int listening = c.port + 3;
        auto portInUse = [listening] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(listening));
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            bool busy = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
            close(fd);
            return busy;
        };
        ASSERT_FALSE(portInUse());
        editor.Click(px, py);
        ASSERT_TRUE(editor.UntilPanel(true));
        if (*c.seconds)
            editor.Type(c.seconds);
        else
            editor.Key("BackSpace");
        // The port field: clicked, its text cleared, letters refused.
        Spot port = PrefsControl(PrefsDialog::kOscBasePort);
        editor.Click(port.x, port.y);
        for (int i = 0; i < 6; ++i)
            editor.Key("BackSpace");
        std::string digits = std::to_string(c.port);
        editor.Type(digits.substr(0, 2) + "x" + digits.substr(2, 1) + "q" + digits.substr(3));
        editor.Key("Return");
        ASSERT_TRUE(editor.UntilPanel(false));
        EXPECT_EQ(120, GetPrefInt("Max buffer size", -1));
        EXPECT_EQ(c.port, GetPrefInt("OSC Base Port", -1));
        EXPECT_TRUE(editor.Until(portInUse)) << "nothing listens on " << listening;
    }
}

// The web button runs the opener named in the environment with the maker's
// address, without the editor waiting for it.
TEST_F(Dialogs, WebButtonRunsTheOpenerWithTheAddress)
{
    std::string script = m_folder.Path() + "/opener.sh";
    std::string out = m_folder.Path() + "/opened.txt";
    {
        std::ofstream s(script);
        s << "#!/bin/sh\nprintf '%s\\n' \"$1\" > " << out << ".tmp && mv " << out << ".tmp " << out << "\n";
    }
    chmod(script.c_str(), 0755);
    setenv(PrefsDialog::kUrlOpenerVariable, script.c_str(), 1);
    HostWindow window(0, 0, W, H);
    Editor editor(ORVO_SYNTH_PATH, window);
    int px = 0, py = 0;
    ASSERT_TRUE(editor.PrefsButton(px, py, false));
    editor.Click(px, py);
    ASSERT_TRUE(editor.UntilPanel(true));
    Spot web = PrefsControl(PrefsDialog::kWebSite);
    editor.Click(web.x, web.y);
    EXPECT_TRUE(editor.Until([&] { return access(out.c_str(), R_OK) == 0; }));
    EXPECT_EQ(std::string(PrefsDialog::kWebAddress) + "\n", ReadFile(out));
    // The dialog stays; its Cancel closes it.
    EXPECT_TRUE(PanelShown(window.Shot()));
    editor.Key("Escape");
    EXPECT_TRUE(editor.UntilPanel(false));
    unsetenv(PrefsDialog::kUrlOpenerVariable);
}

// ---- files dropped on the editor -------------------------------------------------------------

namespace
{
// The drop highlight's frame over the background, and its wash.
const Rgb kDropFrame{235, 143, 74};

// A "file:" URI for a path, with the bytes a URI may not hold escaped.
std::string FileUri(const std::string& path)
{
    std::string uri = "file://";
    for (unsigned char c : path)
    {
        if (isalnum(c) || strchr("/-._~", c))
            uri += static_cast<char>(c);
        else
        {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            uri += escape;
        }
    }
    return uri;
}
} // namespace

// A file manager's drag over the editor, made by Qt's XDND source (a small
// Qt program of the test's, as Dolphin or PCManFM-Qt would drag): while it
// is over the editor the waveform's frame is lit; the dropped file loads as
// if chosen with Load Sample; a folder, or a file that is no sound, gets
// Load Sample's messages.
TEST_F(Dialogs, AFileDroppedFromAFileManagerLoadsAsLoadSampleWould)
{
    const std::string qtSource = std::string(ORVO_TEST_SOURCE_DIR) + "/qt_drag_source.py";
    const std::string sound = m_folder.Path() + "/my loop #1.wav";
    ASSERT_TRUE(WriteToneSoundFile(sound, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 22050));
    const std::string junk = m_folder.Path() + "/not-a-sound.wav";
    {
        std::ofstream out(junk);
        out << "this is not a sound file\n";
    }
    const std::string folder = m_folder.Path() + "/loops";
    mkdir(folder.c_str(), 0755);

    struct Case
    {
        const char* name;
        std::string path;
        const char* message; // on standard error and in the window; null: it loads
    } cases[] = {
        {"sound file", sound, nullptr},
        {"folder", folder, "That is a folder"},
        {"not a sound", junk, "Unable to open that file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StderrCapture errors(m_folder.Path() + "/stderr.txt");
        HostWindow window(0, 0, W, H);
        Editor editor(ORVO_SYNTH_PATH, window);
        const std::string log = m_folder.Path() + "/qt-source.log";
        // The source's window right of the editor's.
        ChildProcess source({"/usr/bin/python3", qtSource, std::to_string(W + 40), "40", FileUri(c.path)}, log);
        ASSERT_TRUE(WaitUntilMs([&] { return fileText(log).find("ready") != std::string::npos; }, 20000))
            << fileText(log);
        const int before = CountNear(window.Shot(), 0, 0, W, H, kDropFrame, 12);

        // Press on the source and drag to the waveform's middle, the editor
        // idling all the while as a host's GUI thread does.
        window.PointerTo(W + 80, 80);
        window.Button(1, true);
        editor.Settle(200);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i)
        {
            window.PointerTo(W + 80 + (300 - (W + 80)) * i / steps, 80 + (130 - 80) * i / steps);
            editor.Settle(60);
        }
        int lit = 0;
        EXPECT_TRUE(editor.Until([&] {
            lit = CountNear(window.Shot(), 0, 0, W, H, kDropFrame, 12) - before;
            return lit > 2500;
        })) << lit << " more pixels of the drop frame\n" << fileText(log) << errors.Text();
        SaveShot(window.Shot(), std::string("drop-highlight-") + c.name + ".png");

        window.Button(1, false);
        EXPECT_TRUE(editor.Until([&] { return fileText(log).find("dropped") != std::string::npos; }))
            << "the source hears that the drop was taken: " << fileText(log);
        if (!c.message)
        {
            EXPECT_TRUE(editor.Until([&] { return editor.SamplePath() == sound; })) << editor.SamplePath();
            EXPECT_TRUE(editor.Until([&] { return CountNear(window.Shot(), 0, 0, W, H, kDropFrame, 12) <= before; }))
                << "the frame's light goes with the drop";
            editor.Settle(300);
            EXPECT_FALSE(PanelShown(window.Shot())) << errors.Text();
        }
        else
        {
            EXPECT_TRUE(editor.UntilPanel(true)) << editor.SamplePath() << "\n" << errors.Text() << fileText(log);
            EXPECT_NE(std::string::npos, errors.Text().find(c.message)) << errors.Text();
            if (std::string(c.name) == "folder")
            {
                EXPECT_NE(editor.SamplePath(), c.path);
            }
        }
        EXPECT_TRUE(source.Stop()) << "the source ends on SIGTERM";
    }
}
