// orvotide, the standalone JACK application, from the outside: the built
// program on a JACK server of the test's own (jackd with the dummy driver),
// played and recorded by JACK clients of the test's, its state in files,
// a session manager stand-in speaking the protocol over liblo, and its
// window under Xvfb.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <jack/transport.h>
#include <lo/lo.h>
#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "plugin/VmraProgram.h"
#include "tests/formats/FormatCases.h"
#include "tests/standalone/JackTestClients.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/OscPeers.h"
#include "tools/HostEvents.h"
#include "tools/ParamLookup.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
using namespace orvo_host_test;

const std::string kApp = ORVO_APP_PATH;
// The period of the test's JACK server (JackDummyServer's).
constexpr int kPeriod = 512;
constexpr int kStartMs = 30000;

long fileSize(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 ? static_cast<long>(info.st_size) : -1;
}

// The program in a state file; false when it is none.
bool readProgram(const std::string& path, VmraProgramORVOv1& program)
{
    const std::string bytes = fileText(path);
    return !bytes.empty() && program.SetChunk(bytes.data(), static_cast<long>(bytes.size()));
}

// A state file holding a program with these values and sample.
void writeState(const std::string& path, const std::vector<std::string>& sets, const std::string& sample = "")
{
    VmraProgramORVOv1 program;
    for (int i = 0; i < kNumParams; ++i)
        program.SetParameter(i, astParamInfos[i].defaultValue);
    for (const std::string& text : sets)
    {
        ParamAssignment a;
        std::string error;
        ASSERT_TRUE(ParseParamAssignment(text, &a, &error)) << error;
        program.SetParameter(a.index, a.plain);
    }
    program.SetSamplePath(sample.c_str(), sample.size());
    std::ofstream(path, std::ios::binary)
        .write(static_cast<const char*>(program.SnapshotChunk()), program.GetChunkSize());
}

// The notes of a list, as messages at frames, in the order orvo-host hands
// them on.
std::vector<JackPlayRecord::Event> noteEvents(const std::string& notes)
{
    std::vector<TimedMidi> timed;
    std::string error;
    EXPECT_TRUE(notes.empty() || ParseNoteList(notes, &timed, &error)) << error;
    std::stable_sort(timed.begin(), timed.end(), [](const TimedMidi& a, const TimedMidi& b) {
        const size_t fa = SecondsToFrame(a.seconds, kRate), fb = SecondsToFrame(b.seconds, kRate);
        return fa != fb ? fa < fb : a.rank < b.rank;
    });
    std::vector<JackPlayRecord::Event> events;
    for (const TimedMidi& t : timed)
        events.push_back({SecondsToFrame(t.seconds, kRate), {t.bytes[0], t.bytes[1], t.bytes[2]}, t.length});
    return events;
}

