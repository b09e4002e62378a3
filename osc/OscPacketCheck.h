// The check every received datagram passes before oscpack sees it.
//
// oscpack trusts a packet's layout more than a network peer deserves: it
// finds the end of a string by testing only every fourth byte, does not
// refuse a blob whose size runs past the message, and its argument iterator
// walks the type tags again without any bound. So a packet is accepted only
// when it is well formed as OSC 1.0 defines it, which makes oscpack's reading
// of it the same as this one and keeps every read inside the packet:
// - sizes (packet, bundle elements, strings, blobs) are multiples of four;
// - strings end with a NUL and are padded with NULs only, so testing every
//   fourth byte finds the same end as testing every byte;
// - a message is an address starting with '/', a type tag string starting
//   with ',' of known tags ([ ] balanced, nested at most kMaxArrayNesting
//   deep), and exactly the arguments those tags announce, up to the last byte;
// - a blob's size is not negative, its data and zero padding lie inside the
//   message;
// - a packet starting with '#' is a bundle ("#bundle", time tag, elements
//   each with a size that fits what is left), nested at most
//   kMaxBundleNesting deep, with no empty elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VL
{
namespace OscPacketCheck
{
constexpr int kMaxBundleNesting = 8;
constexpr int kMaxArrayNesting = 16;

inline uint32_t BigEndian32(const char* p)
{
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (static_cast<uint32_t>(b[0]) << 24) | (static_cast<uint32_t>(b[1]) << 16) |
           (static_cast<uint32_t>(b[2]) << 8) | static_cast<uint32_t>(b[3]);
}

// Whether [p, p + n) are all NUL.
inline bool AllZero(const char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (p[i] != '\0')
            return false;
    return true;
}

// The first byte after the padded string at p, or null when it is not a
// NUL-terminated, NUL-padded string inside [p, end).
inline const char* SkipString(const char* p, const char* end)
{
    if (p >= end)
        return nullptr;
    const void* nul = memchr(p, 0, static_cast<size_t>(end - p));
    if (!nul)
        return nullptr;
    const char* terminator = static_cast<const char*>(nul);
    size_t length = static_cast<size_t>(terminator - p) + 1;
    size_t padded = (length + 3) & ~static_cast<size_t>(3);
    if (padded > static_cast<size_t>(end - p))
        return nullptr;
    if (!AllZero(terminator, padded - (length - 1)))
        return nullptr;
    return p + padded;
}

// The first byte after the blob at p (size, data, zero padding), or null.
inline const char* SkipBlob(const char* p, const char* end)
{
    if (end - p < 4)
        return nullptr;
    uint32_t size = BigEndian32(p);
    p += 4;
    if (size > 0x7FFFFFFFu)
        return nullptr;
    size_t padded = (static_cast<size_t>(size) + 3) & ~static_cast<size_t>(3);
    if (padded > static_cast<size_t>(end - p))
        return nullptr;
    if (!AllZero(p + size, padded - size))
        return nullptr;
    return p + padded;
}

inline bool WellFormedMessage(const char* p, const char* end)
{
    if (p >= end || *p != '/')
        return false;
    p = SkipString(p, end); // the address
    if (!p || p == end || *p != ',')
        return false;
    const char* tag = p + 1;
    p = SkipString(p, end); // the type tags
    if (!p)
        return false;
    int depth = 0;
    for (; *tag; ++tag)
    {
        size_t fixed = 0;
        switch (*tag)
        {
        case 'i':
        case 'f':
        case 'c':
        case 'r':
        case 'm':
            fixed = 4;
            break;
        case 'h':
        case 't':
        case 'd':
            fixed = 8;
            break;
        case 's':
        case 'S':
            p = SkipString(p, end);
            if (!p)
                return false;
            break;
        case 'b':
            p = SkipBlob(p, end);
            if (!p)
                return false;
            break;
        case 'T':
        case 'F':
        case 'N':
        case 'I':
            break;
        case '[':
            if (++depth > kMaxArrayNesting)
                return false;
            break;
        case ']':
            if (--depth < 0)
                return false;
            break;
        default:
            return false;
        }
        if (fixed)
        {
            if (static_cast<size_t>(end - p) < fixed)
                return false;
            p += fixed;
        }
    }
    return depth == 0 && p == end;
}

inline bool WellFormedPacket(const char* data, size_t size, int nesting = 0)
{
    if (!data || size == 0 || size % 4 != 0 || size > 0x7FFFFFFFu)
        return false;
    const char* end = data + size;
    if (data[0] != '#')
        return WellFormedMessage(data, end);
    // oscpack takes every packet or element that starts with '#' for a bundle.
    if (nesting >= kMaxBundleNesting || size < 16 || memcmp(data, "#bundle", 8) != 0)
        return false;
    const char* p = data + 16; // after the time tag
    while (p < end)
    {
        if (end - p < 4)
            return false;
        uint32_t element = BigEndian32(p);
        p += 4;
        if (element == 0 || element > static_cast<size_t>(end - p) || !WellFormedPacket(p, element, nesting + 1))
            return false;
        p += element;
    }
    return true;
}
} // namespace OscPacketCheck
} // namespace VL
