// The program object and its 652-byte chunk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "plugin/VmraProgram.h"

namespace
{
std::vector<unsigned char> bytesOf(VmraProgram& p)
{
    // The snapshot is copied into a vector so later changes to the program do not alter what a
    // test compares.
    auto* data = static_cast<const unsigned char*>(p.SnapshotChunk());
    return std::vector<unsigned char>(data, data + p.GetChunkSize());
}

uint32_t wordAt(const std::vector<unsigned char>& bytes, size_t offset)
{
    uint32_t v;
    // memcpy reads the word at any offset without an aligned load, in this machine's byte order.
    memcpy(&v, bytes.data() + offset, 4);
    return v;
}

std::string nameOf(const VmraProgram& p)
{
    char text[64];
    p.CopyName(text, sizeof(text));
    return text;
}

std::string pathOf(const VmraProgram& p)
{
    char text[512];
    p.CopySamplePath(text, sizeof(text));
    return text;
}

// An in-range value for every parameter that differs from its neighbours.
float valueFor(int i)
{
    const ParamInfo& info = astParamInfos[i];
    // (i * 7) % 11 steps through 0 to 10, so the value stays within [min, max] and neighbours
    // differ. For i = 2: 14 % 11 = 3, giving min + 0.3 × (max − min).
    return info.min + (info.max - info.min) * static_cast<float>((i * 7) % 11) / 10.0f;
}

// A program with every field set to something recognisable.
std::unique_ptr<VmraProgramORVOv1> filledProgram()
{
    auto p = std::make_unique<VmraProgramORVOv1>();
    for (int i = 0; i < kNumParams; ++i)
        p->SetParameter(i, valueFor(i));
    p->SetName("Glass Pad");
    const char path[] = "/home/user/samples/glass.aiff";
    // sizeof counts the terminator, so the whole path including its end is handed over.
    p->SetSamplePath(path, sizeof(path));
    return p;
}

// The same chunk as a machine of the other byte order writes it.
std::vector<unsigned char> byteSwapped(const std::vector<unsigned char>& bytes)
{
    std::vector<unsigned char> swapped = bytes;
    auto swapWord = [&](size_t offset) { std::reverse(swapped.begin() + static_cast<long>(offset),
                                                      swapped.begin() + static_cast<long>(offset) + 4); };
    // The three header words and each parameter word from offset 300 are reversed; the name (12 to
    // 43) and path (44 to 299) are plain bytes and keep their order.
    for (size_t offset : {0u, 4u, 8u})
        swapWord(offset);
    for (size_t i = 0; i < kNumParams; ++i)
        swapWord(300 + 4 * i);
    return swapped;
}

void putValue(std::vector<unsigned char>& bytes, int index, float value)
{
    // Writes the raw float, unchecked, into parameter index's word in this machine's byte order.
    memcpy(bytes.data() + 300 + 4 * index, &value, 4);
}
} // namespace

TEST(ProgramChunk, FreshProgramLayout)
{
    VmraProgramORVOv1 p;
    std::vector<unsigned char> bytes = bytesOf(p);
    // 652 = 12 header bytes + 32 name + 256 path + 88 four-byte values.
    ASSERT_EQ(bytes.size(), 652u);
    EXPECT_EQ(wordAt(bytes, 0), 0x766D7261u);
    EXPECT_EQ(wordAt(bytes, 4), 0x6F72766Fu);
    EXPECT_EQ(wordAt(bytes, 8), 0x00030104u);
    EXPECT_EQ(nameOf(p), "");
    EXPECT_EQ(pathOf(p), "");
    p.SetParameter(87, 12.0f);
    float stored;
    // Parameter 87 sits at 300 + 4 × 87 = 648, the chunk's last word.
    memcpy(&stored, static_cast<const char*>(p.SnapshotChunk()) + 300 + 4 * 87, 4);
    EXPECT_EQ(stored, 12.0f);
}

