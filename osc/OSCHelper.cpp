#include "osc/OSCHelper.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <oscpack/ip/TimerListener.h>
#include <oscpack/ip/UdpSocket.h>
#include <oscpack/osc/OscException.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "midi/LuaMIDIHelper.h"
#include "osc/OscPacketCheck.h"
#include "osc/ServicePublisher.h"
#include "platform/Alert.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/ParamInfo.h"

namespace VL
{
namespace
{
constexpr MPEventFlags kWorkFlag = 2;
// How often a listening run checks for a new port (and its age, for publishing).
constexpr int kRestartCheckMs = 50;
// How long a listening run lasts before the service is published.
constexpr int kPublishAfterMs = 500;
constexpr int kMaxCallResults = 16;
const char kUrlPrefix[] = "osc.udp://";
const char kStopTimeout[] = "OSC: DestroyTask timeout on shutdown";

// Sends one message, wrapped in an immediate bundle, as one datagram.
template <typename AddArgs> void sendMessage(const IpEndpointName& endpoint, const char* path, AddArgs addArgs)
{
    char buffer[OSCHelper::kBufferSize];
    osc::OutboundPacketStream p(buffer, sizeof buffer);
    p << osc::BeginBundleImmediate << osc::BeginMessage(path);
    addArgs(p);
    p << osc::EndMessage << osc::EndBundle;
    UdpTransmitSocket socket(endpoint);
    socket.Send(p.Data(), p.Size());
}

// The IPv4 address (host byte order) that host names: a dotted address is
// taken as it is, a name goes to getaddrinfo. Safe on any number of threads
// at once, unlike gethostbyname (oscpack's GetHostByName), whose result lives
// in storage shared by the whole process.
bool resolveIPv4(const char* host, unsigned long& address)
{
    in_addr numeric{};
    if (inet_pton(AF_INET, host, &numeric) == 1)
    {
        address = ntohl(numeric.s_addr);
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = found->ai_family == AF_INET && found->ai_addr;
    if (ok)
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return ok;
}

enum class Resolved
{
    kOk,
    kNoPort,
    kUnknownHost
};

// The endpoint a return address names.
Resolved endpointFor(const char* url, IpEndpointName& endpoint)
{
    char text[OSCHelper::kBufferSize];
    snprintf(text, sizeof text, "%s", url);
    int port = -1;
    const char* host = OSCHelper::ParseAddress(text, port);
    if (port < 0 || port > 65535)
        return Resolved::kNoPort;
    unsigned long address = 0;
    if (!resolveIPv4(host, address))
        return Resolved::kUnknownHost;
    endpoint = IpEndpointName(address, port);
    return Resolved::kOk;
}

IpEndpointName replyEndpoint(const char* url)
{
    IpEndpointName endpoint;
    switch (endpointFor(url, endpoint))
    {
    case Resolved::kOk: break;
    case Resolved::kNoPort: throw osc::Exception("no port in return address");
    case Resolved::kUnknownHost: throw osc::Exception("unknown host in return address");
    }
    return endpoint;
}

// "address:port" of this server as the client at endpoint sees it: the
// local address the system picks to reach the client, and the listening
// port. Found with a socket of its own: connecting the listening socket
// instead would, for that moment, drop datagrams from everybody else.
std::string localAddressFor(const IpEndpointName& endpoint, int port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw std::runtime_error("unable to create udp socket");
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(static_cast<uint32_t>(endpoint.address));
    to.sin_port = htons(static_cast<uint16_t>(endpoint.port));
    sockaddr_in local{};
    socklen_t length = sizeof local;
    bool found = connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                 getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    close(fd);
    if (!found)
        throw std::runtime_error("unable to find the local address for a reply");
    char text[IpEndpointName::ADDRESS_AND_PORT_STRING_LENGTH];
    IpEndpointName(ntohl(local.sin_addr.s_addr), port).AddressAndPortAsString(text);
    return text;
}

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
    int Top() const { return m_top; }

private:
    lua_State* m_L;
    int m_top;
};

void printHandlerError(const char* kind, const char* text)
{
    printf("%s in TaskMain(): %s\n", kind, text);
    fflush(stdout);
}

// Prints the exception being handled, named by its kind, as the receive loop
// prints every error.
void printHandledException()
{
    try
    {
        throw;
    }
    catch (const osc::Exception& e)
    {
        printHandlerError("osc::Exception", e.what());
    }
    catch (const std::runtime_error& e)
    {
        printHandlerError("std::runtime_error", e.what());
    }
    catch (const std::exception& e)
    {
        printHandlerError("std::exception", e.what());
    }
}
} // namespace

// ---- the notification queue --------------------------------------------------------------

OSCHelper::SetParamQueue::SetParamQueue()
{
    for (uint32_t i = 0; i < kQueueSize; ++i)
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
}

bool OSCHelper::SetParamQueue::Write(int id, float value)
{
    // Reserving a place first keeps at most kQueueSize - 1 entries between
    // the writers and the reader, so the slot below has always been freed.
    if (m_waiting.fetch_add(1, std::memory_order_acq_rel) >= kQueueSize - 1)
    {
        m_waiting.fetch_sub(1, std::memory_order_acq_rel);
        fputs("OSCHelper::SetParamQueue::Write() overflow\n", stderr);
        return false;
    }
    uint32_t position = m_writePosition.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = m_slots[position % kQueueSize];
    while (slot.sequence.load(std::memory_order_acquire) != position)
    {
        // The reader is freeing this slot this very moment.
    }
    slot.id = id;
    slot.value = value;
    slot.sequence.store(position + 1, std::memory_order_release);
    return true;
}

bool OSCHelper::SetParamQueue::Read(int& id, float& value)
{
    Slot& slot = m_slots[m_readPosition % kQueueSize];
    if (slot.sequence.load(std::memory_order_acquire) != m_readPosition + 1)
        return false; // empty, or the next writer has not finished; it wakes us when it has
    id = slot.id;
    value = slot.value;
    slot.sequence.store(m_readPosition + kQueueSize, std::memory_order_release);
    ++m_readPosition;
    m_waiting.fetch_sub(1, std::memory_order_acq_rel);
    return true;
}

// ---- lifecycle ---------------------------------------------------------------------------

OSCHelper::OSCHelper(VmraAuBase* unit, LuaMIDIHelper* lua) : m_unit(unit), m_lua(lua)
{
    for (auto& flag : m_registered)
        flag.store(0, std::memory_order_relaxed);
    sem_init(&m_notifyWake, 0, 0);
}

OSCHelper::~OSCHelper()
{
    DestroyTask();
    sem_destroy(&m_notifyWake);
}

void OSCHelper::CreateTask()
{
    std::lock_guard<std::mutex> lock(m_taskLock);
    if (m_receiveTask.IsRunning())
    {
        printf("Warning: Attempt to recreate OSC task\n");
        fflush(stdout);
        return;
    }
    if (!MPIsFullyInitialized())
    {
        printf("Disaster - no MP lib loaded\n");
        fflush(stdout);
        ShowAlert("No MP Library: Oh dear.");
        return;
    }
    m_notifyStop.store(false);
    OSStatus status = m_receiveTask.Start(ReceiveBody, this);
    if (status == 0)
        status = m_notifyTask.Start(NotifyBody, this);
    if (status != 0)
    {
        printf("MPCreateTask returned %d\n", static_cast<int>(status));
        fflush(stdout);
        return;
    }
    m_notifyTask.Signal(kWorkFlag); // enters the notify loop
    // From here on the port setters may wake the receive task.
    m_running.store(true);
    if (m_requestedPort.load() != 0)
        m_receiveTask.Signal(kWorkFlag);
}

void OSCHelper::DestroyTask()
{
    std::lock_guard<std::mutex> lock(m_taskLock);
    if (!m_receiveTask.IsRunning() && !m_notifyTask.IsRunning())
        return;
    // Ends the listening run (its periodic check sees this) and keeps new
    // wake-ups away; the ones already under way finish before the task goes.
    m_running.store(false);
    while (m_waking.load() != 0)
        std::this_thread::yield();
    m_receiveTask.Stop(kStopTimeout, 10000);
    m_notifyStop.store(true);
    sem_post(&m_notifyWake);
    m_notifyTask.Stop(kStopTimeout, 10000);
}

void OSCHelper::WakeReceiveTask()
{
    m_waking.fetch_add(1);
    if (m_running.load())
        m_receiveTask.Signal(kWorkFlag);
    m_waking.fetch_sub(1);
}

void OSCHelper::SetPort(int port)
{
    m_requestedPort.store(port);
    WakeReceiveTask();
}

void OSCHelper::Disable()
{
    // The listening run ends by itself; the task then waits for a SetPort.
    m_requestedPort.store(0);
}

// ---- the receive task --------------------------------------------------------------------

// Looks after a listening run from inside its loop: ends it once another
// port is wanted or the task is being stopped (nobody outside the receive
// task touches the run's objects, so a port change never waits for the
// receive task), and publishes the service once the run has lasted
// kPublishAfterMs. Runs cut short by a burst of port changes (automation)
// never reach the network as a flurry of announcements and withdrawals.
class OSCHelper::RestartCheck : public TimerListener
{
public:
    RestartCheck(OSCHelper& server, SocketReceiveMultiplexer& multiplexer, int port)
        : m_server(server), m_multiplexer(multiplexer), m_port(port)
    {
    }
    void TimerExpired() override
    {
        if (!m_server.m_running.load() || m_server.m_requestedPort.load() != m_port)
        {
            m_multiplexer.Break();
            return;
        }
        m_listenedMs += kRestartCheckMs;
        if (!m_service && m_listenedMs >= kPublishAfterMs)
            m_service = std::make_unique<ServicePublisher>(ServiceName(), m_port);
    }

private:
    OSCHelper& m_server;
    SocketReceiveMultiplexer& m_multiplexer;
    int m_port;
    int m_listenedMs = 0;
    std::unique_ptr<ServicePublisher> m_service; // withdrawn at every end of the run
};

void OSCHelper::ReceiveBody(void* self, MPEventFlags flags)
{
    if (flags & kWorkFlag)
        static_cast<OSCHelper*>(self)->ListenOnce();
}

namespace
{
// Bursts of requests (automation sent at thousands of messages a second)
// overflow the system's default receive buffer.
constexpr int kReceiveBufferBytes = 4 * 1024 * 1024;

// oscpack keeps its socket to itself: finds our UDP socket bound to port and
// asks for a 4 MB receive buffer. Returns what the system granted, or 0.
int EnlargeReceiveBuffer(int port)
{
    DIR* fds = opendir("/proc/self/fd");
    if (!fds)
        return 0;
    int granted = 0;
    while (dirent* entry = readdir(fds))
    {
        char* end = nullptr;
        long fd = strtol(entry->d_name, &end, 10);
        if (!end || *end != 0 || fd < 0 || fd == dirfd(fds))
            continue;
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_in address{};
        socklen_t addressLength = sizeof address;
        if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM ||
            getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&address), &addressLength) != 0 ||
            address.sin_family != AF_INET || ntohs(address.sin_port) != port)
            continue;
        int wanted = kReceiveBufferBytes;
        // Above the system's limit only a privileged process may go; try
        // that first, then what everybody may ask for.
        if (setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) != 0)
            setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
        length = sizeof granted;
        getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_RCVBUF, &granted, &length);
        break;
    }
    closedir(fds);
    return granted;
}
} // namespace

