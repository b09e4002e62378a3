// The OSC server of a real instrument instance, driven over loopback UDP by
// liblo's oscsend (requests) and oscdump (replies and notifications).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "midi/OrvoLuaMIDIHelper.h"
#include "osc/OrvoOSCHelper.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/OscPeers.h"
#include "testsupport/SampleFixtures.h"
#include "testsupport/TempDir.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
using namespace oscpeers;

VstIntPtr oscTestHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    // Only the opcode decides the answer: 2400 for opcode 1 and 0 otherwise. The effect, index,
    // value, pointer and option arguments go unused.
    return opcode == 1 ? 2400 : 0;
}

std::string Float(float value)
{
    char text[64];
    // %f prints six decimals, the way oscdump prints floats, so 0.25f becomes "0.250000" both in
    // the arguments sent and in the expected reply lines.
    snprintf(text, sizeof text, "%f", value);
    return text;
}

struct NoteCall
{
    bool on;
    int channel;
    int note;
    int velocity;
};

// The product's MIDI host, wired to the OSC server, keeping the notes it is given.
class RecordingHost : public OrvoLuaMIDIHelper
{
public:
    using OrvoLuaMIDIHelper::OrvoLuaMIDIHelper;
    void HandleNoteOn(int channel, unsigned char note, unsigned char velocity, unsigned long frames) override
    {
        // Recorded under m_lock before the base handler runs, since the server calls these while
        // the test thread reads Notes().
        Record({true, channel, note, velocity});
        OrvoLuaMIDIHelper::HandleNoteOn(channel, note, velocity, frames);
    }
    void HandleNoteOff(int channel, unsigned char note, unsigned char velocity, unsigned long frames) override
    {
        Record({false, channel, note, velocity});
        OrvoLuaMIDIHelper::HandleNoteOff(channel, note, velocity, frames);
    }
    std::vector<NoteCall> Notes()
    {
        // Returns a copy taken under the lock, so callers can inspect it while new notes arrive.
        std::lock_guard<std::mutex> lock(m_lock);
        return m_notes;
    }

private:
    void Record(const NoteCall& call)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_notes.push_back(call);
    }
    std::mutex m_lock;
    std::vector<NoteCall> m_notes;
};

// SetUp writes this as x.lua before LuaInit, and the registration test reads what LuaInit prints.
// The second /stopNote registration names two ids where the first named one, and 88 is past the
// last id of the 88 parameters (0...87). shoutBad gives one tag for two values.
const char kUserScript[] = R"(
function four() return 1, "a", nil, 2 end
function setVolume(v) setParameter(0, v) end
function shout(url, path, n) sendOSC(url, path, "if", {n, 0.5}) end
function shoutText(url, path) sendOSC(url, path, {"7", "x"}) end
function shoutBad(url, path) sendOSC(url, path, "i", {1, 2}) end
registerOSCPathForParameterNormalized("/stopNote", {15})
registerOSCPathForParameter("/stopNote", {1, 2})
registerOSCPathForParameter("/pair", {"Volume", 1})
registerOSCPathForParameter("/tooHigh", {88})
)";

class OscServerTest : public ::testing::Test
{
protected:
    // Private data and config folders for each test, so scripts and preferences come only from
    // them.
    TempDir data, config;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.Path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
    std::unique_ptr<VstSynth> unit;
    std::unique_ptr<OrvoOSCHelper> server;
    std::unique_ptr<RecordingHost> midi;
    std::string scriptOutput;
    int port = 0;
    OscDump client;

