/*
 * Reads sound files or memory blocks through libsndfile into raw sample bytes plus a stream
 * description, decodes 16- and 24-bit PCM bytes into interleaved stereo floats, carries the loop
 * as 24-bit stereo FLAC in memory, and writes 24-bit AIFF files. Every libsndfile open goes
 * through OpenSource, which holds the process-wide SoundFileOpenLock and routes all I/O through
 * the Source callbacks, whose shared position stands in for a file offset. Reading runs
 * ReadSampleFile or ReadSampleMemory, then ReadOpened and Describe, leaving bytes in RawSampleData
 * that DecodeSampleFrames later turns into floats using the same description. FreeRawSampleData
 * releases what ReadOpened allocated.
 */
#include "xfadelooper/SampleFile.h"

#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

// The function-local static is constructed once on first use, and returning it by reference makes
// every caller lock the same mutex; OpenSource holds it only for the open itself, not for later
// reads or writes.
std::mutex& SoundFileOpenLock()
{
    // One lock for every open of the process, whichever way it opens.
    static std::mutex lock;
    return lock;
}

namespace
{

// Read only by StoredBigEndian; the static_assert below stops the build on any host where this
// constant would be wrong.
constexpr bool kHostIsBigEndian = false;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "kHostIsBigEndian assumes a little-endian host");

// ---- what libsndfile reports, as a stream description -------------------------------------

