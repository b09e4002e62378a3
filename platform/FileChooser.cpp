/*
 * Runs a file chooser on a worker thread and hands its result back to the owner through state the
 * two share. Start or StartChosen claims a turn with Begin, and Launch starts the work on a thread
 * that holds its own reference to Shared. Work asks the desktop portal first. Only when the portal
 * neither chose nor cancelled does it run the found command as a child, whose output RunChild
 * bounds, reads and checks with ParseOutput. The worker stores its Result with Shared::Finish, and
 * the owner polls TakeResult, which takes the result under the lock and joins the thread. Cancel
 * sets an atomic flag and writes one byte to a pipe, so any poll of the worker wakes at once.
 */
#include "platform/FileChooser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>

#include "platform/DesktopPortal.h"
#include "platform/Spawn.h"
#include "platform/UriList.h"

// Read only in Start, on the owner's thread, to copy the environment for the worker.
extern char** environ;

namespace
{
// Title of every dialog; open dialogs append ": " and kOpenMessage to it.
constexpr const char* kTitle = "Velmora Orvotide";
constexpr const char* kOpenMessage = "Please choose an audio file";

// The first executable file called name in PATH, or empty.
std::string SearchPath(const std::string& name)
{
    // An empty name finds nothing, and a name containing a slash is returned unchecked.
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return name;
    const char* env = getenv("PATH");
    // An unset or empty PATH falls back to a fixed list of three folders.
    const std::string path = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry: for "/bin:" the pass at start 5
    // finds end 5 and tries "./name".
    while (start <= path.size())
    {
        size_t end = path.find(':', start);
        if (end == std::string::npos)
            end = path.size();
        std::string dir = path.substr(start, end - start);
        // An empty entry, as in "::" or at either end, stands for the current folder.
        if (dir.empty())
            dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st;
        // Only a regular file the process may execute counts; a folder with its execute bit set is
        // skipped.
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return std::string();
}

// Reaps pid if it has ended: true when it is gone, with statusKnown telling
// whether status holds its exit status.
bool WaitExited(pid_t pid, int& status, bool& statusKnown)
{
    for (;;)
    {
        // WNOHANG keeps this from blocking; a return of 0 means the child still runs.
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid)
        {
            statusKnown = true;
            return true;
        }
        if (r == 0)
            return false;
        // A signal interrupted the call, so it is retried.
        if (errno == EINTR)
            continue;
        // ECHILD: the process ignores SIGCHLD, so the child reaped itself and
        // its status is lost.
        statusKnown = false;
        return true;
    }
}

// Checks what the chooser printed: one absolute path, one line ending at
// most, no NUL, fitting the path store.
void ParseOutput(std::string output, FileChooser::Result& result)
{
    using Outcome = FileChooser::Outcome;
    // Strips one trailing "\n" and then one "\r", so "/a/b\r\n" becomes "/a/b"; any line break
    // left after that makes the output Unusable.
    if (!output.empty() && output.back() == '\n')
        output.pop_back();
    if (!output.empty() && output.back() == '\r')
        output.pop_back();
    // Nothing printed, or only a line ending, counts as a cancel.
    if (output.empty())
    {
        result.outcome = Outcome::Cancelled;
        return;
    }
    // Unusable unless one of the checks below picks another outcome.
    result.outcome = Outcome::Unusable;
    if (output.find('\0') != std::string::npos)
        result.detail = "the chooser's output holds a NUL byte";
    else if (output.find_first_of("\r\n") != std::string::npos)
        result.detail = "the chooser printed more than one line";
    else if (output[0] != '/')
        result.detail = "the chooser did not print an absolute path";
    else if (output.size() + 1 > FileChooser::kMaxPathBytes)
    {
        // The + 1 is the terminating NUL: with kMaxPathBytes at 256, a path of 255 bytes fits and
        // one of 256 is TooLong.
        result.outcome = Outcome::TooLong;
        result.detail = std::to_string(output.size()) + " bytes";
    }
    else
    {
        result.outcome = Outcome::Chosen;
        result.path = std::move(output);
    }
}
} // namespace