    void SetUp() override
    {
        // A client that failed to start would make every WaitFor time out, so the fixture stops
        // here first.
        ASSERT_TRUE(client.Running());
        std::string scripts = data.Path() + "/Velmora/Orvotide/Scripts";
        std::filesystem::create_directories(scripts);
        // The script goes in before LuaInit so its functions and registrations exist; stdout is
        // captured around LuaInit because the registration errors are printed there.
        std::ofstream(scripts + "/x.lua") << kUserScript;

        unit = std::make_unique<VstSynth>(oscTestHost);
        // The MIDI host keeps a pointer to its server, so the server comes first.
        server = std::make_unique<OrvoOSCHelper>(unit.get(), nullptr);
        midi = std::make_unique<RecordingHost>(unit.get(), unit->Engine(), server.get());
        // The two point at each other: midi was built with the server, and the server gets midi
        // here, before any message can arrive.
        server->SetLuaHost(midi.get());
        testing::internal::CaptureStdout();
        ASSERT_NE(midi->LuaInit(), nullptr);
        scriptOutput = testing::internal::GetCapturedStdout();
        // The receive task runs before the first SetPort, and Listen then waits until BoundPort
        // reports the new port.
        server->CreateTask();
        port = Listen();
        ASSERT_GT(port, 0);
    }

    void TearDown() override
    {
        // The task stops first so that no handler runs while the objects go. midi goes before the
        // server it points at, and the unit goes last because both were built on it.
        server->DestroyTask();
        midi.reset();
        server.reset();
        unit.reset();
    }

    // Moves the server to a free port; returns it once bound.
    int Listen()
    {
        // Five tries, because a port that FreePort found free can be taken before the server binds
        // it. Returns 0 when every try times out, which SetUp asserts against.
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            int p = FreePort();
            server->SetPort(p);
            if (WaitUntil([&] { return server->BoundPort() == p; }))
                return p;
        }
        return 0;
    }

    // Returns once the server has handled everything sent before.
    void Sync(const std::string& tag = "/sync")
    {
        // Counting before sending lets a tag be used again, and the trailing space keeps "/sync"
        // from matching a longer tag that starts with it. The ping's reply comes only after the
        // earlier requests have been handled.
        size_t before = client.CountPrefix(tag + " ");
        OscSend(port, "/ping", "ss", {client.Url(), tag});
        ASSERT_TRUE(WaitUntil([&] { return client.CountPrefix(tag + " ") > before; })) << "no answer at " << tag;
    }

    // The stored plain value, not a normalised one: the tests compare it with 5000 and 6025 for
    // the cutoff.
    float Param(int id) { return unit->CurrentProgram()->GetParameter(id); }
};

TEST_F(OscServerTest, PingRepliesWithTheServersAddressAndProduct)
{
    OscSend(port, "/ping", "ss", {client.Url(), "/pong"});
    // The reply carries the server's own URL, with the bound port, followed by the product string.
    EXPECT_TRUE(client.WaitFor("/pong ss \"osc.udp://127.0.0.1:" + std::to_string(port) + "\" \"Orvotide 3.1.4\""));
}

