#include "xfadelooper/LoopState.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "xfadelooper/SampleFile.h"

namespace LoopState
{
namespace
{
// Loops longer than this many frames (over three hours at 192 kHz) are not
// ours.
constexpr uint32_t kMaxFrames = 1u << 31;

uint32_t swap32(uint32_t x)
{
    return __builtin_bswap32(x);
}

struct CrcTable
{
    uint32_t entries[256];
    CrcTable()
    {
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[i] = c;
        }
    }
};

// CRC-32 (as zlib's) of size bytes, going on from crc.
uint32_t crc32(const unsigned char* data, size_t size, uint32_t crc)
{
    static const CrcTable table;
    uint32_t c = crc ^ 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
        c = table.entries[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The checksum of a block: its header as read (words in this machine's
// order, which is little-endian) with the checksum word zero, then the FLAC
// bytes. A writer of the other byte order reaches the same value.
uint32_t blockCrc(Header header, const unsigned char* flac, size_t flacBytes)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the checksum is over little-endian words");
    header.crc = 0;
    return crc32(flac, flacBytes, crc32(reinterpret_cast<const unsigned char*>(&header), kHeaderBytes, 0));
}
} // namespace

Check Parse(const unsigned char* data, size_t size, Header& header)
{
    uint32_t tag = 0;
    if (data && size >= sizeof tag)
        memcpy(&tag, data, sizeof tag);
    if (tag != kTag && tag != swap32(kTag))
        return Check::NotOurs;
    if (size < kHeaderBytes)
        return Check::Damaged;
    memcpy(&header, data, sizeof header);
    if (header.tag == swap32(kTag))
    {
        uint32_t words[kHeaderBytes / 4];
        memcpy(words, &header, sizeof words);
        for (uint32_t& w : words)
            w = swap32(w);
        memcpy(&header, words, sizeof header);
    }
    if (header.version > kVersion)
        return Check::LaterVersion;
    const bool sane = header.version == kVersion && header.headerBytes == kHeaderBytes &&
                      header.encoding == kEncodingFlac24 && std::isfinite(header.sampleRate) &&
                      header.sampleRate >= 1000.0f && header.sampleRate <= 768000.0f && header.frames > 0 &&
                      header.frames <= kMaxFrames && std::isfinite(header.scale) && header.scale >= 1.0f &&
                      header.dataBytes == size - kHeaderBytes;
    if (!sane || blockCrc(header, data + kHeaderBytes, header.dataBytes) != header.crc)
        return Check::Damaged;
    return Check::Valid;
}

bool Append(const float* interleaved, uint32_t frames, float rate, std::vector<unsigned char>& out)
{
    if (!interleaved || frames == 0 || frames > kMaxFrames || !(rate >= 1000.0f && rate <= 768000.0f))
        return false;
    // Full scale is 1, or the loop's peak where it is louder.
    float peak = 1.0f;
    for (size_t i = 0; i < 2 * static_cast<size_t>(frames); ++i)
        if (std::isfinite(interleaved[i]))
            peak = std::fmax(peak, std::fabs(interleaved[i]));
    std::vector<unsigned char> flac;
    if (!EncodeStereoFlac24(interleaved, frames, rate, peak, flac) || flac.size() > UINT32_MAX - kHeaderBytes)
        return false;
    Header header{};
    header.tag = kTag;
    header.version = kVersion;
    header.headerBytes = kHeaderBytes;
    header.encoding = kEncodingFlac24;
    header.sampleRate = rate;
    header.frames = frames;
    header.scale = peak;
    header.dataBytes = static_cast<uint32_t>(flac.size());
    header.crc = blockCrc(header, flac.data(), flac.size());
    const size_t at = out.size();
    out.resize(at + kHeaderBytes + flac.size());
    memcpy(out.data() + at, &header, kHeaderBytes);
    memcpy(out.data() + at + kHeaderBytes, flac.data(), flac.size());
    return true;
}

bool Decode(const Header& header, const unsigned char* data, float* interleaved)
{
    return DecodeStereoFlac24(data + kHeaderBytes, header.dataBytes, header.frames, header.scale, interleaved);
}
} // namespace LoopState