double rms(const std::vector<float>& samples, size_t from, size_t to)
{
    double sum = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i)
        sum += static_cast<double>(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// The frequency of a steady tone, from its rising zero crossings.
double frequencyOf(const std::vector<float>& samples, size_t from, size_t to)
{
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = from + 1; i < to && i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
        {
            if (crossings++ == 0)
                first = i;
            last = i;
        }
    return crossings > 1 ? (crossings - 1) * static_cast<double>(kRate) / static_cast<double>(last - first) : 0.0;
}

class Standalone : public OrvoHostRender
{
protected:
    void SetUp() override
    {
        OrvoHostRender::SetUp();
        m_jackd = std::make_unique<JackDummyServer>(ORVO_JACKD, ORVO_JACK_WAIT, "orvo-standalone-", m_environment.Path());
        ASSERT_TRUE(m_jackd->Ready()) << m_jackd->Log();
    }
    void TearDown() override
    {
        // An application still running ends cleanly on SIGTERM (in a
        // sanitizer build, with nothing reported).
        if (m_app && m_app->Running())
        {
            m_app->Signal(SIGTERM);
            EXPECT_TRUE(m_app->WaitForExit(20000));
            EXPECT_EQ(m_app->ExitCode(), 0) << AppLog();
        }
        m_app.reset();
        m_jackd.reset();
        OrvoHostRender::TearDown();
    }

    // orvotide with args, its output in app.log; waits (bounded) until it
    // says its client runs.
    void StartApp(std::vector<std::string> args, const std::string& name)
    {
        args.insert(args.begin(), kApp);
        args.insert(args.end(), {"--name", name});
        m_app = std::make_unique<ChildProcess>(args, Path("app.log"));
        ASSERT_TRUE(m_app->Started());
        const std::string ready = "JACK client " + name + " (";
        const bool up =
            WaitUntilMs([&] { return AppLog().find(ready) != std::string::npos || !m_app->Running(); }, kStartMs);
        ASSERT_TRUE(up && m_app->Running()) << AppLog();
    }
    std::string AppLog() { return fileText(Path("app.log")); }

    // Plays events (and input) into the application called name and records
    // frames of its output; again when the server reported an xrun while
    // it played, since a late period is left out of the recording. With
    // freewheel, JACK runs the periods as fast as the clients finish them
    // (as a DAW's export does), so that no period is late however busy the
    // machine or slow the build.
    Channels PlayAndRecord(const std::string& name, const std::vector<JackPlayRecord::Event>& events,
                           const Channels& input, size_t frames, bool freewheel = false)
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            JackPlayRecord peers(events, input, frames);
            EXPECT_TRUE(peers.Open());
            EXPECT_TRUE(peers.ConnectTo(name)) << AppLog();
            if (freewheel)
            {
                EXPECT_EQ(jack_set_freewheel(peers.Client(), 1), 0);
            }
            peers.Start();
            EXPECT_TRUE(WaitUntilMs([&] { return peers.Done() || !m_app->Running(); }, 60000));
            if (!m_app->Running())
            {
                // A server left in freewheel with a client gone would not
                // answer the peers' goodbye.
                m_jackd->Stop();
                ADD_FAILURE() << "orvotide ended while playing (" << m_app->Ending() << "):\n" << AppLog();
                return {};
            }
            if (freewheel)
                jack_set_freewheel(peers.Client(), 0);
            if (peers.Xruns() == 0)
                return peers.Recorded();
        }
        ADD_FAILURE() << "xruns in every attempt";
        return {};
    }

    // A hang (in a JACK call, say) fails with every thread's stack before
    // ctest's time-out.
    guitest::Watchdog m_watchdog{::testing::UnitTest::GetInstance()->current_test_info()->name(), 240};
    guitest::ScratchEnvironment m_environment;
    std::unique_ptr<JackDummyServer> m_jackd;
    std::unique_ptr<ChildProcess> m_app;
};

// ---- the table of cases every format renders alike ------------------------------------

class StandaloneCases : public Standalone, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(StandaloneCases, NotesOverJackSoundAsTheOfflineRenderOfTheSameNotes)
{
    const FormatCase& c = GetParam();
    const std::string sample = Path("sample.wav");
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, CaseSample()));
    const std::string state = Path("case.orvotide");
    writeState(state, c.sets, sample);

    const size_t frames = SecondsToFrame(kCaseSeconds, kRate);
    const std::string expectedFile = Path("expected.wav");
    std::vector<std::string> render = {"render", kSynth, "-o", expectedFile, "--block", std::to_string(kPeriod),
                                       "--chunk", state, "--seconds", std::to_string(kCaseSeconds)};
    if (c.notes[0])
        render.insert(render.end(), {"--notes", c.notes});
    HostOk(render);
    const Sound expected = readSound(expectedFile);
    ASSERT_EQ(expected.Frames(), frames);

    StartApp({"--no-gui", "--state", state}, "orvo-case");
    const Channels recorded = PlayAndRecord("orvo-case", noteEvents(c.notes), {}, frames, true);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_GT(rms(recorded[0], 0, frames), 0.01) << "silent";
    for (size_t ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE("channel " + std::to_string(ch));
        if (!c.soundsFromStart)
            EXPECT_TRUE(sameSamples(recorded[ch], expected.channels[ch]));
        else
        {
            // From wherever the drone had got to, past the render's attack:
            // the same pitch, and the level as near as the loop's seams let
            // a part of it be.
            const double pitch = frequencyOf(expected.channels[ch], frames / 2, frames);
            EXPECT_NEAR(frequencyOf(recorded[ch], frames / 2, frames), pitch, pitch / 100);
            EXPECT_NEAR(20 * std::log10(rms(recorded[ch], frames / 2, frames) /
                                        rms(expected.channels[ch], frames / 2, frames)),
                        0.0, 3.0);
        }
    }
}

