// The session manager's side of the application (Non Session Manager and
// the managers that speak its protocol, such as RaySession and Agordejo):
// when NSM_URL names a manager, the application announces itself over OSC
// (liblo), waits for the manager to tell it where its session keeps its
// state and what its JACK client is called (open), saves when told (save),
// and quits on SIGTERM without saving, as the protocol asks. Main thread
// only; the main loop waits on Fd() and calls Poll().
#pragma once

#include <lo/lo.h>

#include <string>

class NsmClient
{
public:
    // What open told: the path the state is kept under (the application
    // adds an extension), the name to show and the JACK client's name.
    struct Open
    {
        std::string path, displayName, clientId;
    };

    NsmClient() = default;
    ~NsmClient();
    NsmClient(const NsmClient&) = delete;
    NsmClient& operator=(const NsmClient&) = delete;

    // Announces the application (name, executable) to the manager at url.
    // False with a message in error when url cannot be reached.
    bool Announce(const std::string& url, const std::string& application, const std::string& executable,
                  std::string* error);
    int Fd() const;
    // Handles what has arrived, without waiting.
    void Poll();
    // Waits (bounded) for the manager's open; false on time-out or when
    // the manager refused the announcement.
    bool WaitForOpen(int timeoutMs, Open* open);
    // Answers the open or a save: a reply, or an error with the message.
    void ReplyOpen(bool ok, const std::string& message);
    // Whether the manager asked for a save since the last call.
    bool TakeSaveRequest();
    void ReplySave(bool ok, const std::string& message);
    // The manager's name, once it answered the announcement.
    const std::string& ManagerName() const { return m_managerName; }

private:
    static int OnOpen(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self);
    static int OnSave(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self);
    static int OnReply(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self);
    static int OnError(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* self);
    void Reply(const char* request, bool ok, const std::string& message);

    lo_address m_manager = nullptr;
    lo_server m_server = nullptr;
    std::string m_managerName;
    bool m_refused = false;
    bool m_opened = false; // an open came and was answered
    bool m_openPending = false;
    Open m_open;
    bool m_saveRequested = false;
};
