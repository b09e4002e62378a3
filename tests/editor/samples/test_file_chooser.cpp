// The file chooser: the desktop portal on a session bus of the test's own
// (with a stand-in portal that answers as xdg-desktop-portal does), and the
// child process, with shell scripts of the test's as the chooser: what it
// prints, how it ends, and how it is stopped.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "platform/FileChooser.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/TempDir.h"

namespace
{
class Chooser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        // No session bus unless a test makes one: no portal of the desktop's.
        setenv("DBUS_SESSION_BUS_ADDRESS", "", 1);
    }
    void TearDown() override
    {
        unsetenv("ORVO_FILE_CHOOSER");
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }

    // Points ORVO_FILE_CHOOSER at a new script running body.
    void Use(const std::string& body)
    {
        const std::string script = m_dir / ("chooser" + std::to_string(++m_count) + ".sh");
        std::ofstream(script) << "#!/bin/sh\n" << body << "\n";
        chmod(script.c_str(), 0755);
        setenv("ORVO_FILE_CHOOSER", script.c_str(), 1);
    }

    // Waits (bounded) for the result.
    bool Finish(FileChooser& chooser, FileChooser::Result& result, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            if (chooser.TakeResult(result))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    TempDir m_dir;
    int m_count = 0;
};

using Outcome = FileChooser::Outcome;
} // namespace

// How each way of ending is read. The chooser gets "open" or "save".
TEST_F(Chooser, OutputAndExitStatusDecideTheOutcome)
{
    struct Case
    {
        const char* body;
        FileChooser::Mode mode;
        Outcome outcome;
        const char* path;
    };
    const Case cases[] = {
        {"[ \"$1\" = open ] && printf '/a/b.wav\\n'", FileChooser::Mode::Open, Outcome::Chosen, "/a/b.wav"},
        {"[ \"$1\" = save ] && printf '/a/b.aiff'", FileChooser::Mode::Save, Outcome::Chosen, "/a/b.aiff"},
        {"printf '/a/b.wav\\r\\n'", FileChooser::Mode::Open, Outcome::Chosen, "/a/b.wav"},
        {"printf '/a/b.wav\\n'; exit 1", FileChooser::Mode::Open, Outcome::Cancelled, ""},
        {"kill -TERM $$", FileChooser::Mode::Open, Outcome::Cancelled, ""},
        {"exit 0", FileChooser::Mode::Open, Outcome::Cancelled, ""},
        {"printf 'b.wav\\n'", FileChooser::Mode::Open, Outcome::Unusable, ""},
        {"printf '/a\\n\\n'", FileChooser::Mode::Open, Outcome::Unusable, ""},
        {"printf '/a\\000\\n'", FileChooser::Mode::Open, Outcome::Unusable, ""},
        {"printf '/%0254d\\n' 0", FileChooser::Mode::Open, Outcome::Chosen, nullptr}, // 255 bytes fit
        {"printf '/%0255d\\n' 0", FileChooser::Mode::Open, Outcome::TooLong, ""},
        {"exec yes /a/b.wav", FileChooser::Mode::Open, Outcome::TooLong, ""},
        // A grandchild keeps the pipe open long after the chooser is gone
        // (killed below).
        {"sleep 120 & echo $! > grandchild; printf '/a/c.wav\\n'", FileChooser::Mode::Open, Outcome::Chosen,
         "/a/c.wav"},
    };
    const std::string grandchild = m_dir / "grandchild";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        const size_t at = body.find("> grandchild");
        if (at != std::string::npos)
            body.replace(at, 12, "> '" + grandchild + "'");
        Use(body);
        FileChooser chooser;
        ASSERT_TRUE(chooser.Start(c.mode, "sample.aiff"));
        FileChooser::Result result;
        ASSERT_TRUE(Finish(chooser, result)) << "no result";
        EXPECT_EQ(static_cast<int>(c.outcome), static_cast<int>(result.outcome)) << result.detail;
        if (c.path)
            EXPECT_EQ(c.path, result.path);
        else
            EXPECT_EQ(255u, result.path.size());
    }
    pid_t sleeper = 0;
    std::ifstream(grandchild) >> sleeper;
    if (sleeper > 0)
        kill(sleeper, SIGKILL);
}

