/*
 * Runs one file-chooser dialog through the desktop portal over a private D-Bus connection and
 * waits for its Response signal. RunPortalFileChooser opens and registers the connection, builds
 * the expected request path from its unique name and a fresh token, then subscribes to Response on
 * that path and installs HearResponse as a filter before ChooserCall's OpenFile or SaveFile is
 * sent. It pumps the connection until the call's reply arrives, which may name a different path,
 * and then until the Listener records an answer or cancelled() asks to stop, in which case it
 * sends Close. The Connection, Message and ErrorGuard wrappers release their libdbus objects on
 * every return.
 */
#include "platform/DesktopPortal.h"

#include <dbus/dbus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// The patterns of the sound-file filter: what libsndfile reads.
const char* const kSoundPatterns[] = {"*.wav",  "*.WAV", "*.aif", "*.AIF", "*.aiff", "*.AIFF", "*.aifc",
                                      "*.flac", "*.FLAC", "*.ogg", "*.caf", "*.w64",  "*.rf64", "*.au",
                                      "*.snd"};

// A private connection must be closed before its last reference is dropped, so close comes before
// unref.
struct ConnectionCloser
{
    void operator()(DBusConnection* c) const
    {
        dbus_connection_close(c);
        dbus_connection_unref(c);
    }
};
using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;

struct MessageUnref
{
    void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

// Owns one DBusError for the calls of a request. Copying is deleted because two copies would both
// free the same message. Text is empty unless a call set the error.
struct ErrorGuard
{
    ErrorGuard() { dbus_error_init(&error); }
    ~ErrorGuard() { dbus_error_free(&error); }
    ErrorGuard(const ErrorGuard&) = delete;
    ErrorGuard& operator=(const ErrorGuard&) = delete;
    std::string Text() const { return dbus_error_is_set(&error) ? std::string(error.message) : std::string(); }
    DBusError error;
};

// One {sv} entry of an options dictionary.
template <typename Fill>
void AddOption(DBusMessageIter& dict, const char* key, const char* signature, Fill fill)
{
    // Writes one dictionary entry: the key, then the value wrapped in a variant of the given
    // signature. fill must append exactly one value of that signature.
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    fill(variant);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(&dict, &entry);
}

void AddString(DBusMessageIter& dict, const char* key, const std::string& value)
{
    AddOption(dict, key, "s", [&](DBusMessageIter& v) {
        // append_basic takes the address of the char pointer for strings, not the characters
        // themselves.
        const char* text = value.c_str();
        dbus_message_iter_append_basic(&v, DBUS_TYPE_STRING, &text);
    });
}

// A filter: its name and (kind, pattern) pairs, kind 0 a glob, 1 a MIME type.
void AddFilter(DBusMessageIter& filters, const char* name, const std::vector<std::pair<unsigned, const char*>>& rules)
{
    // Appends one (sa(us)) struct: the filter's name, then an array of (kind, pattern) structs.
    DBusMessageIter filter, list;
    dbus_message_iter_open_container(&filters, DBUS_TYPE_STRUCT, nullptr, &filter);
    dbus_message_iter_append_basic(&filter, DBUS_TYPE_STRING, &name);
    dbus_message_iter_open_container(&filter, DBUS_TYPE_ARRAY, "(us)", &list);
    for (const auto& rule : rules)
    {
        DBusMessageIter pair;
        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &pair);
        // The kind is copied into a dbus_uint32_t because append_basic reads exactly that width.
        const dbus_uint32_t kind = rule.first;
        dbus_message_iter_append_basic(&pair, DBUS_TYPE_UINT32, &kind);
        dbus_message_iter_append_basic(&pair, DBUS_TYPE_STRING, &rule.second);
        dbus_message_iter_close_container(&list, &pair);
    }
    dbus_message_iter_close_container(&filter, &list);
    dbus_message_iter_close_container(&filters, &filter);
}

