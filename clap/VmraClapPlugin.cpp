/*
 * Adapts the looper core to the CLAP plug-in ABI, as either the instrument or the effect. Each
 * instance owns a clap_plugin_t whose plugin_data points back to it, so every static callback
 * recovers the instance through Self and forwards to member code. Init makes the core and the gui,
 * and Activate sizes the in-place input copy. Process runs on the audio thread: it cuts each block
 * at parameter changes and all-note chokes and turns note and MIDI events into queued MIDI bytes.
 * Editor edits reach the host through a one-writer ring drained into output events, while state,
 * parameter, port and render queries are answered from the core and the shared parameter table.
 */
#include "clap/VmraClapPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include "plugin/ParameterValues.h"
#include "plugin/VmraProgram.h"
#include "plugin/VmraXFadeLooperEffect.h"
#include "plugin/VmraXFadeLooperSynth.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// More events than one block can sensibly carry are left unread.
constexpr uint32_t kMaxEventsPerBlock = 8192;
// The longest block an instance takes.
constexpr uint32_t kMaxBlock = 65536;
// A state longer than any program with the longest loop is refused unread.
constexpr size_t kMaxStateBytes = size_t(1) << 30;
// Stepped parameters with more values than this are not searched by text.
constexpr int kMaxTextSearch = 4096;

// Each feature list ends with a null entry, as the descriptor's features field requires.
const char* const kInstrumentFeatures[] = {CLAP_PLUGIN_FEATURE_INSTRUMENT, CLAP_PLUGIN_FEATURE_SAMPLER,
                                           CLAP_PLUGIN_FEATURE_STEREO, nullptr};
const char* const kEffectFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_STEREO, nullptr};

// Index 0 is the instrument and 1 the effect. Descriptor and the factory's id lookup rely on this
// order.
const clap_plugin_descriptor_t kDescriptors[2] = {
    {CLAP_VERSION, clapids::kInstrument, "Orvotide", "Velmora", "https://velmora.com", "", "", "3.1.4",
     "Loops a region of a sound file under crossfaded seams, played from notes", kInstrumentFeatures},
    {CLAP_VERSION, clapids::kEffect, "Orvotide Effect", "Velmora", "https://velmora.com", "", "", "3.1.4",
     "Records its input into a loop and plays it from notes", kEffectFeatures},
};

// A host without get_extension yields null, which callers treat as the extension being absent.
template <typename T> const T* hostExtension(const clap_host_t* host, const char* id)
{
    return host && host->get_extension ? static_cast<const T*>(host->get_extension(host, id)) : nullptr;
}

bool isParam(clap_id id)
{
    // clap_id is unsigned, so an id that would be negative as an int arrives huge and fails the
    // same check.
    return id < static_cast<clap_id>(kNumParams);
}

float clampToParam(clap_id id, double value)
{
    // Callers check id with isParam first, since it indexes the table directly.
    const ParamInfo& p = astParamInfos[id];
    // NaN or infinity becomes the default, and other values are clamped: 7.5 with a range of 0 to
    // 5 gives 5.
    if (!std::isfinite(value))
        return p.defaultValue;
    return static_cast<float>(std::min<double>(std::max<double>(value, p.min), p.max));
}

int clampInt(int value, int low, int high)
{
    return std::min(std::max(value, low), high);
}
} // namespace

// ---- making and ending -------------------------------------------------------------

VmraClapPlugin::VmraClapPlugin(const clap_host_t* host, bool isEffect)
    : m_plugin{Descriptor(isEffect), this,     &Init,  &Destroy,      &Activate,     &Deactivate,
               &StartProcessing,     &StopProcessing, &Reset, &Process, &GetExtension, &OnMainThread},
      m_host(host), m_isEffect(isEffect)
{
}

// The gui goes first because it holds a reference to the core.
VmraClapPlugin::~VmraClapPlugin()
{
    m_gui.reset();
    if (m_core)
    {
        // Nothing of other instances or the OSC server reaches the instance
        // any more, then it goes.
        m_core->Stop();
        m_core.reset();
    }
}

const clap_plugin_t* VmraClapPlugin::Create(const clap_host_t* host, bool isEffect)
{
    // A failed allocation returns null to the factory instead of throwing through the C call.
    auto* self = new (std::nothrow) VmraClapPlugin(host, isEffect);
    return self ? &self->m_plugin : nullptr;
}