// The instrument's cases (the effect records what it is given from its
// start on, which no offline render repeats: the effect has a test of its
// own below).
std::vector<FormatCase> instrumentCases()
{
    std::vector<FormatCase> cases;
    for (const FormatCase& c : kCases)
        if (!c.effect)
            cases.push_back(c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, StandaloneCases, ::testing::ValuesIn(instrumentCases()),
                         [](const ::testing::TestParamInfo<FormatCase>& info) { return info.param.label; });

// ---- JACK ------------------------------------------------------------------------------

TEST_F(Standalone, ANewPeriodSizeFromJackIsFollowed)
{
    const FormatCase& c = kCases[0];
    const std::string sample = Path("sample.wav");
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, CaseSample()));
    const std::string state = Path("case.orvotide");
    writeState(state, c.sets, sample);
    StartApp({"--no-gui", "--state", state}, "orvo-periods");

    ChildProcess bufsize({ORVO_JACK_BUFSIZE, "1024"}, Path("bufsize.log"));
    ASSERT_TRUE(bufsize.WaitForExit(20000));
    ASSERT_EQ(bufsize.ExitCode(), 0) << fileText(Path("bufsize.log"));

    const size_t frames = SecondsToFrame(kCaseSeconds, kRate);
    const std::string expectedFile = Path("expected.wav");
    HostOk({"render", kSynth, "-o", expectedFile, "--block", "1024", "--chunk", state, "--seconds",
            std::to_string(kCaseSeconds), "--notes", c.notes});
    const Sound expected = readSound(expectedFile);
    const Channels recorded = PlayAndRecord("orvo-periods", noteEvents(c.notes), {}, frames);
    ASSERT_EQ(recorded.size(), 2u);
    for (size_t ch = 0; ch < 2; ++ch)
        EXPECT_TRUE(sameSamples(recorded[ch], expected.channels[ch])) << "channel " << ch;
}

