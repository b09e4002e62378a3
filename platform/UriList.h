// The files a dropped text/uri-list names.
#pragma once

#include <string>
#include <vector>

// The local files of a text/uri-list, in its order: file: URIs whose host is
// empty, "localhost" or this machine's name, with their percent escapes
// decoded, and lines that are already absolute paths (as some older file
// managers send). Blank lines and comments (#) are skipped; every other
// line (another scheme, another host, a bad escape, an escaped NUL) goes to
// *others when given. Lines end in CR LF or LF.
std::vector<std::string> FilesFromUriList(const std::string& list, std::vector<std::string>* others = nullptr);