// Without ORVO_FILE_CHOOSER the desktop's choosers are looked up on PATH;
// a named chooser that does not exist fails to start.
TEST_F(Chooser, MissingChoosersAreReported)
{
    const char* old = getenv("PATH");
    const std::string oldPath = old ? old : "";
    setenv("PATH", m_dir.Path().c_str(), 1);
    EXPECT_TRUE(FileChooser::FindCommand(FileChooser::Mode::Open, "").empty());
    FileChooser chooser;
    FileChooser::Result result;
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Open, ""));
    ASSERT_TRUE(Finish(chooser, result));
    EXPECT_EQ(static_cast<int>(Outcome::NotFound), static_cast<int>(result.outcome));

    // A zenity on PATH is found, and asked to confirm replacing a file.
    const std::string zenity = m_dir / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\n";
    chmod(zenity.c_str(), 0755);
    const std::vector<std::string> save = FileChooser::FindCommand(FileChooser::Mode::Save, "sample.aiff");
    setenv("PATH", oldPath.c_str(), 1);
    ASSERT_FALSE(save.empty());
    EXPECT_EQ(zenity, save[0]);
    EXPECT_NE(save.end(), std::find(save.begin(), save.end(), "--confirm-overwrite"));
    EXPECT_NE(save.end(), std::find(save.begin(), save.end(), "--filename=sample.aiff"));

    setenv("ORVO_FILE_CHOOSER", (m_dir / "no-such-chooser").c_str(), 1);
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Open, ""));
    ASSERT_TRUE(Finish(chooser, result));
    EXPECT_EQ(static_cast<int>(Outcome::Failed), static_cast<int>(result.outcome));
}

// One chooser at a time; Cancel ends it (SIGKILL only for one that ignores
// SIGTERM) and the after-choice step then does not run.
TEST_F(Chooser, CancelEndsTheChildAndSkipsTheAfterChoiceStep)
{
    const std::string pidFile = m_dir / "pid";
    const std::string sleeperFile = m_dir / "sleeper";
    for (const std::string& body :
         {std::string("exec sleep 60"), "trap '' TERM; sleep 8 & echo $! > '" + sleeperFile + "'; wait; sleep 1"})
    {
        SCOPED_TRACE(body);
        unlink(pidFile.c_str());
        Use(std::string("echo $$ > '") + pidFile + "'; " + body);
        std::atomic<bool> ran{false};
        FileChooser chooser;
        ASSERT_TRUE(chooser.Start(FileChooser::Mode::Save, "x", [&](const std::string&) { return ran = true; }));
        EXPECT_FALSE(chooser.Start(FileChooser::Mode::Open, "")) << "a second chooser started";
        pid_t pid = 0;
        for (int i = 0; i < 1000 && pid == 0; ++i)
        {
            std::ifstream in(pidFile);
            in >> pid;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(pid, 0);
        chooser.Cancel();
        FileChooser::Result result;
        ASSERT_TRUE(Finish(chooser, result, 2 * FileChooser::kTermGraceMs + 5000));
        EXPECT_EQ(static_cast<int>(Outcome::Cancelled), static_cast<int>(result.outcome));
        EXPECT_FALSE(ran);
        EXPECT_TRUE(kill(pid, 0) != 0 && errno == ESRCH) << "the chooser was not reaped";
    }
    pid_t sleeper = 0;
    std::ifstream(sleeperFile) >> sleeper;
    if (sleeper > 0)
        kill(sleeper, SIGKILL);
}

// The after-choice step runs on the worker with the chosen path; a host
// that ignores SIGCHLD (children reap themselves, their status is lost)
// still gets the path.
TEST_F(Chooser, AfterChoiceStepAndIgnoredChildSignals)
{
    Use("printf '/a/saved.aiff\\n'");
    const std::thread::id owner = std::this_thread::get_id();
    std::string seen;
    bool onWorker = false;
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Save, "sample.aiff", [&](const std::string& path) {
        seen = path;
        onWorker = std::this_thread::get_id() != owner;
        return true;
    }));
    FileChooser::Result result;
    ASSERT_TRUE(Finish(chooser, result));
    EXPECT_TRUE(result.afterOk);
    EXPECT_EQ("/a/saved.aiff", seen);
    EXPECT_TRUE(onWorker);

    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGCHLD, &ignore, &old);
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Open, ""));
    const bool finished = Finish(chooser, result);
    sigaction(SIGCHLD, &old, nullptr);
    ASSERT_TRUE(finished);
    EXPECT_EQ(static_cast<int>(Outcome::Chosen), static_cast<int>(result.outcome));
    EXPECT_EQ("/a/saved.aiff", result.path);
}

// ---- the desktop portal ----------------------------------------------------------------------

namespace
{
class Portal : public Chooser
{
protected:
    // A bus of the test's own, and the stand-in portal on it in mode.
    void StartPortal(const std::string& mode, const std::string& uri = "")
    {
        ASSERT_TRUE(m_bus.Ready()) << fileText(m_dir / "dbus-daemon.log");
        setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str(), 1);
        const std::string out = m_dir / "portal.out";
        m_portal = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/python3", std::string(ORVO_TEST_SOURCE_DIR) + "/portal_stand_in.py",
                                     Calls(), mode, uri},
            out);
        ASSERT_TRUE(WaitUntilMs([&] { return fileText(out).find("ready") != std::string::npos; }, 20000))
            << fileText(out);
    }
    std::string Calls() const { return m_dir / "portal-calls.log"; }
    // A command chooser that says it ran, then chooses path.
    void UseCommand(const std::string& path)
    {
        Use("touch '" + (m_dir / "command-ran") + "'; printf '" + path + "\\n'");
    }
    bool CommandRan() const { return access((m_dir / "command-ran").c_str(), F_OK) == 0; }

    PrivateSessionBus m_bus{m_dir.Path()};
    std::unique_ptr<ChildProcess> m_portal;
};
} // namespace