void OSCHelper::ListenOnce()
{
    m_boundPort.store(0);
    // The newest wanted port: every change after this read ends the run
    // below, and its wake-up runs this again.
    int port = m_requestedPort.load();
    if (port == 0 || !m_running.load())
        return;
    try
    {
        UdpReceiveSocket socket(IpEndpointName(IpEndpointName::ANY_ADDRESS, port));
        // The kernel reports twice what it reserves for data.
        printf("OSC: listening on port %d, receive buffer %d bytes\n", port, EnlargeReceiveBuffer(port) / 2);
        fflush(stdout);
        SocketReceiveMultiplexer multiplexer;
        RestartCheck check(*this, multiplexer, port);
        multiplexer.AttachSocketListener(&socket, this);
        multiplexer.AttachPeriodicTimerListener(kRestartCheckMs, &check);
        m_boundPort.store(port);
        multiplexer.Run();
    }
    catch (const std::exception&)
    {
        printHandledException();
    }
    m_boundPort.store(0);
}

void OSCHelper::ProcessPacket(const char* data, int size, const IpEndpointName& source)
{
    try
    {
        if (size <= 0 || !OscPacketCheck::WellFormedPacket(data, static_cast<size_t>(size)))
            throw osc::MalformedPacketException("malformed packet");
        osc::OscPacketListener::ProcessPacket(data, size, source);
    }
    catch (const std::exception&)
    {
        printHandledException();
    }
}