// Bytes a sample for the subtypes libsndfile stores as plain PCM words; 0 for
// everything else.
uint32_t LinearPcmBytesPerSample(int subtype)
{
    // For example PCM_24 gives 3 and FLOAT gives 4; codec subtypes such as ULAW give 0, which
    // IsStoredAsLinearPcm takes as not plain PCM.
    switch (subtype)
    {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 1;
    case SF_FORMAT_PCM_16:
        return 2;
    case SF_FORMAT_PCM_24:
        return 3;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4;
    case SF_FORMAT_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

// True when the audio is stored as plain PCM words that sf_read_raw hands out
// unchanged. A PCM subtype is not enough: FLAC files report the depth they
// decode to as PCM_16/PCM_24, PAF packs 24-bit samples in blocks, and MIDI
// sample dumps spread samples over 7-bit bytes.
bool IsStoredAsLinearPcm(int format)
{
    const int container = format & SF_FORMAT_TYPEMASK;
    const int subtype = format & SF_FORMAT_SUBMASK;
    // A subtype with no fixed byte width is rejected before the container is looked at.
    if (LinearPcmBytesPerSample(subtype) == 0)
        return false;
    switch (container)
    {
    case SF_FORMAT_FLAC:
    case SF_FORMAT_OGG:
    case SF_FORMAT_MPEG:
    case SF_FORMAT_SDS:
        return false;
    case SF_FORMAT_PAF:
        // Only 24-bit PAF is excluded; 8- and 16-bit PAF still count as plain words.
        return subtype != SF_FORMAT_PCM_24;
    default:
        return true;
    }
}

uint32_t CompressedFormatID(int format)
{
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_FLAC:
        return SampleFourCC("flac");
    case SF_FORMAT_PAF:
        return SampleFourCC("pf24");
    case SF_FORMAT_SDS:
        return SampleFourCC("sds ");
    default:
        break;
    }
    // Codec subtypes inside other containers, for example IMA ADPCM inside WAV.
    switch (format & SF_FORMAT_SUBMASK)
    {
    case SF_FORMAT_ULAW:
        return SampleFourCC("ulaw");
    case SF_FORMAT_ALAW:
        return SampleFourCC("alaw");
    case SF_FORMAT_IMA_ADPCM:
        return SampleFourCC("ima4");
    case SF_FORMAT_MS_ADPCM:
        return SampleFourCC("msad");
    case SF_FORMAT_GSM610:
        return SampleFourCC("gsm ");
    case SF_FORMAT_VOX_ADPCM:
        return SampleFourCC("vox ");
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
        return SampleFourCC("nms ");
    case SF_FORMAT_G721_32:
        return SampleFourCC("g721");
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
        return SampleFourCC("g723");
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
        return SampleFourCC("dwvw");
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
        return SampleFourCC("dpcm");
    case SF_FORMAT_VORBIS:
        return SampleFourCC("vorb");
    case SF_FORMAT_OPUS:
        return SampleFourCC("opus");
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        return SampleFourCC("alac");
    case SF_FORMAT_MPEG_LAYER_I:
        return SampleFourCC(".mp1");
    case SF_FORMAT_MPEG_LAYER_II:
        return SampleFourCC(".mp2");
    case SF_FORMAT_MPEG_LAYER_III:
        return SampleFourCC(".mp3");
    default:
        return SampleFourCC("????");
    }
}

// `form` is bytes 8-11 of the file (the IFF form type), used to tell AIFF-C
// from plain AIFF, which libsndfile reports alike.
uint32_t ContainerType(int format, uint32_t form)
{
    // WAV and WAVEX share one code; AIFF is split by the form word because libsndfile reports AIFF
    // and AIFF-C with the same container bits.
    switch (format & SF_FORMAT_TYPEMASK)
    {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return SampleFourCC("WAVE");
    case SF_FORMAT_AIFF:
        return form == SampleFourCC("AIFC") ? SampleFourCC("AIFC") : SampleFourCC("AIFF");
    case SF_FORMAT_CAF:
        return SampleFourCC("caff");
    case SF_FORMAT_W64:
        return SampleFourCC("W64 ");
    case SF_FORMAT_RF64:
        return SampleFourCC("RF64");
    case SF_FORMAT_FLAC:
        return SampleFourCC("FLAC");
    case SF_FORMAT_OGG:
        return SampleFourCC("OggS");
    case SF_FORMAT_MPEG:
        return SampleFourCC("MPG3");
    case SF_FORMAT_AU:
        return SampleFourCC("NeXT");
    case SF_FORMAT_SD2:
        return SampleFourCC("Sd2f");
    case SF_FORMAT_RAW:
        return SampleFourCC("RAW ");
    case SF_FORMAT_PAF:
        return SampleFourCC("PAF ");
    case SF_FORMAT_SVX:
        return SampleFourCC("8SVX");
    case SF_FORMAT_NIST:
        return SampleFourCC("NIST");
    case SF_FORMAT_VOC:
        return SampleFourCC("VOC ");
    case SF_FORMAT_IRCAM:
        return SampleFourCC("IRCM");
    case SF_FORMAT_MAT4:
        return SampleFourCC("MAT4");
    case SF_FORMAT_MAT5:
        return SampleFourCC("MAT5");
    case SF_FORMAT_PVF:
        return SampleFourCC("PVF1");
    case SF_FORMAT_XI:
        return SampleFourCC("XI  ");
    case SF_FORMAT_HTK:
        return SampleFourCC("HTK ");
    case SF_FORMAT_SDS:
        return SampleFourCC("SDS ");
    case SF_FORMAT_AVR:
        return SampleFourCC("2BIT");
    case SF_FORMAT_WVE:
        return SampleFourCC("WVE ");
    case SF_FORMAT_MPC2K:
        return SampleFourCC("MPC ");
    default:
        return SampleFourCC("????");
    }
}

// Whether sf_read_raw gives big-endian words. A byte order the file names
// itself (RIFX, AIFF-C 'sowt', a little-endian CAF...) shows in the format's
// endian bits; otherwise the container's own order applies, which is what
// libsndfile set up its PCM reader for and reports as "needs a byte swap on
// this host".
bool StoredBigEndian(SNDFILE* file, int format)
{
    switch (format & SF_FORMAT_ENDMASK)
    {
    case SF_ENDIAN_BIG:
        return true;
    case SF_ENDIAN_LITTLE:
        return false;
    case SF_ENDIAN_CPU:
        return kHostIsBigEndian;
    default:
        break;
    }
    // Reached only when the format's endian bits are the file default. Example: plain AIFF on this
    // little-endian host needs a swap, so swapped is true, true != false, and the words are
    // reported big-endian.
    const bool swapped = sf_command(file, SFC_RAW_DATA_NEEDS_ENDSWAP, nullptr, 0) == SF_TRUE;
    return swapped != kHostIsBigEndian;
}

// For non-PCM data only the rate, channel count and format ID are set; the other fields stay as
// the default-constructed description has them, so ReadOpened's byte count for such files comes
// from mBytesPerFrame as left there.
CAStreamBasicDescription Describe(SNDFILE* file, const SF_INFO& info)
{
    CAStreamBasicDescription d;
    d.mSampleRate = info.samplerate;
    d.mChannelsPerFrame = static_cast<uint32_t>(info.channels);
    if (!IsStoredAsLinearPcm(info.format))
    {
        d.mFormatID = CompressedFormatID(info.format);
        return d;
    }
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    const uint32_t sampleBytes = LinearPcmBytesPerSample(subtype);
    d.mFormatID = kAudioFormatLinearPCM;
    d.mFormatFlags = kAudioFormatFlagIsPacked;
    // 8-bit unsigned PCM gets neither the float nor the signed flag, which marks it unsigned.
    if (subtype == SF_FORMAT_FLOAT || subtype == SF_FORMAT_DOUBLE)
        d.mFormatFlags |= kAudioFormatFlagIsFloat;
    else if (subtype != SF_FORMAT_PCM_U8)
        d.mFormatFlags |= kAudioFormatFlagIsSignedInteger;
    if (StoredBigEndian(file, info.format))
        d.mFormatFlags |= kAudioFormatFlagIsBigEndian;
    // Packed and one frame per packet; for example stereo PCM_24 gives 3-byte samples, 6 bytes a
    // frame and 24 bits a channel.
    d.mBytesPerFrame = sampleBytes * d.mChannelsPerFrame;
    d.mBytesPerPacket = d.mBytesPerFrame;
    d.mFramesPerPacket = 1;
    d.mBitsPerChannel = 8 * sampleBytes;
    return d;
}

// ---- reading -------------------------------------------------------------------------------


uint32_t BigEndianWord(const unsigned char* p)
{
    // Assembles four bytes with the first as the most significant, so the result does not depend
    // on host byte order.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Reads the audio of an opened file into `out`. sourceSize is the size of the
// whole file or memory block; form its bytes 8-11 (0 if shorter).
SampleFileStatus ReadOpened(SNDFILE* file, const SF_INFO& info, uint64_t sourceSize, uint32_t form, RawSampleData& out)
{
    out.description = Describe(file, info);
    out.fileType = ContainerType(info.format, form);
    // An unknown or negative frame count from libsndfile becomes 0, giving an empty buffer.
    out.frames = info.frames > 0 ? static_cast<uint64_t>(info.frames) : 0;

    const uint64_t bytesPerFrame = out.description.mBytesPerFrame;
    // On overflow byteCount stays UINT64_MAX, which then fails the sourceSize check below instead
    // of wrapping to a small allocation.
    uint64_t byteCount = UINT64_MAX;
    if (bytesPerFrame == 0 || out.frames <= UINT64_MAX / bytesPerFrame)
        byteCount = out.frames * bytesPerFrame;

    // The four bytes of fileType are copied in memory order into a terminated string only for the
    // log line.
    char type[5];
    std::memcpy(type, &out.fileType, 4);
    type[4] = '\0';
    std::printf("%s format, %llu bytes, %llu frames, %d channels, sample rate %f\n", type,
                static_cast<unsigned long long>(byteCount), static_cast<unsigned long long>(out.frames), info.channels,
                out.description.mSampleRate);

    // out.description and out.fileType are already filled, so callers can still inspect a
    // compressed file's format.
    if (out.description.mFormatID != kAudioFormatLinearPCM)
        return SampleFileStatus::Compressed;
    // Any word size other than 2 or 3 bytes, such as 8-bit or 32-bit float, is refused here.
    const uint32_t wordSize = out.description.SampleWordSize();
    if (wordSize != 2 && wordSize != 3)
        return SampleFileStatus::UnsupportedSampleSize;
    // A header claiming more audio than the file or block holds is rejected before allocating; the
    // SIZE_MAX test keeps the size_t cast below exact.
    if (out.frames > kMaxSampleFileFrames || byteCount > sourceSize || byteCount > SIZE_MAX)
        return SampleFileStatus::OutOfMemory;

    // At least one byte is allocated so an empty file still yields a non-null buffer; nothrow
    // turns allocation failure into a null check.
    unsigned char* bytes = new (std::nothrow) unsigned char[byteCount ? static_cast<size_t>(byteCount) : 1];
    if (!bytes)
        return SampleFileStatus::OutOfMemory;

    // In pieces of whole frames; libsndfile zero-fills whatever the file
    // does not have, and so do we if it stops reading altogether.
    const uint64_t chunk = std::max<uint64_t>(1, (uint64_t(1) << 20) / bytesPerFrame) * bytesPerFrame;
    // chunk is about 1 MiB rounded down to whole frames: with 6-byte frames, 2^20 / 6 = 174762
    // frames, 1048572 bytes; frames larger than 1 MiB give a one-frame chunk.
    uint64_t done = 0;
    while (done < byteCount)
    {
        const uint64_t want = std::min(chunk, byteCount - done);
        const sf_count_t got = sf_read_raw(file, bytes + done, static_cast<sf_count_t>(want));
        // Zero or negative means end of data or an error; the rest is zero-filled below.
        if (got <= 0)
            break;
        // The min keeps done from passing byteCount even if a read reports more than was asked.
        done += std::min<uint64_t>(want, static_cast<uint64_t>(got));
    }
    if (done < byteCount)
        std::memset(bytes + done, 0, static_cast<size_t>(byteCount - done));

    // Ownership of the buffer passes to out; FreeRawSampleData releases it with delete[].
    out.bytes = bytes;
    out.byteCount = byteCount;
    return SampleFileStatus::Ok;
}

// What libsndfile reads through its virtual I/O: a block of memory, or a
// descriptor of ours. libsndfile never sees the descriptor itself: where
// libsndfile opens on a descriptor, a failed open closes it even when asked
// not to, and our own close would then close whatever another thread had
// opened under the same number meanwhile.
struct Source
{
    const unsigned char* data = nullptr; // the block, when no descriptor
    sf_count_t size = 0;                 // the block's size
    std::vector<unsigned char>* sink = nullptr; // written memory, when no descriptor
    // -1 selects the memory block or sink instead of a descriptor.
    int fd = -1;
    // Shared by all the callbacks; descriptor reads and writes use pread and pwrite at this
    // offset, so the descriptor's own offset is never used.
    sf_count_t position = 0;
};

// A failed fstat reports length 0.
sf_count_t SourceLength(void* user)
{
    const Source& m = *static_cast<Source*>(user);
    if (m.sink)
        return static_cast<sf_count_t>(m.sink->size());
    if (m.fd < 0)
        return m.size;
    struct stat st;
    return fstat(m.fd, &st) == 0 ? static_cast<sf_count_t>(st.st_size) : 0;
}

// Example: at position 100, SEEK_CUR with -200 gives -100, which is refused with -1 and leaves the
// position unchanged.
sf_count_t SourceSeek(sf_count_t offset, int whence, void* user)
{
    Source& m = *static_cast<Source*>(user);
    sf_count_t base = 0;
    switch (whence)
    {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = m.position;
        break;
    case SEEK_END:
        base = SourceLength(user);
        break;
    default:
        return -1;
    }
    // Positions past the end are allowed (reads there get nothing), as with
    // files; before the start or beyond the counter's range they are not.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0)
        return -1;
    // The new position is stored only after both range checks pass.
    m.position = base + offset;
    return m.position;
}

// On a descriptor the loop retries reads interrupted by a signal and stops at end of file or on
// error, returning the bytes read so far; libsndfile sees a short count, not an error code.
sf_count_t SourceRead(void* ptr, sf_count_t count, void* user)
{
    Source& m = *static_cast<Source*>(user);
    if (count <= 0)
        return 0;
    if (m.fd >= 0)
    {
        sf_count_t done = 0;
        while (done < count)
        {
            const ssize_t got = pread(m.fd, static_cast<char*>(ptr) + done, static_cast<size_t>(count - done),
                                      static_cast<off_t>(m.position));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
            m.position += got;
        }
        return done;
    }
    // At or past the end of the block nothing is read; otherwise the copy is clipped to the bytes
    // left.
    if (m.position >= m.size)
        return 0;
    const sf_count_t n = std::min(count, m.size - m.position);
    std::memcpy(ptr, m.data + m.position, static_cast<size_t>(n));
    m.position += n;
    return n;
}

// The sink grows to position + count; resize value-initialises new bytes, so a seek past the end
// followed by a write leaves zeros in the gap. An allocation failure reports 0 bytes written.
sf_count_t SourceWrite(const void* ptr, sf_count_t count, void* user)
{
    Source& m = *static_cast<Source*>(user);
    if (m.sink && count > 0)
    {
        const size_t end = static_cast<size_t>(m.position + count);
        try
        {
            if (m.sink->size() < end)
                m.sink->resize(end);
        }
        catch (const std::bad_alloc&)
        {
            return 0;
        }
        std::memcpy(m.sink->data() + m.position, ptr, static_cast<size_t>(count));
        m.position += count;
        return count;
    }
    // A read-only memory block has neither sink nor descriptor, so writes to it report 0.
    if (m.fd < 0 || count <= 0)
        return 0;
    sf_count_t done = 0;
    while (done < count)
    {
        const ssize_t put = pwrite(m.fd, static_cast<const char*>(ptr) + done, static_cast<size_t>(count - done),
                                   static_cast<off_t>(m.position));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            break;
        done += put;
        m.position += put;
    }
    return done;
}

sf_count_t SourceTell(void* user)
{
    return static_cast<Source*>(user)->position;
}

// The braces fill SF_VIRTUAL_IO in its field order: length, seek, read, write, tell. libsndfile
// keeps the Source pointer and calls back through it until sf_close, so source must outlive the
// returned handle.
SNDFILE* OpenSource(Source& source, int mode, SF_INFO& info)
{
    SF_VIRTUAL_IO io{SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};
    std::lock_guard<std::mutex> hold(SoundFileOpenLock());
    return sf_open_virtual(&io, mode, &info, &source);
}

// A sound file on a descriptor that stays ours from open to close.
class SoundFileOnDescriptor
{
public:
    // Opens path with flags (and access where it creates) and libsndfile on
    // it in mode; files are read only from regular files.
    SoundFileOnDescriptor(const char* path, int flags, mode_t access, int mode, SF_INFO& info)
    {
        // A failed open records errno and leaves File() null.
        m_source.fd = open(path, flags, access);
        if (m_source.fd < 0)
        {
            m_openErrno = errno;
            return;
        }
        struct stat st;
        // A FIFO or device is not handed to libsndfile for reading; File() stays null, which
        // ReadSampleFile reports as CannotOpen, and the descriptor is still closed later.
        m_regular = fstat(m_source.fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!m_regular && mode == SFM_READ)
            return;
        // The size bounds ReadOpened's byte count; non-regular targets opened for writing get 0.
        m_size = m_regular ? static_cast<uint64_t>(st.st_size) : 0;
        unsigned char head[12];
        // The header is read with pread before libsndfile opens, leaving Source's position
        // untouched; a file shorter than 12 bytes leaves m_form at 0.
        if (mode == SFM_READ && pread(m_source.fd, head, sizeof head, 0) == ssize_t(sizeof head))
            m_form = BigEndianWord(head + 8);
        m_file = OpenSource(m_source, mode, info);
    }
    ~SoundFileOnDescriptor() { Close(); }
    SoundFileOnDescriptor(const SoundFileOnDescriptor&) = delete;
    SoundFileOnDescriptor& operator=(const SoundFileOnDescriptor&) = delete;

    // Closes libsndfile (which finishes a written file's header) and the
    // descriptor; false if either fails. Later calls do nothing.
    bool Close()
    {
        // sf_close comes first because it can still write the header through SourceWrite on the
        // descriptor; closing the descriptor first would cut that write off.
        bool ok = true;
        if (m_file)
            ok = sf_close(m_file) == 0;
        m_file = nullptr;
        // close runs even when sf_close failed, so the descriptor is released either way.
        if (m_source.fd >= 0)
            ok = close(m_source.fd) == 0 && ok;
        m_source.fd = -1;
        return ok;
    }

    SNDFILE* File() const { return m_file; }
    // errno of a failed open; 0 when the path opened.
    int OpenErrno() const { return m_openErrno; }
    bool Regular() const { return m_regular; }
    uint64_t Size() const { return m_size; }
    // Bytes 8-11 of a file opened for reading, 0 if shorter.
    uint32_t Form() const { return m_form; }

private:
    Source m_source;
    int m_openErrno = 0;
    bool m_regular = false;
    uint64_t m_size = 0;
    uint32_t m_form = 0;
    SNDFILE* m_file = nullptr;
};

// Non-blocking so that a FIFO does not hang the open; only regular files
// are read.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

} // namespace

// delete[] on a null pointer does nothing, and the reset leaves a null pointer, so calling this
// twice is harmless.
void FreeRawSampleData(RawSampleData& data)
{
    delete[] data.bytes;
    data = RawSampleData();
}

// Ok and NoSuchFile get no alert text; OutOfMemory shows the same text as CannotOpen.
const char* SampleFileAlert(SampleFileStatus status)
{
    switch (status)
    {
    case SampleFileStatus::CannotOpen:
    case SampleFileStatus::OutOfMemory:
        return "Unable to open that file";
    case SampleFileStatus::Compressed:
        return "Unable to open compressed audio files (e.g. mp3)";
    case SampleFileStatus::UnsupportedSampleSize:
        return "Only 16 or 24 bit formats supported";
    case SampleFileStatus::Ok:
    case SampleFileStatus::NoSuchFile:
        break;
    }
    return nullptr;
}

// out is emptied first, so earlier data is released even when this read fails. ENOENT and ENOTDIR
// become NoSuchFile, any other open errno such as EACCES becomes CannotOpen.
SampleFileStatus ReadSampleFile(const char* path, RawSampleData& out)
{
    FreeRawSampleData(out);
    if (!path)
        return SampleFileStatus::NoSuchFile;
    SF_INFO info{};
    SoundFileOnDescriptor sound(path, kReadFlags, 0, SFM_READ, info);
    if (sound.OpenErrno() != 0)
        return sound.OpenErrno() == ENOENT || sound.OpenErrno() == ENOTDIR ? SampleFileStatus::NoSuchFile
                                                                             : SampleFileStatus::CannotOpen;
    SampleFileStatus status = SampleFileStatus::CannotOpen;
    // A null File() means a non-regular file or one libsndfile refused.
    if (sound.File())
        status = ReadOpened(sound.File(), info, sound.Size(), sound.Form(), out);
    // On failure ReadOpened has not set out.bytes, and the byte count is cleared to match;
    // description and fileType may still be filled.
    if (status != SampleFileStatus::Ok)
        out.byteCount = 0;
    return status;
}

// Gives the libsndfile subtype bits, or 0 for a null path, an unopenable path or a non-regular
// file.
int SoundFileSubtype(const char* path)
{
    if (!path)
        return 0;
    SF_INFO info{};
    SoundFileOnDescriptor sound(path, kReadFlags, 0, SFM_READ, info);
    return sound.File() ? info.format & SF_FORMAT_SUBMASK : 0;
}

// Sizes above INT64_MAX are refused so the block size fits the signed sf_count_t. ReadOpened
// copies the audio, so the caller's block need only stay valid during this call.
SampleFileStatus ReadSampleMemory(const void* data, size_t size, RawSampleData& out)
{
    FreeRawSampleData(out);
    if (!data || size == 0 || size > static_cast<uint64_t>(INT64_MAX))
        return SampleFileStatus::CannotOpen;

    Source source;
    source.data = static_cast<const unsigned char*>(data);
    source.size = static_cast<sf_count_t>(size);
    SF_INFO info{};
    SNDFILE* file = OpenSource(source, SFM_READ, info);
    if (!file)
        return SampleFileStatus::CannotOpen;
    // Same form word as SoundFileOnDescriptor reads from a file, taken from bytes 8-11 of the
    // block.
    const uint32_t form = size >= 12 ? BigEndianWord(source.data + 8) : 0;
    const SampleFileStatus status = ReadOpened(file, info, size, form, out);
    sf_close(file);
    if (status != SampleFileStatus::Ok)
        out.byteCount = 0;
    return status;
}

// ---- the loop as FLAC in memory ---------------------------------------------------------------

namespace
{
// The largest signed 24-bit value.
constexpr double kFlacFullScale = 8388607.0;
// Two channels of this many ints, 32 KiB, sit on the stack in each of the FLAC functions.
constexpr sf_count_t kFlacFramesPerCall = 4096;
} // namespace

// Example with scale 1: a sample of 0.5 becomes 4194303.5, lrint rounds it to 4194304, and shifted
// up it is written as 1073741824. Samples beyond plus or minus scale are clipped, non-finite ones
// become 0. out receives the encoded stream through SourceWrite.
bool EncodeStereoFlac24(const float* frames, uint64_t count, double rate, float scale, std::vector<unsigned char>& out)
{
    out.clear();
    // The negated comparisons also reject NaN for rate and scale.
    if (!(rate >= 1.0 && rate <= 1e6) || !(scale > 0.0f) || !std::isfinite(scale) || count > kMaxSampleFileFrames)
        return false;
    Source sink;
    sink.sink = &out;
    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(rate));
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_24;
    SNDFILE* file = OpenSource(sink, SFM_WRITE, info);
    if (!file)
        return false;
    // libsndfile takes 24-bit samples in the top bits of an int.
    int words[2 * kFlacFramesPerCall];
    const double gain = kFlacFullScale / static_cast<double>(scale);
    bool ok = true;
    for (uint64_t done = 0; ok && done < count;)
    {
        const sf_count_t n = static_cast<sf_count_t>(std::min<uint64_t>(count - done, kFlacFramesPerCall));
        for (sf_count_t i = 0; i < 2 * n; ++i)
        {
            double x = static_cast<double>(frames[2 * done + static_cast<uint64_t>(i)]) * gain;
            x = std::isfinite(x) ? std::min(std::max(x, -kFlacFullScale), kFlacFullScale) : 0.0;
            // Multiplying by 256 places the 24-bit value in the top bits; the largest, 8388607 *
            // 256 = 2147483392, still fits in an int.
            words[i] = static_cast<int>(std::lrint(x)) * 256;
        }
        // The loop stops at the first short write.
        ok = sf_writef_int(file, words, n) == n;
        done += static_cast<uint64_t>(n);
    }
    // sf_close runs even after a failed write and writes the stream's final data into out; out is
    // emptied on any failure.
    ok = sf_close(file) == 0 && ok;
    if (!ok)
        out.clear();
    return ok;
}

