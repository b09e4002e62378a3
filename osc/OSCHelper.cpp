#include "osc/OSCHelper.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <oscpack/ip/TimerListener.h>
#include <oscpack/ip/UdpSocket.h>

#include "osc/OscPacketCheck.h"
#include "osc/OSCShared.h"
#include "osc/ServicePublisher.h"
#include "platform/Alert.h"

namespace VL
{
namespace
{
// How often a listening run checks for a new port (and its age, for publishing).
constexpr int kRestartCheckMs = 50;
// How long a listening run lasts before the service is published.
constexpr int kPublishAfterMs = 500;
const char kStopTimeout[] = "OSC: DestroyTask timeout on shutdown";
} // namespace

// ---- lifecycle ---------------------------------------------------------------------------

OSCHelper::OSCHelper(VmraAuBase* unit, VmraScriptHost* lua) : m_unit(unit), m_lua(lua)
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
    // The receive task looks for port changes every kRestartCheckMs: the
    // setters only store, since they may run on the audio thread.
    OSStatus status = m_receiveTask.Start(ReceiveBody, this, kRestartCheckMs);
    if (status == 0)
        status = m_notifyTask.Start(NotifyBody, this);
    if (status != 0)
    {
        printf("MPCreateTask returned %d\n", static_cast<int>(status));
        fflush(stdout);
        return;
    }
    m_notifyTask.Signal(kWorkFlag); // enters the notify loop
    // From here on the receive task listens where the setters ask.
    m_running.store(true);
}

void OSCHelper::DestroyTask()
{
    std::lock_guard<std::mutex> lock(m_taskLock);
    if (!m_receiveTask.IsRunning() && !m_notifyTask.IsRunning())
        return;
    // Ends the listening run (its periodic check sees this).
    m_running.store(false);
    m_receiveTask.Stop(kStopTimeout, 10000);
    m_notifyStop.store(true);
    sem_post(&m_notifyWake);
    m_notifyTask.Stop(kStopTimeout, 10000);
}

void OSCHelper::SetPort(int port)
{
    m_requestedPort.store(port);
    m_portRequests.fetch_add(1);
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

void OSCHelper::ReceiveBody(void* self, MPEventFlags)
{
    // A new request since the last run, or one that arrived while it ran:
    // a run on the newest port. A port that could not be opened is tried
    // again only when asked for again.
    auto* server = static_cast<OSCHelper*>(self);
    const unsigned requests = server->m_portRequests.load();
    if (server->m_running.load() && requests != server->m_portRequestsSeen)
    {
        server->m_portRequestsSeen = requests;
        server->ListenOnce();
    }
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
    // below, and the task's next look runs this again.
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
} // namespace VL
