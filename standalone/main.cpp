// orvotide: the instrument (or, with --effect or as orvotide-effect, the
// effect) as a standalone JACK application with the product's editor in a
// window of its own, its state in a file, and session managers served.
#include <CLI/CLI.hpp>

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "editor/VmraXFadeLooperView.h"
#include "standalone/AppWindow.h"
#include "standalone/NsmClient.h"
#include "standalone/StateFile.h"
#include "standalone/VmraJackApp.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace
{
// How long a session manager has to send open after the announcement.
constexpr int kNsmOpenWaitMs = 30000;
// How long the start waits for the state's sample (or --sample) to load, so
// that the first notes find it in place.
constexpr int kStartLoadWaitMs = 30000;
// The main loop's pace while the window is open (about the screen's rate),
// and without it.
constexpr int kGuiTickMs = 16;
constexpr int kHeadlessTickMs = 100;
// The extension of the state file a session manager's path gets.
constexpr const char* kSessionStateExtension = ".orvotide";

std::string baseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// SIGTERM, SIGINT and SIGHUP arrive as data on a descriptor the main loop
// reads, never in a handler: blocked here, before any thread starts, so
// that every thread (JACK's among them) inherits the mask.
int blockQuitSignals()
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0)
        return -1;
    return signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
}

// The signal that arrived, or 0.
int takeSignal(int fd)
{
    signalfd_siginfo info;
    return read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info) ? static_cast<int>(info.ssi_signo) : 0;
}

