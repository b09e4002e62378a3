/*
 * Runs the load and save dialogs for the looper's sample, and steps through neighbouring files in
 * its folder. Load and Save start the desktop file chooser and record in m_pending which action is
 * waiting; Idle polls for the result, and ChooserFinished acts on it, falling back to the built-in
 * SampleBrowser when no chooser is found. A file to load ends up as the plug-in's sample-path
 * property, after checks for path length, folders and very large files. Saving takes the recorded
 * bytes from the plug-in and writes an AIFF file through a temporary file that is renamed over the
 * target.
 */
#include "editor/SampleDialogs.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>

#include "editor/VmraXFadeLooperView.h"
#include "gui/Manager.h"
#include "platform/UriList.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/SampleFile.h"
#include "xfadelooper/StreamDescription.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace
{
// The process's file-creation mask, read without changing it.
mode_t CurrentUmask()
{
    // 022 is used when the status file cannot be read or has no Umask line; reading the file
    // avoids umask(), which can only read the mask by setting it for the whole process.
    mode_t mask = 022;
    if (FILE* f = fopen("/proc/self/status", "re"))
    {
        char line[256];
        while (fgets(line, sizeof line, f))
        {
            unsigned value = 0;
            if (sscanf(line, "Umask: %o", &value) == 1)
            {
                // Only the permission bits are kept, so a value of 0022 yields 022.
                mask = static_cast<mode_t>(value & 0777);
                break;
            }
        }
        fclose(f);
    }
    return mask;
}

} // namespace

SampleDialogs::SampleDialogs(VmraXFadeLooperView* view) : m_view(view), m_browser(view) {}

// m_chooser's destructor stops the child and joins the worker (a save in
// progress ends first: it uses the plug-in, which outlives this object).
SampleDialogs::~SampleDialogs() = default;

std::string SampleDialogs::StartFolder() const
{
    const std::string current = m_view->SamplePath();
    const size_t slash = current.rfind('/');
    // "/a/b.wav" gives "/a"; a path with no slash, or with its only slash at the root, gives an
    // empty string, and OpenBrowser then starts from HOME.
    return slash == std::string::npos || slash == 0 ? std::string() : current.substr(0, slash);
}

void SampleDialogs::PrepareChooser()
{
    VL::Manager* manager = m_view->GetManager();
    // 0 is passed as the parent window when the view has no manager.
    m_chooser.SetParentWindow(manager ? manager->ChildWindow() : 0);
    m_chooser.SetStartFolder(StartFolder());
}

void SampleDialogs::Load()
{
    // Only one dialog runs at a time: a busy chooser or an open browser makes this do nothing.
    if (m_chooser.Busy() || m_browser.IsOpen())
        return;
    PrepareChooser();
    // m_pending is set only when the chooser started, so a failed start leaves nothing waiting.
    if (m_chooser.Start(FileChooser::Mode::Open, std::string()))
        m_pending = Pending::Load;
}

void SampleDialogs::Save()
{
    // Saving needs something recorded, an idle chooser and a closed browser.
    if (!m_view->CanRecord() || m_chooser.Busy() || m_browser.IsOpen())
        return;
    VmraAuBase* unit = m_view->Unit();
    if (!unit)
        return;
    PrepareChooser();
    // The save function is handed to the chooser with the unit captured; ChooserFinished alerts
    // when the result comes back with afterOk false.
    if (m_chooser.Start(FileChooser::Mode::Save, "sample.aiff",
                        [unit](const std::string& path) { return SaveSampleBytes(unit, path); }))
        m_pending = Pending::Save;
}

void SampleDialogs::SaveTo(const std::string& path)
{
    VmraAuBase* unit = m_view->Unit();
    if (unit && m_chooser.StartChosen(path, [unit](const std::string& p) { return SaveSampleBytes(unit, p); }))
        m_pending = Pending::Save;
}

void SampleDialogs::OpenBrowser(Pending pending)
{
    std::string folder = StartFolder();
    if (folder.empty())
    {
        const char* home = getenv("HOME");
        // HOME is used only when it is an absolute path; otherwise the browser starts at the root.
        folder = home && *home == '/' ? home : "/";
    }
    const std::string current = m_view->SamplePath();
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path becomes the name
    // to select.
    const std::string name = current.substr(current.rfind('/') + 1);
    if (pending == Pending::Load)
    {
        m_browser.Open(false, folder, name, std::string(), [this](const std::string& path) { LoadPath(path); });
        return;
    }
    m_browser.Open(true, folder, std::string(), "sample.aiff", [this](const std::string& path) {
        // Paths are measured with their terminating byte, the same limit that SetSamplePath
        // applies.
        if (path.size() + 1 > FileChooser::kMaxPathBytes)
        {
            AlertTooLong(std::to_string(path.size()) + " bytes");
            return;
        }
        struct stat st;
        // A path that cannot be stat'ed is taken as new and saved without asking.
        if (stat(path.c_str(), &st) != 0)
        {
            SaveTo(path);
            return;
        }
        m_view->Confirm("\"" + path.substr(path.rfind('/') + 1) + "\" already exists. Replace it?", path, false,
                        [this, path](bool ok) {
                            if (ok)
                                SaveTo(path);
                        });
    });
}

