// Giving a plug-in a sample to play the way a host restores a session: the
// path written into its program chunk, then waiting until it is loaded.
#pragma once

#include <cstddef>
#include <string>

#include "vst/VstAbi.h"

class PluginHost;

// effVendorSpecific indices of the plug-ins: save the loop buffer as a
// 24-bit AIFF to the path in ptr; wait up to value ms for loads under way.
constexpr VstInt32 kSaveBufferSelector = 0x4F727642;   // 'OrvB'
constexpr VstInt32 kWaitForLoadsSelector = 0x4F72764C; // 'OrvL'

// The program at the start of every chunk; an effect's recorded loop may
// follow it.
constexpr size_t kProgramChunkBytes = 652;

// The absolute path of a sound file for the chunk; false with a message
// when it cannot be resolved or does not fit the chunk.
bool ResolveSamplePath(const std::string& file, std::string* path, std::string* error);

// Writes path into a program chunk of size bytes; false when it is too
// short to be one.
bool PutSamplePath(void* program, size_t size, const std::string& path);

// Writes path into the plug-in's program chunk and gives the program back
// (without a recorded loop, which would play instead of the file); false
// with a message when the plug-in has no chunk to carry it.
bool SetSampleThroughChunk(PluginHost& host, const std::string& path, std::string* error);