const clap_plugin_descriptor_t* VmraClapPlugin::Descriptor(bool isEffect)
{
    return &kDescriptors[isEffect ? 1 : 0];
}

VmraClapPlugin* VmraClapPlugin::Self(const clap_plugin_t* plugin)
{
    return plugin ? static_cast<VmraClapPlugin*>(plugin->plugin_data) : nullptr;
}

ClapGui* VmraClapPlugin::GuiOf(const clap_plugin_t* plugin)
{
    VmraClapPlugin* self = Self(plugin);
    return self ? self->m_gui.get() : nullptr;
}

bool VmraClapPlugin::Init(const clap_plugin_t* plugin)
{
    VmraClapPlugin* self = Self(plugin);
    // A second init on the same instance fails: a set m_core marks it as done.
    if (!self || self->m_core)
        return false;
    // Any of these host extensions may be null, and every use checks the pointer and its function.
    self->m_log = hostExtension<clap_host_log_t>(self->m_host, CLAP_EXT_LOG);
    self->m_threadCheck = hostExtension<clap_host_thread_check_t>(self->m_host, CLAP_EXT_THREAD_CHECK);
    self->m_hostParams = hostExtension<clap_host_params_t>(self->m_host, CLAP_EXT_PARAMS);
    self->m_hostGui = hostExtension<clap_host_gui_t>(self->m_host, CLAP_EXT_GUI);
    // Nothing may leave through the host's C call: no memory means no
    // instance.
    try
    {
        self->m_core.reset(self->m_isEffect ? static_cast<VmraXFadeLooperPlugin*>(new VmraXFadeLooperEffect)
                                            : new VmraXFadeLooperSynth);
        self->m_gui = std::make_unique<ClapGui>(*self->m_core, self->m_host);
    }
    catch (const std::exception&)
    {
        return false;
    }
    // The core is given this object as its host and started only after both the core and the gui
    // exist.
    self->m_core->SetHost(self);
    self->m_core->Start();
    return true;
}

void VmraClapPlugin::Destroy(const clap_plugin_t* plugin)
{
    delete Self(plugin);
}

bool VmraClapPlugin::Activate(const clap_plugin_t* plugin, double rate, uint32_t, uint32_t maxFrames)
{
    VmraClapPlugin* self = Self(plugin);
    // The range test is written so that NaN fails it too; a zero maxFrames is refused.
    if (!self || !self->m_core || !(rate >= 1 && rate <= 1e6) || maxFrames == 0)
        return false;
    self->ExpectMainThread("activate");
    // Blocks are capped at 65536 frames, and Run refuses anything longer. The copy buffer holds
    // two channels and is replaced only when the capped size changes. A failed allocation keeps
    // the old buffer and size and refuses activation.
    const uint32_t frames = std::min(maxFrames, kMaxBlock);
    if (frames != self->m_maxFrames)
    {
        float* copy = new (std::nothrow) float[2 * static_cast<size_t>(frames)];
        if (!copy)
            return false;
        self->m_inputCopy.reset(copy);
        self->m_maxFrames = frames;
    }
    self->m_core->SetSampleRate(static_cast<float>(rate));
    self->m_core->SetMaxBlockSize(static_cast<int>(frames));
    return true;
}

void VmraClapPlugin::Deactivate(const clap_plugin_t*) {}

bool VmraClapPlugin::StartProcessing(const clap_plugin_t* plugin)
{
    return Self(plugin) && Self(plugin)->m_core;
}

void VmraClapPlugin::StopProcessing(const clap_plugin_t*) {}

void VmraClapPlugin::Reset(const clap_plugin_t* plugin)
{
    // Every voice silent at once, as the host asks after a jump.
    if (VmraClapPlugin* self = Self(plugin); self && self->m_core)
        self->m_core->Engine().HandleAllSoundOff(0);
}

void VmraClapPlugin::OnMainThread(const clap_plugin_t* plugin)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self)
        return;
    // The gui's fallback idle and the parameter rescan share this one callback. Each checks its
    // own flag, so a request for either runs both checks.
    if (self->m_gui)
        self->m_gui->OnMainThread();
    // exchange clears the flag, so several StateChanged calls before this callback produce one
    // rescan.
    if (self->m_rescanValues.exchange(false) && self->m_hostParams && self->m_hostParams->rescan)
        self->m_hostParams->rescan(self->m_host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
}