void SampleDialogs::Idle()
{
    FileChooser::Result result;
    if (m_chooser.TakeResult(result))
        ChooserFinished(result);
}

void SampleDialogs::WindowClosing()
{
    m_chooser.Cancel();
    m_browser.WindowClosing();
}

void SampleDialogs::ChooserFinished(const FileChooser::Result& result)
{
    // m_pending is cleared before the outcome is handled, so a load or save started from an alert
    // or from the browser begins clean.
    const Pending pending = m_pending;
    m_pending = Pending::None;
    switch (result.outcome)
    {
    case FileChooser::Outcome::Cancelled:
        return;
    case FileChooser::Outcome::NotFound:
        // With no chooser on the desktop, the built-in browser takes over the same pending action.
        OpenBrowser(pending);
        return;
    case FileChooser::Outcome::Failed:
        m_view->Alert("The file chooser could not be started", result.detail);
        return;
    case FileChooser::Outcome::TooLong:
        AlertTooLong(result.detail);
        return;
    case FileChooser::Outcome::Unusable:
        m_view->Alert("The file chooser did not give a usable file name", result.detail);
        return;
    case FileChooser::Outcome::Chosen:
        break;
    }

    if (pending == Pending::Save)
    {
        // A chosen save path was already written by the chooser's save function, so only a failure
        // needs telling.
        if (!result.afterOk)
            m_view->Alert("Could not create the file", result.path);
        return;
    }
    if (pending == Pending::Load)
        LoadChosen(result.path, result.exists, result.isDirectory, result.size);
}

void SampleDialogs::AlertTooLong(const std::string& detail)
{
    m_view->Alert("That file's path is too long", "Paths of up to " + std::to_string(FileChooser::kMaxPathBytes - 1) +
                                                      " bytes can be used; move or rename the file (" + detail + ").");
}

void SampleDialogs::LoadChosen(const std::string& path, bool exists, bool isDirectory, long long size)
{
    if (isDirectory)
    {
        m_view->Alert("That is a folder", "Please choose an audio file.");
        return;
    }
    // A file that is gone by now is handed on all the same: the loader
    // decides what to say about it.
    if (exists && size > kLargeFileBytes)
    {
        // Files above kLargeFileBytes load only after the user confirms; the path is captured by
        // value for the later answer.
        m_view->Confirm("That is a very large audio file. Are you sure?", "", false, [this, path](bool ok) {
            if (ok)
                SetSamplePath(path);
        });
        return;
    }
    SetSamplePath(path);
}

void SampleDialogs::Dropped(const std::string& uriList)
{
    std::vector<std::string> others;
    // Non-file URIs are collected in others so that the first one can be shown when nothing local
    // was dropped.
    const std::vector<std::string> files = FilesFromUriList(uriList, &others);
    if (files.empty())
    {
        m_view->Alert("Only files on this computer can be loaded", others.empty() ? std::string() : others.front());
        return;
    }
    // Only the first dropped file is loaded.
    LoadPath(files.front());
}

void SampleDialogs::LoadPath(const std::string& path)
{
    if (path.size() + 1 > FileChooser::kMaxPathBytes)
    {
        AlertTooLong(std::to_string(path.size()) + " bytes");
        return;
    }
    struct stat st;
    const bool exists = stat(path.c_str(), &st) == 0;
    // The kind and size are read only when stat succeeded; a missing file is passed on with exists
    // false.
    LoadChosen(path, exists, exists && S_ISDIR(st.st_mode), exists ? static_cast<long long>(st.st_size) : 0);
}

void SampleDialogs::SetSamplePath(const std::string& path)
{
    VmraAuBase* unit = m_view->Unit();
    // Empty or too-long paths are dropped here as well, since the property takes the path together
    // with its terminating NUL.
    if (!unit || path.empty() || path.size() + 1 > FileChooser::kMaxPathBytes)
        return;
    // The byte count includes the terminator: a 10-character path is sent as 11 bytes.
    AudioUnitSetProperty(unit, kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0, path.c_str(),
                         static_cast<unsigned long>(path.size() + 1));
}

// ---- browsing --------------------------------------------------------------------------------