// ---- addresses ---------------------------------------------------------------------------

const char* OSCHelper::ParseAddress(char* text, int& port)
{
    if (strncmp(text, kUrlPrefix, sizeof kUrlPrefix - 1) == 0)
        text += sizeof kUrlPrefix - 1;
    port = -1;
    char* colon = strchr(text, ':');
    if (colon)
    {
        if (sscanf(colon + 1, "%d", &port) != 1)
            port = -1;
        *colon = '\0';
    }
    return text;
}

std::string OSCHelper::ServiceName()
{
    char name[300];
    snprintf(name, sizeof name, "Orvotide %d.%d.%d", 3, 1, 4);
    std::string result = name;
    char host[256];
    if (gethostname(host, sizeof host) == 0)
    {
        host[sizeof host - 1] = '\0';
        if (host[0])
            result += std::string(" on ") + host;
    }
    return result;
}

// ---- dispatch ----------------------------------------------------------------------------

void OSCHelper::ProcessMessage(const osc::ReceivedMessage& message, const IpEndpointName& source)
{
    std::string address = message.AddressPattern();
    if (ApplyRegisteredPath(address, message))
        return;
    HandleFixed(address, message, source);
}

void OSCHelper::ProcessMessage(const std::string&, const osc::ReceivedMessage&, const IpEndpointName&) {}