// Each turn gets a fresh one from Begin, so a new turn never sees an earlier turn's cancel or
// result.
struct FileChooser::Shared
{
    Shared()
    {
        int fds[2];
        // The cancel pipe: O_NONBLOCK so Cancel's write never blocks, O_CLOEXEC so no child
        // inherits it. If pipe2 fails, both ends stay -1, the flag alone carries a cancel, and
        // poll ignores the negative descriptor and waits out its timeout.
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0)
        {
            cancelRead = fds[0];
            cancelWrite = fds[1];
        }
    }
    ~Shared()
    {
        if (cancelRead >= 0)
            close(cancelRead);
        if (cancelWrite >= 0)
            close(cancelWrite);
    }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    // Sleeps up to ms or until cancelled; true when cancelled.
    bool WaitCancel(int ms)
    {
        // Checked first, so an earlier cancel returns without sleeping.
        if (cancelled.load(std::memory_order_acquire))
            return true;
        pollfd fd{cancelRead, POLLIN, 0};
        // Wakes early when Cancel's byte arrives. The flag, not poll's return, decides the answer,
        // so a timeout or EINTR still reads as not cancelled.
        poll(&fd, 1, ms);
        return cancelled.load(std::memory_order_acquire);
    }

    // The worker's result, for TakeResult.
    void Finish(Result finished)
    {
        // Taken under the lock, so TakeResult never sees done without the result beside it.
        std::lock_guard<std::mutex> hold(lock);
        result = std::move(finished);
        done = true;
    }

    std::mutex lock;
    bool done = false; // under lock
    Result result;     // under lock
    int cancelRead = -1;
    int cancelWrite = -1;
    // Cancel stores it before writing the byte; the worker reads it with acquire wherever it
    // checks for a cancel.
    std::atomic<bool> cancelled{false};
    // The process's environment when the chooser was asked for: the worker
    // never reads environ, which the host's threads may change.
    std::vector<std::string> environment;
};

// The first command found wins, so ORVO_FILE_CHOOSER only counts when neither zenity nor kdialog
// is on PATH.
std::vector<std::string> FileChooser::FindCommand(Mode mode, const std::string& proposedName)
{
    const bool save = mode == Mode::Save;
    std::string zenity = SearchPath("zenity");
    if (!zenity.empty())
    {
        // zenity's file selection has no message line: the title carries it.
        std::vector<std::string> argv = {zenity, "--file-selection", "--title",
                                         save ? kTitle : std::string(kTitle) + ": " + kOpenMessage};
        if (save)
        {
            argv.push_back("--save");
            argv.push_back("--confirm-overwrite");
            // In Save mode, proposedName is offered as the starting file name.
            argv.push_back("--filename=" + proposedName);
        }
        return argv;
    }
    std::string kdialog = SearchPath("kdialog");
    if (!kdialog.empty())
    {
        if (save)
            return {kdialog, "--title", kTitle, "--getsavefilename", proposedName};
        return {kdialog, "--title", std::string(kTitle) + ": " + kOpenMessage, "--getopenfilename"};
    }
    if (const char* custom = getenv("ORVO_FILE_CHOOSER"))
        if (*custom)
        {
            std::string program = SearchPath(custom);
            // A custom program not found on PATH is kept as given rather than dropped.
            return {program.empty() ? std::string(custom) : program, save ? "save" : "open"};
        }
    // An empty command line makes Work report NotFound when the portal gave no answer either.
    return {};
}