bool SampleDialogs::ListFolder(const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    // Links are not followed, so a link counts as a file and is kept; names stay in the folder's
    // listing order, unsorted.
    return SampleBrowser::ReadFolder(folder, false, [&names](const char* name, bool isFolder) {
        if (!isFolder)
            names.emplace_back(name);
        // Listing stops at kMaxFolderEntries names.
        return names.size() < kMaxFolderEntries;
    });
}

bool SampleDialogs::IsLoadableSample(const std::string& path)
{
    const int sub = SoundFileSubtype(path.c_str());
    // Only 16-bit and 24-bit PCM files are stepped to.
    return sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24;
}

void SampleDialogs::Browse(bool next)
{
    const std::string current = m_view->SamplePath();
    const size_t slash = current.rfind('/');
    // A bare name uses the working directory, and a name directly under the root uses "/".
    std::string folder = slash == std::string::npos ? std::string() : current.substr(0, slash);
    const std::string name = slash == std::string::npos ? current : current.substr(slash + 1);
    if (name.empty())
        return;
    if (folder.empty())
    {
        if (slash == 0)
            folder = "/"; // a file at the root
        else
        {
            char cwd[4096];
            // Without a working directory there is nothing to search.
            if (!getcwd(cwd, sizeof cwd))
                return;
            folder = cwd;
        }
    }

    std::vector<std::string> names;
    if (!ListFolder(folder, names))
        return;
    long position = -1;
    // Finds the current file's index in the listing; if it is not found, for instance because it
    // lies beyond the listing limit, no step is taken.
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i] == name)
            position = static_cast<long>(i);
    if (position < 0)
        return;

    const std::string prefix = folder == "/" ? folder : folder + "/";
    const long step = next ? 1 : -1;
    int tried = 0;
    // The host's GUI thread waits for this: a slow folder (a network share)
    // ends the search after a second.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    // Walks in one direction from the current file and stops at either end, after
    // kMaxBrowseCandidates checks or after one second; it does not wrap around.
    for (long i = position + step; i >= 0 && i < static_cast<long>(names.size()) && tried < kMaxBrowseCandidates &&
                                   std::chrono::steady_clock::now() < deadline;
         i += step)
    {
        const std::string candidate = prefix + names[static_cast<size_t>(i)];
        // A path the sample store cannot hold whole would load another file.
        if (candidate.size() + 1 > FileChooser::kMaxPathBytes)
            continue;
        // Over-long paths that were skipped do not count as tries.
        ++tried;
        if (IsLoadableSample(candidate))
        {
            SetSamplePath(candidate);
            return;
        }
    }
}

// ---- saving ----------------------------------------------------------------------------------

bool SampleDialogs::SaveSampleBytes(VmraAuBase* unit, const std::string& path)
{
    // Zero-initialised so that the record holds no stray pointer if the property fills in less.
    VL::SampleBytes record{};
    unsigned long size = sizeof(record);
    if (!unit || AudioUnitGetProperty(unit, kOrvoProperty_SampleBytes, kAudioUnitScope_Global, 0, &record, &size) !=
                     noErr)
        return false;
    // The engine allocated the bytes with array new: ours to release.
    std::unique_ptr<unsigned char[]> bytes(record.bytes);

    // Written beside the target under a temporary name and renamed over it,
    // so that a failure leaves neither a partial file nor a damaged old one.
    const size_t slash = path.rfind('/');
    // With no slash, the temporary file goes in the current folder: "take.aiff" gives
    // "./.take.aiff.XXXXXX".
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = folder + "." + base + ".XXXXXX";
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    // mkostemp replaces the X's with a unique suffix and creates the file; O_CLOEXEC keeps the
    // descriptor out of spawned children.
    const int fd = mkostemp(templ.data(), O_CLOEXEC);
    if (fd < 0)
    {
        // No room for a temporary file beside it (a folder we may not write
        // into holding a file we may): write the file itself.
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            return WriteSampleBytesAiff(path.c_str(), record);
        return false;
    }
    // Only the name is needed, since the writer opens the file by path.
    close(fd);
    temp = templ.data();

    if (!WriteSampleBytesAiff(temp.c_str(), record))
    {
        unlink(temp.c_str());
        return false;
    }
    // An existing file keeps its permissions; a new one gets the usual ones.
    struct stat st;
    // A new file gets 0666 minus the umask, for example 0644 with umask 022.
    const mode_t mode = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777)
                                                                           : (0666 & ~CurrentUmask());
    // rename within one folder replaces the target in one step, so readers see either the old file
    // or the new one; on any failure the temporary file is removed.
    if (chmod(temp.c_str(), mode) != 0 || rename(temp.c_str(), path.c_str()) != 0)
    {
        unlink(temp.c_str());
        return false;
    }
    return true;
}
