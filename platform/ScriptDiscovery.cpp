/*
 * Finds user scripts and skins in a per-user and a machine-wide support folder built from XDG
 * variables. GetApplicationSupportFolder maps a domain code to an existing folder; the script and
 * skin listers add a fixed subfolder to it and walk its entries through listFolder, filtering each
 * in a callback. The two-domain functions call the one-domain ones user first, so both results are
 * appended in that order and a name present in both appears twice. LocateSkinBundle uses the same
 * folders to turn a skin name back into a directory path.
 */
#include "platform/ScriptDiscovery.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace
{
const char kScriptsSubfolder[] = "/Velmora/Orvotide/Scripts";
const char kSkinsSubfolder[] = "/Velmora/Orvotide/Skins";
const char kBundleSuffix[] = ".bundle";
// Length without the terminating NUL, so 7.
const size_t kBundleSuffixLength = sizeof(kBundleSuffix) - 1;

bool isDirectory(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool endsWith(const std::string& text, const char* suffix)
{
    size_t n = strlen(suffix);
    // Compares only the last n characters; a text shorter than the suffix never matches.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// An XDG variable counts only when it holds an absolute path.
std::string absoluteOrEmpty(const std::string& path)
{
    return !path.empty() && path[0] == '/' ? path : std::string();
}

std::string userDataFolder()
{
    const char* xdg = getenv("XDG_DATA_HOME");
    if (xdg && *xdg)
    {
        std::string path = absoluteOrEmpty(xdg);
        if (!path.empty())
            return path;
    }
    const char* home = getenv("HOME");
    if (!home || !*home)
    {
        // With HOME unset or empty, the password database entry of the real user supplies the home
        // directory.
        struct passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || !*home)
        return std::string();
    // Still empty when even that home directory is relative.
    return absoluteOrEmpty(std::string(home) + "/.local/share");
}

std::string localDataFolder()
{
    const char* dirs = getenv("XDG_DATA_DIRS");
    if (dirs && *dirs)
    {
        // Only the first colon-separated entry counts: "/opt/share:/usr/share" yields
        // "/opt/share", and a relative first entry falls back to the default rather than trying
        // the next one.
        const char* colon = strchr(dirs, ':');
        std::string first = colon ? std::string(dirs, static_cast<size_t>(colon - dirs)) : std::string(dirs);
        first = absoluteOrEmpty(first);
        if (!first.empty())
            return first;
    }
    return "/usr/local/share";
}

// Calls take(name, fullPath) for every entry of folder other than "." and "..".
template <typename Take> void listFolder(const std::string& folder, Take take)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    // Entries come in readdir's order, which is not sorted.
    while (struct dirent* entry = readdir(dir))
    {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        // The folder has no trailing slash, so one is added between it and the name.
        take(name, folder + "/" + name);
    }
    closedir(dir);
}
} // namespace

namespace VL
{
std::string GetApplicationSupportFolder(short domain)
{
    std::string folder;
    // Any other domain value leaves folder empty and so gives an empty result.
    if (domain == kUserDomain)
        folder = userDataFolder();
    else if (domain == kLocalDomain)
        folder = localDataFolder();
    // Like a folder lookup that must not create the folder: a missing one
    // is a failure.
    if (folder.empty() || !isDirectory(folder))
        return std::string();
    return folder;
}

void GetScriptsInDomain(std::vector<std::string>& out, short domain)
{
    std::string support = GetApplicationSupportFolder(domain);
    if (support.empty())
        return;
    listFolder(support + kScriptsSubfolder, [&](const std::string& name, const std::string& path) {
        // Directories are skipped even when named like a script; stat follows symbolic links, so a
        // link to a file counts as a file.
        if (isDirectory(path))
            return;
        // The length check rules out a bare ".lua", leaving names such as "a.lua".
        if (name.size() < 5 || !endsWith(name, ".lua"))
            return;
        if (access(path.c_str(), R_OK) == 0)
            out.push_back(path);
    });
}

void GetScripts(std::vector<std::string>& out)
{
    GetScriptsInDomain(out, kUserDomain);
    GetScriptsInDomain(out, kLocalDomain);
}

void GetSkinsInDomain(std::vector<std::string>& out, short domain)
{
    std::string support = GetApplicationSupportFolder(domain);
    if (support.empty())
        return;
    listFolder(support + kSkinsSubfolder, [&](const std::string& name, const std::string& path) {
        if (!isDirectory(path))
            return;
        // "Dark.bundle" is listed as "Dark"; a directory named just ".bundle" is no longer than
        // the suffix and is listed as it is.
        if (name.size() > kBundleSuffixLength && endsWith(name, kBundleSuffix))
            out.push_back(name.substr(0, name.size() - kBundleSuffixLength));
        else
            out.push_back(name);
    });
}

void GetSkins(std::vector<std::string>& out)
{
    GetSkinsInDomain(out, kUserDomain);
    GetSkinsInDomain(out, kLocalDomain);
}

std::string LocateSkinBundle(const std::string& name, short domain)
{
    // A skin is one directory of the skins folder, never a path beyond it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
        return std::string();
    std::string support = GetApplicationSupportFolder(domain);
    if (support.empty())
        return std::string();
    std::string path = support + kSkinsSubfolder + "/" + name;
    // The plain name is tried first, so with both "Dark" and a readable "Dark" present,
    // "Dark.bundle" is never looked at.
    if (access(path.c_str(), R_OK) != 0)
    {
        path += kBundleSuffix;
        if (access(path.c_str(), R_OK) != 0)
            return std::string();
    }
    // Only a directory opens as a skin.
    return isDirectory(path) ? path : std::string();
}

std::string LocateSkinBundle(const std::string& name)
{
    std::string path = LocateSkinBundle(name, kUserDomain);
    if (path.empty())
        path = LocateSkinBundle(name, kLocalDomain);
    return path;
}
} // namespace VL