// A client of the test's with the ports a peer of the application has: a
// MIDI output, two audio outputs and two audio inputs.
class PortsPeer
{
public:
    explicit PortsPeer(const std::string& name)
    {
        m_client = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
        if (!m_client)
            return;
        jack_port_register(m_client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        for (const char* port : {"out_1", "out_2"})
            jack_port_register(m_client, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        for (const char* port : {"in_1", "in_2"})
            jack_port_register(m_client, port, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_activate(m_client);
    }
    ~PortsPeer()
    {
        if (m_client)
            jack_client_close(m_client);
    }
    bool Open() const { return m_client != nullptr; }
    // Waits (bounded) until every pair is connected.
    bool WaitConnected(const std::vector<std::pair<std::string, std::string>>& pairs)
    {
        return WaitUntilMs(
            [&] {
                for (const auto& [from, to] : pairs)
                {
                    jack_port_t* port = jack_port_by_name(m_client, from.c_str());
                    if (!port || !jack_port_connected_to(port, to.c_str()))
                        return false;
                }
                return true;
            },
            20000);
    }

private:
    jack_client_t* m_client = nullptr;
};

TEST_F(Standalone, ConnectPatternsJoinMatchingPortsAtStartAndAsTheyAppear)
{
    PortsPeer early("orvo-early");
    ASSERT_TRUE(early.Open());
    StartApp({"--effect", "--no-gui", "--connect", "orvo-early:.*", "--connect", "orvo-late"}, "orvo-connect");
    EXPECT_TRUE(early.WaitConnected({{"orvo-early:midi_out", "orvo-connect:midi_in"},
                                     {"orvo-early:out_1", "orvo-connect:in_L"},
                                     {"orvo-early:out_2", "orvo-connect:in_R"},
                                     {"orvo-connect:out_L", "orvo-early:in_1"},
                                     {"orvo-connect:out_R", "orvo-early:in_2"}}))
        << AppLog();
    PortsPeer late("orvo-late");
    ASSERT_TRUE(late.Open());
    EXPECT_TRUE(late.WaitConnected({{"orvo-late:midi_out", "orvo-connect:midi_in"},
                                    {"orvo-connect:out_L", "orvo-late:in_1"},
                                    {"orvo-connect:out_R", "orvo-late:in_2"}}))
        << AppLog();
}

TEST_F(Standalone, TheEffectLoopsItsInputAndItsStateKeepsTheLoop)
{
    const int base = oscpeers::ChooseBasePort(1);
    ASSERT_GT(base, 0);
    const std::string state = Path("effect.orvotide");
    writeState(state, {"Record On/Off=1", "Dry Level=0", "OSC Port Offset=1"});
    StartApp({"--effect", "--no-gui", "--state", state}, "orvo-effect");

    // 1.5 s of a 440 Hz tone recorded into the one-second loop; no note, no
    // dry signal: silence out.
    const size_t toneFrames = SecondsToFrame(1.5, kRate);
    const std::vector<float> tone = sine(440.0, 0.5, toneFrames);
    Channels recorded = PlayAndRecord("orvo-effect", {}, {tone, tone}, toneFrames);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_LT(rms(recorded[0], 0, toneFrames), 1e-6);

    // Recording off (over OSC); with the input silent, a note plays the loop.
    oscpeers::OscDump client;
    ASSERT_TRUE(client.Running());
    oscpeers::OscSend(base + 1, "/set", "if", {std::to_string(kParam_RecordOnOff), "0"});
    ASSERT_TRUE(WaitUntilMs([&] { return oscpeers::AskParameter(client, base + 1, kParam_RecordOnOff) == 0; }, 20000));
    const size_t noteFrames = SecondsToFrame(0.5, kRate);
    recorded = PlayAndRecord("orvo-effect", noteEvents("60@0:0.5"), {}, noteFrames);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_GT(rms(recorded[0], noteFrames / 4, noteFrames), 0.05);
    EXPECT_NEAR(frequencyOf(recorded[0], noteFrames / 4, noteFrames), 440.0, 10.0);

    // SIGTERM saves the state, the loop with it.
    m_app->Signal(SIGTERM);
    ASSERT_TRUE(m_app->WaitForExit(20000)) << AppLog();
    EXPECT_EQ(m_app->ExitCode(), 0) << AppLog();
    EXPECT_GT(fileSize(state), 652) << "the saved state holds no loop";

    // Started again from the state: the same loop at the note.
    StartApp({"--effect", "--no-gui", "--state", state}, "orvo-effect");
    recorded = PlayAndRecord("orvo-effect", noteEvents("60@0:0.5"), {}, noteFrames);
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_GT(rms(recorded[0], noteFrames / 4, noteFrames), 0.05);
    EXPECT_NEAR(frequencyOf(recorded[0], noteFrames / 4, noteFrames), 440.0, 10.0);
}

TEST_F(Standalone, JacksOwnExampleClientsPlayItAndRecordIt)
{
    const std::string sample = Path("sample.wav");
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, CaseSample()));
    // Middle C for a quarter of a second in every half second, from the
    // start of the sequencer's loop; connected by the application's pattern.
    ChildProcess sequencer({ORVO_JACK_MIDISEQ, "orvo-seq", "22050", "0", "60", "11025"}, Path("midiseq.log"));
    jack_client_t* probe = jack_client_open("orvo-test-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    const bool sequencing =
        WaitUntilMs([&] { return jack_port_by_name(probe, "orvo-seq:out") != nullptr; }, kStartMs);
    jack_client_close(probe);
    ASSERT_TRUE(sequencing) << fileText(Path("midiseq.log"));
    StartApp({"--no-gui", "--sample", sample, "--connect", "orvo-seq:"}, "orvo-played");

    const std::string recording = Path("recorded.wav");
    ChildProcess recorder({ORVO_JACK_REC, "-f", recording, "-d", "2", "orvo-played:out_L", "orvo-played:out_R"},
                          Path("rec.log"));
    ASSERT_TRUE(recorder.WaitForExit(30000)) << fileText(Path("rec.log"));
    const Sound sound = readSound(recording);
    ASSERT_EQ(sound.channels.size(), 2u);
    ASSERT_GE(sound.Frames(), static_cast<size_t>(kRate));
    // Sounding stretches of 50 ms, each at 220 Hz: the sample's left
    // channel at the root note, 60.
    std::vector<double> pitches;
    for (size_t from = 0; from + 2205 <= sound.Frames(); from += 2205)
        if (rms(sound.channels[0], from, from + 2205) > 0.02)
            pitches.push_back(frequencyOf(sound.channels[0], from, from + 2205));
    ASSERT_GE(pitches.size(), 8u) << "too little sound";
    std::sort(pitches.begin(), pitches.end());
    EXPECT_NEAR(pitches[pitches.size() / 2], 220.0, 5.0);
}

// ---- state ------------------------------------------------------------------------------

TEST_F(Standalone, StateLoadsAtStartAndIsSavedOnSigtermAndSigint)
{
    const std::string sample = Path("sample.wav");
    ASSERT_TRUE(writeSound(sample, SF_FORMAT_WAV | SF_FORMAT_PCM_24, kRate, CaseSample()));
    const std::string state = Path("round.orvotide");
    writeState(state, {"Filter Cutoff=2345", "Attack=0.25"});

    // The state's values stay, the sample given joins them.
    StartApp({"--no-gui", "--state", state, "--sample", sample}, "orvo-state");
    m_app->Signal(SIGTERM);
    ASSERT_TRUE(m_app->WaitForExit(20000)) << AppLog();
    EXPECT_EQ(m_app->ExitCode(), 0) << AppLog();
    VmraProgramORVOv1 saved;
    ASSERT_TRUE(readProgram(state, saved)) << AppLog();
    EXPECT_EQ(saved.GetParameter(kParam_FilterCutoff), 2345.0f);
    EXPECT_EQ(saved.GetParameter(kParam_Attack), 0.25f);
    char path[VmraProgramORVOv1::kPathSize];
    saved.CopySamplePath(path, sizeof path);
    EXPECT_EQ(std::string(path), sample);

    // Again from the saved file, ended with SIGINT: nothing lost.
    StartApp({"--no-gui", "--state", state}, "orvo-state");
    m_app->Signal(SIGINT);
    ASSERT_TRUE(m_app->WaitForExit(20000)) << AppLog();
    EXPECT_EQ(m_app->ExitCode(), 0) << AppLog();
    VmraProgramORVOv1 again;
    ASSERT_TRUE(readProgram(state, again));
    EXPECT_EQ(again.GetParameter(kParam_FilterCutoff), 2345.0f);
    again.CopySamplePath(path, sizeof path);
    EXPECT_EQ(std::string(path), sample);

    // A new file is made on quit.
    const std::string fresh = Path("fresh.orvotide");
    StartApp({"--no-gui", "--state", fresh}, "orvo-state");
    m_app->Signal(SIGTERM);
    ASSERT_TRUE(m_app->WaitForExit(20000));
    EXPECT_EQ(fileSize(fresh), 652);
}

TEST_F(Standalone, ADamagedStateFileIsRefusedAndLeftAsItIs)
{
    const std::string state = Path("damaged.orvotide");
    writeState(state, {"Filter Cutoff=2345"});
    std::string bytes = fileText(state);
    bytes[0] ^= 0x55;
    std::ofstream(state, std::ios::binary) << bytes;

    ChildProcess app({kApp, "--no-gui", "--state", state, "--name", "orvo-damaged"}, Path("app.log"));
    ASSERT_TRUE(app.WaitForExit(kStartMs));
    EXPECT_EQ(app.ExitCode(), 1);
    EXPECT_NE(AppLog().find("is not an Orvotide state"), std::string::npos) << AppLog();
    EXPECT_EQ(fileText(state), bytes);
}

TEST_F(Standalone, AServerThatGoesAwayLeavesAMessageAndTheStateSaved)
{
    const std::string state = Path("gone.orvotide");
    writeState(state, {"Filter Cutoff=3456"});
    StartApp({"--no-gui", "--state", state}, "orvo-gone");
    ASSERT_EQ(unlink(state.c_str()), 0);

    ASSERT_TRUE(m_jackd->Stop());
    ASSERT_TRUE(m_app->WaitForExit(20000)) << "still running after the server went away\n" << AppLog();
    EXPECT_EQ(m_app->ExitCode(), 1) << AppLog();
    EXPECT_NE(AppLog().find("the JACK server went away"), std::string::npos) << AppLog();
    VmraProgramORVOv1 saved;
    ASSERT_TRUE(readProgram(state, saved)) << AppLog();
    EXPECT_EQ(saved.GetParameter(kParam_FilterCutoff), 3456.0f);
}

// ---- a session manager ------------------------------------------------------------------------

// The manager's side of the protocol over liblo: a server on a port of its
// own that keeps every message it gets.
class NsmStandIn
{
public:
    NsmStandIn()
    {
        m_server = lo_server_new_with_proto(nullptr, LO_UDP, nullptr);
        lo_server_add_method(m_server, nullptr, nullptr, &Keep, this);
    }
    ~NsmStandIn()
    {
        if (m_client)
            lo_address_free(m_client);
        lo_server_free(m_server);
    }
    std::string Url() const
    {
        char* url = lo_server_get_url(m_server);
        std::string text = url;
        free(url);
        return text;
    }
    // Waits (bounded) for a message to path; its arguments as text, and
    // where it came from.
    bool WaitFor(const std::string& path, std::vector<std::string>* args)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end)
        {
            for (size_t i = 0; i < m_messages.size(); ++i)
                if (m_messages[i].front() == path)
                {
                    *args = std::vector<std::string>(m_messages[i].begin() + 1, m_messages[i].end());
                    m_messages.erase(m_messages.begin() + static_cast<long>(i));
                    return true;
                }
            lo_server_recv_noblock(m_server, 50);
        }
        return false;
    }
    lo_address Client() const { return m_client; }
    lo_server Server() const { return m_server; }

private:
    static int Keep(const char* path, const char* types, lo_arg** argv, int argc, lo_message message, void* data)
    {
        auto* self = static_cast<NsmStandIn*>(data);
        std::vector<std::string> fields = {path};
        for (int i = 0; i < argc; ++i)
        {
            // liblo aligns arguments to 4 bytes, less than its union wants.
            const auto* bytes = reinterpret_cast<const char*>(argv[i]);
            int32_t number = 0;
            if (types[i] == 'i')
                memcpy(&number, bytes, sizeof number);
            fields.push_back(types[i] == 's' ? std::string(bytes)
                                             : types[i] == 'i' ? std::to_string(number) : std::string("?"));
        }
        self->m_messages.push_back(fields);
        if (!self->m_client)
        {
            char* url = lo_address_get_url(lo_message_get_source(message));
            self->m_client = lo_address_new_from_url(url);
            free(url);
        }
        return 0;
    }

