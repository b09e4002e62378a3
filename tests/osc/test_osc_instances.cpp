// The OSC servers of instrument instances loaded from the built plug-in as a
// host loads them (dlopen, VSTPluginMain), driven over loopback UDP by a
// socket of the test: several instances answering at once, and the port
// parameter set from many threads at once.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscReceivedElements.h>

#include "platform/Preferences.h"
#include "testsupport/TempDir.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/OscPeers.h"
#include "tools/PluginHost.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
using oscpeers::ChooseBasePort;
// Upper bound of every wait for something that is expected to happen.
constexpr auto kPatience = std::chrono::seconds(20);

sockaddr_in Loopback(int port)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    return to;
}

// A UDP socket on a loopback port of its own, for requests and replies.
class Peer
{
public:
    Peer()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in self = Loopback(0);
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&self), sizeof self) != 0)
            return;
        socklen_t length = sizeof self;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&self), &length);
        m_port = ntohs(self.sin_port);
        int roomy = 4 << 20; // replies wait here while the test is busy
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &roomy, sizeof roomy);
    }
    ~Peer()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Open() const { return m_port > 0; }
    std::string Url() const { return "osc.udp://127.0.0.1:" + std::to_string(m_port); }

    // One request: a message with an int32 (when id >= 0), the strings and
    // a float32 (when number >= 0), in that order.
    void Send(int port, const char* address, std::initializer_list<std::string> strings, int id = -1,
              float number = -1) const
    {
        char buffer[1024];
        osc::OutboundPacketStream p(buffer, sizeof buffer);
        p << osc::BeginMessage(address);
        if (id >= 0)
            p << static_cast<osc::int32>(id);
        for (const std::string& s : strings)
            p << s.c_str();
        if (number >= 0)
            p << number;
        p << osc::EndMessage;
        sockaddr_in to = Loopback(port);
        sendto(m_fd, p.Data(), p.Size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }

    // The address of the next reply's message (replies are bundles of one
    // message); empty when none came within timeoutMs.
    std::string Receive(int timeoutMs) const
    {
        pollfd wait{m_fd, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs) != 1)
            return "";
        char buffer[2048];
        ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return "";
        try
        {
            osc::ReceivedPacket packet(buffer, static_cast<osc::osc_bundle_element_size_t>(n));
            if (!packet.IsBundle())
                return osc::ReceivedMessage(packet).AddressPattern();
            osc::ReceivedBundle bundle(packet);
            if (bundle.ElementCount() != 1 || bundle.ElementsBegin()->IsBundle())
                return "?";
            return osc::ReceivedMessage(*bundle.ElementsBegin()).AddressPattern();
        }
        catch (const osc::Exception&)
        {
            return "?";
        }
    }

    // Pings port until a reply at path arrives; false when none does in time.
    bool PingUntilAnswered(int port, const std::string& path) const
    {
        auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < deadline)
        {
            Send(port, "/ping", {Url(), path});
            for (std::string got = Receive(50); !got.empty(); got = Receive(50))
                if (got == path)
                    return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// The normalised value of "OSC Port Offset" (0...100) for offset.
float Offset(int offset)
{
    return static_cast<float>(offset) / 100.0f;
}

class OscInstances : public ::testing::Test
{
protected:
    TempDir data, config;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.Path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};

    std::unique_ptr<PluginHost> Load()
    {
        auto host = std::make_unique<PluginHost>();
        std::string error;
        EXPECT_TRUE(host->Load(ORVO_SYNTH_PATH, &error)) << error;
        return host;
    }
};

