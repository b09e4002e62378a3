/*
 * Wraps either the effect or the synth core as an LV2 instance. Create maps every URID and reads
 * the block-length option before any run. Run, on the audio thread, applies changed control ports.
 * It then passes MIDI, time position and patch messages from the control sequence on to the core,
 * asks the host's worker for loads and sample-path queries, writes any pending reply into the
 * notify sequence, and processes audio. Work handles those messages on the worker thread and
 * answers through respond. WorkResponse then brings the answer back to the audio thread, either
 * clearing m_loadScheduled or leaving a path for the next Run to report. Save and Restore keep the
 * program chunk and the sample path, mapping the path through the host.
 */
#include "lv2/VmraLv2Plugin.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2_util.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/patch/patch.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "plugin/VmraXFadeLooperEffect.h"
#include "plugin/VmraXFadeLooperSynth.h"

namespace
{
// More events than one run can sensibly carry are left unread.
constexpr int kMaxEventsPerRun = 8192;
// The longest block when the host does not say.
constexpr int kDefaultMaxBlock = 4096;

// Yields nullptr when the host did not offer the feature.
template <typename T> T* feature(const LV2_Feature* const* features, const char* uri)
{
    return static_cast<T*>(lv2_features_data(features, uri));
}

bool copyPath(char* to, size_t size, const char* from, size_t length)
{
    if (!from)
        return false;
    // Copies at most min(length, size - 1) bytes, stopping at the first NUL, and always
    // terminates. With size 8, "abcdefghij" becomes "abcdefg". Only a null source returns false.
    const size_t n = strnlen(from, std::min(length, size - 1));
    memcpy(to, from, n);
    to[n] = 0;
    return true;
}
} // namespace

VmraLv2Plugin::VmraLv2Plugin(bool isEffect, double rate)
    : m_core(isEffect ? std::unique_ptr<VmraXFadeLooperPlugin>(new VmraXFadeLooperEffect)
                      : std::unique_ptr<VmraXFadeLooperPlugin>(new VmraXFadeLooperSynth)),
      m_isEffect(isEffect)
{
    // No finite port value compares equal to these NaN bits, so the first Run sends every
    // connected parameter to the core.
    for (float& v : m_applied)
        v = NAN;
    m_core->SetSampleRate(static_cast<float>(rate));
}