TEST(ProgramChunk, NameIsCutTo31Characters)
{
    VmraProgramORVOv1 p;
    p.SetName("An extremely long program name that does not fit");
    // The 32-byte name field keeps 31 characters plus a terminator.
    EXPECT_EQ(nameOf(p), std::string("An extremely long program name that does not fit").substr(0, 31));
    p.SetName("Short");
    std::vector<unsigned char> bytes = bytesOf(p);
    // After a shorter name, bytes 17 to 43 must be zero, so no tail of the earlier long name
    // survives.
    for (size_t i = 12 + 5; i < 44; ++i)
        EXPECT_EQ(bytes[i], 0) << "name field not zero-filled at " << i;
}

TEST(ProgramChunk, SaveThenLoadIsByteIdentical)
{
    auto source = filledProgram();
    std::vector<unsigned char> saved = bytesOf(*source);
    VmraProgramORVOv1 target;
    EXPECT_TRUE(target.SetChunk(saved.data(), static_cast<long>(saved.size())));
    EXPECT_EQ(bytesOf(target), saved);
    EXPECT_EQ(nameOf(target), "Glass Pad");
    EXPECT_EQ(pathOf(target), "/home/user/samples/glass.aiff");
}

TEST(ProgramChunk, ByteSwappedChunkLoadsWithCorrectValues)
{
    auto source = filledProgram();
    std::vector<unsigned char> saved = bytesOf(*source);
    std::vector<unsigned char> foreign = byteSwapped(saved);
    VmraProgramORVOv1 target;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(target.SetChunk(foreign.data(), static_cast<long>(foreign.size())));
    std::string out = testing::internal::GetCapturedStdout();
    // Loading a byte-swapped chunk prints this exact line, so stdout is captured and checked.
    EXPECT_EQ(out, "orvo vst byte swapping chunk\n");
    // After the swap the program holds the chunk in this machine's byte order, equal to the native
    // save.
    EXPECT_EQ(bytesOf(target), saved);
    for (int i = 0; i < kNumParams; ++i)
        EXPECT_EQ(target.GetParameter(i), source->GetParameter(i)) << i;
}

// Anything that is not a whole chunk of ours, in either byte order, is
// refused and changes nothing.
TEST(ProgramChunk, ForeignShortAndEmptyBlocksAreRefused)
{
    auto p = filledProgram();
    const std::vector<unsigned char> before = bytesOf(*p);

    std::vector<unsigned char> wrongMagic = before;
    // Each bad case alters a single magic word by one bit.
    wrongMagic[0] ^= 0x20;
    std::vector<unsigned char> wrongSecondMagic = before;
    wrongSecondMagic[7] ^= 0x01;
    std::vector<unsigned char> halfSwapped = before; // one magic word swapped
    // Reversing only the first word leaves the two magic words in different byte orders.
    std::reverse(halfSwapped.begin(), halfSwapped.begin() + 4);
    struct Case
    {
        const char* what;
        const void* data;
        long size;
    } cases[] = {
        {"null", nullptr, 652},
        {"empty", before.data(), 0},
        {"negative size", before.data(), -5},
        {"header only", before.data(), 12},
        {"one byte short", before.data(), 651},
        {"wrong first magic", wrongMagic.data(), 652},
        {"wrong second magic", wrongSecondMagic.data(), 652},
        {"half swapped", halfSwapped.data(), 652},
    };
    for (const Case& c : cases)
    {
        EXPECT_FALSE(p->SetChunk(c.data, c.size)) << c.what;
        // A refused block leaves every byte of the program as it was.
        EXPECT_EQ(bytesOf(*p), before) << c.what;
    }

    // A longer block is taken up to 652 bytes.
    std::vector<unsigned char> longer = before;
    // Bytes past 652 are ignored.
    longer.resize(2000, 0xEE);
    VmraProgramORVOv1 target;
    EXPECT_TRUE(target.SetChunk(longer.data(), static_cast<long>(longer.size())));
    EXPECT_EQ(bytesOf(target), before);
}

