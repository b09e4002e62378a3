// The editor's sample files: choosing a file to load or a place to save the
// recorded sample through the desktop's file chooser (on a worker thread, so
// the host's GUI never waits), or the editor's own browser where the desktop
// has none; loading a file dropped on the window; and browsing to the next
// or previous sample in the folder of the current one.
//
// Threads: every function runs on the host's GUI thread. Saving reads the
// sample bytes and writes the file on the chooser's worker.
#pragma once

#include <string>
#include <vector>

#include "editor/SampleBrowser.h"
#include "platform/FileChooser.h"

class VmraAuBase;
class VmraXFadeLooperView;

class SampleDialogs
{
public:
    // Files larger than this ask before they are loaded.
    static constexpr long long kLargeFileBytes = 8LL * 1024 * 1024;
    // Browsing looks at no more entries of a folder than this.
    static constexpr size_t kMaxFolderEntries = 100000;
    // A press of Next or Prev opens no more candidates than this.
    static constexpr int kMaxBrowseCandidates = 1000;

    explicit SampleDialogs(VmraXFadeLooperView* view);
    // Stops a running chooser and waits for a save in progress.
    ~SampleDialogs();
    SampleDialogs(const SampleDialogs&) = delete;
    SampleDialogs& operator=(const SampleDialogs&) = delete;

    // The buttons. Load and Save do nothing while a chooser runs or the
    // browser is open.
    void Load();
    void Save();
    void Browse(bool next);
    // Files dropped on the window (their text/uri-list): the first local
    // file loads as if chosen with Load.
    void Dropped(const std::string& uriList);
    // From the view's idle: acts on a chooser that has finished.
    void Idle();
    // The window is about to close: a running chooser is stopped.
    void WindowClosing();

    // What browsing looks at: the names of a folder's entries in listing
    // order, folders left out, at most kMaxFolderEntries. False when the
    // folder cannot be read.
    static bool ListFolder(const std::string& folder, std::vector<std::string>& names);
    // Whether path is a regular file that libsndfile opens as 16- or 24-bit
    // linear PCM.
    static bool IsLoadableSample(const std::string& path);
    // Writes the unit's sample bytes (property 64008) to path as a 24-bit
    // AIFF file; on failure leaves no new file behind.
    static bool SaveSampleBytes(VmraAuBase* unit, const std::string& path);

private:
    enum class Pending
    {
        None,
        Load,
        Save,
    };

    // The chooser's window and first folder (the current sample's).
    void PrepareChooser();
    void SetSamplePath(const std::string& path);
    void ChooserFinished(const FileChooser::Result& result);
    // A file chosen or dropped to load: a folder is refused, a very large
    // file asks first.
    void LoadChosen(const std::string& path, bool exists, bool isDirectory, long long size);
    // A path picked in the window (dropped, or in the browser): looked at,
    // then as LoadChosen.
    void LoadPath(const std::string& path);
    void AlertTooLong(const std::string& detail);
    // Where the desktop has no chooser: the editor's own browser, from the
    // current sample's folder (else the home folder).
    void OpenBrowser(Pending pending);
    // Writes the sample to path on the chooser's worker.
    void SaveTo(const std::string& path);
    std::string StartFolder() const;

    VmraXFadeLooperView* m_view;
    FileChooser m_chooser;
    SampleBrowser m_browser;
    Pending m_pending = Pending::None;
};
