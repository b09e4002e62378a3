/*
 * Sets up the looper engine and its buffers, and handles state chunks and properties. Construct
 * and Initialize make the scratch, play and record buffers. setSampleRate builds resampled buffers
 * and posts them through the same queue that loads use, so the audio thread swaps them in at its
 * next block. getChunk and setChunk save and restore the program plus, for the effect, an appended
 * recorded loop. Properties expose the sample path, buffer length and rate, the overview, and the
 * buffer as 24-bit bytes, and the overview is recomputed either whole or spread over blocks.
 */
#include "xfadelooper/VmraXFadeLooper.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/Preferences.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/LoopState.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// Keeps 2 x frames + 2 floats inside an int.
constexpr double kMaxBufferFrames = (INT_MAX - 2) / 2;
} // namespace

VmraXFadeLooper::VmraXFadeLooper(bool isEffect) : m_isEffect(isEffect)
{
    // -1 marks a note position as not playing.
    for (double& position : m_notePlayPos)
        position = -1;
}

VmraXFadeLooper::~VmraXFadeLooper()
{
    // The loader is stopped first, so nothing more is posted while the queue drains and retired
    // buffers are freed.
    StopLoading();
    m_queue.Drain();
    CollectRetired();
    delete[] m_overview;
}

void VmraXFadeLooper::StopLoading()
{
    m_loader.Stop("VmraXFadeLooper: loading thread did not stop");
}

bool VmraXFadeLooper::IsParameterUsed(int index)
{
    return ::IsParameterUsed(index);
}

float VmraXFadeLooper::Param(int index) const
{
    return m_base->CurrentProgram()->GetParameter(index);
}

void VmraXFadeLooper::AnnounceBufferChange()
{
    m_base->PropertyChanged(kOrvoProperty_BufferFrames, kAudioUnitScope_Global, 0);
}

void VmraXFadeLooper::Construct(VmraAuBase* base)
{
    m_base = base;
    // Seconds of buffer, taken from preferences with 60 as the default; CapacityFor turns it into
    // frames.
    m_maxBufferSeconds = GetPrefInt("Max buffer size", 60);
    SetBufferSizeMaximum(static_cast<float>(m_maxBufferSeconds));
    m_bufferChanged = true;
    // The columns start flat: index, 0, index, 0.
    m_overview = new float[kOverviewColumns * 4];
    for (int i = 0; i < kOverviewColumns; ++i)
    {
        m_overview[4 * i + 0] = static_cast<float>(i);
        m_overview[4 * i + 1] = 0;
        m_overview[4 * i + 2] = static_cast<float>(i);
        m_overview[4 * i + 3] = 0;
    }
    // Only the effect records, so only the effect gets the save buffer.
    if (m_isEffect)
        m_recordSave.AllocateClear(kRecordSaveFloats);
    m_dataToGui = DataToGui{};
    m_dataToGui.tempo = 120.0;
    m_dataToGui.timeSigNumerator = 4.0f;
    m_dataToGui.timeSigDenominator = 4;
    m_bufferSampleRate = 0;
}

OSStatus VmraXFadeLooper::Initialize()
{
    // Both lengths are zeroed before the buffers are built, so nothing refers to old sizes.
    m_maxBufferFrames = 0;
    m_bufferFrames = 0;
    OnMaxSliceChange(static_cast<unsigned long>(m_base->MaxBlockSize()));
    InitialiseBuffers();
    Reset();
    return noErr;
}

void VmraXFadeLooper::OnMaxSliceChange(unsigned long frames)
{
    // A zero size is ignored. If either allocation fails, m_maxSliceFrames becomes 0.
    if (frames == 0)
        return;
    if (m_scratch.Allocate(2 * frames) && m_scratchOld.Allocate(2 * frames))
        m_maxSliceFrames = frames;
    else
        m_maxSliceFrames = 0;
}

int VmraXFadeLooper::CapacityFor(float sampleRate) const
{
    // Seconds times rate plus 2, truncated. 60 s at 44100 Hz gives 2646002. NaN fails the >= test
    // and becomes 2, and the result is capped at kMaxBufferFrames.
    double frames = std::trunc(static_cast<double>(m_maxBufferSeconds) * sampleRate + 2.0);
    if (!(frames >= 2.0))
        frames = 2.0;
    return static_cast<int>(std::min(frames, kMaxBufferFrames));
}

