// Two JACK clients of the test's own around the application: a player that
// sends MIDI messages (and, for the effect, two channels of audio) and a
// recorder that takes the application's two outputs. Both count frames from
// the same period: the player's first period after Start() is frame 0 of
// what it plays and of the recording, so that the recording lines up with
// an offline render of the same events, block for period.
#pragma once

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"

class JackPlayRecord
{
public:
    struct Event
    {
        size_t frame;
        uint8_t bytes[3];
        int length;
    };
    using Channels = std::vector<std::vector<float>>;

    // events sorted by frame; input empty or two channels; frames recorded.
    JackPlayRecord(std::vector<Event> events, Channels input, size_t frames)
        : m_events(std::move(events)), m_input(std::move(input)), m_recorded(2, std::vector<float>(frames, 0.0f))
    {
    }
    ~JackPlayRecord()
    {
        for (jack_client_t* client : {m_player, m_recorder})
            if (client)
            {
                jack_deactivate(client);
                jack_client_close(client);
            }
    }
    JackPlayRecord(const JackPlayRecord&) = delete;
    JackPlayRecord& operator=(const JackPlayRecord&) = delete;

    // Opens and activates both clients on the default server.
    bool Open()
    {
        m_player = jack_client_open("orvo-test-player", JackNoStartServer, nullptr);
        m_recorder = jack_client_open("orvo-test-recorder", JackNoStartServer, nullptr);
        if (!m_player || !m_recorder)
            return false;
        m_midiOut = jack_port_register(m_player, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        for (int c = 0; c < 2; ++c)
        {
            const std::string side = c ? "R" : "L";
            m_audioOut[c] = jack_port_register(m_player, ("out_" + side).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                               JackPortIsOutput, 0);
            m_audioIn[c] = jack_port_register(m_recorder, ("in_" + side).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsInput, 0);
        }
        jack_set_process_callback(m_player, &Play, this);
        jack_set_process_callback(m_recorder, &Record, this);
        jack_set_xrun_callback(m_player, &Xrun, this);
        return m_midiOut && m_audioOut[0] && m_audioOut[1] && m_audioIn[0] && m_audioIn[1] &&
               jack_activate(m_player) == 0 && jack_activate(m_recorder) == 0;
    }

    // The application's ports, by its client name (bounded wait for them to
    // appear); the effect's inputs when it has them.
    bool ConnectTo(const std::string& app, int timeoutMs = 20000)
    {
        const std::string midiIn = app + ":midi_in";
        if (!WaitUntilMs([&] { return jack_port_by_name(m_player, midiIn.c_str()) != nullptr; }, timeoutMs))
            return false;
        bool ok = jack_connect(m_player, jack_port_name(m_midiOut), midiIn.c_str()) == 0;
        for (int c = 0; c < 2; ++c)
        {
            const std::string side = c ? "R" : "L";
            ok = ok && jack_connect(m_recorder, (app + ":out_" + side).c_str(), jack_port_name(m_audioIn[c])) == 0;
            const std::string in = app + ":in_" + side;
            if (jack_port_by_name(m_player, in.c_str()))
                ok = ok && jack_connect(m_player, jack_port_name(m_audioOut[c]), in.c_str()) == 0;
        }
        return ok;
    }

    void Start() { m_startRequested.store(true); }
    // Whether the recording is whole.
    bool Done() const { return m_done.load(); }
    const Channels& Recorded() const { return m_recorded; }
    jack_client_t* Client() const { return m_player; }
    // The xruns the server reported since Open: a late period is left out
    // of the recording.
    unsigned Xruns() const { return m_xruns.load(); }

private:
    static constexpr jack_nframes_t kUnset = ~jack_nframes_t(0);

    static int Play(jack_nframes_t frames, void* self)
    {
        static_cast<JackPlayRecord*>(self)->PlayPeriod(frames);
        return 0;
    }
    static int Record(jack_nframes_t frames, void* self)
    {
        static_cast<JackPlayRecord*>(self)->RecordPeriod(frames);
        return 0;
    }

    static int Xrun(void* self)
    {
        static_cast<JackPlayRecord*>(self)->m_xruns.fetch_add(1);
        return 0;
    }

    void PlayPeriod(jack_nframes_t frames)
    {
        void* midi = jack_port_get_buffer(m_midiOut, frames);
        jack_midi_clear_buffer(midi);
        float* out[2] = {static_cast<float*>(jack_port_get_buffer(m_audioOut[0], frames)),
                         static_cast<float*>(jack_port_get_buffer(m_audioOut[1], frames))};
        for (float* channel : out)
            std::fill(channel, channel + frames, 0.0f);
        if (!m_startRequested.load())
            return;
        const jack_nframes_t now = jack_last_frame_time(m_player);
        if (m_start.load() == kUnset)
            m_start.store(now);
        const size_t offset = now - m_start.load();
        for (; m_nextEvent < m_events.size() && m_events[m_nextEvent].frame < offset + frames; ++m_nextEvent)
        {
            const Event& e = m_events[m_nextEvent];
            const jack_nframes_t at = e.frame > offset ? static_cast<jack_nframes_t>(e.frame - offset) : 0;
            jack_midi_event_write(midi, at, e.bytes, static_cast<size_t>(e.length));
        }
        for (size_t c = 0; c < m_input.size() && c < 2; ++c)
            for (jack_nframes_t i = 0; i < frames && offset + i < m_input[c].size(); ++i)
                out[c][i] = m_input[c][offset + i];
    }

    void RecordPeriod(jack_nframes_t frames)
    {
        const jack_nframes_t start = m_start.load();
        const jack_nframes_t now = jack_last_frame_time(m_recorder);
        if (start == kUnset || now < start || m_done.load())
            return;
        const size_t offset = now - start;
        const size_t total = m_recorded[0].size();
        for (int c = 0; c < 2; ++c)
        {
            const auto* in = static_cast<const float*>(jack_port_get_buffer(m_audioIn[c], frames));
            for (jack_nframes_t i = 0; i < frames && offset + i < total; ++i)
                m_recorded[c][offset + i] = in[i];
        }
        if (offset + frames >= total)
            m_done.store(true);
    }

    std::vector<Event> m_events;
    size_t m_nextEvent = 0;
    Channels m_input;
    Channels m_recorded;
    jack_client_t* m_player = nullptr;
    jack_client_t* m_recorder = nullptr;
    jack_port_t* m_midiOut = nullptr;
    jack_port_t* m_audioOut[2] = {nullptr, nullptr};
    jack_port_t* m_audioIn[2] = {nullptr, nullptr};
    std::atomic<bool> m_startRequested{false};
    std::atomic<jack_nframes_t> m_start{kUnset};
    std::atomic<bool> m_done{false};
    std::atomic<unsigned> m_xruns{0};
};