bool OSCHelper::isParameterUsed(int)
{
    return true;
}

bool OSCHelper::ApplyRegisteredPath(const std::string& address, const osc::ReceivedMessage& message)
{
    std::vector<RegisteredPath> paths;
    {
        std::lock_guard<std::mutex> lock(m_pathLock);
        auto range = m_paths.equal_range(address);
        for (auto it = range.first; it != range.second; ++it)
            paths.push_back(it->second);
    }
    if (paths.empty())
        return false;
    size_t count = paths.front().size();
    std::vector<float> values(count);
    osc::ReceivedMessageArgumentStream args = message.ArgumentStream();
    for (float& value : values)
        args >> value;
    args >> osc::EndMessage;
    for (const RegisteredPath& path : paths)
    {
        for (size_t i = 0; i < count && i < path.size(); ++i)
            m_unit->CurrentProgram()->SetParameter(path[i].id, path[i].scale * values[i] + path[i].offset);
        m_unit->updateDisplay();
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
        m_unit->updateDisplay();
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
        sendMessage(replyEndpoint(url), path, [&](osc::OutboundPacketStream& p) {
            p << id << info.min << info.max << info.defaultValue << name << static_cast<osc::int32>(info.unit);
        });
    }
    else if (address == "/registerUpdate")
    {
        args >> id >> url >> path >> osc::EndMessage;
        checkedId(id, "parameter id out of range in registerUpdate");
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
        if (!m_lua)
            throw osc::Exception("no Lua support from OSC");
        auto note = static_cast<unsigned char>(id & 0xFF);
        // Velocities far outside 0...1 (or not a number) must not overflow
        // the conversion.
        float scaled = velocity * 127;
        int whole = scaled > -2147483520.0f && scaled < 2147483520.0f ? static_cast<int>(scaled) : 0;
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
        int nargs = static_cast<int>(message.ArgumentCount()) - (withResults ? 3 : 1);
        if (!lua_checkstack(L, nargs + kMaxCallResults + 2))
            throw osc::Exception("failed to exec function");
        // A raw read: a metatable on the globals must not raise here.
        lua_pushstring(L, function);
        lua_rawget(L, LUA_GLOBALSINDEX);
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
        if (lua_pcall(L, nargs, withResults ? kMaxCallResults : 0, 0) != 0)
        {
            printf("OSC: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "error");
            fflush(stdout);
            throw osc::Exception("failed to exec function");
        }
        if (!withResults)
            return;
        p << osc::BeginBundleImmediate << osc::BeginMessage(path);
        for (int i = 0; i < kMaxCallResults; ++i)
        {
            int index = restore.Top() + 1 + i;
            int type = lua_type(L, index);
            if (type == LUA_TNIL)
                break;
            if (type == LUA_TNUMBER)
                p << static_cast<float>(lua_tonumber(L, index));
            else if (type == LUA_TSTRING)
                p << lua_tostring(L, index);
            else
                throw osc::Exception("unhandled argument type return from call");
        }
        p << osc::EndMessage << osc::EndBundle;
    }
    UdpTransmitSocket socket(reply);
    socket.Send(p.Data(), p.Size());
}

// ---- notifications -----------------------------------------------------------------------

void OSCHelper::NotifySetParam(int id, float value)
{
    if (static_cast<unsigned>(id) >= static_cast<unsigned>(kNumParams) ||
        !m_registered[id].load(std::memory_order_relaxed))
        return;
    if (m_queue.Write(id, value))
        sem_post(&m_notifyWake); // lock-free, like the ring
}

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
        if (sem_wait(&m_notifyWake) != 0 && errno != EINTR)
            return;
        int id;
        float value;
        while (m_queue.Read(id, value))
        {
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
                    osc::int32 oscId = id;
                    sendMessage(target.endpoint, target.path.c_str(),
                                [&](osc::OutboundPacketStream& p) { p << oscId << value; });
                }
                catch (const std::exception& e)
                {
                    printf("OSC notification to %s failed: %s\n", target.path.c_str(), e.what());
                    fflush(stdout);
                }
            }
        }
    }
}

