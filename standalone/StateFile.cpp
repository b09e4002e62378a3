/*
 * Reads and writes the standalone application's state file, which holds the plug-in's state bytes.
 * Load reads a regular file no larger than kMaxBytes whole, checks it as a program chunk, then
 * hands it to SetState with the file's folder as a place to look for samples; a missing file is
 * told apart from a refused one. Save writes the state to a sibling ".saving" file, syncs it and
 * renames it over the path, so the path holds either the old file or the complete new one.
 */
#include "standalone/StateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plugin/VmraProgram.h"
#include "plugin/VmraXFadeLooperPlugin.h"

namespace statefile
{
namespace
{
std::string systemError(const std::string& what)
{
    return what + ": " + strerror(errno);
}

// Loops because write may store fewer bytes than asked; EINTR is retried, and a zero return counts
// as failure so the loop cannot spin.
bool writeAll(int fd, const unsigned char* bytes, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}
} // namespace

// For example "a/b.state" gives "a", "/b.state" gives "/" and "b.state" gives ".".
std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

ReadResult Load(VmraXFadeLooperPlugin& core, const std::string& path, std::string* error)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        // A missing file is not an error: the caller can start from a fresh state.
        if (errno == ENOENT)
            return ReadResult::kMissing;
        *error = systemError(path);
        return ReadResult::kRefused;
    }
    struct stat info;
    std::vector<unsigned char> bytes;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > kMaxBytes)
    {
        *error = path + " is not a state file";
        close(fd);
        return ReadResult::kRefused;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes.size())
    {
        const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A read error or early end stops here; the size check below then refuses the file.
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fd);
    // Checked whole before anything changes: a damaged or foreign file
    // leaves the instance as it was.
    VmraProgramORVOv1 program;
    // The program chunk is checked on a scratch object first, so SetState only sees bytes that
    // already parse.
    if (done != bytes.size() || bytes.empty() || !program.SetChunk(bytes.data(), static_cast<long>(bytes.size())) ||
        !core.SetState(bytes.data(), static_cast<int>(bytes.size()), false, {FolderOf(path)}))
    {
        *error = path + " is not an Orvotide state, or is damaged";
        return ReadResult::kRefused;
    }
    return ReadResult::kLoaded;
}

bool Save(VmraXFadeLooperPlugin& core, const std::string& path, std::string* error)
{
    void* data = nullptr;
    const int size = core.GetState(&data, false);
    if (size <= 0 || !data)
    {
        *error = "the instance gave no state";
        return false;
    }
    const std::string temporary = path + ".saving";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
    {
        *error = systemError(temporary);
        return false;
    }
    const bool written = writeAll(fd, static_cast<const unsigned char*>(data), static_cast<size_t>(size)) &&
                         fsync(fd) == 0;
    // close is checked as well, since a write error can surface there; on any failure the
    // temporary file is removed and the old file stays as it was.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0)
    {
        *error = systemError(path);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
} // namespace statefile
