// The script thread of the script host and the scripts' timers: queued
// MIDI and due timers run there, one at a time under the Lua lock.
#include "midi/LuaMIDIHelper.h"

extern "C" {
#include <lauxlib.h>
}

namespace
{
uint64_t secondsToNs(double seconds)
{
    if (!(seconds > 0)) // negative and NaN: at once
        return 0;
    if (seconds > 1e6)
        seconds = 1e6;
    return static_cast<uint64_t>(seconds * 1e9);
}
} // namespace

namespace VL
{
// ---- timers ----------------------------------------------------------------------------

size_t LuaMIDIHelper::NumTimers()
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    return m_timers.size();
}

// ---- the script thread -----------------------------------------------------------------

void LuaMIDIHelper::StartScriptThread()
{
    std::lock_guard<std::mutex> lock(m_timerLock);
    if (m_timersStopping || m_scriptThread.joinable())
        return;
    try
    {
        m_scriptThread = std::thread(&LuaMIDIHelper::ScriptLoop, this);
    }
    catch (...)
    {
        LuaError(nullptr, "could not start the MIDI script thread\n");
        return;
    }
    m_midiOpen.store(true);
}

void LuaMIDIHelper::ScriptLoop()
{
    for (;;)
    {
        bool timed = false;
        uint64_t due = 0;
        {
            std::lock_guard<std::mutex> lock(m_timerLock);
            if (m_timersStopping)
                return;
            for (const auto& entry : m_timers)
            {
                if (!timed || entry.second.due < due)
                    due = entry.second.due;
                timed = true;
            }
        }
        // Messages left over from a full pass are handled without sleeping.
        if (m_midiQueue.Empty() && (!timed || due > UpTimeNanoseconds()))
            WaitForWork(timed, due);
        // Cleared before looking: whatever is posted from now on wakes us
        // again.
        m_wakePending.exchange(false, std::memory_order_acq_rel);
        RunQueuedMidi();
        RunDueTimers();
    }
}

void LuaMIDIHelper::WaitForWork(bool timed, uint64_t due)
{
    if (!timed)
    {
        while (sem_wait(&m_wake) != 0 && errno == EINTR)
        {
        }
        return;
    }
    timespec at;
    at.tv_sec = static_cast<time_t>(due / 1000000000u);
    at.tv_nsec = static_cast<long>(due % 1000000000u);
    while (sem_clockwait(&m_wake, CLOCK_MONOTONIC, &at) != 0 && errno == EINTR)
    {
    }
}

void LuaMIDIHelper::RunQueuedMidi()
{
    int64_t done = 0;
    for (int i = 0; i < kMidiQueueSize && !m_abort.load(std::memory_order_relaxed); ++i)
    {
        // Taken before the message leaves the queue: while another thread
        // holds the interpreter, the messages keep their places.
        LuaLock lock(*this);
        unsigned char bytes[3];
        if (!m_midiQueue.Read(bytes))
            break;
        if (m_L)
            OfferToScripts(bytes);
        ++done;
    }
    if (uint32_t dropped = m_midiQueue.TakeDropped())
        fprintf(stderr, "VL::LuaMIDIHelper: MIDI queue overflow, %u messages dropped\n", dropped);
    if (done == 0)
        return;
    m_midiDone.fetch_add(done, std::memory_order_release);
    {
        std::lock_guard<std::mutex> lock(m_drainLock);
    }
    m_midiDrained.notify_all();
}

void LuaMIDIHelper::RunDueTimers()
{
    uint64_t now = UpTimeNanoseconds();
    size_t count;
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        count = m_timers.size();
    }
    // A periodic timer's next due time lies after now, so each timer runs
    // at most once here and MIDI is never kept waiting for long.
    for (; count > 0 && !m_abort.load(std::memory_order_relaxed); --count)
    {
        uint32_t id;
        int ref;
        bool oneShot;
        {
            std::lock_guard<std::mutex> lock(m_timerLock);
            if (m_timersStopping || m_timers.empty())
                return;
            auto next = m_timers.begin();
            for (auto it = m_timers.begin(); it != m_timers.end(); ++it)
                if (it->second.due < next->second.due)
                    next = it;
            if (next->second.due > now)
                return;
            id = next->first;
            ref = next->second.ref;
            oneShot = next->second.interval == 0;
            if (oneShot)
                m_timers.erase(next);
            else
            {
                next->second.due += next->second.interval;
                if (next->second.due <= now) // fell behind: no burst of catch-up calls
                    next->second.due = now + next->second.interval;
            }
        }

        // Never enter Lua holding the timer lock.
        LuaLock luaLock(*this);
        bool run;
        {
            // A periodic timer may have been cancelled meanwhile (its
            // reference is then already released); a one-shot one is ours.
            std::lock_guard<std::mutex> relock(m_timerLock);
            run = !m_timersStopping && (oneShot || m_timers.count(id) != 0);
        }
        if (m_L)
        {
            if (run)
            {
                lua_rawgeti(m_L, LUA_REGISTRYINDEX, ref);
                protectedPcall(0);
            }
            if (oneShot)
                luaL_unref(m_L, LUA_REGISTRYINDEX, ref);
        }
    }
}

int LuaMIDIHelper::RequestTimer(lua_State* L, bool periodic)
{
    double seconds = luaL_checknumber(L, 1);
    if (lua_type(L, 2) != LUA_TFUNCTION)
        return luaL_error(L, "second argument to requestTimerCallback() is not a function");
    LuaMIDIHelper* host = FromState(L);
    auto* handle = static_cast<uint32_t*>(lua_newuserdata(L, sizeof(uint32_t)));
    *handle = 0;
    luaL_getmetatable(L, kTimerMetatable);
    lua_setmetatable(L, -2);
    lua_pushvalue(L, 2);
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);

    uint64_t delay = secondsToNs(seconds);
    uint64_t interval = 0;
    if (periodic)
        interval = delay > secondsToNs(kMinTimerInterval) ? delay : secondsToNs(kMinTimerInterval);

    bool ok = true;
    {
        std::lock_guard<std::mutex> lock(host->m_timerLock);
        if (host->m_timersStopping)
            ok = false;
        else
        {
            try
            {
                uint32_t id = host->m_nextTimer++;
                if (id == 0)
                    id = host->m_nextTimer++;
                host->m_timers.emplace(id, Timer{ref, UpTimeNanoseconds() + delay, interval});
                *handle = id;
            }
            catch (...)
            {
                ok = false;
            }
        }
    }
    if (!ok)
    {
        // Shutting down or out of resources: the timer never fires.
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return 1;
    }
    host->WakeScriptThread();
    return 1;
}

int LuaMIDIHelper::l_requestTimedCallback(lua_State* L)
{
    return RequestTimer(L, false);
}

int LuaMIDIHelper::l_requestPeriodicCallback(lua_State* L)
{
    return RequestTimer(L, true);
}

int LuaMIDIHelper::l_cancelTimer(lua_State* L)
{
    auto* handle = static_cast<uint32_t*>(luaL_checkudata(L, 1, kTimerMetatable));
    LuaMIDIHelper* host = FromState(L);
    int ref = LUA_NOREF;
    {
        std::lock_guard<std::mutex> lock(host->m_timerLock);
        auto found = host->m_timers.find(*handle);
        if (found != host->m_timers.end())
        {
            ref = found->second.ref;
            host->m_timers.erase(found);
        }
    }
    // The script thread finds out when it next wakes that the timer is gone.
    if (ref != LUA_NOREF)
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
    return 0;
}
} // namespace VL