bool saveState(VmraJackApp& app, const std::string& path, bool quiet = false)
{
    std::string error;
    if (statefile::Save(app.Core(), path, &error))
    {
        if (!quiet)
            fprintf(stderr, "orvotide: state saved to %s\n", path.c_str());
        return true;
    }
    fprintf(stderr, "orvotide: cannot save the state: %s\n", error.c_str());
    return false;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string executable = baseName(argc > 0 ? argv[0] : "orvotide");
    bool effect = executable == "orvotide-effect";
    std::string name;
    std::vector<std::string> connect;
    std::string statePath, samplePath;
    bool noGui = false;

    CLI::App options{"orvotide: Orvotide as a JACK application. The instrument plays its sample from the notes at "
                     "its MIDI input; the effect (--effect) records its audio inputs into its loop and plays it the "
                     "same way."};
    options.add_flag("--effect", effect, "Runs the effect: audio inputs in_L and in_R beside midi_in");
    options.add_option("-n,--name", name, "The JACK client's name and the window's title (default: orvotide, or "
                                          "orvotide-effect)");
    options.add_option("-c,--connect", connect,
                       "Connects to the ports whose names match PATTERN (a regular expression, as jack_lsp "
                       "shows names): MIDI outputs to midi_in, the first two audio inputs from out_L and out_R, "
                       "and for the effect the first two audio outputs to in_L and in_R; also ports that appear "
                       "later; repeatable")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    options.add_option("--state", statePath, "Loads the state from FILE at start (a new one when there is none) and "
                                             "saves it there on quit, SIGTERM and SIGINT")
        ->type_name("FILE");
    options.add_option("--sample", samplePath, "Loads a sound file as the sample, after the state")->type_name("FILE");
    options.add_flag("--no-gui", noGui, "Runs without the editor's window");
    options.footer("Under a session manager (NSM_URL set), the manager names the client and keeps the state; "
                   "--name and --state are then not used. Exit status: 0 quit, 1 the JACK server or the state "
                   "failed, 2 invalid arguments.");
    try
    {
        options.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        return options.exit(e) == 0 ? 0 : 2;
    }
    if (name.empty())
        name = effect ? "orvotide-effect" : "orvotide";

    const int signals = blockQuitSignals();
    if (signals < 0)
    {
        perror("orvotide: signals");
        return 1;
    }

    // A session manager names the client and the state file.
    std::unique_ptr<NsmClient> nsm;
    if (const char* url = getenv("NSM_URL"); url && *url)
    {
        std::string error;
        nsm = std::make_unique<NsmClient>();
        NsmClient::Open open;
        if (!nsm->Announce(url, "Orvotide", executable, &error))
        {
            fprintf(stderr, "orvotide: %s; going on without it\n", error.c_str());
            nsm.reset();
        }
        else if (!nsm->WaitForOpen(kNsmOpenWaitMs, &open))
        {
            fprintf(stderr, "orvotide: the session manager opened no session; going on without it\n");
            nsm.reset();
        }
        else
        {
            name = open.clientId;
            statePath = open.path + kSessionStateExtension;
        }
    }

    auto app = std::make_unique<VmraJackApp>(effect);
    // The editor is made with the instance, before audio runs: the audio
    // thread tells it of parameters from the first period on.
    VmraXFadeLooperView* view = nullptr;
    if (!noGui)
    {
        view = new VmraXFadeLooperView(&app->Core());
        view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
    }

    auto fail = [&](const std::string& message) {
        fprintf(stderr, "orvotide: %s\n", message.c_str());
        if (nsm)
            nsm->ReplyOpen(false, message);
        return 1;
    };

    std::string error;
    if (!statePath.empty())
    {
        app->SetStateFolder(statefile::FolderOf(statePath));
        const statefile::ReadResult read = statefile::Load(app->Core(), statePath, &error);
        // A file that cannot be read is left as it is, and nothing starts
        // that could save over it.
        if (read == statefile::ReadResult::kRefused)
            return fail(error + "; it is left as it is");
        if (read == statefile::ReadResult::kMissing)
            fprintf(stderr, "orvotide: %s is new; the state will be saved there\n", statePath.c_str());
    }
    if (!samplePath.empty())
        AudioUnitSetProperty(&app->Core(), kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0, samplePath.c_str(),
                             static_cast<unsigned long>(samplePath.size() + 1));

    if (!app->Core().WaitForLoads(kStartLoadWaitMs))
        fprintf(stderr, "orvotide: the sample is still loading; it plays once it is in\n");

    if (!app->Open(name, &error))
        return fail(error);
    app->SetConnectPatterns(connect);
    if (!app->Activate(&error))
    {
        // Gone while starting: what was loaded is kept, as when it goes later.
        if (app->ServerGone() && !statePath.empty())
            saveState(*app, statePath);
        return fail(app->ServerGone() ? "the JACK server went away" : error);
    }
    if (nsm)
        nsm->ReplyOpen(true, "Orvotide is ready");
    printf("orvotide: JACK client %s (%s)\n", app->Name().c_str(), effect ? "effect" : "instrument");
    fflush(stdout);

    std::unique_ptr<AppWindow> window;
    if (view)
    {
        window = std::make_unique<AppWindow>(*view);
        app->SetEditorSizeHandler([&window](int width, int height) { return window && window->Resize(width, height); });
        if (!window->Open(app->Name(), &error))
        {
            fprintf(stderr, "orvotide: no window: %s; going on without it\n", error.c_str());
            window.reset();
        }
    }

    int status = 0;
    for (bool running = true; running;)
    {
        pollfd fds[3] = {{signals, POLLIN, 0}, {window ? window->EventFd() : -1, POLLIN, 0},
                         {nsm ? nsm->Fd() : -1, POLLIN, 0}};
        poll(fds, 3, window ? kGuiTickMs : kHeadlessTickMs);
        if (const int signal = takeSignal(signals))
        {
            fprintf(stderr, "orvotide: %s; quitting\n", strsignal(signal));
            running = false;
        }
        if (nsm)
        {
            nsm->Poll();
            if (nsm->TakeSaveRequest())
            {
                const bool saved = saveState(*app, statePath, true);
                nsm->ReplySave(saved, saved ? "Saved" : "Orvotide could not save its state");
            }
        }
        app->Poll();
        if (app->ServerGone())
        {
            const std::string reason = app->ServerGoneReason();
            fprintf(stderr, "orvotide: the JACK server went away%s%s%s\n", reason.empty() ? "" : " (",
                    reason.c_str(), reason.empty() ? "" : ")");
            status = 1;
            running = false;
        }
        if (window)
        {
            view->SetStatusText(app->StatusText());
            if (!window->Idle())
                running = false;
        }
    }

    // Under a session manager, its save keeps the state: a quit does not
    // save (the manager may be discarding the session), but a lost server
    // does, since nothing else will.
    if (!statePath.empty() && (!nsm || status != 0))
        saveState(*app, statePath);
    window.reset();
    app->Close();
    app.reset();
    close(signals);
    return status;
}
