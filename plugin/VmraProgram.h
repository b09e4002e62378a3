// One program (preset): a name, the sample path and the plain values of all
// parameters. The program object's data is the very chunk the host stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "xfadelooper/ParamInfo.h"

class VmraProgram
{
public:
    virtual ~VmraProgram() = default;
    // Stores value for the parameter at index, clamped to the parameter's
    // range. An index outside the table and a value that is not a finite
    // number change nothing. Every writer of parameter values comes through
    // here: the host, the editor, scripts, OSC and chunks.
    virtual void SetParameter(int index, float value) = 0;
    virtual float GetParameter(int index) const = 0;
    virtual void SetName(const char* name) = 0;
    // Copies the name into text (size bytes, always terminated).
    virtual void CopyName(char* text, size_t size) const = 0;
    // A copy of the whole program as the host stores it, in storage that
    // stays unchanged until the next call; null for a program without one.
    virtual const void* SnapshotChunk() { return nullptr; }
    virtual long GetChunkSize() const { return 0; }
    // Takes a chunk: true when it was one of ours (in either byte order);
    // false, changing nothing, for anything else.
    virtual bool SetChunk(const void*, long) { return false; }
    // Whether the program keeps a sample path (255 characters at most).
    virtual bool HasSamplePath() const { return false; }
    // Copies the sample path into text (size bytes, always terminated).
    virtual void CopySamplePath(char* text, size_t size) const
    {
        if (size)
            text[0] = 0;
    }
    // Stores the first n bytes of path (up to a terminator, 255 at most);
    // returns false when the stored path was the same already.
    virtual bool SetSamplePath(const char*, size_t) { return false; }
};

class VmraProgramORVOv1 : public VmraProgram
{
public:
    static constexpr uint32_t kMagic1 = 0x766D7261;  // 'vmra'
    static constexpr uint32_t kMagic2 = 0x6F72766F;  // 'orvo'
    static constexpr uint32_t kVersion = 0x00030104; // 3.1.4
    static constexpr long kNameSize = 32;
    static constexpr long kPathSize = 256;

    // The 652-byte block, in the byte order of the machine that wrote it.
    struct Chunk
    {
        uint32_t magic1;
        uint32_t magic2;
        uint32_t version;
        char name[kNameSize];
        char path[kPathSize];
        float values[kNumParams];
    };

    VmraProgramORVOv1();
    static VmraProgram* Factory();

    // Values are read by the audio thread while other threads write them;
    // each is one 32-bit float, written and read whole.
    void SetParameter(int index, float value) override;
    float GetParameter(int index) const override
    {
        float value;
        __atomic_load(&m_chunk.values[index], &value, __ATOMIC_RELAXED);
        return value;
    }
    void SetName(const char* name) override;
    void CopyName(char* text, size_t size) const override;
    const void* SnapshotChunk() override;
    long GetChunkSize() const override { return sizeof(Chunk); }
    bool SetChunk(const void* data, long size) override;

    bool HasSamplePath() const override { return true; }
    void CopySamplePath(char* text, size_t size) const override;
    bool SetSamplePath(const char* path, size_t n) override;

private:
    // Reverses the byte order of the header words and the values.
    static void ByteSwap(Chunk& chunk);

    Chunk m_chunk;
    Chunk m_snapshot;
    // Guards the name and the path; the values are atomic.
    mutable std::mutex m_textLock;
};

static_assert(sizeof(VmraProgramORVOv1::Chunk) == 652, "chunk layout");
static_assert(offsetof(VmraProgramORVOv1::Chunk, name) == 12, "chunk layout");
static_assert(offsetof(VmraProgramORVOv1::Chunk, path) == 44, "chunk layout");
static_assert(offsetof(VmraProgramORVOv1::Chunk, values) == 300, "chunk layout");