VmraLv2Plugin* VmraLv2Plugin::Create(bool isEffect, double rate, const LV2_Feature* const* features)
{
    auto* map = feature<LV2_URID_Map>(features, LV2_URID__map);
    // The negated comparison also rejects a NaN rate.
    if (!map || !(rate > 0) || !std::isfinite(rate))
        return nullptr;
    // Nothing may leave through the host's C call: no memory means no instance.
    VmraLv2Plugin* self = nullptr;
    // Only std::exception is caught; a failed allocation or constructor ends here with no
    // instance.
    try
    {
        self = new VmraLv2Plugin(isEffect, rate);
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
    self->m_map = map;
    self->m_worker = feature<LV2_Worker_Schedule>(features, LV2_WORKER__schedule);
    // Every URID is mapped once here, outside the audio thread, so that Run only compares
    // integers.
    auto uri = [map](const char* text) { return map->map(map->handle, text); };
    Uris& u = self->m_uris;
    u.atomPath = uri(LV2_ATOM__Path);
    u.atomChunk = uri(LV2_ATOM__Chunk);
    u.atomFloat = uri(LV2_ATOM__Float);
    u.atomDouble = uri(LV2_ATOM__Double);
    u.atomInt = uri(LV2_ATOM__Int);
    u.atomLong = uri(LV2_ATOM__Long);
    u.atomObject = uri(LV2_ATOM__Object);
    u.atomBlank = uri(LV2_ATOM__Blank);
    u.atomUrid = uri(LV2_ATOM__URID);
    u.midiEvent = uri(LV2_MIDI__MidiEvent);
    u.timePosition = uri(LV2_TIME__Position);
    u.timeBeatsPerMinute = uri(LV2_TIME__beatsPerMinute);
    u.timeBeatsPerBar = uri(LV2_TIME__beatsPerBar);
    u.timeBeatUnit = uri(LV2_TIME__beatUnit);
    u.timeBar = uri(LV2_TIME__bar);
    u.timeBarBeat = uri(LV2_TIME__barBeat);
    u.timeSpeed = uri(LV2_TIME__speed);
    u.patchSet = uri(LV2_PATCH__Set);
    u.patchGet = uri(LV2_PATCH__Get);
    u.patchProperty = uri(LV2_PATCH__property);
    u.patchValue = uri(LV2_PATCH__value);
    u.sample = uri(lv2ports::kSampleUri);
    u.program = uri(lv2ports::kProgramUri);
    lv2_atom_forge_init(&self->m_forge, map);

    int maxBlock = kDefaultMaxBlock;
    const LV2_URID maxBlockKey = uri(LV2_BUF_SIZE__maxBlockLength);
    // The options array ends with a zero key. Only an Int-typed maxBlockLength is taken: 128 stays
    // 128, 100000 is capped at 65536, and zero or a negative value keeps 4096.
    if (auto* options = feature<const LV2_Options_Option>(features, LV2_OPTIONS__options))
        for (const LV2_Options_Option* o = options; o->key; ++o)
            if (o->key == maxBlockKey && o->type == u.atomInt && o->value)
            {
                const int32_t frames = *static_cast<const int32_t*>(o->value);
                if (frames > 0)
                    maxBlock = std::min(frames, 65536);
            }
    self->m_core->SetMaxBlockSize(maxBlock);
    // Sample files are read on the host's worker when there is one, else on
    // the engine's own loading thread.
    self->m_core->Engine().SetExternalLoading(self->m_worker != nullptr);
    // The listener only raises a flag; the path itself is fetched later through the worker.
    self->m_core->AddPropertyListener(kOrvoProperty_SamplePath, &VmraLv2Plugin::SampleChanged, self);
    self->m_core->SetHost(self);
    return self;
}

VmraLv2Plugin::~VmraLv2Plugin()
{
    // Nothing of other instances or the OSC server reaches the instance any
    // more, then it goes.
    m_core->Stop();
    m_core.reset();
}

void VmraLv2Plugin::SampleChanged(void* self, VmraAuBase*, unsigned long, unsigned long, unsigned long)
{
    // The release store pairs with the exchange in Run. Several changes before one run produce a
    // single announcement.
    static_cast<VmraLv2Plugin*>(self)->m_announceSample.store(true, std::memory_order_release);
}

void VmraLv2Plugin::Connect(uint32_t port, void* data)
{
    // Parameters take ports 0 to kNumParams - 1, as in the turtle files; the other ports are
    // matched against the lv2ports constants. Any other port number is ignored.
    if (port < static_cast<uint32_t>(kNumParams))
        m_params[port] = static_cast<const float*>(data);
    else if (port == lv2ports::kControlIn)
        m_control = static_cast<const LV2_Atom_Sequence*>(data);
    else if (port == lv2ports::kNotifyOut)
        m_notify = static_cast<LV2_Atom_Sequence*>(data);
    else if (port == lv2ports::kFreewheel)
        m_freewheelPort = static_cast<const float*>(data);
    else if (port == lv2ports::kOutLeft || port == lv2ports::kOutRight)
        m_out[port - lv2ports::kOutLeft] = static_cast<float*>(data);
    else if (m_isEffect && (port == lv2ports::kInLeft || port == lv2ports::kInRight))
        m_in[port - lv2ports::kInLeft] = static_cast<const float*>(data);
}

void VmraLv2Plugin::Activate()
{
    // Pairs with the Stop in the destructor.
    m_core->Start();
}

// ---- the audio thread ---------------------------------------------------------

void VmraLv2Plugin::Run(uint32_t frames)
{
    // Only a changed value reaches the core. A non-finite value is recorded but not applied, so a
    // port held at NaN is skipped until it changes.
    for (int i = 0; i < kNumParams; ++i)
    {
        if (!m_params[i])
            continue;
        const float v = *m_params[i];
        if (memcmp(&v, &m_applied[i], sizeof v) == 0)
            continue;
        m_applied[i] = v;
        if (std::isfinite(v))
            m_core->SetParameter(i, v);
    }
    // An unconnected freewheel port means not freewheeling.
    m_freewheel = m_freewheelPort && *m_freewheelPort > 0.5f;

    LV2_Atom_Forge_Frame sequence;
    const bool notifying = m_notify != nullptr;
    if (notifying)
    {
        // Before run, atom.size holds the buffer capacity the host gave; the forge writes the
        // outgoing sequence over it.
        const uint32_t capacity = m_notify->atom.size;
        lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(m_notify), capacity);
        lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);
    }
    // The sequence is opened before events are read, and the reply is written after them, so
    // everything forged this run lands inside one sequence.
    ReadEvents();
    // Clears the flag whether or not scheduling works; without a worker the announcement is
    // dropped.
    if (m_announceSample.exchange(false, std::memory_order_acq_rel))
        Schedule(WorkMessage::kTellSample);
    VmraXFadeLooper& engine = m_core->Engine();
    // At most one load request is outstanding; WorkResponse clears the flag. A failed schedule
    // leaves it false, so the next Run tries again.
    if (m_worker && !m_loadScheduled && engine.LoadPending())
        m_loadScheduled = Schedule(WorkMessage::kRunLoads);
    if (notifying)
    {
        WriteReply();
        lv2_atom_forge_pop(&m_forge, &sequence);
    }

    const float* inputs[2] = {m_in[0], m_in[1]};
    float* outputs[2] = {m_out[0], m_out[1]};
    // Frame counts beyond INT_MAX are clamped.
    const int n = static_cast<int>(std::min<uint32_t>(frames, INT_MAX));
    // Input buffers are passed only for the effect with both inputs connected; otherwise the core
    // gets nullptr.
    m_core->Process(m_isEffect && m_in[0] && m_in[1] ? inputs : nullptr, outputs, n);
}

