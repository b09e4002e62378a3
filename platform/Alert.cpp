/*
 * Routes messages and confirmations for the user to handlers installed at run time, falling back
 * to standard error. The handlers sit in atomics, so installing a handler and calling one may
 * happen on different threads. Script errors go to standard output instead.
 */
#include "platform/Alert.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace
{
// Null stands for the default, writing to standard error.
std::atomic<AlertHandler> g_alertHandler{nullptr};
std::atomic<ConfirmHandler> g_confirmHandler{nullptr};
} // namespace

void WriteErrorLine(const char* text)
{
    std::string line = text ? text : "";
    for (char& c : line)
    {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    line += '\n';
    // One write per line keeps lines from different threads apart.
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0)
    {
        ssize_t written = ::write(STDERR_FILENO, data, left);
        // A write interrupted by a signal is retried; any other error, or a zero-byte write, drops
        // the rest of the line.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        // Partial writes move forward through the line until all of it is written.
        data += written;
        left -= static_cast<size_t>(written);
    }
}

void ShowAlert(const char* text)
{
    if (AlertHandler handler = g_alertHandler.load())
        handler(text ? text : "");
    else
        WriteErrorLine(text);
}

AlertHandler SetAlertHandler(AlertHandler handler)
{
    return g_alertHandler.exchange(handler);
}

bool ShowConfirm(const char* text)
{
    if (ConfirmHandler handler = g_confirmHandler.load())
        return handler(text ? text : "");
    WriteErrorLine(text);
    return false;
}

ConfirmHandler SetConfirmHandler(ConfirmHandler handler)
{
    return g_confirmHandler.exchange(handler);
}

void WriteScriptError(const char* format, va_list args)
{
    char text[1024];
    // The text is cut to 1023 characters plus the NUL; no newline is added, so the format must
    // supply one.
    vsnprintf(text, sizeof text, format, args);
    fprintf(stdout, "@@@ %s", text);
    fflush(stdout);
}