void VmraXFadeLooper::InitialiseBuffers()
{
    if (!m_isEffect)
        return;
    float sr = m_base->SampleRate();
    m_maxBufferFrames = CapacityFor(sr);
    // Two floats per frame plus a guard frame.
    size_t floats = 2 * static_cast<size_t>(m_maxBufferFrames) + 2;
    // The old buffer goes here: not while a save copies it.
    std::lock_guard<std::mutex> lock(m_collectLock);
    // Zeroed by the kernel as it hands the memory over: nothing to clear.
    if (!m_buffer.AllocateZeroed(floats) || !m_recordBuffer.AllocateZeroed(floats))
    {
        // Out of memory: an empty buffer plays and records nothing.
        m_buffer.AllocateZeroed(2);
        m_recordBuffer.AllocateZeroed(2);
        m_maxBufferFrames = 0;
    }
    m_capacityFrames.store(m_maxBufferFrames);
    m_capacityRate = sr;
    m_hasMaterial.store(false);
    m_rateScale = 1.0f;
    // The buffer-size parameter times the rate, capped at capacity; NaN or a negative value
    // becomes 0 below.
    m_bufferFrames = std::fmin(Param(kParam_BufferSize) * sr, static_cast<float>(m_maxBufferFrames));
    if (!(m_bufferFrames >= 0))
        m_bufferFrames = 0;
    m_bufferSampleRate = sr;
    PublishPlayBuffer();
    AnnounceBufferChange();
}

void VmraXFadeLooper::ResetBuffers()
{
    if (!m_isEffect)
        return;
    // Fresh buffers are zero already.
    if (m_hasMaterial.exchange(false))
    {
        m_buffer.Clear();
        m_recordBuffer.Clear();
    }
    GenerateSampleOverview();
}

void VmraXFadeLooper::Reset()
{
    m_pitchBend = 0;
    m_syncLfoPhase = 0;
    m_syncLfoRamp = 0;
    // -1 marks that no loop bounds have been seen yet.
    m_lastLoopStart = m_lastLoopEnd = m_lastLoopBody = -1;
    m_numNotes = 0;
    m_recordPos = 0;
    m_lastGate = 0;
    m_triggerRunning = false;
    m_globalPlayPos = -1;
    for (double& position : m_notePlayPos)
        position = -1;
    m_lastNote = -1;
    m_numHeldNotes = 0;
    m_sustain = false;
    Publish(m_dataToGui.recordGain, 0.0f);
    m_recordStart = m_recordEnd = 0;
    m_recordSaveCount = 0;
    m_recordSaveEnd = -1;
    for (int& note : m_droneNotes)
        note = -1;
    // For the effect, this clears the buffers and redraws the overview; the instrument returns at
    // once.
    ResetBuffers();
}