bool VmraClapPlugin::RequestEditorSize(int width, int height)
{
    // The editor asks from the main thread, where request_resize belongs.
    return m_hostGui && m_hostGui->request_resize && width > 0 && height > 0 &&
           m_hostGui->request_resize(m_host, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
}

void VmraClapPlugin::StateChanged()
{
    // Scripts, OSC or a restored state changed parameters: the host reads
    // them again on its main thread.
    m_rescanValues.store(true);
    // The flag is set before the request so that the callback answering it sees the flag.
    if (m_host && m_host->request_callback)
        m_host->request_callback(m_host);
}

void VmraClapPlugin::LogMessage(clap_log_severity severity, const char* message) const
{
    if (m_log && m_log->log)
        m_log->log(m_host, severity, message);
}

void VmraClapPlugin::ExpectMainThread(const char* call) const
{
    // Only logs, and the call still goes ahead on any thread. snprintf cuts the message to fit the
    // 128-byte buffer.
    if (m_threadCheck && m_threadCheck->is_main_thread && !m_threadCheck->is_main_thread(m_host))
    {
        char message[128];
        snprintf(message, sizeof message, "Orvotide: %s was called off the main thread", call);
        LogMessage(CLAP_LOG_HOST_MISBEHAVING, message);
    }
}

// ---- the audio thread -----------------------------------------------------------------

clap_process_status VmraClapPlugin::Process(const clap_plugin_t* plugin, const clap_process_t* process)
{
    VmraClapPlugin* self = Self(plugin);
    // A null process, or an instance without a core, reports an error.
    return self && self->m_core && process ? self->Run(process) : CLAP_PROCESS_ERROR;
}

clap_process_status VmraClapPlugin::Run(const clap_process_t* process)
{
    const uint32_t frames = process->frames_count;
    // A block longer than Activate allowed, or an output without two channels, is refused, since
    // RenderPart writes both channels up to frames.
    if (frames > m_maxFrames || process->audio_outputs_count < 1 || !process->audio_outputs ||
        process->audio_outputs[0].channel_count < 2 || !process->audio_outputs[0].data32 ||
        !process->audio_outputs[0].data32[0] || !process->audio_outputs[0].data32[1])
        return CLAP_PROCESS_ERROR;
    float* outputs[2] = {process->audio_outputs[0].data32[0], process->audio_outputs[0].data32[1]};
    const float* inputs[2] = {nullptr, nullptr};
    // Only the effect with a full stereo input uses inputs. Otherwise both stay null and the core
    // renders with no input.
    if (m_isEffect && process->audio_inputs_count >= 1 && process->audio_inputs &&
        process->audio_inputs[0].channel_count >= 2 && process->audio_inputs[0].data32 &&
        process->audio_inputs[0].data32[0] && process->audio_inputs[0].data32[1])
    {
        inputs[0] = process->audio_inputs[0].data32[0];
        inputs[1] = process->audio_inputs[0].data32[1];
        // In place: the input is kept aside, since the output overwrites it.
        for (int c = 0; c < 2; ++c)
            if (inputs[c] == outputs[0] || inputs[c] == outputs[1])
            {
                // Channel c uses the c-th half of the copy buffer, which holds m_maxFrames per
                // channel; the check above keeps frames at or below that.
                float* copy = m_inputCopy.get() + static_cast<size_t>(c) * m_maxFrames;
                memcpy(copy, inputs[c], frames * sizeof(float));
                inputs[c] = copy;
            }
    }

    // The transport is per block. Without one in this block, GetTransport reports none unless a
    // transport event among the events sets it.
    m_transportKnown = false;
    if (process->transport)
        ReadTransport(process->transport);

    const clap_input_events_t* in = process->in_events;
    // A null or incomplete event list counts as empty, and at most 8192 events are read.
    const uint32_t count = in && in->size && in->get ? std::min(in->size(in), kMaxEventsPerBlock) : 0;
    uint32_t from = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const clap_event_header_t* event = in->get(in, i);
        if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID)
            continue;
        // Event times are clamped into the current part so parts never run backward. With frames
        // 256 and from 100, a time of 300 becomes 256 and a time of 40 becomes 100.
        const uint32_t at = std::max(std::min(event->time, frames), from);
        // Parameter changes and all-note chokes split the block: audio up to the event renders
        // with the old state, then the change applies. Other events are queued at an offset from
        // the part's start, so at 130 with from 100 gives 30.
        if (ActsBetweenParts(event))
        {
            RenderPart(inputs, outputs, from, at);
            from = at;
            ApplyBetweenParts(event);
        }
        else
            QueueEvent(event, static_cast<int>(at - from));
    }
    // The rest of the block renders after the last split, and the editor's pending edits are
    // written out after it.
    RenderPart(inputs, outputs, from, frames);
    WriteEdits(process->out_events);
    return CLAP_PROCESS_CONTINUE;
}