TEST(ProgramChunk, UnterminatedTextsAreCutAndTheVersionRestamped)
{
    auto source = filledProgram();
    std::vector<unsigned char> bytes = bytesOf(*source);
    // The version word read from a chunk is replaced by the program's own on load.
    bytes[11] = 9; // another version
    // Name and path are filled without a terminator; loading keeps 31 and 255 characters.
    memset(bytes.data() + 12, 'n', 32);
    memset(bytes.data() + 44, 'p', 256);
    VmraProgramORVOv1 target;
    ASSERT_TRUE(target.SetChunk(bytes.data(), static_cast<long>(bytes.size())));
    std::vector<unsigned char> loaded = bytesOf(target);
    EXPECT_EQ(wordAt(loaded, 8), 0x00030104u);
    EXPECT_EQ(nameOf(target), std::string(31, 'n'));
    EXPECT_EQ(pathOf(target), std::string(255, 'p'));
}

// Every stored value is inside its parameter's range; a value that is not a
// number keeps the previous one. The same holds for values in a chunk.
TEST(ProgramChunk, ValuesAreClampedAndNonFiniteOnesRefused)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        int index;
        float value;
        // Cases clamp to the range ends, for example index 6 stores 250 as 100 and −1 as 0.
        float expected; // NAN: the previous value stays
    } cases[] = {
        {0, 1e30f, 2.0f},     {0, -3.0f, 0.0f},    {6, 250.0f, 100.0f}, {6, -1.0f, 0.0f},
        {15, 1.0f, 50.0f},    {15, 1e9f, 12000.0f}, {13, 5.0f, 0.0f},   {72, 1e30f, 20.0f},
        {39, nan, NAN},       {0, inf, NAN},       {6, -inf, NAN},      {87, 55.0f, 55.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.index) + " <- " + std::to_string(c.value));
        VmraProgramORVOv1 p;
        const float previous = astParamInfos[c.index].defaultValue;
        // Storing the default first gives the non-finite cases a known value to keep.
        p.SetParameter(c.index, previous);
        p.SetParameter(c.index, c.value);
        float want = std::isnan(c.expected) ? previous : c.expected;
        EXPECT_EQ(p.GetParameter(c.index), want);

        VmraProgramORVOv1 loaded;
        loaded.SetParameter(c.index, previous);
        std::vector<unsigned char> bytes = bytesOf(loaded);
        // The same value written straight into a chunk is clamped or refused on load, while
        // SetChunk still succeeds.
        putValue(bytes, c.index, c.value);
        ASSERT_TRUE(loaded.SetChunk(bytes.data(), static_cast<long>(bytes.size())));
        EXPECT_EQ(loaded.GetParameter(c.index), want);
    }
    VmraProgramORVOv1 p;
    // Out-of-range indices carry no expectation; the calls must simply return.
    p.SetParameter(-1, 1.0f);
    p.SetParameter(88, 1.0f);
}

TEST(ProgramChunk, SamplePathReportsWhetherItChanged)
{
    VmraProgramORVOv1 p;
    // Returns true only when the stored path changes; 9 counts the terminator.
    EXPECT_TRUE(p.SetSamplePath("/a/b.wav", 9));
    EXPECT_FALSE(p.SetSamplePath("/a/b.wav", 9));
    // With n = 8 only "/a/b.wav" is read, the same path, so nothing changes.
    EXPECT_FALSE(p.SetSamplePath("/a/b.wavXYZ", 8)) << "only the first n bytes count";
    // An n beyond the string stops at its terminator, storing "/a/c.wav".
    EXPECT_TRUE(p.SetSamplePath("/a/c.wav", 100));
    EXPECT_EQ(pathOf(p), "/a/c.wav");
    std::string longPath(400, 'x');
    EXPECT_TRUE(p.SetSamplePath(longPath.c_str(), longPath.size()));
    // A 400-character path is cut to 255 characters.
    EXPECT_EQ(pathOf(p), std::string(255, 'x'));
    char small[4];
    p.CopySamplePath(small, sizeof(small));
    // A 4-byte buffer receives three characters and a terminator.
    EXPECT_STREQ(small, "xxx");
}
