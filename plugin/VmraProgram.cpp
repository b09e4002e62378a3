/*
 * Implements a program whose whole state is one fixed-layout chunk handed to the host as it is.
 * Values are written and read with relaxed atomics so the audio thread can read them while other
 * threads write. Name and path sit behind a mutex. SnapshotChunk assembles a copy for saving, and
 * SetChunk loads one, reversing the byte order when the magic words arrive reversed.
 */
#include "plugin/VmraProgram.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}

void swapInPlace(void* word)
{
    uint32_t v;
    memcpy(&v, word, sizeof(v));
    v = swap32(v);
    memcpy(word, &v, sizeof(v));
}

// Copies text into a field of size bytes, zero-filling the rest; the last
// byte is always the terminator.
void storeField(char* field, size_t size, const char* text, size_t n)
{
    // E.g. with size 32 and a 40-character text, 31 characters and a terminator are kept. memmove
    // allows text and field to overlap.
    n = std::min(strnlen(text, n), size - 1);
    memmove(field, text, n);
    memset(field + n, 0, size - n);
}

void copyField(char* text, size_t size, const char* field, size_t fieldSize)
{
    if (size == 0)
        return;
    // Stops at the field's first zero or at its end, whichever comes first, so an unterminated
    // field still gives a terminated string.
    size_t n = std::min(strnlen(field, fieldSize), size - 1);
    memcpy(text, field, n);
    text[n] = 0;
}
} // namespace

VmraProgramORVOv1::VmraProgramORVOv1()
{
    memset(&m_chunk, 0, sizeof(m_chunk));
    m_chunk.magic1 = kMagic1;
    m_chunk.magic2 = kMagic2;
    m_chunk.version = kVersion;
    // The snapshot starts with the same header, and SnapshotChunk never rewrites it.
    m_snapshot = m_chunk;
}

VmraProgram* VmraProgramORVOv1::Factory()
{
    return new VmraProgramORVOv1();
}

void VmraProgramORVOv1::SetParameter(int index, float value)
{
    if (!IsValidParamIndex(index) || !std::isfinite(value))
        return;
    const ParamInfo& info = astParamInfos[index];
    // E.g. a range of 0 to 1 turns 1.5 into 1. Infinities and NaN were already refused above.
    value = std::max(info.min, std::min(value, info.max));
    __atomic_store(&m_chunk.values[index], &value, __ATOMIC_RELAXED);
}

void VmraProgramORVOv1::SetName(const char* name)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    storeField(m_chunk.name, sizeof(m_chunk.name), name ? name : "", sizeof(m_chunk.name));
}

void VmraProgramORVOv1::CopyName(char* text, size_t size) const
{
    std::lock_guard<std::mutex> lock(m_textLock);
    copyField(text, size, m_chunk.name, sizeof(m_chunk.name));
}

void VmraProgramORVOv1::CopySamplePath(char* text, size_t size) const
{
    std::lock_guard<std::mutex> lock(m_textLock);
    copyField(text, size, m_chunk.path, sizeof(m_chunk.path));
}

bool VmraProgramORVOv1::SetSamplePath(const char* path, size_t n)
{
    std::lock_guard<std::mutex> lock(m_textLock);
    n = std::min(strnlen(path, n), sizeof(m_chunk.path) - 1);
    // An identical path is reported as unchanged without being written.
    if (strnlen(m_chunk.path, sizeof(m_chunk.path)) == n && memcmp(m_chunk.path, path, n) == 0)
        return false;
    storeField(m_chunk.path, sizeof(m_chunk.path), path, n);
    return true;
}

const void* VmraProgramORVOv1::SnapshotChunk()
{
    std::lock_guard<std::mutex> lock(m_textLock);
    memcpy(m_snapshot.name, m_chunk.name, sizeof(m_chunk.name));
    memcpy(m_snapshot.path, m_chunk.path, sizeof(m_chunk.path));
    for (int i = 0; i < kNumParams; ++i)
        m_snapshot.values[i] = GetParameter(i);
    return &m_snapshot;
}

bool VmraProgramORVOv1::SetChunk(const void* data, long size)
{
    // A shorter block is refused. A longer one is accepted, and only its first 652 bytes are read.
    if (!data || size < GetChunkSize())
        return false;
    Chunk incoming;
    memcpy(&incoming, data, sizeof(incoming));
    // Magic words that match only after reversal mark a chunk written on a machine with the other
    // byte order.
    if (incoming.magic1 == swap32(kMagic1) && incoming.magic2 == swap32(kMagic2))
    {
        ByteSwap(incoming);
        printf("orvo vst byte swapping chunk\n");
        fflush(stdout);
    }
    else if (incoming.magic1 != kMagic1 || incoming.magic2 != kMagic2)
        return false;
    {
        std::lock_guard<std::mutex> lock(m_textLock);
        // storeField terminates both fields again, so an unterminated name or path in the chunk
        // cannot run past its field.
        storeField(m_chunk.name, sizeof(m_chunk.name), incoming.name, sizeof(incoming.name));
        storeField(m_chunk.path, sizeof(m_chunk.path), incoming.path, sizeof(incoming.path));
    }
    // Each value as any other writer stores it: clamped, and a value that
    // is not a number keeps what the program had.
    for (int i = 0; i < kNumParams; ++i)
        SetParameter(i, incoming.values[i]);
    return true;
}

void VmraProgramORVOv1::ByteSwap(Chunk& chunk)
{
    chunk.magic1 = swap32(chunk.magic1);
    chunk.magic2 = swap32(chunk.magic2);
    chunk.version = swap32(chunk.version);
    // Name and path are bytes and keep their order.
    for (float& value : chunk.values)
        swapInPlace(&value);
}