void VmraXFadeLooper::setSampleRate(float sampleRate)
{
    // Only the effect resizes. Rates that are zero, negative or NaN, and a rate equal to the
    // current capacity rate, change nothing.
    if (!m_isEffect || !(sampleRate > 0) || sampleRate == m_capacityRate)
        return;
    // Hosts change the rate while the plug-in is suspended: new buffers are
    // made here, holding what was recorded resampled to the new rate, and
    // swapped in by the audio thread at its next block.
    CollectRetired();
    const int capacity = CapacityFor(sampleRate);
    // From 44100 to 48000 Hz the factor is about 1.088.
    const double factor = static_cast<double>(sampleRate) / static_cast<double>(m_capacityRate);
    auto* sample = new (std::nothrow) LoadedSample();
    const size_t floats = 2 * static_cast<size_t>(capacity) + 2;
    if (!sample || !sample->play.AllocateZeroed(floats) || !sample->record.AllocateZeroed(floats))
    {
        delete sample;
        fprintf(stderr, "VmraXFadeLooper: no memory for the buffers at %.0f Hz\n", static_cast<double>(sampleRate));
        return;
    }
    sample->resize = true;
    sample->capacityFrames = capacity;
    // The buffer's rate scales with the content: 44100 becomes 48000 at that factor.
    sample->sampleRate = static_cast<double>(m_bufferSampleRate) * factor;
    const long oldFrames = static_cast<long>(m_maxBufferFrames);
    // The whole old capacity is resampled, capped at the new capacity.
    const long newFrames =
        std::min(static_cast<long>(std::floor(static_cast<double>(oldFrames) * factor)), static_cast<long>(capacity));
    // The played length scales separately, so the same stretch of material keeps playing.
    sample->frames = static_cast<uint64_t>(
        std::min(std::floor(static_cast<double>(m_bufferFrames) * factor), static_cast<double>(capacity)));
    // Without material the fresh buffers stay zero.
    if (m_hasMaterial.load() && oldFrames > 0)
    {
        for (const float* from : {m_buffer.Data(), m_recordBuffer.Data()})
            ResampleLinear(from, oldFrames, from == m_buffer.Data() ? sample->play.Data() : sample->record.Data(),
                           newFrames, factor);
    }
    ComputeOverview(sample->play.Data(), static_cast<long>(sample->frames), sample->overview);
    // Stored now, so that loads requested after this are sized for the new rate.
    m_capacityFrames.store(capacity);
    m_capacityRate = sampleRate;
    if (!m_queue.Write(NoteOnOffInfo::kLoadSample, sample))
        delete sample;
}

// ---- chunks -------------------------------------------------------------------

int32_t VmraXFadeLooper::getChunk(void** data, bool)
{
    // A copy: the host may read it while other threads change parameters.
    // Hosts that ask from several threads at once each get bytes that stay
    // put for the next few calls.
    std::lock_guard<std::mutex> stateLock(m_stateLock);
    // The snapshot is copied under m_stateLock into bytes this engine keeps.
    VmraProgram* program = m_base->CurrentProgram();
    const void* snapshot = program->SnapshotChunk();
    if (!snapshot)
    {
        *data = nullptr;
        return 0;
    }
    const size_t programBytes = static_cast<size_t>(program->GetChunkSize());
    // Only the effect with recorded material appends a loop; otherwise the chunk is the program
    // alone.
    if (m_isEffect && m_recorded.load(std::memory_order_acquire))
    {
        // The loop is encoded again only when the effect recorded since the
        // last time or its length changed.
        const uint32_t blocks = m_recordedBlocks.load(std::memory_order_acquire);
        const float frames = Observe(m_dataToGui.bufferFrames);
        std::vector<float> copy;
        float rate = 0;
        // The stamps are updated only when the copy succeeds, so a failed copy is retried on the
        // next call while the previous encoding stays in use.
        if ((blocks != m_stateBlocks || frames != m_stateFrames) && CopyPlayBuffer(copy, rate))
        {
            const size_t n = copy.size() / 2;
            m_stateLoop.clear();
            // The frame count is capped to 32 bits. A buffer without a rate falls back to the
            // host's rate.
            if (n > 0 && !LoopState::Append(copy.data(), static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX)),
                                            rate > 0 ? rate : m_base->SampleRate(), m_stateLoop))
                fprintf(stderr, "VmraXFadeLooper: the recorded loop could not be kept in the state\n");
            m_stateBlocks = blocks;
            m_stateFrames = frames;
        }
    }
    else
        m_stateLoop.clear();
    // Slots are used in turn, so a returned pointer stays valid until kStateSlots further calls.
    std::vector<unsigned char>& bytes = m_stateBytes[m_stateSlot++ % kStateSlots];
    bytes.resize(programBytes + m_stateLoop.size());
    memcpy(bytes.data(), snapshot, programBytes);
    if (!m_stateLoop.empty())
        memcpy(bytes.data() + programBytes, m_stateLoop.data(), m_stateLoop.size());
    // A result too large for the int32 return keeps only the program.
    if (bytes.size() > INT32_MAX)
        bytes.resize(programBytes);
    *data = bytes.data();
    return static_cast<int32_t>(bytes.size());
}

