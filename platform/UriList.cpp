/*
 * Splits a text/uri-list into local file paths and the remaining lines. FilesFromUriList cuts the
 * text into lines and hands each to FileOfLine, which takes absolute paths as they are and file:
 * URIs naming this machine, using IsThisMachine for the host and PercentDecode for the path.
 */
#include "platform/UriList.h"

#include <unistd.h>

#include <climits>

namespace
{
int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes %XY escapes; false for a broken escape or an escaped NUL.
bool PercentDecode(const std::string& in, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] != '%')
        {
            out += in[i];
            continue;
        }
        // Both digits must exist: for "%4" at the end, i + 2 is not below the size and decoding
        // fails. "%41" gives 'A'.
        const int hi = i + 2 < in.size() ? HexDigit(in[i + 1]) : -1;
        const int lo = i + 2 < in.size() ? HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0))
            return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return true;
}

bool IsThisMachine(const std::string& host)
{
    if (host.empty() || host == "localhost")
        return true;
    char name[HOST_NAME_MAX + 1] = {};
    // The buffer is zeroed and gethostname gets one byte less, so the name stays NUL-terminated
    // even when cut short.
    return gethostname(name, sizeof name - 1) == 0 && host == name;
}

// The path of one line, or false when it names no local file.
bool FileOfLine(const std::string& line, std::string& path)
{
    if (!line.empty() && line[0] == '/')
    {
        path = line;
        return true;
    }
    static const std::string kScheme = "file:";
    // "file:" alone is too short and fails.
    if (line.size() <= kScheme.size() || line.compare(0, kScheme.size(), kScheme) != 0)
        return false;
    std::string rest = line.substr(kScheme.size());
    if (rest.compare(0, 2, "//") == 0)
    {
        const size_t slash = rest.find('/', 2);
        if (slash == std::string::npos || !IsThisMachine(rest.substr(2, slash - 2)))
            return false;
        rest.erase(0, slash);
    }
    // Accepts "file:/tmp/a", which has no authority, and rejects relative forms such as "file:a".
    if (rest.empty() || rest[0] != '/')
        return false;
    return PercentDecode(rest, path);
}
} // namespace

std::vector<std::string> FilesFromUriList(const std::string& list, std::vector<std::string>* others)
{
    std::vector<std::string> files;
    size_t start = 0;
    while (start < list.size())
    {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        // Drops the CR of a CR LF ending.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::string path;
        if (FileOfLine(line, path))
            files.push_back(path);
        else if (others)
            others->push_back(line);
    }
    return files;
}
