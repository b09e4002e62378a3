// The check every datagram passes before oscpack parses it: malformed
// packets are refused, well-formed ones are accepted and parse in oscpack
// with every argument inside the packet.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <oscpack/osc/OscReceivedElements.h>

#include "osc/OscPacketCheck.h"

namespace
{
using Bytes = std::string;

// An OSC string: the text, a NUL, NULs up to a multiple of four.
Bytes Str(const std::string& text)
{
    Bytes b = text;
    // Always at least one NUL, since 4 - size % 4 runs from 1 to 4: "abc" gets one NUL and fills 4
    // bytes, "abcd" gets four and fills 8, and the empty text gets four.
    b.append(4 - text.size() % 4, '\0');
    return b;
}

Bytes Be32(uint32_t v)
{
    // Big-endian, most significant byte first: Be32(64) gives 00 00 00 40 and Be32(0xFFFFFFFC)
    // gives ff ff ff fc.
    return Bytes{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                 static_cast<char>(v)};
}

Bytes Blob(const std::string& data)
{
    // The size prefix counts the data alone, and the padding is (4 - n % 4) % 4, so four-byte data
    // gets none: "abcd" makes 8 bytes, "abcde" makes 4 + 5 + 3 = 12, and the empty blob is just
    // its 4-byte size.
    Bytes b = Be32(static_cast<uint32_t>(data.size())) + data;
    b.append((4 - data.size() % 4) % 4, '\0');
    return b;
}

Bytes Message(const std::string& address, const std::string& tags, const Bytes& arguments = "")
{
    // The argument bytes follow the two strings unchecked, so cases can build arguments that
    // disagree with the tags; empty tags still give the 4-byte string "," and three NULs.
    return Str(address) + Str("," + tags) + arguments;
}

Bytes Bundle(const std::vector<Bytes>& elements)
{
    // A 16-byte header: "#bundle" with its NUL, then a time tag whose eight big-endian bytes hold
    // 1. Each element is its Be32 size followed by its bytes, with no check that they fit.
    Bytes b = Str("#bundle") + Bytes(7, '\0') + "\1";
    for (const Bytes& e : elements)
        b += Be32(static_cast<uint32_t>(e.size())) + e;
    return b;
}

Bytes Nested(int depth, const Bytes& inner)
{
    // Depth 0 returns inner unchanged; Nested(2, ping) is a bundle holding a bundle holding ping,
    // with one element at each level.
    Bytes b = inner;
    for (int i = 0; i < depth; ++i)
        b = Bundle({b});
    return b;
}

// The datagram of the issue: the type tag string's padding holds 0xA9, so
// oscpack (testing every fourth byte) reads the tags as ",sbbb..." running
// into the arguments, and then blob sizes that run past the packet.
Bytes CrashDatagram()
{
    std::ifstream in(ORVO_OSC_CORPUS "/crash-string-padding.osc", std::ios::binary);
    // The whole file as bytes. A missing file yields an empty string, which the malformed-packet
    // cases would still refuse.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Accepted(const Bytes& packet)
{
    return VL::OscPacketCheck::WellFormedPacket(packet.data(), packet.size());
}

// Walks a packet the way the server's listener does, reading every
// argument's bytes; counts the arguments and throws what oscpack throws.
void ParseAll(const osc::ReceivedMessage& m, size_t& arguments, size_t& bytes)
{
    for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a)
    {
        ++arguments;
        if (a->IsString() || a->IsSymbol())
            bytes += strlen(a->AsStringUnchecked());
        else if (a->IsBlob())
        {
            const void* data;
            osc::osc_bundle_element_size_t size;
            a->AsBlobUnchecked(data, size);
            // Each blob byte is read and the non-zero ones are tallied, so a blob running past the
            // copy becomes an out-of-bounds read that the sanitizer reports.
            for (osc::osc_bundle_element_size_t i = 0; i < size; ++i)
                bytes += static_cast<const unsigned char*>(data)[i] != 0;
        }
    }
}

void ParseAll(const osc::ReceivedBundle& b, size_t& arguments, size_t& bytes)
{
    for (auto e = b.ElementsBegin(); e != b.ElementsEnd(); ++e)
    {
        // The recursion follows the nesting, which the accepted cases keep within
        // kMaxBundleNesting.
        if (e->IsBundle())
            ParseAll(osc::ReceivedBundle(*e), arguments, bytes);
        else
            ParseAll(osc::ReceivedMessage(*e), arguments, bytes);
    }
}

size_t ParseWithOscpack(const Bytes& packet)
{
    // Exactly the packet's bytes, so a sanitizer sees any read past them.
    std::vector<char> copy(packet.begin(), packet.end());
    osc::ReceivedPacket p(copy.data(), static_cast<osc::osc_bundle_element_size_t>(copy.size()));
    size_t arguments = 0, bytes = 0;
    if (p.IsBundle())
        ParseAll(osc::ReceivedBundle(p), arguments, bytes);
    else
        ParseAll(osc::ReceivedMessage(p), arguments, bytes);
    // The byte tally is dropped; only the reads that produced it matter.
    return arguments;
}

struct Case
{
    const char* what;
    Bytes packet;
};

std::string Hex(const Bytes& b)
{
    // Two lowercase hex digits per byte, so "\x01\xff" prints as 01ff; two holds both digits and
    // the NUL.
    std::string out;
    char two[4];
    for (unsigned char c : b)
    {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}
} // namespace

TEST(OscPacketCheck, RefusesMalformedPackets)
{
    const Bytes ping = Message("/ping", "ss", Str("osc.udp://127.0.0.1:9000") + Str("/pong"));
    // 17 levels of brackets around no type at all, which the check is expected to find deeper than
    // it allows.
    Bytes deep = Message("/a", std::string(17, '[') + std::string(17, ']'));
    // For the wrapping blob, (4 - 0xFFFFFFFE % 4) % 4 = 2 bytes of padding, and 0xFFFFFFFE + 2 is
    // 0 in 32 bits. 0xFFFFFFFC read as int32 is -4, and the bundle element size 0xFFFFFFF8 is -8.
    // The bundles built by hand carry an all-zero time tag.
    const Case cases[] = {
        {"the crash datagram", CrashDatagram()},
        {"non-zero padding in the address", Bytes("/ab\0\x01\0\0\0", 8) + Str(",")},
        {"non-zero padding in the type tags", Str("/a") + Bytes(",i\0x", 4) + Be32(1)},
        {"non-zero padding in a string", Message("/a", "s", Bytes("ab\0\x7f", 4))},
        {"a string without its NUL", Message("/a", "s", "abcd")},
        {"an int32 the packet lacks", Message("/a", "i")},
        {"an int64 cut short", Message("/a", "h", Be32(1))},
        {"a string the packet lacks", Message("/a", "ss", Str("x"))},
        {"bytes after the last argument", Message("/a", "i", Be32(1) + Be32(2))},
        {"an unknown type tag", Message("/a", "x", Be32(1))},
        {"a blob longer than the packet", Message("/a", "b", Be32(64) + "abcd")},
        {"a blob of negative size", Message("/a", "b", Be32(0xFFFFFFFC) + "abcd")},
        {"a blob size that wraps when padded", Message("/a", "b", Be32(0xFFFFFFFE) + "abcd")},
        {"non-zero blob padding", Message("/a", "b", Be32(1) + Bytes("a\0\0z", 4))},
        {"a blob without its size", Message("/a", "b")},
        {"a size that is no multiple of four", ping.substr(0, ping.size() - 1)},
        {"an empty packet", ""},
        {"an address without '/'", Message("ping", "")},
        {"no type tag string", Str("/ping")},
        {"type tags without ','", Str("/a") + Str("i") + Be32(1)},
        {"an array never closed", Message("/a", "[i", Be32(1))},
        {"an array closed before it opens", Message("/a", "]i[", Be32(1))},
        {"arrays nested too deep", deep},
        {"a bundle with a wrong name", Str("#bundlx") + Bytes(8, '\0')},
        {"a bundle shorter than its header", Str("#bundle") + Bytes(4, '\0')},
        {"a '#' packet that is no bundle", Str("#ping") + Str(",")},
        {"an element longer than the bundle", Str("#bundle") + Bytes(8, '\0') + Be32(64) + Message("/x", "")},
        {"an element size that is no multiple of four", Str("#bundle") + Bytes(8, '\0') + Be32(5) + Bytes(8, '\0')},
        {"an empty element", Str("#bundle") + Bytes(8, '\0') + Be32(0)},
        {"an element of negative size", Str("#bundle") + Bytes(8, '\0') + Be32(0xFFFFFFF8) + Message("/x", "")},
        {"a malformed message in a bundle", Bundle({Message("/a", "i")})},
        {"a malformed message after a good one", Bundle({ping, Message("/a", "s", "abcd")})},
        {"bundles nested too deep", Nested(VL::OscPacketCheck::kMaxBundleNesting + 1, ping)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Hex shows the exact bytes on failure, since most of these packets hold NULs that the
        // trace could not print.
        EXPECT_FALSE(Accepted(c.packet)) << Hex(c.packet);
    }
    // The crash datagram's shape, in case the corpus file went missing.
    EXPECT_EQ(CrashDatagram().size(), 36u);
}

TEST(OscPacketCheck, AcceptsWellFormedPacketsThatOscpackParses)
{
    const Bytes ping = Message("/ping", "ss", Str("osc.udp://127.0.0.1:9000") + Str("/pong"));
    // In "every type the server knows" the 19 tags give 19 arguments, although T, F, N, I, '[' and
    // ']' take no bytes, and h, d and t take eight each. With nested arrays, 1 + 2 *
    // kMaxArrayNesting counts the int plus both markers of every level.
    const struct
    {
        const char* what;
        Bytes packet;
        size_t arguments; // as oscpack counts them, over all messages
    } cases[] = {
        {"no arguments", Message("/getAllRegistered", ""), 0},
        {"a liblo /ping", ping, 2},
        {"strings of every length", Message("/a", "ssss", Str("") + Str("abc") + Str("abcd") + Str("abcde")), 4},
        {"blobs of every length", Message("/a", "bbbb", Blob("") + Blob("abc") + Blob("abcd") + Blob("abcde")), 4},
        {"every type the server knows",
         Message("/exec", "sTFNIihdtfScrmb[if]",
                 Str("print") + Be32(1) + Be32(0) + Be32(2) + Bytes(8, '\x40') + Be32(0) + Be32(4) + Be32(5) +
                     Str("sym") + Be32(65) + Be32(7) + Be32(8) + Blob("abcde") + Be32(9) + Be32(10)),
         19},
        {"arrays nested as deep as allowed",
         Message("/a", std::string(VL::OscPacketCheck::kMaxArrayNesting, '[') + "i" +
                           std::string(VL::OscPacketCheck::kMaxArrayNesting, ']'),
                 Be32(1)),
         1 + 2 * VL::OscPacketCheck::kMaxArrayNesting},
        {"an empty bundle", Bundle({}), 0},
        {"a bundle of two messages", Bundle({Message("/set", "if", Be32(3) + Be32(0)), ping}), 4},
        {"bundles nested as deep as allowed", Nested(VL::OscPacketCheck::kMaxBundleNesting, ping), 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(Accepted(c.packet)) << Hex(c.packet);
        size_t arguments = 0;
        // arguments starts at 0, so a throw also fails the count check, except in cases that
        // expect no arguments.
        EXPECT_NO_THROW(arguments = ParseWithOscpack(c.packet));
        EXPECT_EQ(arguments, c.arguments);
    }
}
