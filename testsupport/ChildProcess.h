// Programs a test runs beside itself (servers, hosts), each ended when the
// test is done, with every wait bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// Starts a program (argv[0] a path) with standard output going to stdoutFd
// (when not -1), and standard error to the same place or, without
// errorsToo, nowhere; -1 on failure.
inline pid_t SpawnProgram(const std::vector<std::string>& args, int stdoutFd, bool errorsToo = true)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    if (stdoutFd >= 0 && errorsToo)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 2);
    else if (!errorsToo)
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Checks condition every 10 ms until it holds or timeoutMs pass.
inline bool WaitUntilMs(const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::string fileText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A program of the test's, ended with SIGTERM (then SIGKILL after 10 s) when
// the test is done; its output goes to a file the test names.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& args, const std::string& log)
    {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        m_pid = SpawnProgram(args, fd);
        if (fd >= 0)
            close(fd);
    }
    ~ChildProcess() { Stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Whether it is still running.
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        if (waitpid(m_pid, &m_status, WNOHANG) == m_pid)
        {
            m_pid = -1;
            m_ended = true;
        }
        return m_pid > 0;
    }
    void Signal(int signal)
    {
        if (Running())
            kill(m_pid, signal);
    }
    // Waits (bounded) for it to end; true when it did.
    bool WaitForExit(int timeoutMs)
    {
        return WaitUntilMs([this] { return !Running(); }, timeoutMs);
    }
    // Its exit status once it ended by itself; -1 while it runs, or when a
    // signal ended it.
    int ExitCode()
    {
        return !Running() && m_ended && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }
    // How it ended, for messages: "exit status N", "signal N (NAME)", or
    // "still running".
    std::string Ending()
    {
        if (Running() || !m_ended)
            return "still running";
        if (WIFSIGNALED(m_status))
            return "signal " + std::to_string(WTERMSIG(m_status)) + " (" + strsignal(WTERMSIG(m_status)) + ")";
        return "exit status " + std::to_string(WEXITSTATUS(m_status));
    }
    // SIGTERM and a bounded wait; true when it ended by itself then.
    bool Stop()
    {
        if (!Running())
            return true;
        kill(m_pid, SIGTERM);
        bool ended = WaitUntilMs([this] { return !Running(); }, 10000);
        if (!ended)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &m_status, 0);
            m_pid = -1;
        }
        return ended;
    }

private:
    pid_t m_pid = -1;
    int m_status = 0;
    bool m_ended = false;
};

// A JACK server of the test's own on the dummy driver (44.1 kHz, 512
// frames), named after the test process; the test's clients find it through
// JACK_DEFAULT_SERVER. Ready() waits (bounded) until it answers.
class JackDummyServer
{
public:
    JackDummyServer(const std::string& jackd, const std::string& jackWait, const std::string& prefix,
                    const std::string& logFolder)
        : m_name(prefix + std::to_string(getpid())), m_log(logFolder + "/jackd.log"), m_jackWait(jackWait),
          m_logFolder(logFolder),
          m_server({jackd, "--no-realtime", "-n", m_name, "-d", "dummy", "-r", "44100", "-p", "512"}, m_log)
    {
        setenv("JACK_DEFAULT_SERVER", m_name.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    }

    bool Ready()
    {
        if (!m_server.Started())
            return false;
        ChildProcess wait({m_jackWait, "-s", m_name, "-w", "-t", "20"}, m_logFolder + "/jack_wait.log");
        return WaitUntilMs([&] { return !wait.Running(); }, 30000) && m_server.Running();
    }
    std::string Log() const { return fileText(m_log); }
    bool Stop() { return m_server.Stop(); }

private:
    std::string m_name, m_log, m_jackWait, m_logFolder;
    ChildProcess m_server;
};

// A D-Bus session bus of the test's own: no service is started on demand,
// so only the peers the test runs answer on it. Address() is empty until it
// is up (Ready waits, bounded).
class PrivateSessionBus
{
public:
    explicit PrivateSessionBus(const std::string& folder)
        : m_config(folder + "/session-bus.conf"), m_log(folder + "/dbus-daemon.log"),
          m_daemon((WriteConfig(m_config, folder),
                    std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + m_config, "--nofork",
                                             "--print-address=1"}),
                   m_log)
    {
    }
    bool Ready()
    {
        return WaitUntilMs(
            [&] {
                const std::string text = fileText(m_log);
                const size_t at = text.find("unix:");
                if (at == std::string::npos || text.find('\n', at) == std::string::npos)
                    return false;
                m_address = text.substr(at, text.find('\n', at) - at);
                return true;
            },
            10000);
    }
    const std::string& Address() const { return m_address; }

private:
    static void WriteConfig(const std::string& path, const std::string& folder)
    {
        std::ofstream(path) << "<busconfig><type>session</type><listen>unix:dir=" << folder
                            << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                               "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                               "<allow own=\"*\"/></policy></busconfig>\n";
    }
    std::string m_config, m_log, m_address;
    ChildProcess m_daemon;
};