int32_t VmraXFadeLooper::setChunk(const void* data, int32_t size, bool, const std::vector<std::string>& folders)
{
    VmraProgram* program = m_base->CurrentProgram();
    const long programBytes = program->GetChunkSize();
    // Data shorter than the program is refused before anything changes.
    if (!data || size < programBytes)
        return 0;
    // What follows the program is checked before anything changes.
    const auto* bytes = static_cast<const unsigned char*>(data);
    bool hasLoop = false;
    if (size > programBytes)
    {
        LoopState::Header header;
        switch (LoopState::Parse(bytes + programBytes, static_cast<size_t>(size - programBytes), header))
        {
        case LoopState::Check::Damaged:
            // A damaged loop block refuses the whole state, and the program is left untouched.
            fprintf(stderr, "VmraXFadeLooper: the state's loop block is damaged; state not loaded\n");
            return 0;
        case LoopState::Check::LaterVersion:
            fprintf(stderr, "VmraXFadeLooper: the state's loop block is of a later version; loop not loaded\n");
            break;
        case LoopState::Check::NotOurs:
            break;
        case LoopState::Check::Valid:
            // The instrument ignores a valid loop.
            hasLoop = m_isEffect;
            break;
        }
    }
    // The program is set before any load is requested.
    if (!program->SetChunk(data, programBytes))
        return 0;
    LoadRequest request;
    if (hasLoop)
    {
        // The recorded loop is what the effect had: it wins over the file
        // the program names, whose path is kept as it was.
        request.loop.assign(bytes + programBytes, bytes + size);
        // The loop is resampled to the rate the buffers currently have.
        request.capacityRate = m_capacityRate;
        Request(std::move(request));
        return 1;
    }
    if (program->HasSamplePath())
    {
        char path[VmraProgramORVOv1::kPathSize];
        program->CopySamplePath(path, sizeof(path));
        // Loads the file even when the stored path did not change: the file
        // itself may have.
        request.path = path;
        request.search = true;
        request.folders = folders;
        Request(std::move(request));
        m_base->PropertyChanged(kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0);
    }
    return 1;
}

// ---- properties -----------------------------------------------------------------

OSStatus VmraXFadeLooper::GetPropertyInfo(unsigned long id, unsigned long, unsigned long, unsigned long& size,
                                          unsigned char& writable)
{
    writable = 0;
    switch (id)
    {
    case kAudioUnitProperty_ParameterStringFromValue:
        size = sizeof(AudioUnitParameterStringFromValue);
        return noErr;
    case kOrvoProperty_SamplePath:
    {
        char path[VmraProgramORVOv1::kPathSize];
        m_base->CurrentProgram()->CopySamplePath(path, sizeof(path));
        // The length includes the terminator.
        size = strlen(path) + 1;
        writable = 1;
        return noErr;
    }
    case kOrvoProperty_DataToGui:
    case kOrvoProperty_Overview:
        // The caller receives a pointer into memory that this engine owns.
        size = sizeof(void*);
        return noErr;
    case kOrvoProperty_IsEffect:
        size = 1;
        return noErr;
    case kOrvoProperty_BufferSampleRate:
    case kOrvoProperty_BufferFrames:
        size = sizeof(float);
        return noErr;
    case kOrvoProperty_MaxBufferSeconds:
        size = sizeof(int32_t);
        writable = 1;
        return noErr;
    case kOrvoProperty_SampleBytes:
        size = sizeof(VL::SampleBytes);
        return noErr;
    case kOrvoProperty_SampleMissing:
        size = 1;
        return noErr;
    default:
        return kEngineNotHandled;
    }
}

