// The OSC server's dispatch: the fixed addresses (parameters, samples,
// scripts, the server's own queries), the paths scripts register, and the
// calls into the MIDI scripts' interpreter.
#include "osc/OSCHelper.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include <oscpack/osc/OscException.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "osc/OSCShared.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/ParamInfo.h"

namespace VL
{
namespace
{
// The largest number of results a /call reply carries; the call asks Lua for exactly this many.
constexpr int kMaxCallResults = 16;

// The unsigned cast turns negative ids into huge ones, so one comparison rejects both ends: -1
// becomes 4294967295 and throws.
osc::int32 checkedId(osc::int32 id, const char* outOfRange)
{
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(OSCHelper::kNumParams))
        throw osc::Exception(outOfRange);
    return id;
}

// The C functions the standard libraries put into the globals: calling them
// from the network (dofile, loadstring, require ...) is refused.
const std::set<lua_CFunction>& standardGlobals()
{
    static std::set<lua_CFunction> functions;
    static std::once_flag once;
    // Built once per process: a fresh state gets the standard libraries, and the pointer of each
    // global that is a C function is collected; tables among the globals are not walked. If the
    // state cannot be created, the set stays empty.
    std::call_once(once, [] {
        lua_State* L = luaL_newstate();
        if (!L)
            return;
        luaL_openlibs(L);
        lua_pushnil(L);
        while (lua_next(L, LUA_GLOBALSINDEX))
        {
            if (lua_iscfunction(L, -1))
                functions.insert(lua_tocfunction(L, -1));
            lua_pop(L, 1);
        }
        lua_close(L);
    });
    return functions;
}

// Puts the Lua stack back to its height on construction.
class StackRestore
{
public:
    explicit StackRestore(lua_State* L) : m_L(L), m_top(lua_gettop(L)) {}
    ~StackRestore() { lua_settop(m_L, m_top); }
    StackRestore(const StackRestore&) = delete;
    StackRestore& operator=(const StackRestore&) = delete;
    // The height on construction; a call's results start one above it.
    int Top() const { return m_top; }

private:
    lua_State* m_L;
    int m_top;
};
} // namespace

// ---- dispatch ----------------------------------------------------------------------------

void OSCHelper::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& source)
{
    std::string address = message.AddressPattern();
    // Registered paths come first, so an address that scripts registered is never handled as a
    // fixed one.
    if (ApplyRegisteredPath(address, message))
        return;
    HandleFixed(address, message, source);
}

// Receives the addresses no fixed branch matched; the base ignores them.
void OSCHelper::ProcessMessage(const std::string&, const osc::ReceivedMessage&, const IpEndpointName&) {}

bool OSCHelper::isParameterUsed(int)
{
    return true;
}

bool OSCHelper::ApplyRegisteredPath(const std::string& address, const osc::ReceivedMessage& message)
{
    // The entries are copied out under m_pathLock so that SetParameter and StateChanged run
    // without it.
    std::vector<RegisteredPath> paths;
    {
        std::lock_guard<std::mutex> lock(m_pathLock);
        auto range = m_paths.equal_range(address);
        for (auto it = range.first; it != range.second; ++it)
            paths.push_back(it->second);
    }
    if (paths.empty())
        return false;
    // RegisterOSCPathForParameters refuses a different count under one address, so the first entry
    // gives how many floats the message must carry; missing or extra arguments make the stream
    // throw.
    size_t count = paths.front().size();
    std::vector<float> values(count);
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    for (float& value : values)
        args >> value;
    args >> osc::EndMessage;
    for (const RegisteredPath& path : paths)
    {
        // Each value goes through its entry's scale and offset: with a normalised 20 to 20000
        // entry, 0.5 becomes 19980 * 0.5 + 20 = 10010.
        for (size_t i = 0; i < count && i < path.size(); ++i)
            m_unit->CurrentProgram()->SetParameter(path[i].id, path[i].scale * values[i] + path[i].offset);
        // StateChanged runs once per entry, after all of that entry's parameters are set.
        m_unit->StateChanged();
    }
    return true;
}