// Ends the process with a message when the work it watches is not done in
// time: a deadlocked thread cannot be joined, so the test could not end.
class Watchdog
{
public:
    Watchdog(std::chrono::seconds limit, std::string what) : m_what(std::move(what))
    {
        m_thread = std::thread([this, limit] {
            std::unique_lock<std::mutex> lock(m_lock);
            if (!m_changed.wait_for(lock, limit, [this] { return m_done; }))
            {
                fprintf(stderr, "FAILED (watchdog): %s did not finish within %lld s\n", m_what.c_str(),
                        static_cast<long long>(limit.count()));
                fflush(stderr);
                _exit(1);
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::string m_what;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_thread;
};
} // namespace

// Every reply resolves the request's return address; two instances doing so
// on their own receive tasks at the same moment must not share any state.
TEST_F(OscInstances, TwoInstancesAnswerFloodsAtTheSameTime)
{
    const int base = ChooseBasePort(2);
    ASSERT_GT(base, 0);
    auto first = Load();
    auto second = Load();
    ASSERT_TRUE(first->IsLoaded() && second->IsLoaded());
    first->SetParameter(kParam_OSCPortOffset, Offset(1));
    second->SetParameter(kParam_OSCPortOffset, Offset(2));

    Peer peers[2];
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(peers[i].Open());
        ASSERT_TRUE(peers[i].PingUntilAnswered(base + 1 + i, "/ready")) << "instance " << i << " never answered";
    }

    // Each client keeps a window of requests outstanding, so both servers
    // stay busy together and no datagram is dropped for want of room.
    const int kRequests = 5000, kWindow = 32;
    std::atomic<int> answered[2] = {{0}, {0}};
    std::atomic<int> wrong[2] = {{0}, {0}};
    bool stalled[2] = {false, false};
    std::vector<std::thread> clients;
    {
        Watchdog watchdog(std::chrono::seconds(120), "the two request floods");
        for (int i = 0; i < 2; ++i)
            clients.emplace_back([&, i] {
                const Peer& peer = peers[i];
                const int port = base + 1 + i;
                const std::string path = i == 0 ? "/first" : "/second";
                int sent = 0;
                auto lastProgress = std::chrono::steady_clock::now();
                while (answered[i].load() < kRequests)
                {
                    while (sent < kRequests && sent - answered[i].load() < kWindow)
                    {
                        if (sent % 2 == 0)
                            peer.Send(port, "/ping", {peer.Url(), path});
                        else
                            peer.Send(port, "/get", {peer.Url(), path}, sent % 88);
                        ++sent;
                    }
                    std::string got = peer.Receive(100);
                    if (got.empty())
                    {
                        if (std::chrono::steady_clock::now() - lastProgress > kPatience)
                        {
                            stalled[i] = true;
                            return;
                        }
                        continue;
                    }
                    lastProgress = std::chrono::steady_clock::now();
                    if (got == path)
                        answered[i].fetch_add(1);
                    else if (got == "?")
                        wrong[i].fetch_add(1); // not a bundle of one message
                    // (late answers to the pings that waited for the server are left aside)
                }
            });
        for (auto& c : clients)
            c.join();
    }
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i == 0 ? "first instance" : "second instance");
        EXPECT_FALSE(stalled[i]) << "no reply for " << kPatience.count() << " s after " << answered[i].load();
        EXPECT_EQ(answered[i].load(), kRequests);
        EXPECT_EQ(wrong[i].load(), 0);
    }
    // Both still answer afterwards.
    EXPECT_TRUE(peers[0].PingUntilAnswered(base + 1, "/after"));
    EXPECT_TRUE(peers[1].PingUntilAnswered(base + 2, "/after"));
}

// Host automation of "OSC Port Offset" from several threads, with program
// changes among it: no setter ever waits for another or for the server, and
// the server ends up on the port set last.
TEST_F(OscInstances, PortParameterFromManyThreadsNeverBlocks)
{
    const int kOffsets = 8; // the threads move among offsets 1...8, the last set is 9
    const int base = ChooseBasePort(kOffsets + 1);
    ASSERT_GT(base, 0);
    // A script function that keeps the receive task busy for a while.
    std::string scripts = data.Path() + "/Velmora/Orvotide/Scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts + "/busy.lua") << R"(
function busy(url, seconds)
  sendOSC(url, "/busy", {})
  local start = os.clock()
  while os.clock() - start < seconds do end
end
)";
    auto host = Load();
    ASSERT_TRUE(host->IsLoaded());
    Peer peer;
    ASSERT_TRUE(peer.Open());
    host->SetParameter(kParam_OSCPortOffset, Offset(1));
    ASSERT_TRUE(peer.PingUntilAnswered(base + 1, "/first"));

    // The changes come while the server is busy with a request, so nothing
    // of the listening run can take them in the meantime; there are enough
    // of them to fill any pipe a setter might write to.
    peer.Send(base + 1, "/exec", {"busy", peer.Url()}, -1, 1.0f);
    std::string started;
    for (auto deadline = std::chrono::steady_clock::now() + kPatience;
         started != "/busy" && std::chrono::steady_clock::now() < deadline;)
        started = peer.Receive(50);
    ASSERT_EQ(started, "/busy") << "the script function never started";
    const int kThreads = 8, kEach = 50000;
    {
        Watchdog watchdog(std::chrono::seconds(60), "setting the OSC port from " + std::to_string(kThreads) +
                                                        " threads");
        std::vector<std::thread> setters;
        for (int t = 0; t < kThreads; ++t)
            setters.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                {
                    host->SetParameter(kParam_OSCPortOffset, Offset(1 + (t + i) % kOffsets));
                    if (t == 0 && i % 1000 == 0)
                        host->Dispatch(effSetProgram, 0, 0);
                }
            });
        for (auto& s : setters)
            s.join();
        host->SetParameter(kParam_OSCPortOffset, Offset(kOffsets + 1));
        host->Dispatch(effSetProgram, 0, 0);
    }
    EXPECT_TRUE(peer.PingUntilAnswered(base + kOffsets + 1, "/last")) << "not listening on the port set last";
    // Every port set before is let go.
    auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (int offset = 1; offset <= kOffsets; ++offset)
    {
        while (!UdpPortIsFree(base + offset) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(UdpPortIsFree(base + offset)) << "offset " << offset << " still bound";
    }
}