Message ChooserCall(const PortalFileRequest& request, const std::string& token)
{
    Message call(dbus_message_new_method_call(kPortalName, kPortalPath, kChooserInterface,
                                              request.save ? "SaveFile" : "OpenFile"));
    // A null message means allocation failed; the caller reports it as out of memory.
    if (!call)
        return call;
    DBusMessageIter args, options;
    dbus_message_iter_init_append(call.get(), &args);
    // The arguments go in this order: parent window, title, then the a{sv} options dictionary.
    const char* parent = request.parentWindow.c_str();
    const char* title = request.title.c_str();
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
    dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &options);
    // handle_token makes the request path predictable, so the Response match can be set up before
    // the call is sent.
    AddString(options, "handle_token", token);
    AddOption(options, "modal", "b", [](DBusMessageIter& v) {
        const dbus_bool_t yes = TRUE;
        dbus_message_iter_append_basic(&v, DBUS_TYPE_BOOLEAN, &yes);
    });
    // current_name is sent only when saving, and only when a name is given.
    if (request.save && !request.proposedName.empty())
        AddString(options, "current_name", request.proposedName);
    if (!request.folder.empty())
    {
        // A byte string with its terminating NUL.
        AddOption(options, "current_folder", "ay", [&](DBusMessageIter& v) {
            DBusMessageIter bytes;
            dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "y", &bytes);
            const char* data = request.folder.c_str();
            // The length counts the NUL, so "/tmp" is sent as 5 bytes.
            dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                                 static_cast<int>(request.folder.size() + 1));
            dbus_message_iter_close_container(&v, &bytes);
        });
    }
    if (!request.save)
    {
        AddOption(options, "filters", "a(sa(us))", [](DBusMessageIter& v) {
            DBusMessageIter filters;
            dbus_message_iter_open_container(&v, DBUS_TYPE_ARRAY, "(sa(us))", &filters);
            std::vector<std::pair<unsigned, const char*>> sound = {{1u, "audio/*"}};
            for (const char* pattern : kSoundPatterns)
                sound.emplace_back(0u, pattern);
            AddFilter(filters, "Sound files", sound);
            AddFilter(filters, "All files", {{0u, "*"}});
            dbus_message_iter_close_container(&v, &filters);
        });
    }
    dbus_message_iter_close_container(&args, &options);
    return call;
}

// What the filter below hears of the request's Response signal.
struct Listener
{
    // Holds at most two paths: the predicted one and, when it differs, the one the call's reply
    // named.
    std::vector<std::string> paths; // the request's object path(s)
    bool answered = false;
    // Stays 2 unless the signal's first argument is a uint32, so a malformed Response ends as
    // unavailable, not as chosen or cancelled.
    dbus_uint32_t response = 2;
    std::string uri;
};

// The first string of the "uris" entry of a results dictionary.
std::string FirstUri(DBusMessageIter& results)
{
    // Scans the a{sv} results for the key "uris" and returns the first string of its array. The
    // result is empty when the key is missing or the types differ.
    if (dbus_message_iter_get_arg_type(&results) != DBUS_TYPE_ARRAY)
        return std::string();
    DBusMessageIter entries;
    dbus_message_iter_recurse(&results, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries))
    {
        DBusMessageIter entry, variant;
        dbus_message_iter_recurse(&entries, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING)
            continue;
        const char* key = nullptr;
        dbus_message_iter_get_basic(&entry, &key);
        // An entry with another key, or whose value is not a variant holding a string array, is
        // skipped rather than ending the search.
        if (!key || strcmp(key, "uris") != 0 || !dbus_message_iter_next(&entry) ||
            dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
            continue;
        dbus_message_iter_recurse(&entry, &variant);
        if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_ARRAY)
            continue;
        DBusMessageIter uris;
        dbus_message_iter_recurse(&variant, &uris);
        if (dbus_message_iter_get_arg_type(&uris) != DBUS_TYPE_STRING)
            continue;
        const char* uri = nullptr;
        dbus_message_iter_get_basic(&uris, &uri);
        return uri ? uri : "";
    }
    return std::string();
}

DBusHandlerResult HearResponse(DBusConnection*, DBusMessage* message, void* data)
{
    Listener& listener = *static_cast<Listener*>(data);
    // The filter sees every message on the connection; anything else is left unhandled so libdbus
    // keeps dispatching it.
    if (!dbus_message_is_signal(message, kRequestInterface, "Response") || !dbus_message_get_path(message))
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    const std::string path = dbus_message_get_path(message);
    bool ours = false;
    // A signal on either known request path counts.
    for (const std::string& p : listener.paths)
        ours |= p == path;
    if (!ours)
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    DBusMessageIter args;
    if (dbus_message_iter_init(message, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_UINT32)
    {
        dbus_message_iter_get_basic(&args, &listener.response);
        if (dbus_message_iter_next(&args))
            listener.uri = FirstUri(args);
    }
    // Set even when the arguments could not be read, so the wait loop always ends once a matching
    // Response arrives.
    listener.answered = true;
    return DBUS_HANDLER_RESULT_HANDLED;
}

std::string MatchRule(const std::string& path)
{
    // Limits delivery to Response signals on the request interface for exactly this object path.
    return std::string("type='signal',interface='") + kRequestInterface + "',member='Response',path='" + path + "'";
}

// The path the portal gives a request: the sender's unique name without its
// colon, dots as underscores, then the token.
std::string RequestPath(const char* uniqueName, const std::string& token)
{
    // For example, the unique name ":1.42" and the token "t7" give
    // /org/freedesktop/portal/desktop/request/1_42/t7.
    std::string sender = uniqueName && *uniqueName == ':' ? uniqueName + 1 : (uniqueName ? uniqueName : "");
    for (char& c : sender)
        if (c == '.')
            c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}
} // namespace