OSStatus VmraXFadeLooper::GetProperty(unsigned long id, unsigned long, unsigned long, void* data)
{
    switch (id)
    {
    case kAudioUnitProperty_ParameterStringFromValue:
    case kOrvoProperty_SamplePath:
    case kOrvoProperty_DataToGui:
    case kOrvoProperty_Overview:
    case kOrvoProperty_IsEffect:
    case kOrvoProperty_BufferSampleRate:
    case kOrvoProperty_BufferFrames:
    case kOrvoProperty_MaxBufferSeconds:
    case kOrvoProperty_SampleBytes:
    case kOrvoProperty_SampleMissing:
        if (!data)
            return kAudioUnitErr_InvalidPropertyValue;
        break;
    default:
        return kEngineNotHandled;
    }
    // The first switch checked data for every handled id; this one fills it.
    switch (id)
    {
    case kAudioUnitProperty_ParameterStringFromValue:
    {
        auto* request = static_cast<AudioUnitParameterStringFromValue*>(data);
        request->outString = nullptr;
        int index = static_cast<int>(request->inParamID);
        if (!IsValidParamIndex(index))
            return kAudioUnitErr_InvalidParameter;
        // A null inValue means the parameter's current value.
        float value = request->inValue ? *request->inValue : Param(index);
        return GetParameterStringFromValue(index, value, &request->outString);
    }
    case kOrvoProperty_SamplePath:
        // The caller's buffer must hold kPathSize bytes.
        m_base->CurrentProgram()->CopySamplePath(static_cast<char*>(data), VmraProgramORVOv1::kPathSize);
        return noErr;
    case kOrvoProperty_DataToGui:
        *static_cast<DataToGui**>(data) = &m_dataToGui;
        return noErr;
    case kOrvoProperty_Overview:
        *static_cast<float**>(data) = m_overview;
        return noErr;
    case kOrvoProperty_IsEffect:
        *static_cast<unsigned char*>(data) = m_isEffect ? 1 : 0;
        return noErr;
    case kOrvoProperty_SampleMissing:
        *static_cast<unsigned char*>(data) = SampleMissing() ? 1 : 0;
        return noErr;
    // The audio thread's values as it last published them: readers are on
    // other threads.
    case kOrvoProperty_BufferSampleRate:
        *static_cast<float*>(data) = Observe(m_dataToGui.bufferSampleRate);
        return noErr;
    case kOrvoProperty_BufferFrames:
        *static_cast<float*>(data) = Observe(m_dataToGui.bufferFrames);
        return noErr;
    case kOrvoProperty_MaxBufferSeconds:
        *static_cast<int32_t*>(data) = m_maxBufferSeconds;
        return noErr;
    default: // kOrvoProperty_SampleBytes
        // The bytes are allocated with array new, and whoever receives the record holds them.
        return GenerateSampleBytes(*static_cast<VL::SampleBytes*>(data));
    }
}

OSStatus VmraXFadeLooper::SetProperty(unsigned long id, unsigned long, unsigned long, const void* data,
                                      unsigned long size)
{
    switch (id)
    {
    case kOrvoProperty_SamplePath:
    {
        VmraProgram* program = m_base->CurrentProgram();
        if (!data || !program->HasSamplePath())
            return kAudioUnitErr_InvalidPropertyValue;
        const char* path = static_cast<const char*>(data);
        // The text may lack a terminator within the given size: never read
        // past it.
        unsigned long n = strnlen(path, size) + 1;
        if (n != size)
        {
            fprintf(stderr, "string length error in SetProperty()\n");
            size = n < size ? n : size;
        }
        if (size == 0)
            return kAudioUnitErr_InvalidPropertyValue;
        // When SetSamplePath returns false, nothing is loaded and noErr is still returned.
        if (!program->SetSamplePath(path, size - 1))
            return noErr;
        // Each loader reads its own copy, whatever other threads store.
        char stored[VmraProgramORVOv1::kPathSize];
        // The path is read back from the program so that the loader gets its own copy.
        program->CopySamplePath(stored, sizeof(stored));
        LoadSample(stored);
        return noErr;
    }
    case kOrvoProperty_MaxBufferSeconds:
        if (!data || size < sizeof(int32_t))
            return kAudioUnitErr_InvalidPropertyValue;
        // Not clamped and not applied here: CapacityFor uses it at the next buffer build or rate
        // change.
        memcpy(&m_maxBufferSeconds, data, sizeof(int32_t));
        return noErr;
    default:
        return kEngineNotHandled;
    }
}

int VmraXFadeLooper::GetParameterValueStrings(unsigned long scope, unsigned long element, CFArrayRef* out)
{
    return ::GetParameterValueStrings(scope, element, out);
}