std::string FileChooser::SessionBusAddress(const std::vector<std::string>& environment)
{
    std::string runtime;
    // An explicit DBUS_SESSION_BUS_ADDRESS wins as soon as it is seen; XDG_RUNTIME_DIR is only
    // remembered, and the last one seen is kept.
    for (const std::string& e : environment)
    {
        static const std::string kBus = "DBUS_SESSION_BUS_ADDRESS=", kRuntime = "XDG_RUNTIME_DIR=";
        if (e.compare(0, kBus.size(), kBus) == 0)
            return e.substr(kBus.size());
        if (e.compare(0, kRuntime.size(), kRuntime) == 0)
            runtime = e.substr(kRuntime.size());
    }
    // Where desktops put the bus when they name no address.
    struct stat st;
    const std::string socket = runtime + "/bus";
    // Only a socket counts: runtime "/run/user/1000" gives "unix:path=/run/user/1000/bus". With no
    // runtime folder or no socket there, the result is empty.
    if (!runtime.empty() && stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
        return "unix:path=" + socket;
    return std::string();
}

FileChooser::~FileChooser()
{
    // Cancels first so a running child is stopped, then joins; the join also waits through any
    // after-choice step.
    Cancel();
    if (m_worker.joinable())
        m_worker.join();
}

bool FileChooser::Begin()
{
    // A turn whose result was not taken blocks the next one.
    if (m_started)
        return false;
    // Assigning to a joinable std::thread calls std::terminate, so any earlier thread is joined
    // before m_worker is reassigned.
    if (m_worker.joinable())
        m_worker.join();
    // The previous worker keeps its own reference to the old Shared.
    m_shared = std::make_shared<Shared>();
    m_started = true;
    return true;
}

void FileChooser::Launch(std::function<void()> work)
{
    try
    {
        m_worker = std::thread(std::move(work));
    }
    catch (const std::system_error& e)
    {
        Result failed;
        failed.outcome = Outcome::Failed;
        failed.detail = e.what();
        m_shared->Finish(std::move(failed));
    }
}

bool FileChooser::Start(Mode mode, const std::string& proposedName, AfterChoice after)
{
    if (!Begin())
        return false;
    // Copied here, on the owner's thread; the worker and the child only ever see this copy.
    for (char** e = environ; e && *e; ++e)
        m_shared->environment.emplace_back(*e);
    PortalFileRequest portal;
    portal.save = mode == Mode::Save;
    portal.title = portal.save ? std::string(kTitle) : std::string(kTitle) + ": " + kOpenMessage;
    portal.proposedName = proposedName;
    portal.folder = m_folder;
    if (m_parentWindow)
    {
        char id[32];
        // The parent is passed as an X11 handle string: window 0x3a00007 gives "x11:3a00007".
        snprintf(id, sizeof id, "x11:%lx", m_parentWindow);
        portal.parentWindow = id;
    }
    // The bus address and the command line are worked out now, on the owner's thread. The lambda
    // copies everything it uses, so the worker touches no member of this object.
    Launch([shared = m_shared, bus = SessionBusAddress(m_shared->environment), portal,
            argv = FindCommand(mode, proposedName), mode, after] { Work(shared, bus, portal, argv, mode, after); });
    return true;
}

bool FileChooser::StartChosen(const std::string& path, AfterChoice after)
{
    if (!Begin())
        return false;
    // No portal and no child: the given path is taken as chosen, and only the after-choice step
    // runs.
    Launch([shared = m_shared, path, after] {
        Result result;
        result.outcome = Outcome::Chosen;
        result.path = path;
        RunAfterChoice(result, after);
        shared->Finish(std::move(result));
    });
    return true;
}

void FileChooser::RunAfterChoice(Result& result, const AfterChoice& after)
{
    // Without a step, afterOk stays false.
    if (!after)
        return;
    try
    {
        result.afterOk = after(result.path);
    }
    catch (const std::exception& e) // out of memory, most likely
    {
        result.afterOk = false;
        result.detail = e.what();
    }
}

bool FileChooser::TakeResult(Result& out)
{
    // With no turn, or with the worker not done yet, this returns false and leaves out untouched.
    if (!m_started)
        return false;
    {
        std::lock_guard<std::mutex> hold(m_shared->lock);
        if (!m_shared->done)
            return false;
        // Finish is the worker's last step, so the join below returns promptly.
        out = std::move(m_shared->result);
    }
    if (m_worker.joinable())
        m_worker.join();
    // Frees the turn for the next Start.
    m_started = false;
    return true;
}

void FileChooser::Cancel()
{
    // Outside a turn there is nothing to stop, so a Cancel after TakeResult does nothing.
    if (!m_shared || !m_started)
        return;
    // The flag is set before the byte is written, so a poll woken by the byte always finds the
    // flag set.
    m_shared->cancelled.store(true, std::memory_order_release);
    if (m_shared->cancelWrite >= 0)
    {
        const char byte = 1;
        // The byte stays unread: every later poll of the worker sees it.
        ssize_t written = write(m_shared->cancelWrite, &byte, 1);
        (void)written;
    }
}

void FileChooser::Work(const std::shared_ptr<Shared>& shared, const std::string& busAddress,
                       const PortalFileRequest& portal, const std::vector<std::string>& argv, Mode mode,
                       const AfterChoice& after)
{
    Result result;
    // The portal gets the cancel flag as its stop test. Only an answer that is neither Chosen nor
    // Cancelled falls back to the command.
    const PortalFileAnswer answer = RunPortalFileChooser(
        busAddress, portal, [&shared] { return shared->cancelled.load(std::memory_order_acquire); });
    if (answer.outcome == PortalFileAnswer::Chosen)
    {
        // The portal answers with a URI list. Only its first local file is used, and it goes
        // through the same checks as a child's output.
        const std::vector<std::string> files = FilesFromUriList(answer.uri);
        if (files.empty())
        {
            result.outcome = Outcome::Unusable;
            result.detail = "the portal chose " + answer.uri + ", which is no file of this computer";
        }
        else
            ParseOutput(files.front(), result);
    }
    else if (answer.outcome == PortalFileAnswer::Cancelled)
        result.outcome = Outcome::Cancelled;
    else if (argv.empty())
        result.outcome = Outcome::NotFound;
    else
        RunChild(*shared, argv, result);
    // Open mode only: the chosen path is examined here, off the owner's thread; a failed stat
    // leaves exists false.
    if (result.outcome == Outcome::Chosen && mode == Mode::Open)
    {
        struct stat st;
        if (stat(result.path.c_str(), &st) == 0)
        {
            result.exists = true;
            result.isDirectory = S_ISDIR(st.st_mode);
            result.size = static_cast<long long>(st.st_size);
        }
    }
    // A cancel that came after the choice but before the after-choice step still wins. Once
    // RunAfterChoice has begun, the step runs to its end.
    if (result.outcome == Outcome::Chosen && shared->cancelled.load(std::memory_order_acquire))
        result.outcome = Outcome::Cancelled;
    if (result.outcome == Outcome::Chosen)
        RunAfterChoice(result, after);
    shared->Finish(std::move(result));
}

void FileChooser::RunChild(Shared& shared, const std::vector<std::string>& argv, Result& result)
{
    using Outcome = FileChooser::Outcome;
    int out[2];
    // O_CLOEXEC on both ends; the write end is handed to SpawnCleanChild as its own argument.
    if (pipe2(out, O_CLOEXEC) != 0)
    {
        result.outcome = Outcome::Failed;
        result.detail = strerror(errno);
        return;
    }
    // Only the read end is non-blocking, so the loop below can drain it and go back to poll.
    fcntl(out[0], F_SETFL, O_NONBLOCK);

    // The c_str pointers stay valid while argv and the environment copy live, which covers the
    // spawn.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : shared.environment)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = SpawnCleanChild(&pid, args[0], args.data(), env.data(), out[1]);
    // The parent's copy of the write end is closed at once; otherwise read would never see end of
    // file.
    close(out[1]);
    if (spawned != 0)
    {
        close(out[0]);
        result.outcome = Outcome::Failed;
        result.detail = argv[0] + ": " + strerror(spawned);
        return;
    }

    // Read until end of file, the bound, a cancel, or the child's end (a
    // grandchild may keep the pipe open after the child is gone).
    std::string output;
    bool overflow = false, eof = false, reaped = false, statusKnown = false;
    int status = 0;
    for (;;)
    {
        // Checked both before and after poll, so a cancel that arrives during the wait breaks out
        // at once.
        if (shared.cancelled.load(std::memory_order_acquire))
            break;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {shared.cancelRead, POLLIN, 0}};
        // Waits up to 100 ms for output or Cancel's byte. Once the child is reaped, a zero timeout
        // drains what is left without waiting.
        poll(fds, 2, reaped ? 0 : 100);
        if (shared.cancelled.load(std::memory_order_acquire))
            break;
        char buffer[1024];
        for (;;)
        {
            // Drains all available output: n > 0 appends, 0 is end of file, EAGAIN ends this pass,
            // and EINTR retries.
            const ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n > 0)
            {
                output.append(buffer, static_cast<size_t>(n));
                // Checked after appending, so output can pass kMaxOutputBytes by up to one buffer
                // before the child is stopped.
                if (output.size() > FileChooser::kMaxOutputBytes)
                {
                    overflow = true;
                    break;
                }
                continue;
            }
            if (n == 0)
                eof = true;
            else if (errno == EINTR)
                continue;
            break;
        }
        // A reaped child has already had its one extra drain pass above, so the loop ends after
        // it.
        if (overflow || eof || reaped)
            break;
        // Gone: one more pass reads what it left in the pipe.
        reaped = WaitExited(pid, status, statusKnown);
    }
    close(out[0]);

    // On overflow or a cancel the child must be stopped now; otherwise it is left to exit on its
    // own.
    const bool stop = overflow || shared.cancelled.load(std::memory_order_acquire);
    // A loop that ended on end of file or a stop has not reaped the child, which may still run.
    if (!reaped)
    {
        if (stop)
            kill(pid, SIGTERM);
        // Wait for the end: bounded after SIGTERM, else until the child ends
        // by itself or a cancel asks for it.
        auto termSent = std::chrono::steady_clock::now();
        bool termed = stop, killed = false;
        // Each pass reaps if it can. Before SIGTERM it waits 20 ms at a time for a cancel; after
        // it, it checks every 5 ms and sends SIGKILL once kTermGraceMs (3000 ms) have passed since
        // SIGTERM.
        while (!WaitExited(pid, status, statusKnown))
        {
            if (!termed)
            {
                if (shared.WaitCancel(20))
                {
                    kill(pid, SIGTERM);
                    termed = true;
                    termSent = std::chrono::steady_clock::now();
                }
                continue;
            }
            // killed limits SIGKILL to one send; the loop then only waits for the reap.
            if (!killed && std::chrono::steady_clock::now() - termSent >
                               std::chrono::milliseconds(FileChooser::kTermGraceMs))
            {
                kill(pid, SIGKILL);
                killed = true;
            }
            usleep(5000);
        }
    }

    // A cancel overrides everything, even output already read.
    if (shared.cancelled.load(std::memory_order_acquire))
    {
        result.outcome = Outcome::Cancelled;
        return;
    }
    if (overflow)
    {
        result.outcome = Outcome::TooLong;
        result.detail = "more than " + std::to_string(FileChooser::kMaxOutputBytes) + " bytes";
        return;
    }
    // Without a status (SIGCHLD ignored by the process) the output decides.
    if (statusKnown && !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
    {
        result.outcome = Outcome::Cancelled;
        return;
    }
    ParseOutput(std::move(output), result);
}