void OSCHelper::HandleFixed(const std::string& address, const osc::ReceivedMessage& message,
                            const IpEndpointName& source)
{
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    const char* url = nullptr;
    const char* path = nullptr;
    osc::int32 id = 0;

    if (address == "/ping")
    {
        // The reply goes to the URL and path the sender names, and carries this server's own URL
        // and a product string.
        args >> url >> path >> osc::EndMessage;
        IpEndpointName reply = replyEndpoint(url);
        std::string self = std::string(kUrlPrefix) + localAddressFor(reply, m_boundPort.load());
        char product[64];
        snprintf(product, sizeof product, "Orvotide %d.%d.%d", 3, 1, 4);
        sendMessage(reply, path, [&](osc::OutboundPacketStream& p) { p << self.c_str() << product; });
    }
    else if (address == "/set")
    {
        float value;
        args >> id >> value >> osc::EndMessage;
        checkedId(id, "parameter id out of range in set");
        m_unit->CurrentProgram()->SetParameter(id, value);
        m_unit->StateChanged();
    }
    else if (address == "/get")
    {
        args >> id >> url >> path >> osc::EndMessage;
        checkedId(id, "parameter id out of range in get");
        float value = m_unit->CurrentProgram()->GetParameter(id);
        sendMessage(replyEndpoint(url), path, [&](osc::OutboundPacketStream& p) { p << id << value; });
    }
    else if (address == "/getAll")
    {
        args >> url >> path >> osc::EndMessage;
        IpEndpointName reply = replyEndpoint(url);
        // One reply message per used parameter, each with its id and value.
        for (osc::int32 i = 0; i < kNumParams; ++i)
        {
            if (!isParameterUsed(i))
                continue;
            float value = m_unit->CurrentProgram()->GetParameter(i);
            sendMessage(reply, path, [&](osc::OutboundPacketStream& p) { p << i << value; });
        }
    }
    else if (address == "/getAllRegistered")
    {
        args >> osc::EndMessage;
        // Copied under the lock so the replies are sent without holding it; each registered
        // endpoint gets its parameter's current value on its own path.
        std::vector<std::pair<long, Registration>> registrations;
        {
            std::lock_guard<std::mutex> lock(m_registrationLock);
            registrations.assign(m_registrations.begin(), m_registrations.end());
        }
        for (const auto& r : registrations)
        {
            osc::int32 rid = static_cast<osc::int32>(r.first);
            float value = m_unit->CurrentProgram()->GetParameter(rid);
            sendMessage(r.second.endpoint, r.second.path.c_str(),
                        [&](osc::OutboundPacketStream& p) { p << rid << value; });
        }
    }
    else if (address == "/getNumParameters")
    {
        args >> url >> path >> osc::EndMessage;
        sendMessage(replyEndpoint(url), path,
                    [&](osc::OutboundPacketStream& p) { p << static_cast<osc::int32>(kNumParams); });
    }
    else if (address == "/isParameterUsed")
    {
        args >> id >> url >> path >> osc::EndMessage;
        checkedId(id, "parameter id out of range in isParameterUsed");
        bool used = isParameterUsed(id);
        sendMessage(replyEndpoint(url), path, [&](osc::OutboundPacketStream& p) { p << id << used; });
    }
    else if (address == "/getInfo")
    {
        args >> id >> url >> path >> osc::EndMessage;
        checkedId(id, "parameter id out of range in getInfo");
        if (!isParameterUsed(id))
            throw osc::Exception("parameter id is unused");
        const ParamInfo& info = astParamInfos[id];
        char name[256];
        snprintf(name, sizeof name, "%s", info.name ? info.name : "");
        // The name is copied into a bounded buffer, with a null name sent as empty; unused ids
        // were refused before this point.
        sendMessage(replyEndpoint(url), path, [&](osc::OutboundPacketStream& p) {
            p << id << info.min << info.max << info.defaultValue << name << static_cast<osc::int32>(info.unit);
        });
    }
    else if (address == "/registerUpdate")
    {
        args >> id >> url >> path >> osc::EndMessage;
        checkedId(id, "parameter id out of range in registerUpdate");
        // A registration is one endpoint and path for one id; the same pair for the same id is
        // kept only once, and the id's m_registered flag is set.
        Registration registration{replyEndpoint(url), path};
        std::lock_guard<std::mutex> lock(m_registrationLock);
        auto range = m_registrations.equal_range(id);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second.endpoint == registration.endpoint && it->second.path == registration.path)
                return;
        }
        m_registrations.emplace(id, std::move(registration));
        m_registered[id].store(1);
    }
    else if (address == "/unregisterUpdate")
    {
        args >> id >> url >> path >> osc::EndMessage;
        checkedId(id, "parameter id out of range in unregisterUpdate");
        IpEndpointName endpoint = replyEndpoint(url);
        std::lock_guard<std::mutex> lock(m_registrationLock);
        auto range = m_registrations.equal_range(id);
        for (auto it = range.first; it != range.second; ++it)
        {
            if (it->second.endpoint == endpoint && it->second.path == path)
            {
                // Only the first matching entry is removed, and the flag is cleared once no
                // registration is left for the id.
                m_registrations.erase(it);
                break;
            }
        }
        if (m_registrations.count(id) == 0)
            m_registered[id].store(0);
    }
    else if (address == "/exec")
        HandleLuaCall(message, false);
    else if (address == "/call")
        HandleLuaCall(message, true);
    else if (address == "/startNote" || address == "/stopNote")
    {
        float velocity;
        args >> id >> velocity >> osc::EndMessage;
        // Both addresses take a note number and a velocity in 0...1, played on channel 1 of the
        // MIDI host.
        if (!m_lua)
            throw osc::Exception("no Lua support from OSC");
        // Only the low byte of the note id is kept: 316 becomes 60.
        auto note = static_cast<unsigned char>(id & 0xFF);
        // Velocities far outside 0...1 (or not a number) must not overflow
        // the conversion.
        float scaled = velocity * 127;
        // 2147483520 is the largest float below 2^31, so the cast always fits an int, and
        // out-of-range or NaN velocities become 0; a velocity of 0.5 gives 63.
        int whole = scaled > -2147483520.0f && scaled < 2147483520.0f ? static_cast<int>(scaled) : 0;
        // The low byte is passed on: a velocity of 2 gives 254.
        auto midiVelocity = static_cast<unsigned char>(whole & 0xFF);
        if (address == "/startNote")
            m_lua->HandleNoteOn(1, note, midiVelocity, 0);
        else
            m_lua->HandleNoteOff(1, note, midiVelocity, 0);
    }
    else
        ProcessMessage(address, message, source);
}

