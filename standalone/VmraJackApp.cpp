/*
 * Runs one instance of the looper core as a JACK client and serves as the core's host. Open
 * registers the ports, gives the core its first rate and block, and installs the callbacks;
 * Activate starts the core, then the client, then makes the pattern connections. JACK's
 * notification callbacks only store values in atomics, and the main thread's Poll acts on them: it
 * pauses the process thread, applies a new rate or part length, resumes, and reconnects when ports
 * appear. Process splits each period into parts of at most m_maxPart frames and hands each part
 * its MIDI before rendering it.
 */
#include "standalone/VmraJackApp.h"

#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "plugin/VmraXFadeLooperEffect.h"
#include "plugin/VmraXFadeLooperSynth.h"

namespace
{
// How long the main thread waits for a period under way to finish before it
// changes the instance's rate or block.
constexpr int kPauseWaitMs = 2000;

// Without a timebase master: 120 BPM in 4/4.
constexpr double kDefaultTempo = 120.0;

// The full names of the ports whose names match pattern, of type and with
// flags, other than the client's own.
std::vector<std::string> portsMatching(jack_client_t* client, const std::string& pattern, const char* type,
                                       unsigned long flags, const std::string& own)
{
    // The array JACK returns is null-terminated and must be released with jack_free once copied; a
    // null result means no port matched.
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, pattern.c_str(), type, flags);
    if (!ports)
        return names;
    // own is "clientname:", so a prefix match with strncmp leaves out every port of this client.
    for (int i = 0; ports[i]; ++i)
        if (strncmp(ports[i], own.c_str(), own.size()) != 0)
            names.emplace_back(ports[i]);
    jack_free(ports);
    return names;
}
} // namespace

VmraJackApp::VmraJackApp(bool isEffect)
    : m_isEffect(isEffect), m_core(isEffect ? static_cast<VmraXFadeLooperPlugin*>(new VmraXFadeLooperEffect)
                                            : new VmraXFadeLooperSynth)
{
}

VmraJackApp::~VmraJackApp()
{
    // The client is closed first, so no JACK callback can reach the instance while it is stopped
    // and destroyed.
    Close();
    // Nothing of other instances or the OSC server reaches the instance any
    // more, then it goes.
    m_core->Stop();
    m_core.reset();
}

bool VmraJackApp::Open(const std::string& name, std::string* error)
{
    // jack_client_open fills status even when it fails, and the message is picked from those bits.
    jack_status_t status = jack_status_t(0);
    m_client = jack_client_open(name.c_str(), JackNoStartServer, &status);
    if (!m_client)
    {
        *error = (status & JackServerFailed) || (status & JackServerError)
                     ? "cannot reach the JACK server (is it running?)"
                     : "JACK refused the client \"" + name + "\"";
        return false;
    }
    // The name JACK grants may differ from the one asked for, and the pattern connections use it
    // to recognise the client's own ports.
    m_name = jack_get_client_name(m_client);

    const unsigned long in = JackPortIsInput, out = JackPortIsOutput;
    m_midiIn = jack_port_register(m_client, "midi_in", JACK_DEFAULT_MIDI_TYPE, in, 0);
    m_audioOut[0] = jack_port_register(m_client, "out_L", JACK_DEFAULT_AUDIO_TYPE, out, 0);
    m_audioOut[1] = jack_port_register(m_client, "out_R", JACK_DEFAULT_AUDIO_TYPE, out, 0);
    if (m_isEffect)
    {
        m_audioIn[0] = jack_port_register(m_client, "in_L", JACK_DEFAULT_AUDIO_TYPE, in, 0);
        m_audioIn[1] = jack_port_register(m_client, "in_R", JACK_DEFAULT_AUDIO_TYPE, in, 0);
    }
    // Any port JACK refused closes the client; m_activated is still false here, so Close skips
    // jack_deactivate.
    if (!m_midiIn || !m_audioOut[0] || !m_audioOut[1] || (m_isEffect && (!m_audioIn[0] || !m_audioIn[1])))
    {
        *error = "JACK refused the client's ports";
        Close();
        return false;
    }

    // The instance hears the rate and block before the first period.
    const unsigned rate = jack_get_sample_rate(m_client);
    const unsigned block = jack_get_buffer_size(m_client);
    // Pending and applied rates start equal, so Process does not play silence in the first period
    // waiting for Poll.
    m_pendingRate.store(rate);
    m_appliedRate.store(rate);
    m_blockFrames.store(block);
    // A block of 8192 frames gives 4096 here, so each period is rendered in two parts; a block of
    // 0 gives 1.
    m_maxPart.store(std::clamp(static_cast<int>(block), 1, kMaxPart));
    m_core->SetHost(this);
    m_core->SetSampleRate(static_cast<float>(rate));
    m_core->SetMaxBlockSize(m_maxPart.load());

    // Every callback is set before jack_activate, which JACK requires, and each gets this object
    // as its argument.
    jack_set_process_callback(m_client, &ProcessCallback, this);
    jack_set_sample_rate_callback(m_client, &SampleRateCallback, this);
    jack_set_buffer_size_callback(m_client, &BufferSizeCallback, this);
    jack_set_xrun_callback(m_client, &XrunCallback, this);
    jack_set_freewheel_callback(m_client, &FreewheelCallback, this);
    jack_set_port_registration_callback(m_client, &PortRegistrationCallback, this);
    jack_on_info_shutdown(m_client, &InfoShutdownCallback, this);
    return true;
}