    lo_server m_server = nullptr;
    lo_address m_client = nullptr;
    std::vector<std::vector<std::string>> m_messages;
};

TEST_F(Standalone, ASessionManagerOpensSavesAndEndsTheApplication)
{
    NsmStandIn manager;
    setenv("NSM_URL", manager.Url().c_str(), 1);
    ChildProcess app({kApp, "--no-gui"}, Path("app.log"));
    unsetenv("NSM_URL");

    std::vector<std::string> args;
    ASSERT_TRUE(manager.WaitFor("/nsm/server/announce", &args)) << AppLog();
    ASSERT_EQ(args.size(), 6u);
    EXPECT_EQ(args[0], "Orvotide");
    EXPECT_EQ(args[2], "orvotide");
    EXPECT_EQ(args[3], "1");
    EXPECT_EQ(std::stoi(args[5]), app.Pid());
    ASSERT_NE(manager.Client(), nullptr);
    lo_send_from(manager.Client(), manager.Server(), LO_TT_IMMEDIATE, "/reply", "ssss", "/nsm/server/announce",
                 "Welcome", "Stand-in", ":server-control:");

    // The session names the JACK client and where the state goes.
    const std::string prefix = Path("session/orvotide.nXYZ");
    ASSERT_EQ(mkdir(Path("session").c_str(), 0755), 0);
    lo_send_from(manager.Client(), manager.Server(), LO_TT_IMMEDIATE, "/nsm/client/open", "sss", prefix.c_str(),
                 "Orvotide", "orvotide.nXYZ");
    ASSERT_TRUE(manager.WaitFor("/reply", &args)) << AppLog();
    ASSERT_GE(args.size(), 1u);
    EXPECT_EQ(args[0], "/nsm/client/open");
    jack_client_t* probe = jack_client_open("orvo-test-probe", JackNoStartServer, nullptr);
    ASSERT_NE(probe, nullptr);
    EXPECT_NE(jack_port_by_name(probe, "orvotide.nXYZ:midi_in"), nullptr);
    jack_client_close(probe);

    const std::string state = prefix + ".orvotide";
    EXPECT_EQ(fileSize(state), -1);
    lo_send_from(manager.Client(), manager.Server(), LO_TT_IMMEDIATE, "/nsm/client/save", "");
    ASSERT_TRUE(manager.WaitFor("/reply", &args)) << AppLog();
    ASSERT_GE(args.size(), 1u);
    EXPECT_EQ(args[0], "/nsm/client/save");
    EXPECT_EQ(fileSize(state), 652);

    // The manager ends it with SIGTERM, which does not save: the session's
    // save is the manager's to ask for.
    ASSERT_EQ(unlink(state.c_str()), 0);
    app.Signal(SIGTERM);
    ASSERT_TRUE(app.WaitForExit(20000)) << AppLog();
    EXPECT_EQ(app.ExitCode(), 0) << AppLog();
    EXPECT_EQ(fileSize(state), -1);
}

