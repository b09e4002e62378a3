/*
 * Implements a file browser drawn as a page of the view's panel, used to pick a sound file to
 * load, or a folder and a name to save to. Open stores the mode, the proposed name and the
 * callback. Show lists a folder through List and ReadFolder and pushes a page whose button and
 * list events all come back to Act. Act either moves to another folder by calling Show again,
 * which replaces the page, or closes the page and hands the chosen path to the callback. m_page is
 * the page's panel id, and -1 while no page is shown.
 */
#include "editor/SampleBrowser.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "editor/ViewMessages.h"
#include "editor/VmraXFadeLooperView.h"
#include "gui/Panel.h"
#include "platform/FileChooser.h"

namespace
{
// Control ids on the browser page, passed back to Act.
enum
{
    kList = 1,
    kName = 2,
    kUp = 3,
    kCancel = 4,
    kPick = 5,
};

// What libsndfile reads, by extension.
bool IsSoundName(const std::string& name)
{
    static const char* const kExtensions[] = {".wav", ".aif", ".aiff", ".aifc", ".flac", ".ogg",
                                              ".caf", ".w64", ".rf64", ".au",   ".snd"};
    for (const char* ext : kExtensions)
    {
        const size_t n = strlen(ext);
        // The name must be longer than the extension, so a file named just ".wav" is not listed;
        // case is ignored, so "LOOP.WAV" matches.
        if (name.size() > n && strcasecmp(name.c_str() + name.size() - n, ext) == 0)
            return true;
    }
    return false;
}

bool NameOrder(const std::string& a, const std::string& b)
{
    const int c = strcasecmp(a.c_str(), b.c_str());
    // Compares without case first, and byte order breaks ties, so "a" and "A" still get a fixed
    // order and the sort sees a strict ordering.
    return c != 0 ? c < 0 : a < b;
}

std::string Parent(const std::string& folder)
{
    const size_t slash = folder.find_last_of('/');
    // "/a/b" gives "/a", while "/a" (slash at 0) and a name with no slash both give the root.
    return slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name)
{
    // Avoids a double slash at the root: ("/", "x") gives "/x" and ("/a", "x") gives "/a/x".
    return folder == "/" ? "/" + name : folder + "/" + name;
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    // stat follows links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Only printable characters, no slash: a file name.
bool NameFilter(unsigned char ch)
{
    return ch == 8 || ch == 28 || ch == 29 || (ch >= 32 && ch < 127 && ch != '/');
}
} // namespace

bool SampleBrowser::ReadFolder(const std::string& folder, bool followLinks,
                               const std::function<bool(const char* name, bool isFolder)>& take)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    // fstatat works relative to the open directory, so no full path has to be built for each
    // entry.
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir))
    {
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems report DT_UNKNOWN, so those entries, and links when followLinks is
        // set, are checked with a stat; without followLinks a link never counts as a folder.
        if (entry->d_type == DT_UNKNOWN || (followLinks && entry->d_type == DT_LNK))
        {
            struct stat st;
            isFolder = fstatat(dirFd, entry->d_name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISDIR(st.st_mode);
        }
        // A false answer stops the listing early; the folder still counts as read.
        if (!take(entry->d_name, isFolder))
            break;
    }
    closedir(dir);
    return true;
}

bool SampleBrowser::List(const std::string& folder, std::vector<std::string>& lines)
{
    lines.clear();
    std::vector<std::string> folders, files;
    const bool read = ReadFolder(folder, true, [&](const char* name, bool isFolder) {
        // A leading dot hides the entry, which also drops "." and ".."; the "../" line is added
        // separately below.
        if (name[0] != '.')
        {
            if (isFolder)
                folders.push_back(std::string(name) + "/");
            else if (IsSoundName(name))
                files.push_back(name);
        }
        // Reading stops once kMaxEntries folders and files are kept; the "../" line is not
        // counted.
        return folders.size() + files.size() < kMaxEntries;
    });
    if (!read)
        return false;
    std::sort(folders.begin(), folders.end(), NameOrder);
    std::sort(files.begin(), files.end(), NameOrder);
    // Added after sorting so it stays first; the root has no parent line.
    if (folder != "/")
        lines.push_back("../");
    lines.insert(lines.end(), folders.begin(), folders.end());
    lines.insert(lines.end(), files.begin(), files.end());
    return true;
}

void SampleBrowser::Open(bool save, const std::string& folder, const std::string& select,
                         const std::string& proposedName, std::function<void(const std::string&)> chosen)
{
    // Only one browser page exists at a time: an earlier one is removed first.
    Close();
    m_save = save;
    m_name = proposedName;
    m_chosen = std::move(chosen);
    Show(folder.empty() ? "/" : folder, select);
}