// ---- registered paths --------------------------------------------------------------------

OSCHelper::RegisterResult OSCHelper::RegisterOSCPathForParameters(const char* address, const int* ids, size_t count,
                                                                  bool normalised)
{
    try
    {
        RegisteredPath path;
        for (size_t i = 0; i < count; ++i)
        {
            int id = ids[i];
            if (id < 0 || id >= kNumParams)
                return kIdOutOfRange;
            const ParamInfo& info = astParamInfos[id];
            if (normalised)
                path.push_back({id, info.min, info.max - info.min});
            else
                path.push_back({id, 0.0f, 1.0f});
        }
        std::lock_guard<std::mutex> lock(m_pathLock);
        auto existing = m_paths.find(address);
        if (existing != m_paths.end() && existing->second.size() != count)
            return kInconsistentSizes;
        m_paths.emplace(address, std::move(path));
        return kRegistered;
    }
    catch (const std::bad_alloc&)
    {
        return kNoMemory;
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
        if (format && strlen(format) != n)
        {
            snprintf(error, errorSize, "format string length mismatch in sendOSC");
            return false;
        }
        if (!lua_checkstack(L, 2))
        {
            snprintf(error, errorSize, "stack overflow in sendOSC");
            return false;
        }

        char buffer[OSCHelper::kBufferSize];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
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
                lua_pop(L, 1);
                snprintf(error, errorSize, "unhandled argument type return from call");
                return false;
            }
            lua_pop(L, 1);
        }
        p << osc::EndMessage << osc::EndBundle;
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
    if (!sendFromLua(L, error, sizeof error))
        return luaL_error(L, "%s", error);
    return 0;
}
} // namespace VL