void VmraClapPlugin::RenderPart(const float* const* inputs, float* const* outputs, uint32_t from, uint32_t to)
{
    // An empty part, such as two splitting events at the same frame, renders nothing.
    if (to <= from)
        return;
    const float* in[2] = {inputs[0] ? inputs[0] + from : nullptr, inputs[1] ? inputs[1] + from : nullptr};
    float* out[2] = {outputs[0] + from, outputs[1] + from};
    // The core gets input only when both channels are present, with every pointer moved to the
    // part's first frame.
    m_core->Process(in[0] && in[1] ? in : nullptr, out, static_cast<int>(to - from));
}

bool VmraClapPlugin::ActsBetweenParts(const clap_event_header_t* event)
{
    // A parameter event too short for its type is not split on; QueueEvent then ignores it.
    if (event->type == CLAP_EVENT_PARAM_VALUE)
        return event->size >= sizeof(clap_event_param_value_t);
    if (event->type == CLAP_EVENT_NOTE_CHOKE && event->size >= sizeof(clap_event_note_t))
        return reinterpret_cast<const clap_event_note_t*>(event)->key < 0;
    return false;
}

void VmraClapPlugin::ApplyBetweenParts(const clap_event_header_t* event)
{
    if (event->type == CLAP_EVENT_PARAM_VALUE)
    {
        const auto* change = reinterpret_cast<const clap_event_param_value_t*>(event);
        SetParameterFromHost(change->param_id, change->value);
    }
    else // a choke of every note: silence from this frame on
    {
        const auto* note = reinterpret_cast<const clap_event_note_t*>(event);
        // The channel is clamped into the MIDI range 0 to 15 before the core silences it.
        m_core->Engine().HandleAllSoundOff(clampInt(note->channel, 0, 15));
    }
}

void VmraClapPlugin::QueueEvent(const clap_event_header_t* event, int frame)
{
    // Each accepted event becomes three MIDI bytes for the core's queue. Anything not returned
    // from early below is queued at frame.
    unsigned char bytes[3] = {0, 0, 0};
    switch (event->type)
    {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    {
        if (event->size < sizeof(clap_event_note_t))
            return;
        const auto* note = reinterpret_cast<const clap_event_note_t*>(event);
        const int channel = clampInt(note->channel, 0, 15);
        // Velocity is read as 0 to 1, with NaN taken as 0, and the scaled value rounds: 0.5 gives
        // lround(63.5) = 64.
        const double velocity = std::isfinite(note->velocity) ? note->velocity : 0.0;
        const int level = clampInt(static_cast<int>(std::lround(std::min(std::max(velocity, 0.0), 1.0) * 127)), 0, 127);
        // Keys outside 0 to 127 cannot be sent as MIDI bytes. A choke of every key never reaches
        // here, because it splits the block instead.
        if (note->key < 0 || note->key > 127)
        {
            // A note-off of every key: all notes off on the channel.
            if (note->key < 0 && event->type == CLAP_EVENT_NOTE_OFF)
            {
                // The message is built from the control-change status on the channel, as the MIDI
                // standard encodes it.
                const unsigned char allOff[3] = {static_cast<unsigned char>(0xB0 | channel), 123, 0};
                m_core->QueueMidi(frame, allOff);
            }
            return;
        }
        // A note-on's velocity is kept at least 1, since MIDI treats a note-on with velocity 0 as
        // a note-off.
        if (event->type == CLAP_EVENT_NOTE_ON)
            bytes[0] = static_cast<unsigned char>(0x90 | channel), bytes[2] = static_cast<unsigned char>(std::max(level, 1));
        else // a note-off, or a choke of one note: its release
            bytes[0] = static_cast<unsigned char>(0x80 | channel), bytes[2] = static_cast<unsigned char>(level);
        bytes[1] = static_cast<unsigned char>(note->key);
        break;
    }
    case CLAP_EVENT_MIDI:
    {
        if (event->size < sizeof(clap_event_midi_t))
            return;
        const auto* midi = reinterpret_cast<const clap_event_midi_t*>(event);
        // The three bytes are copied as they stand and queued with the frame offset.
        memcpy(bytes, midi->data, 3);
        break;
    }
    case CLAP_EVENT_TRANSPORT:
        // A transport event within the block replaces the block's transport at once, not at its
        // frame.
        if (event->size >= sizeof(clap_event_transport_t))
            ReadTransport(reinterpret_cast<const clap_event_transport_t*>(event));
        return;
    default:
        return;
    }
    m_core->QueueMidi(frame, bytes);
}