void VmraLv2Plugin::ReadEvents()
{
    if (!m_control)
        return;
    int count = 0;
    LV2_ATOM_SEQUENCE_FOREACH(m_control, event)
    {
        // Events past the 8192nd are not read this run.
        if (++count > kMaxEventsPerRun)
            break;
        const int64_t time = event->time.frames;
        // A negative time becomes frame 0; times beyond INT_MAX are clamped.
        const int frame = static_cast<int>(std::min<int64_t>(std::max<int64_t>(time, 0), INT_MAX));
        const LV2_Atom& body = event->body;
        if (body.type == m_uris.midiEvent && body.size > 0)
        {
            const auto* data = reinterpret_cast<const uint8_t*>(&body + 1);
            // Missing bytes become zero, so a two-byte message gets a zero third byte; anything
            // past three bytes is not passed on.
            const unsigned char bytes[3] = {data[0], body.size > 1 ? data[1] : uint8_t(0),
                                            body.size > 2 ? data[2] : uint8_t(0)};
            m_core->QueueMidi(frame, bytes);
        }
        else if (body.type == m_uris.atomObject || body.type == m_uris.atomBlank)
        {
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&body);
            // Objects of any other type are ignored.
            if (object->body.otype == m_uris.timePosition)
                ReadPosition(object);
            else if (object->body.otype == m_uris.patchSet || object->body.otype == m_uris.patchGet)
                ReadPatch(object);
        }
    }
}