bool VmraJackApp::Activate(std::string* error)
{
    if (!m_client)
        return false;
    // The core starts before JACK can call Process; if jack_activate then fails, the call still
    // returns false.
    m_core->Start();
    if (jack_activate(m_client) != 0)
    {
        *error = "JACK would not start the client";
        return false;
    }
    m_activated = true;
    // ConnectMatching does nothing until m_activated is set, so it comes after it.
    ConnectMatching();
    return true;
}

void VmraJackApp::SetConnectPatterns(const std::vector<std::string>& patterns)
{
    m_patterns = patterns;
    // Before activation, the patterns are only stored and Activate applies them.
    if (m_activated)
        ConnectMatching();
}

void VmraJackApp::Close()
{
    if (!m_client)
        return;
    // Once the server is gone, jack_deactivate is skipped; jack_client_close still runs and the
    // handle is cleared so a second call returns at once.
    if (m_activated && !m_serverGone.load())
        jack_deactivate(m_client);
    m_activated = false;
    jack_client_close(m_client);
    m_client = nullptr;
}

void VmraJackApp::Poll()
{
    if (!m_client || m_serverGone.load())
        return;
    // A pending rate of 0 means none was reported and never counts as a change.
    const unsigned rate = m_pendingRate.load();
    const int part = std::clamp(static_cast<int>(m_blockFrames.load()), 1, kMaxPart);
    if ((rate && rate != m_appliedRate.load()) || part != m_maxPart.load())
    {
        // Changes are applied only with the process thread held off, and the stored values are
        // updated after the core has been told, so Process never renders at a rate the core has
        // not taken.
        PauseProcessing();
        if (rate && rate != m_appliedRate.load())
        {
            m_core->SetSampleRate(static_cast<float>(rate));
            m_appliedRate.store(rate);
        }
        if (part != m_maxPart.load())
        {
            m_core->SetMaxBlockSize(part);
            m_maxPart.store(part);
        }
        ResumeProcessing();
    }
    // exchange clears the flag as it reads it; ports that register during the connection set it
    // again for the next Poll.
    if (m_portsAppeared.exchange(false))
        ConnectMatching();
}

