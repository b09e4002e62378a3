/*
 * Speaks the session manager's protocol over liblo. Announce creates the manager's address and a
 * local server on the same protocol, registers handlers for open, save, reply and error, then
 * sends the announcement. The static handlers get this object as their user data and only set
 * members (the pending open, a save request, the manager's name, a refusal); the main loop reads
 * them through WaitForOpen and TakeSaveRequest and answers with ReplyOpen or ReplySave. Every
 * message goes out from the same server, so the manager's answers arrive on the socket Fd returns.
 */
#include "standalone/NsmClient.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace
{
// The protocol's version the application speaks.
constexpr int kApiMajor = 1;
constexpr int kApiMinor = 2;
// The protocol's general error code.
constexpr int kErrorGeneral = -1;

void quietErrors(int, const char*, const char*) {}

// A string argument. liblo aligns arguments to 4 bytes, less than its
// union wants, so they are read as the bytes they are.
std::string text(const lo_arg* argument)
{
    return reinterpret_cast<const char*>(argument);
}
} // namespace

NsmClient::~NsmClient()
{
    if (m_server)
        lo_server_free(m_server);
    if (m_manager)
        lo_address_free(m_manager);
}

bool NsmClient::Announce(const std::string& url, const std::string& application, const std::string& executable,
                         std::string* error)
{
    // On failure either pointer may stay set; the destructor frees whichever was made.
    m_manager = lo_address_new_from_url(url.c_str());
    // A port of the system's choosing, on the manager's protocol.
    m_server = m_manager ? lo_server_new_with_proto(nullptr, lo_address_get_protocol(m_manager), &quietErrors)
                         : nullptr;
    if (!m_manager || !m_server)
    {
        *error = "NSM_URL \"" + url + "\" names no session manager this application can reach";
        return false;
    }
    // With a type string, liblo calls a handler only for messages of exactly those types; the null
    // for /reply accepts any argument list.
    lo_server_add_method(m_server, "/nsm/client/open", "sss", &OnOpen, this);
    lo_server_add_method(m_server, "/nsm/client/save", "", &OnSave, this);
    lo_server_add_method(m_server, "/reply", nullptr, &OnReply, this);
    lo_server_add_method(m_server, "/error", "sis", &OnError, this);
    // The announcement's arguments: name, capabilities (":" lists none, so no ":switch:"),
    // executable, the API version and the process id.
    if (lo_send_from(m_manager, m_server, LO_TT_IMMEDIATE, "/nsm/server/announce", "sssiii", application.c_str(),
                     ":", executable.c_str(), kApiMajor, kApiMinor, static_cast<int>(getpid())) < 0)
    {
        *error = "the session manager at \"" + url + "\" cannot be reached";
        return false;
    }
    return true;
}

int NsmClient::Fd() const
{
    return m_server ? lo_server_get_socket_fd(m_server) : -1;
}

// At most 64 messages per call; the loop ends at the first zero return, when nothing more is
// waiting.
void NsmClient::Poll()
{
    // Bounded: what has arrived, then back to the main loop.
    for (int i = 0; m_server && i < 64 && lo_server_recv_noblock(m_server, 0) > 0; ++i)
    {
    }
}

bool NsmClient::WaitForOpen(int timeoutMs, Open* open)
{
    // Each receive waits up to 50 ms, so the deadline can pass by about that much; a refusal seen
    // by OnError ends the wait early.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_server && !m_openPending && !m_refused && std::chrono::steady_clock::now() < end)
        lo_server_recv_noblock(m_server, 50);
    // Only a pending open counts: a time-out, a refusal or a missing server all return false and
    // leave open untouched.
    if (!m_openPending)
        return false;
    *open = m_open;
    return true;
}

void NsmClient::ReplyOpen(bool ok, const std::string& message)
{
    // Only the first answer is sent; m_opened then makes OnOpen turn away any later open.
    if (!m_openPending)
        return;
    m_openPending = false;
    m_opened = ok;
    Reply("/nsm/client/open", ok, message);
}

bool NsmClient::TakeSaveRequest()
{
    // Read and cleared together, so several save requests between calls count as one.
    const bool requested = m_saveRequested;
    m_saveRequested = false;
    return requested;
}

void NsmClient::ReplySave(bool ok, const std::string& message)
{
    Reply("/nsm/client/save", ok, message);
}

void NsmClient::Reply(const char* request, bool ok, const std::string& message)
{
    if (!m_manager || !m_server)
        return;
    // A success goes out as /reply, a failure as /error with the general error code, both naming
    // the request answered.
    if (ok)
        lo_send_from(m_manager, m_server, LO_TT_IMMEDIATE, "/reply", "ss", request, message.c_str());
    else
        lo_send_from(m_manager, m_server, LO_TT_IMMEDIATE, "/error", "sis", request, kErrorGeneral, message.c_str());
}

int NsmClient::OnOpen(const char*, const char*, lo_arg** argv, int argc, lo_message, void* data)
{
    auto* self = static_cast<NsmClient*>(data);
    // The "sss" type string already guarantees three strings; this guards the reads below.
    if (argc < 3)
        return 0;
    if (self->m_opened || self->m_openPending)
    {
        // One session per process: the manager starts the application anew
        // for another (it was told no ":switch:").
        self->Reply("/nsm/client/open", false, "Orvotide opens one session per process");
        return 0;
    }
    // Held until the main loop takes it in WaitForOpen and answers with ReplyOpen.
    self->m_open = {text(argv[0]), text(argv[1]), text(argv[2])};
    self->m_openPending = true;
    return 0;
}

int NsmClient::OnSave(const char*, const char*, lo_arg**, int, lo_message, void* data)
{
    static_cast<NsmClient*>(data)->m_saveRequested = true;
    return 0;
}

int NsmClient::OnReply(const char*, const char* types, lo_arg** argv, int argc, lo_message, void* data)
{
    auto* self = static_cast<NsmClient*>(data);
    // The answer to the announcement: its path, a message, the manager's
    // name and capabilities.
    if (argc >= 3 && types[0] == 's' && types[2] == 's' && text(argv[0]) == "/nsm/server/announce")
    {
        self->m_managerName = text(argv[2]);
        fprintf(stderr, "orvotide: under session management by %s\n", self->m_managerName.c_str());
    }
    return 0;
}

int NsmClient::OnError(const char*, const char*, lo_arg** argv, int argc, lo_message, void* data)
{
    auto* self = static_cast<NsmClient*>(data);
    // Only an error about the announcement counts as a refusal; errors about other requests are
    // ignored.
    if (argc >= 3 && text(argv[0]) == "/nsm/server/announce")
    {
        fprintf(stderr, "orvotide: the session manager refused the application: %s\n", text(argv[2]).c_str());
        self->m_refused = true;
    }
    return 0;
}