void VmraClapPlugin::ReadTransport(const clap_event_transport_t* transport)
{
    VmraTransport t;
    const uint32_t flags = transport->flags;
    // A field is taken only when its flag is set and its value is in range. Fields left out keep
    // the values VmraTransport starts with.
    if ((flags & CLAP_TRANSPORT_HAS_TEMPO) && transport->tempo > 0 && transport->tempo <= 1000)
    {
        t.tempo = transport->tempo;
        t.tempoValid = true;
    }
    if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) && transport->tsig_num >= 1 && transport->tsig_num <= 256 &&
        transport->tsig_denom >= 1 && transport->tsig_denom <= 256)
    {
        t.signatureNumerator = transport->tsig_num;
        t.signatureDenominator = transport->tsig_denom;
        t.signatureValid = true;
    }
    if (flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE)
    {
        // song_pos_beats is fixed point, and dividing by CLAP_BEATTIME_FACTOR gives beats as a
        // double.
        t.beatPosition = static_cast<double>(transport->song_pos_beats) / static_cast<double>(CLAP_BEATTIME_FACTOR);
        t.positionValid = true;
    }
    t.playing = (flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    m_transport = t;
    m_transportKnown = true;
}

bool VmraClapPlugin::GetTransport(VmraTransport& transport)
{
    if (!m_transportKnown)
        return false;
    transport = m_transport;
    return true;
}

void VmraClapPlugin::SetParameterFromHost(clap_id id, double value)
{
    // Unknown or unused parameters are ignored, and values are clamped into range before the core
    // sees them.
    if (isParam(id) && IsParameterUsed(static_cast<int>(id)))
        m_core->SetParameter(static_cast<int>(id), clampToParam(id, value));
}

void VmraClapPlugin::PushEdit(Edit::Kind kind, int index, float value)
{
    if (!IsValidParamIndex(index))
        return;
    // The ring has one writer here and one reader in WriteEdits. The indices are free-running
    // unsigned counters, taken modulo kEditRing.
    const uint32_t write = m_editWrite.load(std::memory_order_relaxed);
    // Unsigned subtraction gives the fill even after a counter wraps: write 2 and read 4294967295
    // give 3. When the ring is full, the new edit is dropped.
    if (write - m_editRead.load(std::memory_order_acquire) >= kEditRing)
        return; // the audio thread has not caught up: the gesture's newest values still arrive
    m_edits[write % kEditRing] = {kind, index, value};
    // The release store publishes the slot written above before the reader can see the new count.
    m_editWrite.store(write + 1, std::memory_order_release);
    // request_flush asks the host for flush or process soon, so the edit is written out without
    // waiting for audio.
    if (m_hostParams && m_hostParams->request_flush)
        m_hostParams->request_flush(m_host);
}

void VmraClapPlugin::WriteEdits(const clap_output_events_t* out)
{
    // Acquire pairs with PushEdit's release, so every slot up to end is complete.
    const uint32_t end = m_editWrite.load(std::memory_order_acquire);
    uint32_t read = m_editRead.load(std::memory_order_relaxed);
    for (; read != end; ++read)
    {
        const Edit& edit = m_edits[read % kEditRing];
        // Without an output queue the edits are still consumed, so the ring does not fill.
        if (!out || !out->try_push)
            continue;
        if (edit.kind == Edit::kValue)
        {
            clap_event_param_value_t event{};
            // Events go out at time 0 of the block, marked live. The -1 wildcards for note, port,
            // channel and key leave the change tied to no note.
            event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_IS_LIVE};
            event.param_id = static_cast<clap_id>(edit.index);
            event.note_id = -1;
            event.port_index = event.channel = event.key = -1;
            event.value = edit.value;
            out->try_push(out, &event.header);
        }
        else
        {
            clap_event_param_gesture_t event{};
            const uint16_t type = edit.kind == Edit::kBegin ? CLAP_EVENT_PARAM_GESTURE_BEGIN
                                                            : CLAP_EVENT_PARAM_GESTURE_END;
            event.header = {sizeof event, 0, CLAP_CORE_EVENT_SPACE_ID, type, CLAP_EVENT_IS_LIVE};
            event.param_id = static_cast<clap_id>(edit.index);
            out->try_push(out, &event.header);
        }
    }
    // Storing read hands the drained slots back to PushEdit.
    m_editRead.store(read, std::memory_order_release);
}