TEST_F(OscServerTest, SetStoresPlainValuesThatGetReads)
{
    const struct
    {
        int id;
        float value;
    } cases[] = {{kParam_Volume, 0.25f}, {kParam_FilterCutoff, 5000.0f}, {87, 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        OscSend(port, "/set", "if", {std::to_string(c.id), Float(c.value)});
        OscSend(port, "/get", "iss", {std::to_string(c.id), client.Url(), "/got"});
        // Requests are handled in order, so the /get sees the value the /set just stored.
        EXPECT_TRUE(client.WaitFor("/got if " + std::to_string(c.id) + " " + Float(c.value)));
        EXPECT_FLOAT_EQ(Param(c.id), c.value);
    }
}

TEST_F(OscServerTest, GetAllSendsOneDatagramPerUsedParameter)
{
    OscSend(port, "/getAll", "ss", {client.Url(), "/all"});
    Sync(); // replies arrive in the order they were sent
    // 88 parameters, less the unused 13 and 25, leave 86 replies of one datagram each; 87 appears
    // once.
    EXPECT_EQ(client.CountPrefix("/all "), 86u);
    EXPECT_EQ(client.CountPrefix("/all if 13 "), 0u);
    EXPECT_EQ(client.CountPrefix("/all if 25 "), 0u);
    EXPECT_EQ(client.CountPrefix("/all if 87 "), 1u);
}

TEST_F(OscServerTest, ParameterFactsAnswerTheirRequests)
{
    OscSend(port, "/getNumParameters", "ss", {client.Url(), "/num"});
    EXPECT_TRUE(client.WaitFor("/num i 88"));
    OscSend(port, "/isParameterUsed", "iss", {"13", client.Url(), "/used"});
    OscSend(port, "/isParameterUsed", "iss", {"15", client.Url(), "/used"});
    Sync();
    std::string seen;
    for (const std::string& line : client.Lines())
        seen += line + "\n";
    // The boolean shows in the reply's type tags too, so the used id 15 answers "iT" and the
    // unused 13 answers "iF".
    EXPECT_EQ(client.Count("/used iT 15 #T"), 1u) << seen; // oscdump prints booleans as #T/#F
    EXPECT_EQ(client.Count("/used iF 13 #F"), 1u) << seen;
    OscSend(port, "/getInfo", "iss", {"15", client.Url(), "/info"});
    // The cutoff's info: its id, the floats 50, 12000 and 1000, its name, then an int.
    EXPECT_TRUE(client.WaitFor("/info ifffsi 15 " + Float(50.0f) + " " + Float(12000.0f) + " " + Float(1000.0f) +
                               " \"Filter Cutoff\" 8"));
}

TEST_F(OscServerTest, RegisteredClientsHearHostChangesOnly)
{
    // Registering the same URL and path twice must leave a single registration, which the count
    // for 0.3 checks.
    for (int i = 0; i < 2; ++i)
        OscSend(port, "/registerUpdate", "iss", {"0", client.Url(), "/vol"});
    Sync();
    server->NotifySetParam(0, 0.3f);
    server->NotifySetParam(0, 0.4f);
    // Notifications arrive in order, so once 0.4 is seen, 0.3 has come too, and a second copy
    // would already be counted.
    ASSERT_TRUE(client.WaitFor("/vol if 0 " + Float(0.4f)));
    EXPECT_EQ(client.Count("/vol if 0 " + Float(0.3f)), 1u) << "registered twice";
    EXPECT_EQ(client.Count("/vol if 0 " + Float(0.4f)), 1u);

    // Changes written through OSC are not sent back.
    OscSend(port, "/set", "if", {"0", Float(0.7f)});
    Sync();
    // Waiting for the later host change 0.45 means any echo of the /set value 0.7 would already
    // have arrived.
    server->NotifySetParam(0, 0.45f);
    ASSERT_TRUE(client.WaitFor("/vol if 0 " + Float(0.45f)));
    EXPECT_EQ(client.CountPrefix("/vol if 0 " + Float(0.7f)), 0u);

    // Parameters nobody registered for stay quiet.
    server->NotifySetParam(1, 64.0f);
    OscSend(port, "/unregisterUpdate", "iss", {"0", client.Url(), "/vol"});
    OscSend(port, "/registerUpdate", "iss", {"0", client.Url(), "/other"});
    Sync();
    // Only /other may hear 0.55. Waiting for it also gives the earlier change of parameter 1 time
    // to reach /vol, if it were sent at all.
    server->NotifySetParam(0, 0.55f);
    ASSERT_TRUE(client.WaitFor("/other if 0 " + Float(0.55f)));
    EXPECT_EQ(client.Count("/vol if 0 " + Float(0.55f)), 0u);
    EXPECT_EQ(client.CountPrefix("/vol if 1 "), 0u);
}

TEST_F(OscServerTest, ConcurrentHostThreadsAllGetTheirChangesSent)
{
    OscSend(port, "/registerUpdate", "iss", {"2", client.Url(), "/c"});
    Sync();
    // 4 × 10 = 40 notifications. The values t * 100 + i are all distinct (thread 3's last is 309),
    // so each line can be counted on its own.
    const int kThreads = 4, kEach = 10; // fewer than the queue holds
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                server->NotifySetParam(2, static_cast<float>(t * 100 + i));
        });
    for (auto& t : threads)
        t.join();
    // Waits for all 40 lines; the loop below then finds each value exactly once.
    ASSERT_TRUE(WaitUntil([&] { return client.CountPrefix("/c ") == kThreads * kEach; }));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kEach; ++i)
            EXPECT_EQ(client.Count("/c if 2 " + Float(static_cast<float>(t * 100 + i))), 1u);
}