// ---- the buffer as 24-bit audio and its overview ----------------------------------------

bool VmraXFadeLooper::CopyPlayBuffer(std::vector<float>& copy, float& rate)
{
    copy.clear();
    rate = 0;
    // The buffer as last published with its length and rate, kept alive by
    // the lock while it is copied; the audio thread stores each sample
    // whole, and so each is read.
    std::lock_guard<std::mutex> lock(m_collectLock);
    // The reading side of PublishPlayBuffer's sequence lock, tried at most 1000 times before
    // giving up.
    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const uint32_t before = m_playGeneration.load(std::memory_order_acquire);
        const float* buffer = m_playData.load(std::memory_order_relaxed);
        const size_t floats = m_playFloats.load(std::memory_order_relaxed);
        const float frames = Observe(m_dataToGui.bufferFrames);
        rate = Observe(m_dataToGui.bufferSampleRate);
        // A read-modify-write keeps the loads above from being done after it.
        const uint32_t after = m_playGeneration.fetch_add(0, std::memory_order_acq_rel);
        // An odd value means a publish is in progress; a changed value means one finished in
        // between.
        if ((before & 1) || after != before)
            continue;
        // The published length is truncated to whole frames and capped at what the buffer holds.
        const size_t n = std::min(frames > 0 ? static_cast<size_t>(frames) : size_t(0), floats / 2);
        try
        {
            copy.resize(buffer ? 2 * n : 0);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        for (size_t i = 0; i < copy.size(); ++i)
            __atomic_load(&buffer[i], &copy[i], __ATOMIC_RELAXED);
        return true;
    }
    return false;
}

// Normalises to the peak: the loudest sample becomes ±8388607. With a peak of 0.5 the scale is
// 16777214, so a sample of 0.25 gives 4194303, which is bytes 0x3F 0xFF 0xFF. Negative values keep
// their two's-complement low 24 bits.
OSStatus VmraXFadeLooper::GenerateSampleBytes(VL::SampleBytes& record)
{
    memset(&record.description, 0, sizeof(record.description));
    // Any thread but the audio thread.
    std::vector<float> copy;
    float bufferRate = 0;
    CopyPlayBuffer(copy, bufferRate);
    const float* buffer = copy.data();
    // The buffer's own rate: a file loaded at another rate than the host's
    // keeps its pitch when saved.
    float rate = bufferRate > 0 ? bufferRate : m_base->SampleRate();
    record.description.mSampleRate = rate;
    record.description.mFormatID = kAudioFormatLinearPCM;
    record.description.mFormatFlags =
        kAudioFormatFlagIsBigEndian | kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    record.description.mBytesPerPacket = 6;
    record.description.mFramesPerPacket = 1;
    record.description.mBytesPerFrame = 6;
    record.description.mChannelsPerFrame = 2;
    record.description.mBitsPerChannel = 24;

    size_t frames = copy.size() / 2;
    // byteCount is 32-bit, so frames are capped at UINT32_MAX / 6.
    if (frames > UINT32_MAX / 6)
        frames = UINT32_MAX / 6;
    record.byteCount = static_cast<uint32_t>(frames * 6);
    record.bytes = frames && buffer ? new (std::nothrow) unsigned char[frames * 6] : nullptr;
    // An empty buffer or a failed allocation still returns noErr, with no bytes and a count of 0.
    if (!record.bytes)
    {
        record.byteCount = 0;
        return noErr;
    }
    // The small floor keeps silence from dividing by zero.
    float peak = 0.000001f;
    for (size_t i = 0; i < 2 * frames; ++i)
        peak = std::fmax(peak, std::fabs(buffer[i]));
    float scale = (1.0f / peak) * 8388607.0f;
    unsigned char* out = record.bytes;
    for (size_t i = 0; i < 2 * frames; ++i)
    {
        int32_t v = static_cast<int32_t>(buffer[i] * scale);
        *out++ = static_cast<unsigned char>((v >> 16) & 0xFF);
        *out++ = static_cast<unsigned char>((v >> 8) & 0xFF);
        *out++ = static_cast<unsigned char>(v & 0xFF);
    }
    return noErr;
}

