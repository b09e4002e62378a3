// Loading a sound file: read, decoded and summarised on the instance's
// loading thread; the audio thread only swaps the prepared buffers in at the
// start of the next block.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include <sys/stat.h>

#include "platform/Alert.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/LoopState.h"
#include "xfadelooper/SampleFile.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace
{
// The only bit that LoaderBody acts on; Request signals it to wake the loading thread for
// RunLoads.
constexpr MPEventFlags kLoadFlag = 1;

// The folder of the last sample any instance of this process loaded, where
// a state's missing sample is looked for last.
std::mutex g_lastFolderLock;
// Set only by ReadAndPost after a read succeeds, and read by FindSample, which adds it after the
// request's own folders. It stays empty until some file has been read, and empty folders are
// skipped.
std::string g_lastFolder;

// Everything before the last slash: "/a/b/c.wav" gives "/a/b". A path with no slash gives an empty
// string, and so does "/c.wav", whose slash is at index 0.
std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// True only when stat succeeds and names a regular file, so folders and missing paths count as
// absent. An empty path is refused before stat is called.
bool isFile(const std::string& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
} // namespace

// Linear interpolation of interleaved stereo: output frame i reads input position i / factor. With
// factor 2, output frame 3 gives x = 1.5, j = 1 and t = 0.5, so it lies halfway between input
// frames 1 and 2. j is clamped to fromFrames - 1, so j + 1 reaches at most fromFrames, the guard
// frame.
void VmraXFadeLooper::ResampleLinear(const float* from, long fromFrames, float* to, long toFrames, double factor)
{
    // from holds a guard frame after its last, which serves the last step.
    for (long i = 0; i < toFrames; ++i)
    {
        double x = static_cast<double>(i) / factor;
        long j = std::min(static_cast<long>(x), fromFrames - 1);
        float t = static_cast<float>(x - static_cast<double>(j));
        for (int ch = 0; ch < 2; ++ch)
            to[2 * i + ch] = from[2 * j + ch] + t * (from[2 * j + 2 + ch] - from[2 * j + ch]);
    }
}

// Each column holds four floats: its index, the minimum, its index again, and the maximum. Each
// column covers per = frames / columns whole frames, so frames past columns x per are not scanned
// here.
void VmraXFadeLooper::ComputeOverview(const float* buffer, long frames, float* overview)
{
    const long columns = kOverviewColumns;
    for (long c = 0; c < columns; ++c)
    {
        overview[4 * c + 0] = static_cast<float>(c);
        overview[4 * c + 2] = static_cast<float>(c);
        overview[4 * c + 1] = overview[4 * c + 3] = 0.0f;
    }
    // A null or empty buffer leaves every column flat at zero.
    if (!buffer || frames <= 0)
        return;
    const long per = frames / columns;
    for (long c = 0; c < columns; ++c)
    {
        // With fewer frames than columns, each column shows the one frame at c x frames / columns,
        // so neighbouring columns can repeat the same frame.
        if (per == 0)
        {
            const long f = c * frames / columns;
            overview[4 * c + 1] = std::min(buffer[2 * f], buffer[2 * f + 1]);
            overview[4 * c + 3] = std::max(buffer[2 * f], buffer[2 * f + 1]);
            continue;
        }
        float lo = 1000000.0f, hi = -1000000.0f;
        for (const float* x = buffer + 2 * c * per, *end = x + 2 * per; x < end; ++x)
        {
            lo = *x < lo ? *x : lo;
            hi = *x > hi ? *x : hi;
        }
        overview[4 * c + 1] = lo;
        overview[4 * c + 3] = hi;
    }
}

// A null path becomes an empty plain request. ReadAndPost then hands it to ReadSampleFile, which
// reports NoSuchFile, so no alert is shown.
void VmraXFadeLooper::LoadSample(const char* path)
{
    LoadRequest request;
    request.path = path ? path : "";
    Request(std::move(request));
}

// Only the newest request is kept: one not yet taken is replaced, but the counter counts both.
// With m_externalLoading set, the request is stored and counted but no thread is started or
// signalled.
void VmraXFadeLooper::Request(LoadRequest request)
{
    std::lock_guard<std::mutex> lock(m_loadLock);
    // A missing sample is a thing of the past once another is asked for.
    m_sampleMissing.store(false, std::memory_order_release);
    m_loadRequest = std::move(request);
    m_loadsRequested.fetch_add(1);
    if (m_externalLoading)
        return;
    if (!m_loader.IsRunning() && m_loader.Start(LoaderBody, this) != noErr)
    {
        // No thread to load with: the request is dropped.
        fprintf(stderr, "VmraXFadeLooper: cannot start the loading thread\n");
        // Sets done equal to requested, as RunLoads does after its last request, so nothing stays
        // pending for a load that will not run.
        m_loadsDone.store(m_loadsRequested.load());
        return;
    }
    m_loader.Signal(kLoadFlag);
}

void VmraXFadeLooper::SetAlertSink(AlertSink sink, void* context)
{
    std::lock_guard<std::mutex> lock(m_alertLock);
    m_alertSink = sink;
    m_alertContext = context;
}

// Either the sink gets the text or, when none is set, ShowAlert does. ShowAlert runs after the
// lock is released.
void VmraXFadeLooper::Alert(const char* text)
{
    {
        // Held while the sink runs, so that an editor closing waits for it.
        std::lock_guard<std::mutex> lock(m_alertLock);
        if (m_alertSink)
        {
            m_alertSink(m_alertContext, text);
            return;
        }
    }
    ShowAlert(text);
}

// Polls every 2 ms and counts the timeout in sleeps rather than clock time. A timeout of 0 returns
// false at once if a load is pending, and the result is true as soon as nothing is pending.
bool VmraXFadeLooper::WaitForLoads(int timeoutMs)
{
    for (int waited = 0; LoadPending(); waited += 2)
    {
        if (waited >= timeoutMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void VmraXFadeLooper::LoaderBody(void* engine, MPEventFlags flags)
{
    if (flags & kLoadFlag)
        static_cast<VmraXFadeLooper*>(engine)->RunLoads();
}

// Frees retired buffers first. Then, in a loop, it takes a ticket and the request under the lock,
// does the slow work outside the lock, and records the ticket as done. A request that arrives
// during the work moves requested past the ticket, so the loop runs again.
void VmraXFadeLooper::RunLoads()
{
    CollectRetired();
    for (;;)
    {
        LoadRequest request;
        uint32_t ticket;
        {
            std::lock_guard<std::mutex> lock(m_loadLock);
            ticket = m_loadsRequested.load();
            if (ticket == m_loadsDone.load())
                return;
            // Moving the request out and resetting it leaves the slot empty for the next Request
            // call.
            request = std::move(m_loadRequest);
            m_loadRequest = LoadRequest();
        }
        // Three kinds of request: a recorded loop block, a plain path, or a path searched for in
        // folders.
        if (!request.loop.empty())
            DecodeLoopAndPost(request);
        else if (!request.search)
            ReadAndPost(request.path);
        else
        {
            const std::string found = FindSample(request);
            // Missing only when a path was named but not found; an empty path is not missing.
            const bool missing = found.empty() && !request.path.empty();
            m_sampleMissing.store(missing, std::memory_order_release);
            if (missing)
                fprintf(stderr, "Sample not found: %s\n", request.path.substr(request.path.rfind('/') + 1).c_str());
            else if (found != request.path)
            {
                // Kept, so that the next save names the file that plays.
                m_base->CurrentProgram()->SetSamplePath(found.c_str(), found.size());
            }
            if (!found.empty())
                ReadAndPost(found);
            // Sent in every search case, found or not, so that readers of the path and of the
            // missing flag refresh.
            m_base->PropertyChanged(kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0);
        }
        // Storing the ticket rather than adding one marks every request up to it as done,
        // including ones replaced before they were taken.
        m_loadsDone.store(ticket);
    }
}

// Returns the path itself when it is empty or names a file. Otherwise it tries the file's name in
// each folder in turn: "/old/a.wav" with folder "/new" or "/new/" gives "/new/a.wav". The result
// is empty when nothing matches.
std::string VmraXFadeLooper::FindSample(const LoadRequest& request)
{
    if (request.path.empty() || isFile(request.path))
        return request.path;
    // rfind gives npos when there is no slash, and npos + 1 wraps to 0, so the whole path becomes
    // the name. A path ending in a slash gives an empty name, and every folder is then skipped.
    const std::string name = request.path.substr(request.path.rfind('/') + 1);
    std::vector<std::string> folders = request.folders;
    {
        std::lock_guard<std::mutex> lock(g_lastFolderLock);
        folders.push_back(g_lastFolder);
    }
    for (const std::string& folder : folders)
    {
        if (folder.empty() || name.empty())
            continue;
        const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
        // A found path must still fit the program.
        if (candidate.size() < VmraProgramORVOv1::kPathSize && isFile(candidate))
            return candidate;
    }
    return std::string();
}

// Parses and decodes a recorded loop at its stored rate, then resamples it to the capacity rate.
// The result is copied into both play and record buffers and posted as recorded material. A block
// that fails to parse is dropped without an alert.
void VmraXFadeLooper::DecodeLoopAndPost(const LoadRequest& request)
{
    LoopState::Header header;
    const unsigned char* block = request.loop.data();
    if (LoopState::Parse(block, request.loop.size(), header) != LoopState::Check::Valid)
        return;
    auto fail = [&](LoadedSample* sample) {
        delete sample;
        Alert(SampleFileAlert(SampleFileStatus::OutOfMemory));
    };
    // Decoded at its own rate (a guard frame after it), then resampled to the
    // buffers' rate as a change of host rate is.
    TAUBuffer<float> decoded;
    const long frames = static_cast<long>(header.frames);
    if (!decoded.AllocateZeroed(2 * static_cast<size_t>(frames) + 2))
        return fail(nullptr);
    if (!LoopState::Decode(header, block, decoded.Data()))
    {
        Alert("Unable to read the recorded loop");
        return;
    }
    // The guard frame repeats the last decoded frame, so ResampleLinear's last step interpolates
    // towards it.
    decoded.Data()[2 * frames] = decoded.Data()[2 * frames - 2];
    decoded.Data()[2 * frames + 1] = decoded.Data()[2 * frames - 1];

    auto* sample = new (std::nothrow) LoadedSample();
    if (!sample)
        return fail(nullptr);
    // Sized to the current capacity rather than the loop's length, so a longer loop is cut to fit.
    sample->capacityFrames = m_capacityFrames.load();
    const size_t floats = 2 * static_cast<size_t>(sample->capacityFrames) + 2;
    if (!sample->play.AllocateZeroed(floats) || !sample->record.AllocateZeroed(floats))
        return fail(sample);
    const double rate = request.capacityRate > 0 ? request.capacityRate : header.sampleRate;
    const double factor = rate / static_cast<double>(header.sampleRate);
    // A loop of 1000 frames at 22050 Hz with a capacity rate of 44100 Hz gives factor 2 and kept =
    // 2000, provided the capacity allows it.
    const long kept = std::min(static_cast<long>(std::floor(static_cast<double>(frames) * factor)),
                               static_cast<long>(sample->capacityFrames));
    // Only an exact match of rates is copied; any other factor is interpolated.
    if (factor == 1.0)
        memcpy(sample->play.Data(), decoded.Data(), sizeof(float) * 2 * static_cast<size_t>(kept));
    else
        ResampleLinear(decoded.Data(), frames, sample->play.Data(), kept, factor);
    // The record buffer starts out identical to the play buffer.
    memcpy(sample->record.Data(), sample->play.Data(), sizeof(float) * 2 * static_cast<size_t>(kept));
    sample->frames = static_cast<uint64_t>(kept);
    sample->sampleRate = rate;
    sample->recorded = true;
    ComputeOverview(sample->play.Data(), kept, sample->overview);
    Post(sample);
}

// When the queue is full the sample is freed here. Otherwise the audio thread owns it from
// DoLoadSample on.
void VmraXFadeLooper::Post(LoadedSample* sample)
{
    if (!m_queue.Write(NoteOnOffInfo::kLoadSample, sample))
        delete sample;
}

void VmraXFadeLooper::ReadAndPost(const std::string& path)
{
    RawSampleData raw;
    SampleFileStatus status = ReadSampleFile(path.c_str(), raw);
    // NoSuchFile has no alert text, so it fails without an alert; every other failure shows its
    // alert.
    if (status != SampleFileStatus::Ok)
    {
        if (const char* alert = SampleFileAlert(status))
            Alert(alert);
        return;
    }
    {
        // The folder is remembered only for files that were read.
        std::lock_guard<std::mutex> lock(g_lastFolderLock);
        g_lastFolder = folderOf(path);
    }
    auto fail = [&](LoadedSample* sample) {
        delete sample;
        FreeRawSampleData(raw);
        Alert(SampleFileAlert(SampleFileStatus::OutOfMemory));
    };
    auto* sample = new (std::nothrow) LoadedSample();
    if (!sample)
        return fail(nullptr);
    // The play buffer holds at most what an int counts in floats; the
    // effect's at most its capacity.
    uint64_t frames = std::min<uint64_t>(raw.frames, (INT_MAX - 2) / 2);
    // The effect gets zeroed buffers at full capacity. The instrument gets exactly the file's
    // length plus a guard frame, unzeroed, because every float of it is written below.
    if (m_isEffect)
    {
        sample->capacityFrames = m_capacityFrames.load();
        frames = std::min<uint64_t>(frames, static_cast<uint64_t>(sample->capacityFrames));
        const size_t floats = 2 * static_cast<size_t>(sample->capacityFrames) + 2;
        if (!sample->play.AllocateZeroed(floats) || !sample->record.AllocateZeroed(floats))
            return fail(sample);
    }
    else if (!sample->play.Allocate(2 * static_cast<size_t>(frames) + 2))
        return fail(sample);
    sample->frames = frames;
    sample->sampleRate = raw.description.mSampleRate;

    float* buffer = sample->play.Data();
    // raw.frames goes in as the total, so a non-interleaved file's channels are found at their
    // full-length offsets even when frames was cut.
    DecodeSampleFrames(raw.bytes, frames, raw.frames, raw.description, buffer);
    FreeRawSampleData(raw);
    // The guard frame lets interpolation read one frame past the end.
    buffer[2 * frames] = frames ? buffer[2 * frames - 2] : 0.0f;
    buffer[2 * frames + 1] = frames ? buffer[2 * frames - 1] : 0.0f;
    if (m_isEffect)
        memcpy(sample->record.Data(), buffer, sizeof(float) * (2 * frames + 2));
    ComputeOverview(buffer, static_cast<long>(frames), sample->overview);
    Post(sample);
}

// Runs on the audio thread when the queue delivers a load. The buffers are swapped rather than
// copied, and the old memory leaves inside the sample, which is retired for the loader to free. A
// 48000 Hz sample at a host rate of 44100 gives m_rateScale of about 1.088.
void VmraXFadeLooper::DoLoadSample(const NoteOnOffInfo* message)
{
    LoadedSample* sample = message->sample;
    m_numNotes = 0;
    for (int& note : m_droneNotes)
        note = -1;
    m_buffer.Swap(sample->play);
    // The effect's capacity comes with the sample; the instrument's capacity is the sample's own
    // length.
    if (m_isEffect)
    {
        m_recordBuffer.Swap(sample->record);
        m_maxBufferFrames = sample->capacityFrames;
    }
    else
        m_maxBufferFrames = static_cast<int>(sample->frames);
    m_bufferSampleRate = static_cast<float>(sample->sampleRate);
    m_rateScale = static_cast<float>(sample->sampleRate / static_cast<double>(HostSampleRate()));
    m_bufferFrames = static_cast<float>(sample->frames);
    m_recordPos = 0;
    m_recordSaveCount = 0;
    m_recordSaveEnd = -1;
    // When the swapped-in buffer cannot hold frames plus the guard frame, the length becomes 0, so
    // nothing reads past it.
    if (m_buffer.Size() < 2 * sample->frames + 2)
        m_bufferFrames = 0;
    // A resize made by setSampleRate leaves the material, recorded and block-count state as it
    // was.
    if (!sample->resize)
    {
        m_hasMaterial.store(true);
        m_recorded.store(sample->recorded, std::memory_order_release);
        // A changed count makes getChunk encode the loop again.
        m_recordedBlocks.fetch_add(1, std::memory_order_relaxed);
    }
    for (int i = 0; i < kOverviewColumns; ++i)
    {
        Publish(m_overview[4 * i + 1], sample->overview[4 * i + 1]);
        Publish(m_overview[4 * i + 3], sample->overview[4 * i + 3]);
    }
    // -1 cancels any stepwise refresh, because the sample brought its overview with it.
    m_overviewRefresh = -1;
    PublishPlayBuffer();
    // Retired rather than deleted: the audio thread does not free memory itself.
    Retire(sample);
    AnnounceBufferChange();
}

// A sequence lock. The generation is even when stable and odd while the fields change, so 4
// becomes 5 during the stores and then 6. CopyPlayBuffer retries whenever it sees an odd or
// changed value.
void VmraXFadeLooper::PublishPlayBuffer()
{
    // Odd while the fields change: the exchange keeps the stores below from
    // being seen before it.
    const uint32_t generation = m_playGeneration.load(std::memory_order_relaxed);
    m_playGeneration.exchange(generation + 1, std::memory_order_acq_rel);
    m_playData.store(m_buffer.Data(), std::memory_order_relaxed);
    m_playFloats.store(m_buffer.Size(), std::memory_order_relaxed);
    Publish(m_dataToGui.bufferFrames, m_bufferFrames);
    Publish(m_dataToGui.bufferSampleRate, m_bufferSampleRate);
    m_playGeneration.store(generation + 2, std::memory_order_release);
}

// A single-writer ring of kRetiredSlots. write and read are free-running counters, and their
// unsigned difference is the number held, which stays right when they wrap.
void VmraXFadeLooper::Retire(LoadedSample* sample)
{
    uint32_t write = m_retiredWrite.load(std::memory_order_relaxed);
    if (write - m_retiredRead.load(std::memory_order_acquire) >= kRetiredSlots)
    {
        // Cannot happen while the queue holds fewer loads than slots; freeing
        // here is the lesser evil.
        delete sample;
        return;
    }
    m_retired[write % kRetiredSlots] = sample;
    m_retiredWrite.store(write + 1, std::memory_order_release);
}

// The lock keeps two collectors from freeing the same slot. It also keeps a buffer alive while
// CopyPlayBuffer, which holds the same lock, copies it.
void VmraXFadeLooper::CollectRetired()
{
    std::lock_guard<std::mutex> lock(m_collectLock);
    uint32_t read = m_retiredRead.load(std::memory_order_relaxed);
    while (read != m_retiredWrite.load(std::memory_order_acquire))
    {
        delete m_retired[read % kRetiredSlots];
        m_retired[read % kRetiredSlots] = nullptr;
        m_retiredRead.store(++read, std::memory_order_release);
    }
}
