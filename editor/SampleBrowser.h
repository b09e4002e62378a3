// The editor's own file browser, for when the desktop has no file chooser:
// a page of the window's panel listing a folder's subfolders and sound
// files. Up and down (or a click) select, Return (or a click on the
// selected line) opens a folder or picks a file, "Up" goes to the parent
// folder, Escape cancels. To save, a name field comes with it.
//
// Threads: the GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

class VmraXFadeLooperView;

class SampleBrowser
{
public:
    // The lines a folder's page lists: "../" (except at the root), the
    // subfolders with a slash after their names, then the sound files
    // (by extension), each group in name order, hidden ones left out; at
    // most kMaxEntries. False when the folder cannot be read.
    static constexpr size_t kMaxEntries = 100000;
    static bool List(const std::string& folder, std::vector<std::string>& lines);
    // Hands each entry of a folder to take in listing order ("." and ".."
    // too), with whether it is a folder (a link counting as what it points
    // to where followLinks), until take answers false. False when the folder
    // cannot be read.
    static bool ReadFolder(const std::string& folder, bool followLinks,
                           const std::function<bool(const char* name, bool isFolder)>& take);
    // Rows the list shows at once.
    static constexpr int kShownRows = 12;

    explicit SampleBrowser(VmraXFadeLooperView* view) : m_view(view) {}

    // Shows folder (or the nearest folder above it that can be read); the
    // line named select is selected when it is there. chosen hears the
    // picked file's path; nothing when cancelled. save: a name field
    // offering proposedName, and chosen hears the folder's path joined to
    // the name.
    void Open(bool save, const std::string& folder, const std::string& select, const std::string& proposedName,
              std::function<void(const std::string&)> chosen);
    bool IsOpen() const { return m_page >= 0; }
    // The folder shown.
    const std::string& Folder() const { return m_folder; }
    // The window closed: the page went with it.
    void WindowClosing() { m_page = -1; }

private:
    void Show(const std::string& folder, const std::string& select);
    void Act(int id);
    void Close();

    VmraXFadeLooperView* m_view;
    bool m_save = false;
    std::string m_folder;
    std::string m_name;
    std::function<void(const std::string&)> m_chosen;
    int m_page = -1;
};