// ---- extensions -----------------------------------------------------------------------

uint32_t VmraClapPlugin::AudioPortCount(const clap_plugin_t* plugin, bool isInput)
{
    const VmraClapPlugin* self = Self(plugin);
    // Each instance has one output port, and only the effect has an input port.
    return self && (!isInput || self->m_isEffect) ? 1 : 0;
}

bool VmraClapPlugin::AudioPortGet(const clap_plugin_t* plugin, uint32_t index, bool isInput,
                                  clap_audio_port_info_t* info)
{
    if (!info || index >= AudioPortCount(plugin, isInput))
        return false;
    info->id = 0;
    snprintf(info->name, sizeof info->name, "%s", isInput ? "Input" : "Output");
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = 2;
    info->port_type = CLAP_PORT_STEREO;
    // The effect's output names input port id 0 as its in-place pair; the instrument has none.
    info->in_place_pair = Self(plugin)->m_isEffect ? 0 : CLAP_INVALID_ID;
    return true;
}

uint32_t VmraClapPlugin::NotePortCount(const clap_plugin_t* plugin, bool isInput)
{
    // Both kinds have one note input and no note outputs.
    return Self(plugin) && isInput ? 1 : 0;
}

bool VmraClapPlugin::NotePortGet(const clap_plugin_t* plugin, uint32_t index, bool isInput,
                                 clap_note_port_info_t* info)
{
    if (!info || index >= NotePortCount(plugin, isInput))
        return false;
    info->id = 0;
    // Both CLAP note events and raw MIDI are accepted, matching the event types QueueEvent reads.
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP | CLAP_NOTE_DIALECT_MIDI;
    info->preferred_dialect = CLAP_NOTE_DIALECT_MIDI;
    snprintf(info->name, sizeof info->name, "%s", "Notes");
    return true;
}

uint32_t VmraClapPlugin::ParamCount(const clap_plugin_t* plugin)
{
    return Self(plugin) ? static_cast<uint32_t>(kNumParams) : 0;
}

bool VmraClapPlugin::ParamInfo(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info)
{
    if (!Self(plugin) || !info || !isParam(index))
        return false;
    const int i = static_cast<int>(index);
    const ::ParamInfo& p = astParamInfos[i];
    // Zeroing fills the module field and any other field not set below.
    memset(info, 0, sizeof *info);
    info->id = index;
    // Unused parameters stay listed, so ids remain indices into the table, but they are hidden and
    // read-only.
    if (!IsParameterUsed(i))
        info->flags = CLAP_PARAM_IS_HIDDEN | CLAP_PARAM_IS_READONLY;
    else
    {
        info->flags = CLAP_PARAM_IS_AUTOMATABLE;
        if (IsParamStepped(i))
            info->flags |= CLAP_PARAM_IS_STEPPED;
        // A list with a name for every value.
        CFArrayRef strings = nullptr;
        // An indexed parameter counts as an enum only when a value-string list can be obtained.
        // The list is released at once, since only its existence matters.
        if (p.unit == kAudioUnitParameterUnit_Indexed &&
            GetParameterValueStrings(kAudioUnitScope_Global, index, &strings) == 0 && strings)
        {
            info->flags |= CLAP_PARAM_IS_ENUM | CLAP_PARAM_IS_STEPPED;
            CFRelease(strings);
        }
    }
    snprintf(info->name, sizeof info->name, "%s", p.name ? p.name : "");
    info->min_value = p.min;
    info->max_value = p.max;
    info->default_value = p.defaultValue;
    return true;
}

bool VmraClapPlugin::ParamValue(const clap_plugin_t* plugin, clap_id id, double* value)
{
    VmraClapPlugin* self = Self(plugin);
    // The value is read from the current program.
    if (!self || !self->m_core || !value || !isParam(id))
        return false;
    *value = self->m_core->CurrentProgram()->GetParameter(static_cast<int>(id));
    return true;
}

