// Real OSC peers for tests, from liblo-tools: oscsend sends one message,
// oscdump on a free port keeps every message it is sent. A test target that
// includes this defines ORVO_OSCSEND and ORVO_OSCDUMP as the programs' paths.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Preferences.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/LoopbackPorts.h"


namespace oscpeers
{
// Upper bound of every wait for something that is expected to happen.
inline constexpr auto kPatience = std::chrono::seconds(20);

inline bool WaitUntil(const std::function<bool()>& condition)
{
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline pid_t Spawn(const std::vector<std::string>& args, int stdoutFd)
{
    return SpawnProgram(args, stdoutFd, false);
}

// Sends one message with oscsend to the server on 127.0.0.1.
inline void OscSend(int port, const std::string& path, const std::string& types = "",
             const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv{ORVO_OSCSEND, "127.0.0.1", std::to_string(port), path};
    if (!types.empty())
        argv.push_back(types);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_t pid = Spawn(argv, -1);
    ASSERT_GT(pid, 0);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "oscsend " << path;
}

// An oscdump process on a free port; every message it prints is kept as
// "path types args" (its time stamp dropped).
class OscDump
{
public:
    OscDump()
    {
        for (int attempt = 0; attempt < 10 && m_pid <= 0; ++attempt)
            Start(FreePort());
    }
    ~OscDump() { Stop(); }
    OscDump(const OscDump&) = delete;
    OscDump& operator=(const OscDump&) = delete;

    bool Running() const { return m_pid > 0; }
    int Port() const { return m_port; }
    std::string Url() const { return "osc.udp://127.0.0.1:" + std::to_string(m_port); }

    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_lines;
    }
    size_t Count(const std::string& line)
    {
        auto lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    size_t CountPrefix(const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& l : Lines())
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    bool WaitFor(const std::string& line, size_t times = 1)
    {
        return WaitUntil([&] { return Count(line) >= times; });
    }

private:
    void Start(int port)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_t pid = Spawn({ORVO_OSCDUMP, "-L", std::to_string(port)}, fds[1]);
        close(fds[1]);
        if (pid <= 0)
        {
            close(fds[0]);
            return;
        }
        m_pid = pid;
        m_port = port;
        m_fd = fds[0];
        m_reader = std::thread([this] { ReadLines(); });
        // Ready once it prints what is sent to it; gone when its port was taken.
        bool ready = WaitUntil([&] {
            OscSend(port, "/probe");
            return CountPrefix("/probe") > 0 || m_ended;
        });
        if (!ready || m_ended)
            Stop();
    }

    void Stop()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        m_pid = -1;
        m_ended = false;
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.clear();
    }

    void ReadLines()
    {
        std::string pending;
        char buffer[4096];
        for (;;)
        {
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = pending.find('\n')) != std::string::npos)
            {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                size_t space = line.find(' ');
                std::lock_guard<std::mutex> lock(m_lock);
                m_lines.push_back(space == std::string::npos ? line : line.substr(space + 1));
            }
        }
        m_ended = true;
    }

    pid_t m_pid = -1;
    int m_port = 0;
    int m_fd = -1;
    std::atomic<bool> m_ended{false};
    std::thread m_reader;
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};
// The value of parameter id, asked of the instance's OSC server on port
// (/get, answered to client as /value); NAN when it does not answer within
// the patience.
inline float AskParameter(OscDump& client, int port, int id)
{
    const std::string reply = "/value";
    const size_t before = client.CountPrefix(reply);
    float value = NAN;
    WaitUntil([&] {
        OscSend(port, "/get", "iss", {std::to_string(id), client.Url(), reply});
        return WaitUntilMs([&] { return client.CountPrefix(reply) > before; }, 200);
    });
    for (const std::string& line : client.Lines())
        if (line.compare(0, reply.size() + 1, reply + " ") == 0)
            sscanf(line.c_str(), "/value if %*d %f", &value);
    return value;
}

// Asks (bounded, timeoutMs) until parameter id rises above floor; the last
// value it gave.
inline float WaitForParameterAbove(OscDump& client, int port, int id, float floor, int timeoutMs)
{
    float value = floor;
    WaitUntilMs(
        [&] {
            value = AskParameter(client, port, id);
            return value > floor;
        },
        timeoutMs);
    return value;
}

// A base port with the next `count` ports free, stored as the preference
// the instances read when they start.
inline int ChooseBasePort(int count)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        int base = FreePort() % 60000;
        bool free = base > 1024;
        for (int i = 1; free && i <= count; ++i)
            free = UdpPortIsFree(base + i);
        if (free)
        {
            SetPrefInt("OSC Base Port", base);
            return base;
        }
    }
    return 0;
}
} // namespace oscpeers