void OSCHelper::HandleLuaCall(const osc::ReceivedMessage& message, bool withResults)
{
    if (!m_lua)
        throw osc::Exception("no Lua support from OSC");
    // Arguments are read in order: the function name, then for /call the reply URL and path, then
    // the arguments for the function.
    auto arg = message.ArgumentsBegin();
    auto end = message.ArgumentsEnd();
    auto nextString = [&]() {
        if (arg == end)
            throw osc::MissingArgumentException();
        if (!arg->IsString())
            throw osc::WrongArgumentTypeException();
        const char* text = arg->AsStringUnchecked();
        ++arg;
        return text;
    };
    const char* function = nextString();
    const char* url = withResults ? nextString() : nullptr;
    const char* path = withResults ? nextString() : nullptr;
    IpEndpointName reply;
    if (withResults)
        reply = replyEndpoint(url);

    const std::set<lua_CFunction>& refused = standardGlobals();
    char buffer[kBufferSize];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    {
        lua_State* L = m_lua->LuaInit();
        if (!L)
            throw osc::Exception("no Lua support from OSC");
        LuaLock lock(*m_lua);
        StackRestore restore(L); // before the lock is released, also on errors
        // The leading strings are not passed to the function: a /call with five arguments passes
        // two.
        int nargs = static_cast<int>(message.ArgumentCount()) - (withResults ? 3 : 1);
        // Room for the function, its arguments and all the results the call can return.
        if (!lua_checkstack(L, nargs + kMaxCallResults + 2))
            throw osc::Exception("failed to exec function");
        // A raw read: a metatable on the globals must not raise here.
        lua_pushstring(L, function);
        lua_rawget(L, LUA_GLOBALSINDEX);
        // A C function that the standard libraries also put in the globals is refused by comparing
        // its pointer with the set; Lua functions and other C functions pass.
        if (lua_iscfunction(L, -1) && refused.count(lua_tocfunction(L, -1)))
            throw osc::Exception("function not callable from OSC");
        for (; arg != end; ++arg)
        {
            switch (arg->TypeTag())
            {
            case osc::TRUE_TYPE_TAG: lua_pushboolean(L, 1); break;
            case osc::FALSE_TYPE_TAG: lua_pushboolean(L, 0); break;
            case osc::NIL_TYPE_TAG: lua_pushnil(L); break;
            case osc::DOUBLE_TYPE_TAG: lua_pushnumber(L, arg->AsDoubleUnchecked()); break;
            case osc::FLOAT_TYPE_TAG: lua_pushnumber(L, arg->AsFloatUnchecked()); break;
            case osc::INT64_TYPE_TAG:
            {
                osc::int64 v = arg->AsInt64Unchecked();
                // An int64 is split into a signed high half and an unsigned low half, both exact
                // as doubles, and rejoined: -1 gives -4294967296 + 4294967295 = -1.
                double high = static_cast<double>(static_cast<int32_t>(v >> 32));
                double low = static_cast<double>(static_cast<uint32_t>(v & 0xFFFFFFFF));
                lua_pushnumber(L, high * 4294967296.0 + low);
                break;
            }
            case osc::INT32_TYPE_TAG: lua_pushnumber(L, arg->AsInt32Unchecked()); break;
            case osc::STRING_TYPE_TAG: lua_pushstring(L, arg->AsStringUnchecked()); break;
            default: throw osc::Exception("unhandled argument type to exec");
            }
        }
        // Errors are printed and turned into an exception, and StackRestore drops the message as
        // the block unwinds; /exec asks for no results.
        if (lua_pcall(L, nargs, withResults ? kMaxCallResults : 0, 0) != 0)
        {
            printf("OSC: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
            fflush(stdout);
            throw osc::Exception("failed to exec function");
        }
        if (!withResults)
            return;
        // A /call reply is one bundle holding one message on the given path.
        p << osc::BeginBundleImmediate << osc::BeginMessage(path);
        // The call leaves exactly kMaxCallResults values above the old top, padded with nil, so
        // the reply ends at the first nil: a function returning 1, nil, 3 sends only 1.
        for (int i = 0; i < kMaxCallResults; ++i)
        {
            int index = restore.Top() + 1 + i;
            int type = lua_type(L, index);
            if (type == LUA_TNIL)
                break;
            // Numbers go out as floats; booleans, tables and any other type abort the reply.
            if (type == LUA_TNUMBER)
                p << static_cast<float>(lua_tonumber(L, index));
            else if (type == LUA_TSTRING)
                p << lua_tostring(L, index);
            else
                throw osc::Exception("unhandled argument type return from call");
        }
        p << osc::EndMessage << osc::EndBundle;
    }
    // The block has ended, so the stack is restored and the Lua lock released before the reply is
    // sent; /exec has already returned and sends nothing.
    UdpTransmitSocket socket(reply);
    socket.Send(p.Data(), p.Size());
}

// ---- registered paths --------------------------------------------------------------------

VmraOscPort::RegisterResult OSCHelper::RegisterOSCPathForParameters(const char* address, const int* ids, size_t count,
                                                                  bool normalised)
{
    try
    {
        RegisteredPath path;
        for (size_t i = 0; i < count; ++i)
        {
            int id = ids[i];
            // One out-of-range id refuses the whole list before anything is stored.
            if (id < 0 || id >= kNumParams)
                return kIdOutOfRange;
            const ParamInfo& info = astParamInfos[id];
            // A normalised entry maps 0...1 onto the parameter's range; otherwise the value passes
            // through unchanged.
            if (normalised)
                path.push_back({id, info.min, info.max - info.min});
            else
                path.push_back({id, 0.0f, 1.0f});
        }
        std::lock_guard<std::mutex> lock(m_pathLock);
        auto existing = m_paths.find(address);
        // Every path under one address must list the same number of ids, because
        // ApplyRegisteredPath reads as many floats as the first entry lists.
        if (existing != m_paths.end() && existing->second.size() != count)
            return kInconsistentSizes;
        m_paths.emplace(address, std::move(path));
        return kRegistered;
    }
    catch (const std::bad_alloc&)
    {
        // An allocation failure while building the list or the map becomes kNoMemory.
        return kNoMemory;
    }
}
} // namespace VL