// ---- the window ---------------------------------------------------------------------------

// Asks the window manager's way for the window to close.
void closeWindow(Window window)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
}

// A JACK client that is the timebase master (tempo and signature, the
// transport rolling) and now and then makes a period late, which the server
// reports as an xrun to every client.
class TimebaseMaster
{
public:
    TimebaseMaster(double tempo, int beatsPerBar) : m_tempo(tempo), m_beatsPerBar(beatsPerBar) {}
    ~TimebaseMaster()
    {
        if (m_client)
        {
            jack_transport_stop(m_client);
            jack_release_timebase(m_client);
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool Start()
    {
        m_client = jack_client_open("orvo-test-master", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        jack_set_process_callback(m_client, &Late, this);
        return jack_set_timebase_callback(m_client, 0, &Position, this) == 0 && jack_activate(m_client) == 0 &&
               (jack_transport_start(m_client), true);
    }

private:
    static void Position(jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* data)
    {
        auto* self = static_cast<TimebaseMaster*>(data);
        position->valid = JackPositionBBT;
        position->bar = 1;
        position->beat = 1;
        position->tick = 0;
        position->bar_start_tick = 0;
        position->beats_per_bar = static_cast<float>(self->m_beatsPerBar);
        position->beat_type = 4;
        position->ticks_per_beat = 1920;
        position->beats_per_minute = self->m_tempo;
    }
    static int Late(jack_nframes_t, void* data)
    {
        auto* self = static_cast<TimebaseMaster*>(data);
        if (++self->m_periods % 50 == 20 && self->m_periods < 500)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return 0;
    }

    jack_client_t* m_client = nullptr;
    double m_tempo;
    int m_beatsPerBar;
    int m_periods = 0;
};

// The window's tests: without a display they skip (ending the process)
// before the fixture starts a server that would outlive them.
class StandaloneWindow : public Standalone
{
protected:
    void SetUp() override
    {
        guitest::RequireDisplay();
        Standalone::SetUp();
    }
};

TEST_F(StandaloneWindow, TheWindowDrawsTheEditorFollowsTransportAndXrunsAnswersADragAndClosingItQuitsWithTheStateSaved)
{
    constexpr int W = 828, H = 490;
    const int base = oscpeers::ChooseBasePort(1);
    ASSERT_GT(base, 0);
    const std::string state = Path("window.orvotide");
    writeState(state, {"OSC Port Offset=1"});
    // In a sanitizer build the leak checker cannot name what Mesa's GL
    // driver keeps once the driver is unloaded at exit, so it does not
    // look at this one run of the application; the editor's own memory is
    // checked in the editor tests, which keep the driver loaded.
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1);
    StartApp({"--state", state}, "orvo-window");
    unsetenv("LSAN_OPTIONS");

    std::unique_ptr<guitest::HostWindow> top = guitest::HostWindow::Find("orvo-window", 0, 0, 60000);
    ASSERT_NE(top->Id(), 0u) << "no window titled with the client's name\n" << AppLog();
    std::unique_ptr<guitest::HostWindow> editor = guitest::HostWindow::Find("orvo-window", W, H, 60000);
    ASSERT_NE(editor->Id(), 0u) << AppLog();
    ASSERT_TRUE(guitest::WaitFor([&] { return editor->HasDrawn(); }, 60000)) << "the editor never drew";
    guitest::SavePng(editor->Shot(), "standalone-window.png");

    // A timebase master at 90 BPM in 3/4, and a period it makes late: the
    // tempo display and the help line's xruns follow.
    const RgbaImage shown = editor->Shot();
    const auto changed = [&](const RgbaImage& shot, int x0, int y0, int x1, int y1) {
        return !guitest::SameRegion(shot, shown, x0, y0, x1, y1);
    };
    constexpr int kTempo[4] = {712, 150, 828, 175}, kStatus[4] = {500, 8, 800, 30};
    TimebaseMaster master(90.0, 3);
    ASSERT_TRUE(master.Start());
    EXPECT_TRUE(guitest::WaitFor(
        [&] {
            const RgbaImage shot = editor->Shot();
            return changed(shot, kTempo[0], kTempo[1], kTempo[2], kTempo[3]) &&
                   changed(shot, kStatus[0], kStatus[1], kStatus[2], kStatus[3]);
        },
        20000))
        << "the tempo or the xruns shown stayed as they were";
    guitest::SavePng(editor->Shot(), "standalone-window-master.png");

    // A drag up on the filter cutoff knob, seen by the instance (asked over
    // its OSC server).
    oscpeers::OscDump client;
    ASSERT_TRUE(client.Running());
    const float before = oscpeers::AskParameter(client, base + 1, kParam_FilterCutoff);
    ASSERT_EQ(before, astParamInfos[kParam_FilterCutoff].defaultValue) << "no answer over OSC";
    editor->DragUp(304, 392, 40);
    const float after = oscpeers::WaitForParameterAbove(client, base + 1, kParam_FilterCutoff, before, 20000);
    EXPECT_GT(after, before) << "the cutoff stayed at " << after;

    closeWindow(top->Id());
    ASSERT_TRUE(m_app->WaitForExit(20000)) << "closing the window did not quit\n" << AppLog();
    EXPECT_EQ(m_app->ExitCode(), 0) << AppLog();
    VmraProgramORVOv1 saved;
    ASSERT_TRUE(readProgram(state, saved)) << AppLog();
    EXPECT_EQ(saved.GetParameter(kParam_FilterCutoff), after);
}
TEST_F(StandaloneWindow, TheWindowOpensAtTheScreensScale)
{
    // A desktop at 200 % (the test display sets no Xft.dpi of its own).
    setenv("GDK_SCALE", "2", 1);
    setenv("LSAN_OPTIONS", "detect_leaks=0", 1); // as in the window test above
    StartApp({}, "orvo-scaled");
    unsetenv("GDK_SCALE");
    unsetenv("LSAN_OPTIONS");
    std::unique_ptr<guitest::HostWindow> editor = guitest::HostWindow::Find("orvo-scaled", 1656, 980, 60000);
    ASSERT_NE(editor->Id(), 0u) << "no 1656 x 980 editor in the window\n" << AppLog();
    EXPECT_TRUE(guitest::WaitFor([&] { return editor->HasDrawn(); }, 60000)) << "the editor never drew";
    guitest::SavePng(editor->Shot(), "standalone-window-200.png");
}
} // namespace
