// What the OSC server's receive task, its dispatch and its notifications
// share: sending one message, return addresses, and the error lines of the
// receive loop.
#pragma once

#include <string>

#include <oscpack/ip/UdpSocket.h>
#include <oscpack/osc/OscOutboundPacketStream.h>

#include "osc/OSCHelper.h"

namespace VL
{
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
bool resolveIPv4(const char* host, unsigned long& address);

enum class Resolved
{
    kOk,
    kNoPort,
    kUnknownHost
};

// The endpoint a return address names.
Resolved endpointFor(const char* url, IpEndpointName& endpoint);
// The same, or an osc::Exception that says what is wrong with url.
IpEndpointName replyEndpoint(const char* url);

// "address:port" of this server as the client at endpoint sees it: the
// local address the system picks to reach the client, and the listening
// port. Found with a socket of its own: connecting the listening socket
// instead would, for that moment, drop datagrams from everybody else.
std::string localAddressFor(const IpEndpointName& endpoint, int port);

// "<kind> in TaskMain(): <text>", the line of every error the receive loop
// meets.
void printHandlerError(const char* kind, const char* text);
// Prints the exception being handled, named by its kind.
void printHandledException();
} // namespace VL
