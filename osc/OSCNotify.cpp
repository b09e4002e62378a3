// What the OSC server sends on its own: parameter changes to the clients
// that asked for them, through a queue the audio thread may write, and the
// scripts' sendOSC.
#include "osc/OSCHelper.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <oscpack/osc/OscException.h>

extern "C" {
#include <lauxlib.h>
}

#include "osc/OSCShared.h"

namespace VL
{
// ---- the notification queue --------------------------------------------------------------

OSCHelper::SetParamQueue::SetParamQueue()
{
    // Sequence i marks slot i as free for the writer that draws position i; the reader later moves
    // it on by kQueueSize per lap.
    for (uint32_t i = 0; i < kQueueSize; ++i)
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
}

bool OSCHelper::SetParamQueue::Write(int id, float value)
{
    // Reserving a place first keeps at most kQueueSize - 1 entries between
    // the writers and the reader, so the slot below has always been freed.
    if (m_waiting.fetch_add(1, std::memory_order_acq_rel) >= kQueueSize - 1)
    {
        // Gives the reservation back so a full queue does not keep counting rejected writes.
        m_waiting.fetch_sub(1, std::memory_order_acq_rel);
        fputs("OSCHelper::SetParamQueue::Write() overflow\n", stderr);
        return false;
    }
    // Positions keep growing and pick slots modulo kQueueSize: position 70 uses slot 6, which is
    // free once the reader has set its sequence to 6 + 64 = 70. Since 2^32 is a multiple of 64,
    // wrapping keeps the same slot mapping.
    uint32_t position = m_writePosition.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = m_slots[position % kQueueSize];
    while (slot.sequence.load(std::memory_order_acquire) != position)
    {
        // The reader is freeing this slot this very moment.
    }
    slot.id = id;
    slot.value = value;
    // Position + 1 tells the reader this slot holds data; the release store makes id and value
    // visible before the reader sees it.
    slot.sequence.store(position + 1, std::memory_order_release);
    return true;
}

// Single reader only: m_readPosition is not atomic, so only the notify task may call this.
bool OSCHelper::SetParamQueue::Read(int& id, float& value)
{
    Slot& slot = m_slots[m_readPosition % kQueueSize];
    if (slot.sequence.load(std::memory_order_acquire) != m_readPosition + 1)
        return false; // empty, or the next writer has not finished; it wakes us when it has
    id = slot.id;
    value = slot.value;
    // Frees the slot for the writer one lap later, the one holding position m_readPosition +
    // kQueueSize.
    slot.sequence.store(m_readPosition + kQueueSize, std::memory_order_release);
    ++m_readPosition;
    // Releases one reservation, so one more Write may pass the limit check.
    m_waiting.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

// ---- notifications -----------------------------------------------------------------------

void OSCHelper::NotifySetParam(int id, float value)
{
    // The unsigned cast also rejects negative ids: -1 becomes a huge value. Ids nobody registered
    // for cost only this flag test.
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kNumParams) ||
        !m_registered[id].load(std::memory_order_relaxed))
        return;
    // One post per queued entry. NotifyLoop drains every ready entry per wake-up, so later posts
    // may find the queue empty and only loop again.
    if (m_queue.Write(id, value))
        sem_post(&m_notifyWake); // lock-free, like the ring
}

// Runs only when woken with kWorkFlag, which CreateTask signals once; NotifyLoop then keeps the
// task until DestroyTask sets m_notifyStop and posts the semaphore.
void OSCHelper::NotifyBody(void* self, MPEventFlags flags)
{
    if (flags & kWorkFlag)
        static_cast<OSCHelper*>(self)->NotifyLoop();
}

void OSCHelper::NotifyLoop()
{
    std::vector<Registration> targets;
    while (!m_notifyStop.load())
    {
        // Interrupted waits are retried; any other semaphore error ends the loop.
        if (sem_wait(&m_notifyWake) != 0 && errno != EINTR)
            return;
        int id;
        float value;
        while (m_queue.Read(id, value))
        {
            // The targets are copied under the lock and sent without it, so sending never holds
            // m_registrationLock.
            targets.clear();
            {
                std::lock_guard<std::mutex> lock(m_registrationLock);
                auto range = m_registrations.equal_range(id);
                for (auto it = range.first; it != range.second; ++it)
                    targets.push_back(it->second);
            }
            for (const Registration& target : targets)
            {
                try
                {
                    // Each notification carries an int32 id followed by a float value.
                    osc::int32 oscId = id;
                    sendMessage(target.endpoint, target.path.c_str(),
                                [&](osc::OutboundPacketStream& p) { p << oscId << value; });
                }
                catch (const std::exception& e)
                {
                    // A failing client is reported and skipped; the others still get the change.
                    printf("OSC notification to %s failed: %s\n", target.path.c_str(), e.what());
                    fflush(stdout);
                }
            }
        }
    }
}

