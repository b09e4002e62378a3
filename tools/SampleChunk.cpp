#include "tools/SampleChunk.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "tools/PluginHost.h"

namespace
{
// Where the program chunk keeps the path of the sample it plays, and the
// room it has there (NUL included).
constexpr size_t kChunkSamplePathOffset = 44;
constexpr size_t kChunkSamplePathSize = 256;
} // namespace

bool ResolveSamplePath(const std::string& file, std::string* path, std::string* error)
{
    std::error_code ec;
    *path = std::filesystem::absolute(file, ec).lexically_normal().string();
    if (ec)
    {
        *error = "cannot resolve " + file + ": " + ec.message();
        return false;
    }
    if (path->size() >= kChunkSamplePathSize)
    {
        *error = "the path " + *path + " is longer than " + std::to_string(kChunkSamplePathSize - 1) + " bytes";
        return false;
    }
    return true;
}

bool PutSamplePath(void* program, size_t size, const std::string& path)
{
    if (!program || size < kChunkSamplePathOffset + kChunkSamplePathSize)
        return false;
    char* slot = static_cast<char*>(program) + kChunkSamplePathOffset;
    memset(slot, 0, kChunkSamplePathSize);
    memcpy(slot, path.data(), std::min(path.size(), kChunkSamplePathSize - 1));
    return true;
}

bool SetSampleThroughChunk(PluginHost& host, const std::string& path, std::string* error)
{
    // The plug-in reads the file on its loading thread and plays it from the
    // block after that.
    void* data = nullptr;
    const VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
    std::vector<char> program;
    if (size > 0 && data)
        program.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    if (program.size() < kProgramChunkBytes || !PutSamplePath(program.data(), program.size(), path))
    {
        *error = "the plug-in gave no program chunk to carry the sample path";
        return false;
    }
    host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(kProgramChunkBytes), program.data());
    return true;
}
