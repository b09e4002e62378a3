// Ends a test process whose work does not finish in time, with the stacks
// of the threads it watches, so that a hang fails with a stack rather than a
// CI time-out.
#pragma once

#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The thread that a stack dump request lands on names itself first.
inline thread_local const char* t_threadName = "unnamed thread";

inline void dumpStack(int)
{
    const char* name = t_threadName;
    static const char kHead[] = "---- stack of ";
    ssize_t ignored = write(STDERR_FILENO, kHead, sizeof kHead - 1);
    ignored = write(STDERR_FILENO, name, strlen(name));
    ignored = write(STDERR_FILENO, "\n", 1);
    (void)ignored;
    void* frames[64];
    int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, STDERR_FILENO);
}

// Ends the process when the work it watches is not done in time: a thread
// stuck in the plug-in can be neither joined nor stopped, so the test could
// not end otherwise. It says what was running and how far each part got,
// asks each watched thread for its stack (a thread spinning where signals
// are not taken gives none) and aborts.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what, std::function<std::string()> progress = {})
        : m_what(std::move(what)), m_progress(std::move(progress))
    {
        // backtrace() loads its unwinder on first use; not in a signal handler.
        void* warm[4];
        backtrace(warm, 4);
        struct sigaction action = {};
        action.sa_handler = dumpStack;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR2, &action, nullptr);
        m_thread = std::thread([this, limit] { run(limit); });
    }
    ~Watchdog() { Disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Threads whose stacks are wanted if time runs out.
    void Watch(pthread_t thread)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_watched.push_back(thread);
    }
    void Unwatch(pthread_t thread)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (size_t i = 0; i < m_watched.size(); ++i)
            if (pthread_equal(m_watched[i], thread))
            {
                m_watched.erase(m_watched.begin() + static_cast<long>(i));
                break;
            }
    }

    void Disarm()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void run(std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_changed.wait_for(lock, limit, [this] { return m_done; }))
            return;
        std::string progress = m_progress ? m_progress() : std::string();
        fprintf(stderr, "FAILED (watchdog): %s did not finish within %lld s%s%s\n", m_what.c_str(),
                static_cast<long long>(limit.count()), progress.empty() ? "" : "; ", progress.c_str());
        fflush(stderr);
        for (pthread_t thread : m_watched)
            pthread_kill(thread, SIGUSR2);
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        abort();
    }

    std::string m_what;
    std::function<std::string()> m_progress;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::vector<pthread_t> m_watched;
    std::thread m_thread;
};