TEST_F(OscServerTest, LuaCallsReplyWithResultsUpToTheFirstNil)
{
    const struct
    {
        std::vector<std::string> args;
        std::string reply;
    } cases[] = {
        {{"four"}, "/r fs 1.000000 \"a\""},
        {{"getNumParameters"}, "/r f 88.000000"}, // a host function
        {{"getParameterName", "0"}, "/r s \"Volume\""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.reply);
        // The arguments are the function, the reply URL and the path, then one int per extra
        // argument: getParameterName with "0" sends the types "sssi".
        std::vector<std::string> args{c.args[0], client.Url(), "/r"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        OscSend(port, "/call", "sss" + std::string(c.args.size() - 1, 'i'), args);
        // Lua numbers come back as floats, and the values stop at the first nil, so four's 1, "a",
        // nil, 2 gives fs 1.000000 "a".
        EXPECT_TRUE(client.WaitFor(c.reply));
    }
    // /exec takes no reply address, so Sync decides when setVolume has run.
    OscSend(port, "/exec", "sf", {"setVolume", Float(0.125f)});
    Sync();
    EXPECT_FLOAT_EQ(Param(kParam_Volume), 0.125f);
}

TEST_F(OscServerTest, StartNoteScalesVelocityToMidi)
{
    const struct
    {
        float velocity;
        int midi;
    } cases[] = {{1.0f, 127}, {0.5f, 63}, {0.0f, 0}};
    size_t expected = 0;
    for (const auto& c : cases)
    {
        OscSend(port, "/startNote", "if", {"60", Float(c.velocity)});
        ++expected;
        // Each request adds one note; waiting for the count rather than for any note ties the
        // check to this case.
        ASSERT_TRUE(WaitUntil([&] { return midi->Notes().size() == expected; }));
        NoteCall call = midi->Notes().back();
        EXPECT_TRUE(call.on);
        EXPECT_EQ(call.channel, 1);
        EXPECT_EQ(call.note, 60);
        // 0.5 gives 63, not 64: half of 127 is rounded down.
        EXPECT_EQ(call.velocity, c.midi) << c.velocity;
    }
}

TEST_F(OscServerTest, ScriptRegisteredPathsOverrideFixedAddresses)
{
    // The script's later registration of /stopNote with two parameters was refused.
    EXPECT_NE(scriptOutput.find("inconsistent sizes in RegisterOSCPathForParameter"), std::string::npos);
    EXPECT_NE(scriptOutput.find("parameter id out of range in RegisterOSCPathForParameter"), std::string::npos);

    // The normalised path maps 0.5 to 50 + 0.5 × (12000 − 50) = 6025, and no note-off reaches the
    // MIDI host.
    OscSend(port, "/stopNote", "f", {"0.5"});
    Sync();
    EXPECT_FLOAT_EQ(Param(kParam_FilterCutoff), 6025.0f); // linear over 50...12000
    EXPECT_TRUE(midi->Notes().empty());

    // /pair names Volume by its name and parameter 1 by its id; both values are stored plain, not
    // normalised.
    OscSend(port, "/pair", "ff", {"0.75", "48"});
    Sync();
    EXPECT_FLOAT_EQ(Param(kParam_Volume), 0.75f);
    EXPECT_FLOAT_EQ(Param(1), 48.0f);
}

TEST_F(OscServerTest, ScriptsSendOsc)
{
    // shout sends "if" with its int argument and 0.5.
    OscSend(port, "/exec", "sssi", {"shout", client.Url(), "/s", "3"});
    EXPECT_TRUE(client.WaitFor("/s if 3 0.500000"));
    // shoutText gives no format, and its string "7" goes out as the float 7.
    OscSend(port, "/exec", "sss", {"shoutText", client.Url(), "/t"});
    EXPECT_TRUE(client.WaitFor("/t fs 7.000000 \"x\""));

    // sendOSC's error is printed to stdout during the call, so the capture wraps both the request
    // and the Sync after it.
    testing::internal::CaptureStdout();
    OscSend(port, "/exec", "sss", {"shoutBad", client.Url(), "/b"});
    Sync();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("format string length mismatch in sendOSC"), std::string::npos) << out;
    EXPECT_EQ(client.CountPrefix("/b "), 0u);
    // The interpreter is free again.
    OscSend(port, "/call", "sss", {"four", client.Url(), "/after"});
    EXPECT_TRUE(client.WaitFor("/after fs 1.000000 \"a\""));
}

