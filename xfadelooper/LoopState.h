// The effect's recorded loop as it travels in the state, after the 652-byte
// program: a tagged, versioned block with its audio as 24-bit FLAC.
//
//   bytes 0-39, 32-bit words in the writer's byte order:
//     tag 'ORVL', version 1, header size 40, encoding 1 (FLAC, 24-bit,
//     stereo), sample rate (float), frames, full scale (float: the loop's
//     peak when it exceeds 1, else 1), FLAC bytes, CRC-32 (of the header's
//     words as little-endian with this one zero, then the FLAC bytes), 0
//   then the FLAC bytes.
//
// A reader takes a block of its own version only; a later version is passed
// over, as are bytes without the tag (a host's padding); a tagged block that
// does not check out is damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace LoopState
{
constexpr uint32_t kTag = 0x4F52564C; // 'ORVL'
constexpr uint32_t kVersion = 1;
constexpr uint32_t kHeaderBytes = 40;
constexpr uint32_t kEncodingFlac24 = 1;

struct Header
{
    uint32_t tag;
    uint32_t version;
    uint32_t headerBytes;
    uint32_t encoding;
    float sampleRate;
    uint32_t frames;
    float scale;
    uint32_t dataBytes;
    uint32_t crc;
    uint32_t reserved;
};
static_assert(sizeof(Header) == kHeaderBytes, "loop block header");

enum class Check
{
    Valid,
    LaterVersion,
    NotOurs,
    Damaged,
};

// Checks the size bytes that follow the program (the whole block, FLAC bytes
// and their checksum included). With Valid, header is in this machine's
// byte order and the FLAC bytes follow it at data + kHeaderBytes.
Check Parse(const unsigned char* data, size_t size, Header& header);

// Appends a block holding frames frames of interleaved stereo at rate to
// out; false (out as it was) when the audio cannot be encoded.
bool Append(const float* interleaved, uint32_t frames, float rate, std::vector<unsigned char>& out);

// Decodes a Valid block's audio into 2 x header.frames floats.
bool Decode(const Header& header, const unsigned char* data, float* interleaved);

} // namespace LoopState