void SampleBrowser::Close()
{
    if (m_page >= 0)
        if (VL::Panel* panel = m_view->Messages().Panel())
            panel->Remove(m_page);
    m_page = -1;
}

void SampleBrowser::Show(const std::string& wanted, const std::string& select)
{
    VL::Panel* panel = m_view->Messages().Panel();
    if (!panel)
        return;
    // The nearest folder that can be read, up to the root.
    std::string folder = wanted;
    std::vector<std::string> lines;
    // Climbs one level for each unreadable folder; at the root the loop stops even if the root
    // cannot be read, leaving an empty list.
    while (!List(folder, lines) && folder != "/")
        folder = Parent(folder);
    m_folder = folder;
    int selected = 0;
    const auto at = std::find(lines.begin(), lines.end(), select);
    if (at != lines.end())
        selected = static_cast<int>(at - lines.begin());
    else if (!lines.empty() && lines.front() == "../" && lines.size() > 1)
        selected = 1;

    VL::PanelPage page;
    page.title = m_save ? "Save Sample" : "Load Sample";
    page.text = m_folder;
    page.width = 560;
    page.controls.push_back(VL::PanelControl::List(kList, lines, selected, kShownRows));
    // In save mode the name field keeps only characters that NameFilter accepts, up to one byte
    // under kMaxPathBytes.
    if (m_save)
        page.controls.push_back(
            VL::PanelControl::Field(kName, "File name", m_name, NameFilter, FileChooser::kMaxPathBytes - 1));
    page.controls.push_back(VL::PanelControl::Button(kUp, "Up"));
    page.controls.push_back(VL::PanelControl::Button(kCancel, "Cancel", false, true));
    page.controls.push_back(VL::PanelControl::Button(kPick, m_save ? "Save" : "Open", true));
    page.action = [this](int id) { Act(id); };
    const int old = m_page;
    // The new page is pushed before the old one is removed, so m_page already names the new page
    // when the old one goes.
    m_page = panel->Push(std::move(page));
    if (old >= 0)
        panel->Remove(old);
}

void SampleBrowser::Act(int id)
{
    VL::Panel* panel = m_view->Messages().Panel();
    if (!panel || m_page < 0)
        return;
    if (id == kCancel)
    {
        Close();
        return;
    }
    if (id == kUp)
    {
        const std::string here = m_folder;
        const size_t slash = here.find_last_of('/');
        // Going up selects the folder just left: from "/home/x/snd" the page shows "/home/x" with
        // "snd/" selected.
        Show(Parent(here), slash == std::string::npos ? std::string() : here.substr(slash + 1) + "/");
        return;
    }
    VL::PanelControl list, name;
    if (!panel->GetControl(m_page, kList, list))
        return;
    const bool haveLine = list.selected >= 0 && list.selected < static_cast<int>(list.items.size());
    const std::string line = haveLine ? list.items[static_cast<size_t>(list.selected)] : std::string();
    const bool lineIsFolder = !line.empty() && line.back() == '/';
    // A folder picked from the list opens; so does Save or Open while a
    // folder is selected, except that Save with a name saves.
    if (m_save && id == kPick && panel->GetControl(m_page, kName, name) && !name.text.empty())
    {
        // A typed name wins over the list selection: Save joins it to the shown folder even while
        // a file or a folder is selected.
        m_name = name.text;
        const std::string path = Join(m_folder, m_name);
        // m_chosen is copied before Close because the callback may open the browser again, which
        // would replace m_chosen while it is still running.
        auto chosen = m_chosen;
        Close();
        if (chosen)
            chosen(path);
        return;
    }
    if (!haveLine)
        return;
    if (line == "../")
    {
        // The parent line behaves like the Up button.
        Act(kUp);
        return;
    }
    if (lineIsFolder)
    {
        // The typed name is kept so that the next folder's page offers it again.
        if (m_save && panel->GetControl(m_page, kName, name))
            m_name = name.text;
        Show(Join(m_folder, line.substr(0, line.size() - 1)), std::string());
        return;
    }
    if (m_save)
    {
        // A file picked while saving: its name, to replace it.
        if (panel->GetControl(m_page, kName, name))
            m_name = line;
        // The page is rebuilt so that the name field shows the picked file's name and the file
        // stays selected.
        Show(m_folder, line);
        return;
    }
    const std::string path = Join(m_folder, line);
    // A line without a slash that is a folder by now, because the folder changed after it was
    // listed, is ignored rather than handed on as a file.
    if (IsFolder(path))
        return;
    auto chosen = m_chosen;
    Close();
    if (chosen)
        chosen(path);
}
