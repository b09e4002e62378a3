// The application's state file: the same bytes a plug-in's host keeps (the
// program, and the effect's recorded loop), written whole or not at all.
#pragma once

#include <string>
#include <vector>

class VmraXFadeLooperPlugin;

namespace statefile
{
// The longest state file read: longer than any program with the longest
// loop.
constexpr size_t kMaxBytes = size_t(1) << 30;

enum class ReadResult
{
    kLoaded,
    kMissing, // no such file: a new state
    kRefused, // unreadable, too long, or not a state of this product
};

// Loads path into core; error says why it was refused.
ReadResult Load(VmraXFadeLooperPlugin& core, const std::string& path, std::string* error);
// Saves core's state to path through a temporary file beside it, renamed
// over it once written and flushed; false with error otherwise, and path
// as it was.
bool Save(VmraXFadeLooperPlugin& core, const std::string& path, std::string* error);
// The folder a path is in ("." for a bare name).
std::string FolderOf(const std::string& path);
} // namespace statefile
