/*
 * Turns the return address of an OSC message into an IPv4 endpoint, finds the local address a
 * reply to that endpoint would leave from, and prints the errors the receive loop catches.
 * endpointFor copies the url, lets OSCHelper::ParseAddress split off host and port, and hands the
 * host to resolveIPv4. replyEndpoint turns endpointFor's failure codes into osc::Exception.
 * printHandledException rethrows the current exception, so it may only be called inside a catch
 * block.
 */
#include "osc/OSCShared.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <oscpack/osc/OscException.h>

namespace VL
{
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
    // Any getaddrinfo error, or an empty list, counts as an unknown host; only the first result is
    // used.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = found->ai_family == AF_INET && found->ai_addr;
    if (ok)
        address = ntohl(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return ok;
}

Resolved endpointFor(const char* url, IpEndpointName& endpoint)
{
    char text[OSCHelper::kBufferSize];
    snprintf(text, sizeof text, "%s", url);
    int port = -1;
    const char* host = OSCHelper::ParseAddress(text, port);
    // A port that ParseAddress left at -1, or one such as 70000, ends as kNoPort before any lookup
    // is made.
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

std::string localAddressFor(const IpEndpointName& endpoint, int port)
{
    // Connecting a datagram socket sends nothing: the kernel only chooses the route and source
    // address, which getsockname then reads.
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
    // The reported port is the listening one passed in, not the ephemeral port the probe socket
    // was given.
    IpEndpointName(ntohl(local.sin_addr.s_addr), port).AddressAndPortAsString(text);
    return text;
}

void printHandlerError(const char* kind, const char* text)
{
    printf("%s in TaskMain(): %s\n", kind, text);
    fflush(stdout);
}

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
} // namespace VL