bool VmraClapPlugin::ParamToText(const clap_plugin_t* plugin, clap_id id, double value, char* text,
                                 uint32_t capacity)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self || !self->m_core || !text || capacity == 0 || !isParam(id))
        return false;
    char display[kDisplayTextSize] = {};
    // The value is clamped first, so the text matches what SetParameterFromHost would store.
    self->m_core->FormatParameter(static_cast<int>(id), clampToParam(id, value), display);
    // Numbers with their unit; names (notes, list entries, On/Off) alone.
    const char* unit = ParameterUnitLabel(astParamInfos[id].unit);
    // A display starting with a minus sign or a digit counts as a number, and only numbers get the
    // unit label appended. The result is cut to capacity by snprintf.
    const bool number = display[0] == '-' || (display[0] >= '0' && display[0] <= '9');
    snprintf(text, capacity, number && unit && unit[0] ? "%s %s" : "%s", display, unit ? unit : "");
    return true;
}

bool VmraClapPlugin::ParamFromText(const clap_plugin_t* plugin, clap_id id, const char* text, double* value)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self || !self->m_core || !text || !value || !isParam(id))
        return false;
    const int index = static_cast<int>(id);
    const ::ParamInfo& p = astParamInfos[index];
    // A name first: one of the texts the parameter shows, at its ends or
    // (when stepped) at a whole value ("1/8" is a name, not a 1).
    char display[kDisplayTextSize] = {};
    // The range ends are tried first. A stepped range from -2.5 to 3 tries -2.5, 3, -2, -1, 0, 1,
    // 2, 3, while a range wider than 4096 tries only its ends.
    std::vector<float> candidates = {p.min, p.max};
    if (IsParamStepped(index) && p.max - p.min <= kMaxTextSearch)
        for (float v = std::ceil(p.min); v <= p.max; v += 1.0f)
            candidates.push_back(v);
    for (float candidate : candidates)
    {
        self->m_core->FormatParameter(index, candidate, display);
        if (strcmp(display, text) == 0)
        {
            *value = candidate;
            return true;
        }
    }
    // Then a number, alone or followed by the parameter's unit.
    char* end = nullptr;
    const double number = strtod(text, &end);
    // end left at text means no number was read.
    if (end == text || !std::isfinite(number))
        return false;
    while (*end == ' ')
        ++end;
    const char* unit = ParameterUnitLabel(p.unit);
    // After the number and any spaces, the rest must be empty or exactly the unit label. "1/8"
    // parses 1 but leaves "/8", so it fails here unless it matched as a name.
    if (*end && !(unit && strcmp(end, unit) == 0))
        return false;
    *value = clampToParam(id, number);
    return true;
}

void VmraClapPlugin::ParamFlush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                                const clap_output_events_t* out)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self || !self->m_core)
        return;
    // Only parameter values are applied here; notes come only through process.
    const uint32_t count = in && in->size && in->get ? std::min(in->size(in), kMaxEventsPerBlock) : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const clap_event_header_t* event = in->get(in, i);
        if (event && event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE &&
            event->size >= sizeof(clap_event_param_value_t))
        {
            const auto* change = reinterpret_cast<const clap_event_param_value_t*>(event);
            self->SetParameterFromHost(change->param_id, change->value);
        }
    }
    // Pending editor edits are written out here too, which answers PushEdit's request_flush.
    self->WriteEdits(out);
}