void VmraLv2Plugin::ReadPosition(const LV2_Atom_Object* position)
{
    const LV2_Atom *bpm = nullptr, *beatsPerBar = nullptr, *beatUnit = nullptr, *bar = nullptr, *barBeat = nullptr,
                   *speed = nullptr;
    // Keys that are absent leave their pointer null, and the number lambda turns those into NaN.
    lv2_atom_object_get(position, m_uris.timeBeatsPerMinute, &bpm, m_uris.timeBeatsPerBar, &beatsPerBar,
                        m_uris.timeBeatUnit, &beatUnit, m_uris.timeBar, &bar, m_uris.timeBarBeat, &barBeat,
                        m_uris.timeSpeed, &speed, 0);
    // A number of any of the atom types, NaN for anything else.
    auto number = [this](const LV2_Atom* a) -> double {
        if (!a)
            return NAN;
        const void* v = a + 1;
        // Each size check keeps a short atom from being read past its end.
        if (a->type == m_uris.atomFloat && a->size >= sizeof(float))
            return *static_cast<const float*>(v);
        if (a->type == m_uris.atomDouble && a->size >= sizeof(double))
            return *static_cast<const double*>(v);
        if (a->type == m_uris.atomInt && a->size >= sizeof(int32_t))
            return *static_cast<const int32_t*>(v);
        if (a->type == m_uris.atomLong && a->size >= sizeof(int64_t))
            return static_cast<double>(*static_cast<const int64_t*>(v));
        return NAN;
    };
    const double tempo = number(bpm);
    // NaN fails both comparisons, so a missing or out-of-range tempo keeps the previous one.
    if (tempo > 0 && tempo <= 1000)
    {
        m_transport.tempo = tempo;
        m_transport.tempoValid = true;
    }
    const double numerator = number(beatsPerBar);
    const double denominator = number(beatUnit);
    // Numerator and denominator are only taken together, each within 1...256.
    if (numerator >= 1 && numerator <= 256 && denominator >= 1 && denominator <= 256)
    {
        m_transport.signatureNumerator = static_cast<int>(numerator);
        m_transport.signatureDenominator = static_cast<int>(denominator);
        m_transport.signatureValid = true;
    }
    const double rate = number(speed);
    // A speed of 0 means stopped and any other finite speed means playing; if speed is absent, the
    // playing state stays as it was.
    if (std::isfinite(rate))
        m_transport.playing = rate != 0;
    const double bars = number(bar);
    const double beat = number(barBeat);
    // Needs a signature, possibly one from an earlier event. It converts to quarter notes: in 4/4,
    // bar 2 beat 1.5 gives (8 + 1.5) * 4 / 4 = 9.5, and in 6/8, bar 1 beat 3 gives (6 + 3) * 4 / 8
    // = 4.5.
    if (std::isfinite(bars) && std::isfinite(beat) && m_transport.signatureValid && std::fabs(bars) < 1e9)
    {
        m_transport.beatPosition = (bars * m_transport.signatureNumerator + beat) * 4.0 /
                                   m_transport.signatureDenominator;
        m_transport.positionValid = true;
    }
    // Set even when no field was usable, so GetTransport then returns whatever was kept.
    m_transportKnown = true;
}

void VmraLv2Plugin::ReadPatch(const LV2_Atom_Object* patch)
{
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(patch, m_uris.patchProperty, &property, m_uris.patchValue, &value, 0);
    // The property has to be a URID atom that names the sample.
    const bool aboutSample = property && property->type == m_uris.atomUrid &&
                             reinterpret_cast<const LV2_Atom_URID*>(property)->body == m_uris.sample;
    if (patch->body.otype == m_uris.patchGet)
    {
        // A get with no property, or one for the sample, schedules a query; the answer is written
        // in a later run once WorkResponse has it.
        if (!property || aboutSample)
            Schedule(WorkMessage::kTellSample);
        return;
    }
    // The atom size counts the terminator; copyPath stops at the first NUL anyway.
    if (aboutSample && value && value->type == m_uris.atomPath)
        Schedule(WorkMessage::kSetSample, static_cast<const char*>(LV2_ATOM_BODY_CONST(value)), value->size);
}

bool VmraLv2Plugin::Schedule(uint32_t kind, const char* path, uint32_t length)
{
    if (!m_worker)
        return false;
    // Zeroed so that an unused or short path is NUL-terminated within the fixed-size message the
    // host copies.
    WorkMessage message{};
    message.kind = kind;
    if (path)
        copyPath(message.path, sizeof message.path, path, length);
    // False without a worker or when the host refuses the message.
    return m_worker->schedule_work(m_worker->handle, sizeof message, &message) == LV2_WORKER_SUCCESS;
}