// What the portal answers decides; a portal that cannot ask, or none on the
// bus, leaves the choice to the commands.
TEST_F(Portal, AnswersAndFallingBackToTheCommands)
{
    struct Case
    {
        const char* mode; // null: no portal on the bus
        std::string uri;
        Outcome outcome;
        std::string path;
        bool commandRuns;
    } cases[] = {
        {"choose", "file:///loops/my%20loop.wav", Outcome::Chosen, "/loops/my loop.wav", false},
        {"cancel", "", Outcome::Cancelled, "", false},
        {"choose", "https://example.com/loop.wav", Outcome::Unusable, "", false},
        {"fail", "", Outcome::Chosen, "/from/the/command.wav", true},
        {nullptr, "", Outcome::Chosen, "/from/the/command.wav", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode ? c.mode + (" " + c.uri) : "no portal");
        unlink((m_dir / "command-ran").c_str());
        if (c.mode)
            StartPortal(c.mode, c.uri);
        else
        {
            ASSERT_TRUE(m_bus.Ready());
            setenv("DBUS_SESSION_BUS_ADDRESS", m_bus.Address().c_str(), 1);
        }
        UseCommand("/from/the/command.wav");
        FileChooser chooser;
        FileChooser::Result result;
        ASSERT_TRUE(chooser.Start(FileChooser::Mode::Open, ""));
        ASSERT_TRUE(Finish(chooser, result, 20000));
        EXPECT_EQ(static_cast<int>(c.outcome), static_cast<int>(result.outcome)) << result.detail;
        EXPECT_EQ(c.path, result.path);
        EXPECT_EQ(c.commandRuns, CommandRan());
        if (m_portal)
            m_portal->Stop();
        m_portal.reset();
    }
}

// What the portal is asked: the window the dialog belongs to, the title,
// the folder to start in, and for opening a filter of sound files; for
// saving the name offered, and the after-choice step runs with the path.
TEST_F(Portal, IsAskedForTheWindowFolderFilterAndName)
{
    StartPortal("choose", "file:///saved/take%202.aiff");
    FileChooser chooser;
    chooser.SetParentWindow(0x2a00007);
    chooser.SetStartFolder("/loops");
    FileChooser::Result result;
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Open, ""));
    ASSERT_TRUE(Finish(chooser, result, 20000));
    std::string saved;
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Save, "sample.aiff", [&](const std::string& path) {
        saved = path;
        return true;
    }));
    ASSERT_TRUE(Finish(chooser, result, 20000));
    EXPECT_EQ(static_cast<int>(Outcome::Chosen), static_cast<int>(result.outcome));
    EXPECT_TRUE(result.afterOk);
    EXPECT_EQ("/saved/take 2.aiff", saved);

    const std::string calls = fileText(Calls());
    const size_t split = calls.find('\n');
    ASSERT_NE(std::string::npos, split) << calls;
    const std::string open = calls.substr(0, split), save = calls.substr(split + 1);
    for (const char* expected : {"\"method\": \"OpenFile\"", "\"parent\": \"x11:2a00007\"",
                                 "\"title\": \"Velmora Orvotide: Please choose an audio file\"",
                                 "\"current_folder\": [47, 108, 111, 111, 112, 115, 0]", "\"Sound files\"", "\"*.wav\"",
                                 "\"audio/*\"", "\"modal\": true", "\"handle_token\": \"orvotide"})
        EXPECT_NE(std::string::npos, open.find(expected)) << expected << " in " << open;
    for (const char* expected : {"\"method\": \"SaveFile\"", "\"current_name\": \"sample.aiff\""})
        EXPECT_NE(std::string::npos, save.find(expected)) << expected << " in " << save;
    EXPECT_EQ(std::string::npos, save.find("filters")) << save;
}

// Cancel while the portal's dialog is up closes it (the request's Close) and
// the after-choice step does not run.
TEST_F(Portal, CancelClosesTheDialog)
{
    StartPortal("wait");
    std::atomic<bool> ran{false};
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(FileChooser::Mode::Save, "x.aiff", [&](const std::string&) { return ran = true; }));
    ASSERT_TRUE(WaitUntilMs([&] { return fileText(Calls()).find("SaveFile") != std::string::npos; }, 20000));
    chooser.Cancel();
    FileChooser::Result result;
    ASSERT_TRUE(Finish(chooser, result));
    EXPECT_EQ(static_cast<int>(Outcome::Cancelled), static_cast<int>(result.outcome));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(WaitUntilMs([&] { return fileText(Calls()).find("\"closed\"") != std::string::npos; }, 10000))
        << fileText(Calls());
}