bool VmraClapPlugin::StateSave(const clap_plugin_t* plugin, const clap_ostream_t* stream)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self || !self->m_core || !stream || !stream->write)
        return false;
    self->ExpectMainThread("state save");
    void* chunk = nullptr;
    const int size = self->m_core->GetState(&chunk, false);
    // A zero or negative size means there is nothing to save.
    if (size <= 0 || !chunk)
        return false;
    const auto* bytes = static_cast<const uint8_t*>(chunk);
    for (uint64_t done = 0; done < static_cast<uint64_t>(size);)
    {
        // A stream may take fewer bytes than offered, so the loop writes the rest until all are
        // done. A zero or negative return fails the save.
        const int64_t n = stream->write(stream, bytes + done, static_cast<uint64_t>(size) - done);
        if (n <= 0)
            return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

bool VmraClapPlugin::StateLoad(const clap_plugin_t* plugin, const clap_istream_t* stream)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self || !self->m_core || !stream || !stream->read)
        return false;
    self->ExpectMainThread("state load");
    std::vector<uint8_t> bytes;
    uint8_t buffer[4096];
    for (;;)
    {
        // Reads until the stream returns 0; a negative return fails with nothing changed.
        const int64_t n = stream->read(stream, buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + std::min<int64_t>(n, sizeof buffer));
        // The total is checked after each read, so at most one 4096-byte read passes 1 << 30 bytes
        // before the state is refused.
        if (bytes.size() > kMaxStateBytes)
        {
            self->LogMessage(CLAP_LOG_WARNING, "Orvotide: the state is longer than any program and loop; nothing changed");
            return false;
        }
    }
    // Checked whole before anything changes: a damaged or foreign program
    // leaves the instance as it was.
    VmraProgramORVOv1 program;
    // An empty stream is refused. SetState runs only after the parse on a separate program object
    // succeeds.
    if (bytes.empty() || !program.SetChunk(bytes.data(), static_cast<long>(bytes.size())) ||
        !self->m_core->SetState(bytes.data(), static_cast<int>(bytes.size()), false))
    {
        self->LogMessage(CLAP_LOG_WARNING, "Orvotide: the state is not an Orvotide program; nothing changed");
        return false;
    }
    // The host reads the restored values and their texts again.
    if (self->m_hostParams && self->m_hostParams->rescan)
        self->m_hostParams->rescan(self->m_host, CLAP_PARAM_RESCAN_VALUES | CLAP_PARAM_RESCAN_TEXT);
    return true;
}

uint32_t VmraClapPlugin::Latency(const clap_plugin_t*)
{
    return 0;
}

bool VmraClapPlugin::RenderHardRealtime(const clap_plugin_t*)
{
    return false;
}

bool VmraClapPlugin::RenderSet(const clap_plugin_t* plugin, clap_plugin_render_mode mode)
{
    VmraClapPlugin* self = Self(plugin);
    if (!self || (mode != CLAP_RENDER_REALTIME && mode != CLAP_RENDER_OFFLINE))
        return false;
    // Only a flag is stored here, and any mode other than these two is refused.
    self->m_offline.store(mode == CLAP_RENDER_OFFLINE);
    return true;
}

bool VmraClapPlugin::VoiceInfo(const clap_plugin_t* plugin, clap_voice_info_t* info)
{
    if (!Self(plugin) || !info)
        return false;
    // Reports a fixed 32 voices, as both the count and the capacity.
    info->voice_count = 32;
    info->voice_capacity = 32;
    info->flags = 0;
    return true;
}

const void* VmraClapPlugin::GetExtension(const clap_plugin_t* plugin, const char* id)
{
    // The tables are static and shared by every instance; callbacks tell instances apart by the
    // plugin pointer.
    static const clap_plugin_audio_ports_t audioPorts = {&AudioPortCount, &AudioPortGet};
    static const clap_plugin_note_ports_t notePorts = {&NotePortCount, &NotePortGet};
    static const clap_plugin_params_t params = {&ParamCount, &ParamInfo,     &ParamValue,
                                                &ParamToText, &ParamFromText, &ParamFlush};
    static const clap_plugin_state_t state = {&StateSave, &StateLoad};
    static const clap_plugin_latency_t latency = {&Latency};
    static const clap_plugin_render_t render = {&RenderHardRealtime, &RenderSet};
    static const clap_plugin_voice_info_t voiceInfo = {&VoiceInfo};
    if (!Self(plugin) || !id)
        return nullptr;
    const struct
    {
        const char* id;
        const void* extension;
    } extensions[] = {{CLAP_EXT_AUDIO_PORTS, &audioPorts}, {CLAP_EXT_NOTE_PORTS, &notePorts},
                      {CLAP_EXT_PARAMS, &params},          {CLAP_EXT_STATE, &state},
                      {CLAP_EXT_LATENCY, &latency},        {CLAP_EXT_RENDER, &render},
                      {CLAP_EXT_VOICE_INFO, &voiceInfo},   {CLAP_EXT_GUI, &ClapGui::kGui},
                      {CLAP_EXT_TIMER_SUPPORT, &ClapGui::kTimer}, {CLAP_EXT_POSIX_FD_SUPPORT, &ClapGui::kFd}};
    // A linear search by exact id string; an unknown id gives null.
    for (const auto& e : extensions)
        if (strcmp(e.id, id) == 0)
            return e.extension;
    return nullptr;
}