void VmraJackApp::PauseProcessing()
{
    m_paused.store(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPauseWaitMs);
    // The wait is bounded: after 2000 ms the change goes ahead even if a period is still marked as
    // running.
    while (m_inProcess.load() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void VmraJackApp::ResumeProcessing()
{
    m_paused.store(false);
}

void VmraJackApp::ConnectMatching()
{
    if (!m_client || !m_activated)
        return;
    const std::string own = m_name + ":";
    // EEXIST means the ports were already connected, as happens when the same pattern matches
    // again after new ports appear.
    auto connect = [&](const std::string& from, const std::string& to) {
        const int result = jack_connect(m_client, from.c_str(), to.c_str());
        if (result != 0 && result != EEXIST)
            fprintf(stderr, "orvotide: cannot connect %s to %s\n", from.c_str(), to.c_str());
    };
    for (const std::string& pattern : m_patterns)
    {
        for (const std::string& source :
             portsMatching(m_client, pattern, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, own))
            connect(source, jack_port_name(m_midiIn));
        const std::vector<std::string> sinks =
            portsMatching(m_client, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, own);
        // min(c, size - 1) sends both outputs to the one sink when only one matches: with a single
        // sink, c = 0 and c = 1 both pick sinks[0].
        for (size_t c = 0; c < 2 && !sinks.empty(); ++c)
            connect(jack_port_name(m_audioOut[c]), sinks[std::min(c, sinks.size() - 1)]);
        if (!m_isEffect)
            continue;
        const std::vector<std::string> sources =
            portsMatching(m_client, pattern, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, own);
        for (size_t c = 0; c < 2 && !sources.empty(); ++c)
            connect(sources[std::min(c, sources.size() - 1)], jack_port_name(m_audioIn[c]));
    }
}

std::string VmraJackApp::ServerGoneReason() const
{
    // The flag is set only after the text is written, so a reader never sees a half-written
    // reason.
    return m_goneReasonSet.load() ? std::string(m_goneReason) : std::string();
}

std::string VmraJackApp::StatusText() const
{
    const unsigned xruns = m_xruns.load();
    char text[128];
    // One xrun reads "1 xrun" and any other count reads "xruns".
    snprintf(text, sizeof text, "%u Hz, %u frames, %u xrun%s", m_appliedRate.load(), m_blockFrames.load(), xruns,
             xruns == 1 ? "" : "s");
    return text;
}

bool VmraJackApp::RequestEditorSize(int width, int height)
{
    // False when the application set no handler.
    return m_sizeHandler && m_sizeHandler(width, height);
}

void VmraJackApp::SampleFolders(std::vector<std::string>& folders)
{
    if (!m_stateFolder.empty())
        folders.push_back(m_stateFolder);
}

// ---- JACK's threads ---------------------------------------------------------------------

int VmraJackApp::ProcessCallback(jack_nframes_t frames, void* data)
{
    auto* self = static_cast<VmraJackApp*>(data);
    // The observer brackets the whole period, the silent paths included.
    if (self->m_observer)
        self->m_observer(true);
    self->Process(frames);
    if (self->m_observer)
        self->m_observer(false);
    return 0;
}

int VmraJackApp::SampleRateCallback(jack_nframes_t rate, void* self)
{
    // Rates outside 1000 to 768000 Hz are ignored, and the last accepted rate stays pending.
    if (rate >= 1000 && rate <= 768000)
        static_cast<VmraJackApp*>(self)->m_pendingRate.store(rate);
    return 0;
}

int VmraJackApp::BufferSizeCallback(jack_nframes_t frames, void* self)
{
    static_cast<VmraJackApp*>(self)->m_blockFrames.store(frames);
    return 0;
}

int VmraJackApp::XrunCallback(void* self)
{
    static_cast<VmraJackApp*>(self)->m_xruns.fetch_add(1);
    return 0;
}

void VmraJackApp::FreewheelCallback(int starting, void* self)
{
    static_cast<VmraJackApp*>(self)->m_freewheeling.store(starting != 0);
}

void VmraJackApp::PortRegistrationCallback(jack_port_id_t, int registered, void* self)
{
    // Only registrations raise the flag; a port going away needs no new connection.
    if (registered)
        static_cast<VmraJackApp*>(self)->m_portsAppeared.store(true);
}

void VmraJackApp::InfoShutdownCallback(jack_status_t, const char* reason, void* self)
{
    auto* app = static_cast<VmraJackApp*>(self);
    // Only the first reason is kept, and m_serverGone is set afterwards in every case.
    if (!app->m_goneReasonSet.load())
    {
        snprintf(app->m_goneReason, sizeof app->m_goneReason, "%s", reason ? reason : "");
        app->m_goneReasonSet.store(true);
    }
    app->m_serverGone.store(true);
}

bool VmraJackApp::GetTransport(VmraTransport& transport)
{
    // Every field starts from its default, and tempo and signature are reported valid even without
    // a timebase master.
    transport = VmraTransport();
    jack_position_t position;
    const jack_transport_state_t state = jack_transport_query(m_client, &position);
    transport.playing = state == JackTransportRolling;
    // BBT is used only when every field is in a sane range; otherwise the position stays invalid
    // and the tempo falls back to 120.
    if ((position.valid & JackPositionBBT) && position.beats_per_minute > 0 && position.beats_per_minute <= 1000 &&
        position.beats_per_bar >= 1 && position.beats_per_bar <= 256 && position.beat_type >= 1 &&
        position.beat_type <= 256 && position.bar >= 1 && position.beat >= 1 && position.ticks_per_beat > 0)
    {
        transport.tempo = position.beats_per_minute;
        transport.signatureNumerator = static_cast<int>(position.beats_per_bar);
        transport.signatureDenominator = static_cast<int>(position.beat_type);
        // Bar and beat count from 1. For bar 3, beat 2, tick 240 of 480 in 3/8: beats = 2 × 3 + 1
        // + 0.5 = 7.5, and × 4 / 8 gives 3.75 quarter notes.
        const double beats = (position.bar - 1) * static_cast<double>(position.beats_per_bar) + (position.beat - 1) +
                             std::clamp(position.tick / position.ticks_per_beat, 0.0, 1.0);
        transport.beatPosition = beats * 4.0 / position.beat_type;
        transport.positionValid = true;
    }
    else
        transport.tempo = kDefaultTempo;
    transport.tempoValid = true;
    transport.signatureValid = true;
    return true;
}

void VmraJackApp::Process(jack_nframes_t frames)
{
    auto* left = static_cast<float*>(jack_port_get_buffer(m_audioOut[0], frames));
    auto* right = static_cast<float*>(jack_port_get_buffer(m_audioOut[1], frames));
    // This returns before m_inProcess is set, so a pause never waits on a period with no output
    // buffers.
    if (!left || !right)
        return;
    m_inProcess.store(true);
    // Silence while the main thread changes the rate or block, or before it
    // has taken a new rate up.
    if (m_paused.load() || m_pendingRate.load() != m_appliedRate.load())
    {
        memset(left, 0, frames * sizeof(float));
        memset(right, 0, frames * sizeof(float));
        m_inProcess.store(false);
        return;
    }
    const float* inputs[2] = {nullptr, nullptr};
    if (m_isEffect)
    {
        inputs[0] = static_cast<const float*>(jack_port_get_buffer(m_audioIn[0], frames));
        inputs[1] = static_cast<const float*>(jack_port_get_buffer(m_audioIn[1], frames));
    }
    void* midi = jack_port_get_buffer(m_midiIn, frames);
    // Events past kMaxMidiEvents in one period are never read.
    const uint32_t count = midi ? std::min<uint32_t>(jack_midi_get_event_count(midi), kMaxMidiEvents) : 0;
    const jack_nframes_t maxPart = static_cast<jack_nframes_t>(m_maxPart.load());
    uint32_t next = 0;
    for (jack_nframes_t from = 0; from < frames;)
    {
        // With 10000 frames and a part length of 4096, the parts are 4096, 4096 and 1808 frames
        // long.
        const jack_nframes_t part = std::min(frames - from, maxPart);
        const bool lastPart = from + part >= frames;
        // This part's channel messages, each at its frame; sysex and system
        // messages are not for the instance.
        for (; next < count; ++next)
        {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, midi, next) != 0)
                continue;
            // A later event waits for its part; the last part takes every remaining event.
            if (event.time >= from + part && !lastPart)
                break;
            // Only channel messages of 1 to 3 bytes pass, with a status byte from 0x80 to 0xEF.
            if (event.size < 1 || event.size > 3 || !event.buffer || event.buffer[0] < 0x80 ||
                event.buffer[0] >= 0xF0)
                continue;
            const unsigned char bytes[3] = {event.buffer[0], event.size > 1 ? event.buffer[1] : uint8_t(0),
                                            event.size > 2 ? event.buffer[2] : uint8_t(0)};
            // The frame is relative to the part: an event at 5000 in the part starting at 4096
            // lands at 904, and out-of-range times are clamped into the part.
            const jack_nframes_t at = std::clamp(event.time, from, from + part - 1) - from;
            m_core->QueueMidi(static_cast<int>(at), bytes);
        }
        const float* in[2] = {inputs[0] ? inputs[0] + from : nullptr, inputs[1] ? inputs[1] + from : nullptr};
        float* out[2] = {left + from, right + from};
        // The instrument has no inputs, and the core gets null unless both input buffers exist.
        m_core->Process(in[0] && in[1] ? in : nullptr, out, static_cast<int>(part));
        from += part;
    }
    m_inProcess.store(false);
}