// ---- sendOSC -----------------------------------------------------------------------------

namespace
{
// Everything sendOSC does that may fail, with no Lua error raised: the
// caller raises it once every C++ object here is gone.
bool sendFromLua(lua_State* L, char* error, size_t errorSize) noexcept
{
    try
    {
        int count = lua_gettop(L);
        // lua_isstring also accepts numbers, which Lua converts to strings.
        if (count < 2 || !lua_isstring(L, 1) || !lua_isstring(L, 2))
        {
            snprintf(error, errorSize, "sendOSC needs a destination and an address");
            return false;
        }
        IpEndpointName endpoint;
        switch (endpointFor(lua_tostring(L, 1), endpoint))
        {
        case Resolved::kOk: break;
        case Resolved::kNoPort:
            snprintf(error, errorSize, "no port in OSC destination '%s'", lua_tostring(L, 1));
            return false;
        case Resolved::kUnknownHost:
            snprintf(error, errorSize, "unknown host in OSC destination '%s'", lua_tostring(L, 1));
            return false;
        }
        const char* address = lua_tostring(L, 2);
        const char* format = nullptr;
        int table = 0;
        // Two arguments send no values; three take a table; four take a format and a table. With
        // more than four, every argument after the address is ignored.
        if (count == 3)
            table = 3;
        else if (count == 4)
        {
            if (!lua_isstring(L, 3))
            {
                snprintf(error, errorSize, "format string expected in sendOSC");
                return false;
            }
            format = lua_tostring(L, 3);
            table = 4;
        }
        if (table && !lua_istable(L, table))
        {
            snprintf(error, errorSize, "table of values expected in sendOSC");
            return false;
        }
        size_t n = table ? lua_objlen(L, table) : 0;
        // The format needs one character per table element, for example "if" for {3.7, 2}.
        if (format && strlen(format) != n)
        {
            snprintf(error, errorSize, "format string length mismatch in sendOSC");
            return false;
        }
        // Each element below pushes one value, which is popped again before the next.
        if (!lua_checkstack(L, 2))
        {
            snprintf(error, errorSize, "stack overflow in sendOSC");
            return false;
        }

        char buffer[OSCHelper::kBufferSize];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        // The message is wrapped in a bundle with an immediate time tag.
        p << osc::BeginBundleImmediate << osc::BeginMessage(address);
        for (size_t i = 1; i <= n; ++i)
        {
            lua_rawgeti(L, table, static_cast<int>(i));
            int type = lua_type(L, -1);
            if (type == LUA_TNIL)
                p << osc::OscNil;
            else if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, -1)))
            {
                double number = lua_tonumber(L, -1);
                if (format && format[i - 1] == 'i')
                    p << static_cast<osc::int32>(number);
                else
                    p << static_cast<float>(number);
            }
            else if (type == LUA_TSTRING)
                p << lua_tostring(L, -1);
            else
            {
                // Pops the value first so the Lua stack stays balanced on error.
                lua_pop(L, 1);
                snprintf(error, errorSize, "unhandled argument type return from call");
                return false;
            }
            lua_pop(L, 1);
        }
        p << osc::EndMessage << osc::EndBundle;
        // Opens a new socket for every call.
        UdpTransmitSocket socket(endpoint);
        socket.Send(p.Data(), p.Size());
        return true;
    }
    catch (const std::exception& e)
    {
        snprintf(error, errorSize, "sendOSC: %s", e.what());
        return false;
    }
    catch (...)
    {
        snprintf(error, errorSize, "sendOSC failed");
        return false;
    }
}
} // namespace

int OSCHelper::LuaSendOSC(lua_State* L)
{
    char error[256];
    // luaL_error does not return, so it is raised only here, after sendFromLua's stream, buffer
    // and socket are gone.
    if (!sendFromLua(L, error, sizeof error))
        return luaL_error(L, "%s", error);
    return 0;
}
} // namespace VL