void VmraLv2Plugin::WriteReply()
{
    if (!m_replyPending)
        return;
    // The flag is cleared first, so a reply that finds no room in the buffer is dropped, not
    // retried.
    m_replyPending = false;
    LV2_Atom_Forge_Frame object;
    // Returns 0 when the notify buffer is full.
    if (!lv2_atom_forge_frame_time(&m_forge, 0))
        return;
    lv2_atom_forge_object(&m_forge, &object, 0, m_uris.patchSet);
    lv2_atom_forge_key(&m_forge, m_uris.patchProperty);
    lv2_atom_forge_urid(&m_forge, m_uris.sample);
    lv2_atom_forge_key(&m_forge, m_uris.patchValue);
    lv2_atom_forge_path(&m_forge, m_replyPath, static_cast<uint32_t>(strlen(m_replyPath)));
    lv2_atom_forge_pop(&m_forge, &object);
}

bool VmraLv2Plugin::GetTransport(VmraTransport& transport)
{
    // False until the first time:Position has been read.
    if (!m_transportKnown)
        return false;
    transport = m_transport;
    return true;
}

LV2_Worker_Status VmraLv2Plugin::WorkResponse(uint32_t size, const void* data)
{
    // Runs on the audio thread after Work has called respond; a message of any other size is
    // refused.
    if (size != sizeof(WorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    const auto* message = static_cast<const WorkMessage*>(data);
    // Work never responds to kSetSample, so only these two kinds arrive here.
    if (message->kind == WorkMessage::kRunLoads)
        m_loadScheduled = false;
    else if (message->kind == WorkMessage::kTellSample)
    {
        // Kept for the next Run, whose WriteReply sends it as a patch:Set.
        copyPath(m_replyPath, sizeof m_replyPath, message->path, sizeof message->path);
        m_replyPending = true;
    }
    return LV2_WORKER_SUCCESS;
}

// ---- the worker -------------------------------------------------------------------

LV2_Worker_Status VmraLv2Plugin::Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                                      uint32_t size, const void* data)
{
    // Runs on the worker thread. The message is copied and its path terminated, so a path missing
    // its NUL is cut at the buffer's end.
    if (size != sizeof(WorkMessage))
        return LV2_WORKER_ERR_UNKNOWN;
    WorkMessage message;
    memcpy(&message, data, sizeof message);
    message.path[sizeof message.path - 1] = 0;
    WorkMessage reply{};
    reply.kind = message.kind;
    switch (message.kind)
    {
    case WorkMessage::kSetSample:
        // Sets the path and loads at once, returning without a response; m_loadScheduled is not
        // involved.
        AudioUnitSetProperty(m_core.get(), kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0, message.path,
                             strlen(message.path) + 1);
        m_core->Engine().RunLoads();
        return LV2_WORKER_SUCCESS;
    case WorkMessage::kRunLoads:
        // This one responds, so WorkResponse can clear m_loadScheduled and allow the next load
        // request.
        m_core->Engine().RunLoads();
        break;
    case WorkMessage::kTellSample:
        // The reply carries the current program's sample path.
        m_core->CurrentProgram()->CopySamplePath(reply.path, sizeof reply.path);
        break;
    default:
        return LV2_WORKER_ERR_UNKNOWN;
    }
    // The host hands the reply back to WorkResponse on the audio thread.
    return respond(handle, sizeof reply, &reply);
}

// ---- state ------------------------------------------------------------------------

LV2_State_Status VmraLv2Plugin::Save(LV2_State_Store_Function store, LV2_State_Handle handle,
                                     const LV2_Feature* const* features)
{
    void* chunk = nullptr;
    const int size = m_core->GetState(&chunk, false);
    // No chunk, or one of zero size, fails the whole save.
    if (size <= 0 || !chunk)
        return LV2_STATE_ERR_UNKNOWN;
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    LV2_State_Status status = store(handle, m_uris.program, chunk, static_cast<size_t>(size), m_uris.atomChunk, flags);
    if (status != LV2_STATE_SUCCESS)
        return status;
    // With no sample path, only the program chunk is stored.
    char path[VmraProgramORVOv1::kPathSize];
    m_core->CurrentProgram()->CopySamplePath(path, sizeof path);
    if (!path[0])
        return LV2_STATE_SUCCESS;
    // The path as the host wants it kept (relative to the session, say).
    auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
    auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
    // The mapped string belongs to the host: it is freed below through free_path if offered, else
    // with free.
    char* mapped = mapPath ? mapPath->abstract_path(mapPath->handle, path) : nullptr;
    const char* kept = mapped ? mapped : path;
    // Stored with its terminator, which Restore checks for.
    status = store(handle, m_uris.sample, kept, strlen(kept) + 1, m_uris.atomPath, flags);
    if (mapped)
    {
        if (freePath)
            freePath->free_path(freePath->handle, mapped);
        else
            free(mapped);
    }
    return status;
}

LV2_State_Status VmraLv2Plugin::Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                                        const LV2_Feature* const* features)
{
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    // The program chunk is required; the sample path is optional.
    const void* chunk = retrieve(handle, m_uris.program, &size, &type, &flags);
    if (!chunk)
        return LV2_STATE_ERR_NO_PROPERTY;
    if (type != m_uris.atomChunk)
        return LV2_STATE_ERR_BAD_TYPE;
    // Checked whole before anything changes: a damaged or foreign program
    // leaves the instance as it was.
    VmraProgramORVOv1 program;
    // Validated into a local program first; the core is untouched until SetState.
    if (!program.SetChunk(chunk, static_cast<long>(size)))
        return LV2_STATE_ERR_UNKNOWN;
    // The effect's recorded loop follows the program in the chunk.
    const auto* chunkBytes = static_cast<const unsigned char*>(chunk);
    // The whole chunk is kept, so the bytes after the program (the effect's loop) survive when the
    // program part is replaced.
    std::vector<unsigned char> whole(chunkBytes, chunkBytes + size);
    const size_t programBytes = static_cast<size_t>(program.GetChunkSize());
    std::vector<std::string> folders;
    const void* sample = retrieve(handle, m_uris.sample, &size, &type, &flags);
    if (sample)
    {
        // A stored path must be a Path atom that is non-empty and contains a NUL, or the restore
        // fails before anything changes.
        if (type != m_uris.atomPath || size == 0 || memchr(sample, 0, size) == nullptr)
            return LV2_STATE_ERR_BAD_TYPE;
        auto* mapPath = feature<LV2_State_Map_Path>(features, LV2_STATE__mapPath);
        auto* freePath = feature<LV2_State_Free_Path>(features, LV2_STATE__freePath);
        auto release = [&](char* mapped) {
            if (mapped && freePath)
                freePath->free_path(freePath->handle, mapped);
            else
                free(mapped);
        };
        const char* kept = static_cast<const char*>(sample);
        char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, kept) : nullptr;
        const char* path = absolute ? absolute : kept;
        // The path goes into the local program, not the core.
        program.SetSamplePath(path, strlen(path));
        release(absolute);
        // Where the host keeps the session's files: a sample moved there
        // with the session is found by its name.
        if (char* here = mapPath ? mapPath->absolute_path(mapPath->handle, "orvotide") : nullptr)
        {
            // The host's absolute form of a fixed file name, cut at its last slash, gives the
            // session folder: "/s/x" yields "/s".
            std::string folder(here);
            release(here);
            const size_t slash = folder.rfind('/');
            if (slash != std::string::npos)
                folders.push_back(folder.substr(0, slash));
        }
    }
    // Only the program's bytes at the front are overwritten with the updated program; the loop
    // bytes after them are left alone.
    memcpy(whole.data(), program.SnapshotChunk(), programBytes);
    // A size beyond INT_MAX is clamped; a refused state reports LV2_STATE_ERR_UNKNOWN.
    return m_core->SetState(whole.data(), static_cast<int>(std::min<size_t>(whole.size(), INT_MAX)), false, folders)
               ? LV2_STATE_SUCCESS
               : LV2_STATE_ERR_UNKNOWN;
}