// frames must hold 2 * count floats. The stream must be stereo FLAC with exactly count frames, or
// nothing is read. With scale 1 the word 1073741824 comes back as 4194304 / 8388607, about
// 0.50000006. A short read returns false with frames partly written.
bool DecodeStereoFlac24(const unsigned char* data, size_t size, uint64_t count, float scale, float* frames)
{
    if (!data || size == 0 || size > static_cast<uint64_t>(INT64_MAX))
        return false;
    Source source;
    source.data = data;
    source.size = static_cast<sf_count_t>(size);
    SF_INFO info{};
    SNDFILE* file = OpenSource(source, SFM_READ, info);
    if (!file)
        return false;
    bool ok = (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC && info.channels == 2 &&
              static_cast<uint64_t>(info.frames) == count;
    int words[2 * kFlacFramesPerCall];
    const double gain = static_cast<double>(scale) / kFlacFullScale / 256.0;
    for (uint64_t done = 0; ok && done < count;)
    {
        const sf_count_t n = static_cast<sf_count_t>(std::min<uint64_t>(count - done, kFlacFramesPerCall));
        ok = sf_readf_int(file, words, n) == n;
        // Testing ok here skips converting words that a short read did not fill.
        for (sf_count_t i = 0; ok && i < 2 * n; ++i)
            frames[2 * done + static_cast<uint64_t>(i)] = static_cast<float>(static_cast<double>(words[i]) * gain);
        done += static_cast<uint64_t>(n);
    }
    sf_close(file);
    return ok;
}

// ---- decoding -------------------------------------------------------------------------------

namespace
{

// Dividing by 32767 maps -32768 to about -1.00003, slightly below -1.
constexpr float k16BitScale = 0.000030518509f;   // 1/32767
// A factor of 2^-23 maps the largest 24-bit value, 8388607, to just under 1.
constexpr float k24BitScale = 0.00000011920929f; // 2^-23

// Example, little-endian bytes 0x00 0x80: high is 0x80, v is 0x8000, the sign step makes it
// -32768.
template <bool BigEndian> inline float Sample16(const unsigned char* p)
{
    const int high = BigEndian ? p[0] : p[1];
    const int low = BigEndian ? p[1] : p[0];
    int v = (high << 8) | low;
    if (v & 0x8000)
        v -= 0x10000;
    return static_cast<float>(v) * k16BitScale;
}

// Only the outer bytes trade places between byte orders; the middle byte p[1] is the same for
// both.
template <bool BigEndian> inline float Sample24(const unsigned char* p)
{
    const int32_t high = BigEndian ? p[0] : p[2];
    const int32_t low = BigEndian ? p[2] : p[0];
    int32_t v = (high << 16) | (int32_t(p[1]) << 8) | low;
    if (v & 0x800000)
        v -= 0x1000000;
    return static_cast<float>(v) * k24BitScale;
}

// The sample reader is a template argument, so width and byte order are fixed at compile time and
// not tested per sample. Each frame writes two floats, so dest holds 2 * frames.
template <float (*Sample)(const unsigned char*)>
void DecodeFrames(const unsigned char* left, const unsigned char* right, size_t stride, uint64_t frames, float* dest)
{
    for (uint64_t i = 0; i < frames; ++i)
    {
        *dest++ = Sample(left);
        *dest++ = Sample(right);
        left += stride;
        right += stride;
    }
}

} // namespace

// Only 2- and 3-byte words are decoded; anything else, or null bytes, gives 2 * frames of silence.
// frames may be fewer than totalFrames to decode a leading part. Mono feeds the one channel to
// both outputs; with more than two channels only the first two are used.
void DecodeSampleFrames(const unsigned char* bytes, uint64_t frames, uint64_t totalFrames,
                        const CAStreamBasicDescription& description, float* dest)
{
    if (!dest)
        return;
    const uint32_t word = description.SampleWordSize();
    if (!bytes || (word != 2 && word != 3))
    {
        std::fill(dest, dest + 2 * frames, 0.0f);
        return;
    }
    const bool interleaved = description.IsInterleaved();
    const uint32_t channels = description.mChannelsPerFrame;
    // Example: interleaved stereo 24-bit gives stride 6 and the right sample 3 bytes after the
    // left; non-interleaved data steps one word and its right channel starts totalFrames words
    // after the left.
    const size_t stride = interleaved ? size_t(word) * channels : word;
    const unsigned char* left = bytes;
    const unsigned char* right = left;
    if (channels >= 2)
        right = interleaved ? left + word : left + totalFrames * word;

    const bool big = (description.mFormatFlags & kAudioFormatFlagIsBigEndian) != 0;
    if (word == 2)
    {
        if (big)
            DecodeFrames<Sample16<true>>(left, right, stride, frames, dest);
        else
            DecodeFrames<Sample16<false>>(left, right, stride, frames, dest);
    }
    else
    {
        if (big)
            DecodeFrames<Sample24<true>>(left, right, stride, frames, dest);
        else
            DecodeFrames<Sample24<false>>(left, right, stride, frames, dest);
    }
}

// ---- writing --------------------------------------------------------------------------------

bool WriteSampleBytesAiff(const char* path, const VL::SampleBytes& record)
{
    // Only interleaved, big-endian, signed 24-bit linear PCM passes, the layout AIFF stores, so
    // sf_write_raw can copy the bytes unchanged. The byte count must be whole frames and the rate
    // must fit an int.
    const CAStreamBasicDescription d(record.description);
    const uint32_t required = kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger;
    if (!path || d.mFormatID != kAudioFormatLinearPCM || (d.mFormatFlags & required) != required ||
        (d.mFormatFlags & kAudioFormatFlagIsFloat) || !d.IsInterleaved() || d.SampleWordSize() != 3 ||
        d.mChannelsPerFrame == 0 || d.mChannelsPerFrame > INT_MAX)
        return false;
    const uint64_t frameBytes = uint64_t(3) * d.mChannelsPerFrame;
    if (record.byteCount % frameBytes != 0 || (record.byteCount && !record.bytes))
        return false;
    if (!std::isfinite(d.mSampleRate) || d.mSampleRate < 1.0 || d.mSampleRate > double(INT_MAX))
        return false;

    SF_INFO info{};
    info.samplerate = static_cast<int>(std::lround(d.mSampleRate));
    info.channels = static_cast<int>(d.mChannelsPerFrame);
    info.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_24;
    // The format is checked before the file is created, so a rejected request leaves an existing
    // file untruncated.
    if (!sf_format_check(&info))
        return false;

    // Created with mode 0666, which the process umask reduces; O_TRUNC replaces any earlier
    // content.
    SoundFileOnDescriptor sound(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666, SFM_WRITE, info);
    bool ok = false;
    if (SNDFILE* file = sound.File())
    {
        const sf_count_t count = static_cast<sf_count_t>(record.byteCount);
        // An empty record still gets a header when the file is closed.
        ok = count == 0 || sf_write_raw(file, record.bytes, count) == count;
        // sf_error can report a failure the returned byte count does not show.
        ok = sf_error(file) == SF_ERR_NO_ERROR && ok;
    }
    // Close runs whatever ok is; a failing sf_close, which writes the final header, fails the
    // whole write.
    ok = sound.Close() && ok;
    // A failed write is deleted only when the path was a regular file.
    if (!ok && sound.Regular())
        unlink(path);
    return ok;
}