void VmraXFadeLooper::GenerateSampleOverview()
{
    int n = static_cast<int>(m_bufferFrames);
    m_overviewRefresh = -1;
    // Fewer frames than columns gives a flat overview here.
    if (n >= kOverviewColumns)
    {
        UpdateSampleOverview(0, n);
        return;
    }
    for (int c = 0; c < kOverviewColumns; ++c)
    {
        Publish(m_overview[4 * c + 1], 0.0f);
        Publish(m_overview[4 * c + 3], 0.0f);
    }
}

namespace
{
// Smallest and largest sample of frames [start, stop) of an interleaved
// buffer, folded into lo and hi.
inline void sampleRange(const float* buffer, long start, long stop, float& lo, float& hi)
{
    for (const float* x = buffer + 2 * start, *end = buffer + 2 * stop; x < end; ++x)
    {
        lo = *x < lo ? *x : lo;
        hi = *x > hi ? *x : hi;
    }
}

// Frames of overview columns the audio thread recomputes in one block.
constexpr long kOverviewFramesPerBlock = 65536;
} // namespace

// Recomputes the columns that overlap frames [first, end). With per = 100, first = 250 and end =
// 420, columns 2 to 4 are redone. Column 2 scans from 200, since it starts on its column boundary,
// and column 4 scans only up to 420.
void VmraXFadeLooper::UpdateSampleOverview(int first, int end)
{
    const float* buffer = m_buffer.Data();
    long n = static_cast<long>(m_bufferFrames);
    if (n > static_cast<long>(m_buffer.Size() / 2))
        n = static_cast<long>(m_buffer.Size() / 2);
    if (!buffer || n <= 0 || !m_overview)
        return;
    auto setColumn = [this](long c, float lo, float hi) {
        Publish(m_overview[4 * c + 1], lo);
        Publish(m_overview[4 * c + 3], hi);
    };
    long per = n / kOverviewColumns;
    if (per == 0)
    {
        // One frame per column, with the same clamp that the scanning path's starting values give.
        for (long c = 0; c < kOverviewColumns; ++c)
        {
            long f = c * n / kOverviewColumns;
            float left = buffer[2 * f], right = buffer[2 * f + 1];
            setColumn(c, std::fmin(1000000.0f, std::fmin(left, right)), std::fmax(-1000000.0f, std::fmax(left, right)));
        }
        return;
    }
    long from = first < 0 ? 0 : first;
    long to = end > n ? n : end;
    if (from >= to)
        return;
    long firstColumn = from / per;
    // The last column touched by the range. It is capped at the final column, which therefore also
    // takes the frames left over past columns x per when to reaches n.
    long lastColumn = (per + to - 1) / per - 1;
    if (lastColumn > kOverviewColumns - 1)
        lastColumn = kOverviewColumns - 1;
    for (long c = firstColumn; c <= lastColumn; ++c)
    {
        long start = c == firstColumn ? from / per * per : c * per;
        long stop = c == lastColumn ? to : c * per + per;
        float lo = 1000000.0f, hi = -1000000.0f;
        sampleRange(buffer, start, stop, lo, hi);
        setColumn(c, lo, hi);
    }
}

void VmraXFadeLooper::RefreshOverviewStep()
{
    // -1 means no refresh is running; otherwise the value is the next column to redo.
    if (m_overviewRefresh < 0)
        return;
    const long n = static_cast<long>(m_bufferFrames);
    const long per = n / kOverviewColumns;
    if (per == 0)
    {
        GenerateSampleOverview();
        return;
    }
    // Whole columns until the block's share of frames is used up.
    long scanned = 0;
    // With per = 10000, seven columns are redone in each block before scanned reaches 65536.
    while (m_overviewRefresh < kOverviewColumns && scanned < kOverviewFramesPerBlock)
    {
        const int c = m_overviewRefresh++;
        UpdateSampleOverview(static_cast<int>(c * per), static_cast<int>(c == kOverviewColumns - 1 ? n : c * per + per));
        scanned += per;
    }
    if (m_overviewRefresh >= kOverviewColumns)
        m_overviewRefresh = -1;
}
