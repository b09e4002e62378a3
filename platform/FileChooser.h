// The desktop's file chooser, on a worker thread of its own so that the
// thread that starts it never waits.
//
// Tried in this order: the desktop portal (org.freedesktop.portal.FileChooser
// on the session bus: $DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus),
// over a private connection of the worker's; then a command: zenity, else
// kdialog, whichever is found first on PATH, else $ORVO_FILE_CHOOSER (a
// program, run with the single argument "open" or "save", that prints the
// chosen path on standard output and exits non-zero when cancelled).
// NotFound when there is none of them. The child gets standard input from
// /dev/null, the default signal dispositions and an empty signal mask, none
// of the process's other descriptors, and the environment as it was at
// Start.
//
// What the child prints is bounded and checked: one absolute path, at most
// one line ending, no NUL bytes, shorter than kMaxPathBytes. Anything else
// is refused (TooLong or Unusable) and the child is stopped once its output
// passes the bound.
//
// Stopping: on Cancel the worker sends SIGTERM to the running child and only
// to it, then reaps it with waitpid on its process id (no
// process-wide SIGCHLD handler), sending SIGKILL only if the child is still
// there after kTermGraceMs. The destructor cancels and joins the worker.
//
// Threads: every member function on one thread (the owner's, e.g. a host's
// GUI thread). The after-choice step runs on the worker.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DesktopPortal.h"

class FileChooser
{
public:
    enum class Mode
    {
        Open,
        Save,
    };

    enum class Outcome
    {
        Chosen,      // path holds the chosen file
        Cancelled,   // the user cancelled, or Cancel was called
        NotFound,    // no chooser command was found
        Failed,      // the chooser could not be started (detail says why)
        TooLong,     // the printed path does not fit kMaxPathBytes
        Unusable,    // not one absolute path (detail says what was wrong)
    };

    // A path, its terminating NUL included, must fit this many bytes.
    static constexpr size_t kMaxPathBytes = 256;
    // At most this much output is read from the chooser.
    static constexpr size_t kMaxOutputBytes = 4096;
    // How long a child may take to end after SIGTERM before SIGKILL.
    static constexpr int kTermGraceMs = 3000;

    struct Result
    {
        Outcome outcome = Outcome::Cancelled;
        std::string path;
        std::string detail;
        // Open mode, for a chosen path, looked at on the worker: whether
        // anything is there, whether it is a folder, and its size in bytes.
        bool exists = false;
        bool isDirectory = false;
        long long size = 0;
        // What the after-choice step reported (false when it did not run).
        bool afterOk = false;
    };

    // Runs on the worker once a path was chosen (and not cancelled); fills
    // afterOk. For saving the file while the owner goes on.
    using AfterChoice = std::function<bool(const std::string& path)>;

    FileChooser() = default;
    ~FileChooser();
    FileChooser(const FileChooser&) = delete;
    FileChooser& operator=(const FileChooser&) = delete;

    // For the next Start: the window the portal's dialog belongs to (an X11
    // window id; 0 for none), and the folder it starts in (empty: the
    // portal's choice).
    void SetParentWindow(unsigned long window) { m_parentWindow = window; }
    void SetStartFolder(const std::string& folder) { m_folder = folder; }

    // Starts the chooser on a new worker. Returns false (and does nothing)
    // while a previous one has not finished or its result was not taken.
    // proposedName is the name offered in Save mode.
    bool Start(Mode mode, const std::string& proposedName, AfterChoice after = AfterChoice());
    // For a path chosen elsewhere (the editor's own browser): the
    // after-choice step runs on a new worker, and the result comes as
    // Start's would. False while a previous one has not finished.
    bool StartChosen(const std::string& path, AfterChoice after);
    // True from Start until TakeResult has returned the result.
    bool Busy() const { return m_started; }
    // Non-blocking: true once, with the result, after the worker finished.
    bool TakeResult(Result& out);
    // Ends a running chooser (SIGTERM to the child); does not wait. A
    // chooser that already printed its path is cancelled too, unless its
    // after-choice step has begun (that step always runs to its end).
    void Cancel();

    // The command line Start would run when the portal does not answer
    // (empty when none is found).
    static std::vector<std::string> FindCommand(Mode mode, const std::string& proposedName);
    // The session bus's address in an environment (empty: none).
    static std::string SessionBusAddress(const std::vector<std::string>& environment);

private:
    struct Shared;
    static void RunAfterChoice(Result& result, const AfterChoice& after);
    static void RunChild(Shared& shared, const std::vector<std::string>& argv, Result& result);
    // A new worker's turn: false while the last one's result was not taken.
    bool Begin();
    // Runs work on the worker; a worker that cannot be made fails the turn.
    void Launch(std::function<void()> work);
    static void Work(const std::shared_ptr<Shared>& shared, const std::string& busAddress,
                     const PortalFileRequest& portal, const std::vector<std::string>& argv, Mode mode,
                     const AfterChoice& after);

    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
    bool m_started = false;
    unsigned long m_parentWindow = 0;
    std::string m_folder;
};