TEST_F(OscServerTest, FaultyMessagesArePrintedAndTheServerListensOn)
{
    const struct
    {
        std::string path, types;
        std::vector<std::string> args;
        std::string printed;
    } cases[] = {
        {"/set", "if", {"88", "1.0"}, "osc::Exception in TaskMain(): parameter id out of range in set"},
        {"/set", "ii", {"3", "1"}, "osc::Exception in TaskMain(): wrong argument type"},
        {"/get", "is", {"-1", "x"}, "osc::Exception in TaskMain(): "},
        {"/getInfo", "iss", {"13", "osc.udp://127.0.0.1:1", "/i"}, "osc::Exception in TaskMain(): parameter id is unused"},
        {"/registerUpdate", "iss", {"88", "osc.udp://127.0.0.1:1", "/u"},
         "osc::Exception in TaskMain(): parameter id out of range in registerUpdate"},
        {"/ping", "s", {"osc.udp://127.0.0.1:1"}, "osc::Exception in TaskMain(): missing argument"},
        {"/exec", "s", {"dofile"}, "osc::Exception in TaskMain(): function not callable from OSC"},
        {"/exec", "ss", {"loadstring", "x = 1"}, "osc::Exception in TaskMain(): function not callable from OSC"},
        {"/call", "sss", {"require", "osc.udp://127.0.0.1:1", "/q"},
         "osc::Exception in TaskMain(): function not callable from OSC"},
        {"/exec", "s", {"noSuchFunction"}, "osc::Exception in TaskMain(): failed to exec function"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path + " " + c.types);
        testing::internal::CaptureStdout();
        OscSend(port, c.path, c.types, c.args);
        Sync();
        std::string out = testing::internal::GetCapturedStdout();
        // printed is looked for as a substring, so the /get case only checks that some exception
        // was printed.
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        // After each fault the server must still be bound to the same port.
        EXPECT_EQ(server->BoundPort(), port);
    }

    // Not an OSC packet at all.
    testing::internal::CaptureStdout();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Once the literal's closing NUL is dropped, this is 9 bytes, which is no multiple of four.
    const char garbage[] = "/x\0\0,i\0\0\1";
    sendto(fd, garbage, sizeof garbage - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // Type tags that announce more arguments than the packet holds, and a
    // bundle element longer than the bundle: refused before parsing.
    std::string tags = std::string("/exec\0\0\0,s", 10) + std::string(61, 'b');
    // The address takes 8 bytes, and ",s" plus 61 'b' is 63 characters, padded with one NUL to
    // reach 72 bytes; that announces 62 arguments against the 4 bytes of "abc".
    tags.append(4 - tags.size() % 4, '\0');
    tags += std::string("abc\0", 4);
    sendto(fd, tags.data(), tags.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // 24 bytes: "#bundle" and its NUL, an eight-byte time tag, then an element size of 0x40 = 64
    // followed by only the 4 bytes of "/x".
    const char bundle[] = "#bundle\0\0\0\0\0\0\0\0\1\0\0\0\x40/x\0\0";
    sendto(fd, bundle, sizeof bundle - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    // A string padded with a non-zero byte, which once made oscpack read
    // past the datagram.
    std::ifstream crashFile(ORVO_OSC_CORPUS "/crash-string-padding.osc", std::ios::binary);
    std::string crash((std::istreambuf_iterator<char>(crashFile)), std::istreambuf_iterator<char>());
    // Checked before sending, so a missing corpus file fails here rather than as a wrong count of
    // malformed packets.
    ASSERT_EQ(crash.size(), 36u);
    sendto(fd, crash.data(), crash.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(fd);
    // A velocity far outside 0...1 is converted without overflow.
    OscSend(port, "/startNote", "if", {"60", "1e30"});
    Sync();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("osc::Exception in TaskMain(): "), std::string::npos) << out;
    size_t malformed = 0;
    // Searching again from at + 1 counts every occurrence.
    for (size_t at = out.find("malformed packet"); at != std::string::npos; at = out.find("malformed packet", at + 1))
        ++malformed;
    // Four: the garbage, the oversized tags, the bundle and the crash datagram.
    EXPECT_EQ(malformed, 4u) << out; // the garbage above as well
    EXPECT_EQ(server->BoundPort(), port);
}

TEST_F(OscServerTest, SetPortMovesTheServerAndDisableStopsIt)
{
    int first = port;
    // Listen on a running server moves it, and the old port must be released, not just left idle.
    port = Listen();
    ASSERT_GT(port, 0);
    ASSERT_NE(port, first);
    EXPECT_TRUE(UdpPortIsFree(first));
    Sync("/moved");

    server->Disable();
    // Disable shows as BoundPort falling to 0, and a later Listen binds again on the same task.
    ASSERT_TRUE(WaitUntil([&] { return server->BoundPort() == 0; }));
    EXPECT_TRUE(UdpPortIsFree(port));

    port = Listen(); // and back again
    ASSERT_GT(port, 0);
    Sync("/back");
}

TEST_F(OscServerTest, SampleRoundTripsThroughLoadAndSave)
{
    std::string in = data / "in.wav", out = data / "out.aif";
    {
        // 1000 stereo frames interleaved into 2000 samples, each i % 200 / 400, so the values run
        // from 0 to 0.4975 and repeat.
        std::vector<float> frames(2 * 1000);
        for (size_t i = 0; i < frames.size(); ++i)
            frames[i] = static_cast<float>(i % 200) / 400.0f;
        ASSERT_TRUE(WriteSoundFile(in, frames, 2, 44100));
    }
    testing::internal::CaptureStdout();
    OscSend(port, "/loadSample", "s", {in});
    Sync();
    // The loading thread reads the file; the next block takes it in.
    ASSERT_TRUE(unit->Engine().WaitForLoads(static_cast<int>(kPatience.count()) * 1000)) << "the sample never loaded";
    std::vector<float> left(512), right(512);
    float* outputs[2] = {left.data(), right.data()};
    // One block of 512 frames, with the same buffers passed as inputs and outputs; this is where
    // the engine takes the loaded sample in.
    unit->processReplacing(outputs, outputs, 512);
    // The block happened before the save (the messages are sent afterwards);
    // pass through the Lua lock so the race detector sees that order too.
    {
        VL::LuaLock lock(*midi);
    }
    OscSend(port, "/exec", "s", {"four"});
    OscSend(port, "/saveSample", "s", {out});
    Sync();
    // Drops what loading and saving printed.
    testing::internal::GetCapturedStdout();

    SF_INFO info{};
    SNDFILE* file = sf_open(out.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    // Whatever in.wav was, the saved file reads back as 24-bit PCM AIFF with the same two channels
    // and 1000 frames.
    EXPECT_EQ(info.format, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 1000);
    sf_close(file);
}

TEST(OscAddress, ParsesUrlsAndHostPortPairs)
{
    const struct
    {
        const char* text;
        const char* host;
        int port;
    } cases[] = {
        {"osc.udp://10.0.0.5:9000", "10.0.0.5", 9000},
        {"localhost:9000", "localhost", 9000},
        {"localhost", "localhost", -1},
        {"osc.udp://127.0.0.1:x", "127.0.0.1", -1},
    };
    // A missing port and a port that is no number both give -1, while the host is still returned.
    for (const auto& c : cases)
    {
        // ParseAddress gets a writable copy of each text rather than the literal.
        char text[64];
        snprintf(text, sizeof text, "%s", c.text);
        int port = 0;
        EXPECT_STREQ(VL::OSCHelper::ParseAddress(text, port), c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

TEST(OscService, NameCarriesProductAndHost)
{
    char host[256] = {};
    // The zeroed buffer and size - 1 keep the name NUL-terminated even if gethostname truncates
    // it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(VL::OSCHelper::ServiceName(), std::string("Orvotide 3.1.4 on ") + host);
}

TEST(OscQueue, HoldsSixtyThreeWaitingChangesThenDropsWithAMessage)
{
    VL::OSCHelper::SetParamQueue queue;
    // Round two writes after 63 reads have moved the positions, so the indexes wrap; the values i
    // + round tell the two rounds apart.
    for (int round = 0; round < 2; ++round) // also after wrapping around
    {
        for (int i = 0; i < 63; ++i)
            ASSERT_TRUE(queue.Write(i, static_cast<float>(i + round)));
        testing::internal::CaptureStderr();
        // The 64th write fails because 63 waiting entries fill the queue, and the failure prints
        // one line on stderr.
        EXPECT_FALSE(queue.Write(99, 99.0f));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "OSCHelper::SetParamQueue::Write() overflow\n");
        int id;
        float value;
        for (int i = 0; i < 63; ++i)
        {
            ASSERT_TRUE(queue.Read(id, value));
            EXPECT_EQ(id, i);
            EXPECT_EQ(value, static_cast<float>(i + round));
        }
        // Empty again after the 63 reads.
        EXPECT_FALSE(queue.Read(id, value));
    }
}

TEST(OscQueue, ManyWritersOneReaderLoseAndRepeatNothing)
{
    VL::OSCHelper::SetParamQueue queue;
    const int kWriters = 4, kEach = 5000;
    std::atomic<int> dropped{0};
    std::vector<std::thread> writers;
    // Capture starts before the writers, since a full queue prints overflow lines from any writer
    // thread.
    testing::internal::CaptureStderr(); // overflow lines
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // A failed write is retried until it lands, so every value 0...4999 of each writer
            // must reach the reader.
            for (int i = 0; i < kEach; ++i)
                while (!queue.Write(w, static_cast<float>(i)))
                {
                    dropped.fetch_add(1);
                    std::this_thread::yield();
                }
        });
    std::vector<int> next(kWriters, 0);
    int received = 0;
    bool ordered = true;
    // The reader stops after 4 × 5000 = 20000 values.
    while (received < kWriters * kEach)
    {
        int id;
        float value;
        if (!queue.Read(id, value))
        {
            std::this_thread::yield();
            continue;
        }
        // id is the writer's index and next[id] the value expected next from it, so any loss,
        // repeat or reordering within one writer clears ordered for good.
        ordered = ordered && value == static_cast<float>(next[id]);
        ++next[id];
        ++received;
    }
    for (auto& t : writers)
        t.join();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ordered);
    for (int w = 0; w < kWriters; ++w)
        EXPECT_EQ(next[w], kEach);
}
} // namespace

// The plug-in's own server follows "OSC Port Offset" on top of the base port
// from the preferences, and host changes reach registered clients.
TEST(OscPlugIn, PortFollowsTheOffsetParameterAndHostChangesAreSent)
{
    TempDir data, config;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.Path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
    OscDump client;
    ASSERT_TRUE(client.Running());
    int base = 0;
    // candidate stays below 60000 and above 1024, and base + 5 and base + 6, the two offsets used
    // below, must both be free.
    for (int attempt = 0; attempt < 50 && base == 0; ++attempt)
    {
        int candidate = FreePort() % 60000;
        if (candidate > 1024 && UdpPortIsFree(candidate + 5) && UdpPortIsFree(candidate + 6))
            base = candidate;
    }
    ASSERT_GT(base, 0);
    // Set before the VstSynth is made, which takes its base port from this preference.
    SetPrefInt("OSC Base Port", base);
    VstSynth unit(oscTestHost);
    auto ping = [&](int port, const std::string& tag) {
        OscSend(port, "/ping", "ss", {client.Url(), "/" + tag});
        return client.WaitFor("/" + tag + " ss \"osc.udp://127.0.0.1:" + std::to_string(port) + "\" \"Orvotide 3.1.4\"");
    };

    unit.setParameter(kParam_OSCPortOffset, 0.05f); // offset 5
    // The offset is the normalised value × 100, so 0.05 is offset 5 and the server binds base + 5.
    ASSERT_TRUE(WaitUntil([&] { return unit.Osc().BoundPort() == base + 5; }));
    EXPECT_TRUE(ping(base + 5, "five"));

    // Registered for the cutoff: a host change arrives with its plain value,
    // and so does a write to a placeholder, which stores nothing.
    OscSend(base + 5, "/registerUpdate", "iss", {"15", client.Url(), "/cutoff"});
    OscSend(base + 5, "/registerUpdate", "iss", {"13", client.Url(), "/unused"});
    ASSERT_TRUE(ping(base + 5, "registered"));
    // 0.5 is normalised; the expected line uses the plain value the program holds afterwards.
    unit.setParameter(kParam_FilterCutoff, 0.5f);
    EXPECT_TRUE(client.WaitFor("/cutoff if 15 " + Float(unit.CurrentProgram()->GetParameter(kParam_FilterCutoff))));
    unit.setParameter(kParam_Unused13, 1.0f);
    EXPECT_TRUE(client.WaitFor("/unused if 13 " + Float(0.0f)));

    unit.setParameter(kParam_OSCPortOffset, 0.06f); // moves to offset 6
    ASSERT_TRUE(WaitUntil([&] { return unit.Osc().BoundPort() == base + 6; }));
    EXPECT_TRUE(ping(base + 6, "six"));
    // The old port must be let go once the server moves.
    EXPECT_TRUE(WaitUntil([&] { return UdpPortIsFree(base + 5); }));

    unit.setParameter(kParam_OSCPortOffset, 0.0f); // off
    EXPECT_TRUE(WaitUntil([&] { return UdpPortIsFree(base + 6); }));
    SetPrefInt("OSC Base Port", 7000);
}

// Publishing needs a running Avahi daemon; without one the server works
// unpublished (every other test here), and this test says why it skipped.
TEST(OscService, PublishedWhereAnAvahiDaemonRuns)
{
    if (system("command -v avahi-browse >/dev/null 2>&1 && avahi-daemon --check >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no running Avahi daemon (avahi-daemon --check) or no avahi-browse: publishing not checked";
    TempDir data, config;
    ScopedEnv dataHome{"XDG_DATA_HOME", data.Path()};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
    VstSynth unit(oscTestHost);
    int port = 0;
    // The same retries as the fixture's Listen, since a free port can be taken before the server
    // binds it.
    for (int attempt = 0; attempt < 5 && port == 0; ++attempt)
    {
        int p = FreePort();
        unit.Osc().SetPort(p);
        if (WaitUntil([&] { return unit.Osc().BoundPort() == p; }))
            port = p;
    }
    ASSERT_GT(port, 0);
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    const std::string name = std::string("Orvotide 3.1.4 on ") + host;
    // avahi-browse -p escapes spaces and dots in names.
    std::string escaped;
    // Each space becomes \032 and each dot \., so a host named h1 gives
    // Orvotide\0323\.1\.4\032on\032h1.
    for (char c : name)
        escaped += c == ' ' ? std::string("\\032") : c == '.' ? std::string("\\.") : std::string(1, c);
    // WaitUntil reruns the browse until the service shows up or time runs out. The name and the
    // port are looked for anywhere in the output, not on the same resolved line.
    bool seen = WaitUntil([&] {
        // Bounded: resolving can stall while the daemon throttles a name.
        FILE* pipe = popen("timeout 10 avahi-browse -rpt _osc._udp 2>/dev/null", "r");
        if (!pipe)
            return false;
        std::string all;
        char line[1024];
        while (fgets(line, sizeof line, pipe))
            all += line;
        pclose(pipe);
        // Resolved lines: =;iface;proto;name;type;domain;host;address;port;txt
        return all.find(escaped) != std::string::npos && all.find(";" + std::to_string(port) + ";") != std::string::npos;
    });
    EXPECT_TRUE(seen) << name << " on port " << port;
}