PortalFileAnswer RunPortalFileChooser(const std::string& busAddress, const PortalFileRequest& request,
                                      const std::function<bool()>& cancelled)
{
    PortalFileAnswer answer;
    // Without an address there is nothing to connect to, so the answer is Unavailable at once.
    if (busAddress.empty())
    {
        answer.detail = "no session bus";
        return answer;
    }
    ErrorGuard error;
    // The connection is private, so nothing is shared with other users of the session bus;
    // Connection's deleter closes it on every return.
    Connection connection(dbus_connection_open_private(busAddress.c_str(), &error.error));
    if (!connection)
    {
        answer.detail = error.Text();
        return answer;
    }
    // Without this, losing the bus would make libdbus exit the whole process.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    // Registering sends the bus Hello, which gives the connection the unique name the request path
    // is built from.
    if (!dbus_bus_register(connection.get(), &error.error))
    {
        answer.detail = error.Text();
        return answer;
    }

    static std::atomic<unsigned> s_requests{0};
    // The token is a fixed prefix, the process id and a process-wide atomic counter, so requests
    // from different threads or processes get different paths.
    const std::string token = "orvotide" + std::to_string(getpid()) + "_" + std::to_string(++s_requests);
    Listener listener;
    listener.paths.push_back(RequestPath(dbus_bus_get_unique_name(connection.get()), token));
    // Listening before the call: the answer may come at once.
    dbus_bus_add_match(connection.get(), MatchRule(listener.paths[0]).c_str(), &error.error);
    if (dbus_error_is_set(&error.error))
    {
        answer.detail = error.Text();
        return answer;
    }
    // The filter holds a pointer to listener. FilterRemover is declared after listener, so it
    // removes the filter before listener is destroyed, whichever return is taken.
    dbus_connection_add_filter(connection.get(), HearResponse, &listener, nullptr);
    struct FilterRemover
    {
        DBusConnection* c;
        Listener* l;
        ~FilterRemover() { dbus_connection_remove_filter(c, HearResponse, l); }
    } remover{connection.get(), &listener};

    Message call = ChooserCall(request, token);
    DBusPendingCall* pending = nullptr;
    // Failing to build the call, failing to queue it, or getting no pending handle are all
    // reported as out of memory.
    if (!call || !dbus_connection_send_with_reply(connection.get(), call.get(), &pending, kPortalCallTimeoutMs) ||
        !pending)
    {
        answer.detail = "out of memory";
        return answer;
    }
    // The call's reply: the request's path, or an error (no portal). A
    // cancel meanwhile still waits for it (libdbus bounds the wait), so that
    // the dialog it may have opened is closed below.
    while (!dbus_pending_call_get_completed(pending))
        if (!dbus_connection_read_write_dispatch(connection.get(), 50))
            break; // disconnected
    // If the loop ended on a disconnect, the call may not be complete, and a null reply ends as
    // "no answer".
    Message reply(dbus_pending_call_steal_reply(pending));
    dbus_pending_call_unref(pending);
    // An error reply, for instance when no portal is on the bus, becomes Unavailable with the
    // error's name as the detail.
    if (!reply || dbus_message_get_type(reply.get()) == DBUS_MESSAGE_TYPE_ERROR)
    {
        answer.detail = reply && dbus_message_get_error_name(reply.get()) ? dbus_message_get_error_name(reply.get())
                                                                          : "no answer";
        return answer;
    }
    const char* handle = nullptr;
    if (dbus_message_get_args(reply.get(), &error.error, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) &&
        handle && listener.paths[0] != handle)
    {
        // An older portal chose its own path.
        listener.paths.push_back(handle);
        // The second path is listened on as well, because the Response signal will come on the
        // path the portal chose.
        dbus_bus_add_match(connection.get(), MatchRule(handle).c_str(), nullptr);
    }

    // The dialog is up: wait for the user, or for a cancel.
    while (true)
    {
        // Cancellation is checked before the answer, so if both are true in the same round, the
        // result is Cancelled.
        if (cancelled())
        {
            // Close goes to the newest path, which is the portal's own when it differs. No reply
            // is awaited; the flush pushes the message out before the connection is closed.
            Message close(dbus_message_new_method_call(kPortalName, listener.paths.back().c_str(), kRequestInterface,
                                                       "Close"));
            if (close)
            {
                dbus_message_set_no_reply(close.get(), TRUE);
                dbus_connection_send(connection.get(), close.get(), nullptr);
                dbus_connection_flush(connection.get());
            }
            answer.outcome = PortalFileAnswer::Cancelled;
            return answer;
        }
        if (listener.answered)
            break;
        // Blocks for at most 50 ms, so cancelled() is polled about that often.
        if (!dbus_connection_read_write_dispatch(connection.get(), 50))
        {
            answer.detail = "the session bus went away";
            return answer;
        }
    }
    // 0: chosen; 1: cancelled by the user; anything else: the portal could
    // not ask.
    if (listener.response == 0 && !listener.uri.empty())
    {
        answer.outcome = PortalFileAnswer::Chosen;
        answer.uri = listener.uri;
    }
    else if (listener.response == 1 || listener.response == 0)
        answer.outcome = PortalFileAnswer::Cancelled;
    else
        answer.detail = "the portal could not show a file chooser";
    return answer;
}
