// Standard MIDI Files for tests, written byte by byte.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace orvo_host_test
{
struct SmfEvent
{
    uint32_t delta; // ticks after the previous event of the track
    std::vector<uint8_t> bytes;
};
using SmfTrack = std::vector<SmfEvent>;

// Most significant byte first: the value 6 over 4 bytes gives 00 00 00 06.
inline void appendBigEndian(std::vector<uint8_t>* out, uint32_t value, int bytes)
{
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out->push_back(static_cast<uint8_t>(value >> shift));
}

// Splits the value into 7-bit groups and writes the most significant first, with the high bit set
// on every byte except the last: 960 = 7·128 + 64 gives 0x87 0x40, and 0 gives a single 0x00. Four
// groups hold 28 bits.
inline void appendVariableLength(std::vector<uint8_t>* out, uint32_t value)
{
    uint8_t groups[4];
    int count = 0;
    do
    {
        groups[count++] = value & 0x7F;
        value >>= 7;
    } while (value);
    while (count-- > 0)
        out->push_back(static_cast<uint8_t>(groups[count] | (count ? 0x80 : 0)));
}

// A tempo meta event: microseconds per quarter note.
inline SmfEvent tempo(uint32_t delta, uint32_t microseconds)
{
    // Three bytes, most significant first: 500000 = 0x07A120 gives 07 A1 20; any bits above 24 are
    // dropped.
    return {delta, {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16),
                    static_cast<uint8_t>(microseconds >> 8), static_cast<uint8_t>(microseconds)}};
}

// The file's bytes; every track gets its End Of Track.
inline std::vector<uint8_t> smf(int format, uint16_t division, const std::vector<SmfTrack>& tracks)
{
    std::vector<uint8_t> file = {'M', 'T', 'h', 'd'};
    // The header chunk's length is always 6: format, track count and division, two bytes each.
    appendBigEndian(&file, 6, 4);
    appendBigEndian(&file, static_cast<uint32_t>(format), 2);
    appendBigEndian(&file, static_cast<uint32_t>(tracks.size()), 2);
    appendBigEndian(&file, division, 2);
    for (const SmfTrack& track : tracks)
    {
        std::vector<uint8_t> body;
        for (const SmfEvent& e : track)
        {
            appendVariableLength(&body, e.delta);
            body.insert(body.end(), e.bytes.begin(), e.bytes.end());
        }
        // Each track ends with End Of Track at delta 0, after whatever events it already holds.
        body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
        file.insert(file.end(), {'M', 'T', 'r', 'k'});
        // The length counts only the track body, so it is written once the body is complete.
        appendBigEndian(&file, static_cast<uint32_t>(body.size()), 4);
        file.insert(file.end(), body.begin(), body.end());
    }
    return file;
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    // The stream is a temporary, so the file is closed when this statement ends; write errors are
    // not reported.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

} // namespace orvo_host_test
