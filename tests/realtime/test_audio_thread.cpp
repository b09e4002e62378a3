// The audio thread allocates nothing, frees nothing and takes no lock while
// the user loads sounds, automates the buffer size, plays 32 notes and moves
// controllers, a script's 1 ms timer runs and OSC requests arrive.
//
// The test process counts every call of the allocator and of the blocking
// lock and wait functions made on the thread that runs processEvents and
// processReplacing (the host's own callback excepted), the LV2 run with its
// worker's answers, or the CLAP process.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

// Before anything that may bring in Xlib, whose Bool macro the atom forge's
// names would meet.
#include "tools/Lv2Host.h"

#include "tools/ClapHost.h"
#include "tools/SampleChunk.h"

#include "lv2/Lv2Ports.h"
#include "standalone/VmraJackApp.h"
#include <jack/midiport.h>
#include "testsupport/ChildProcess.h"
#include "platform/Preferences.h"
#include "testsupport/TempDir.h"
#include "testsupport/RealtimeRig.h"
#include "xfadelooper/ParamInfo.h"

extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
}

namespace
{
std::atomic<long> g_allocations{0};
std::atomic<long> g_frees{0};
std::atomic<long> g_locks{0};
// Where the first offence happened.
void* g_firstStack[32];
std::atomic<int> g_firstDepth{0};
std::atomic<bool> g_recorded{false};

void offence(std::atomic<long>& counter)
{
    counter.fetch_add(1);
    if (!g_recorded.exchange(true))
    {
        realtime::HostScope outside; // backtrace itself must not count
        g_firstDepth = backtrace(g_firstStack, 32);
    }
}

template <typename F> F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C" {
void* malloc(size_t n)
{
    if (realtime::t_onAudioThread)
        offence(g_allocations);
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size)
{
    if (realtime::t_onAudioThread)
        offence(g_allocations);
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n)
{
    if (realtime::t_onAudioThread)
        offence(g_allocations);
    return __libc_realloc(p, n);
}
void free(void* p)
{
    if (p && realtime::t_onAudioThread)
        offence(g_frees);
    __libc_free(p);
}
int posix_memalign(void** out, size_t alignment, size_t n)
{
    if (realtime::t_onAudioThread)
        offence(g_allocations);
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void* aligned_alloc(size_t alignment, size_t n)
{
    if (realtime::t_onAudioThread)
        offence(g_allocations);
    return __libc_memalign(alignment, n);
}
int pthread_mutex_lock(pthread_mutex_t* m)
{
    static auto next = real<int (*)(pthread_mutex_t*)>("pthread_mutex_lock");
    if (realtime::t_onAudioThread)
        offence(g_locks);
    return next(m);
}
int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    static auto next = real<int (*)(pthread_cond_t*, pthread_mutex_t*)>("pthread_cond_wait");
    if (realtime::t_onAudioThread)
        offence(g_locks);
    return next(c, m);
}
int sem_wait(sem_t* s)
{
    static auto next = real<int (*)(sem_t*)>("sem_wait");
    if (realtime::t_onAudioThread)
        offence(g_locks);
    return next(s);
}
}

namespace
{
// Resolves the interposed functions and warms backtrace up front; the
// counts start from nothing.
void warmUp()
{
    g_allocations = 0;
    g_frees = 0;
    g_locks = 0;
    g_recorded = false;
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    void* frames[4];
    backtrace(frames, 4);
}

void expectNoOffence()
{
    if (g_recorded)
    {
        fprintf(stderr, "first allocation, free or lock on the audio thread:\n");
        backtrace_symbols_fd(g_firstStack, g_firstDepth, 2);
    }
    EXPECT_EQ(g_allocations.load(), 0);
    EXPECT_EQ(g_frees.load(), 0);
    EXPECT_EQ(g_locks.load(), 0);
}

// What every run shares: the counts reset, scripts and preferences of its
// own (the OSC base port one below env.port, so that offset 1 listens
// there), two sounds to load and a sine input.
class AudioThread : public ::testing::Test
{
protected:
    void SetUp() override
    {
        warmUp();
        SetPrefInt("OSC Base Port", env.port - 1);
        ASSERT_TRUE(realtime::WriteSound(sound, 3.0));
        ASSERT_TRUE(realtime::WriteSound(other, 1.0, 44100));
        for (int i = 0; i < frames; ++i)
            inL[i] = inR[i] = 0.25f * std::sin(0.01f * static_cast<float>(i));
    }

    static constexpr int frames = 512;
    TempDir dir;
    realtime::Environment env{dir.Path()};
    const std::string sound = dir / "sound.wav", other = dir / "other.wav";
    std::vector<float> inL = std::vector<float>(frames), inR = std::vector<float>(frames),
                       outL = std::vector<float>(frames), outR = std::vector<float>(frames);
};

TEST_F(AudioThread, AllocatesNothingAndTakesNoLock)
{
    realtime::Plugin synth, effect;
    ASSERT_TRUE(synth.Open(ORVO_SYNTH_PATH));
    ASSERT_TRUE(effect.Open(ORVO_EFFECT_PATH));
    for (realtime::Plugin* p : {&synth, &effect})
    {
        p->Start(48000, frames);
        ASSERT_TRUE(p->LoadSound(sound));
    }
    synth.SetParameter(87, 0.01f); // OSC on env.port
    realtime::OscClient client;
    client.Start(env.port);

    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    realtime::EventBlock events;
    for (int block = 0; block < 1200; ++block)
    {
        events.Clear();
        if (block == 0)
            for (int n = 0; n < 32; ++n)
                events.Add(n * 7, 0x90, static_cast<unsigned char>(40 + n), 100);
        if (block % 10 == 5)
        {
            events.Add(3, 0xB0, 1, static_cast<unsigned char>(block % 128)); // mod wheel, to the script
            events.Add(100, 0xE0, 0, static_cast<unsigned char>(block % 128)); // pitch bend
            events.Add(200, 0xB0, 64, block % 20 == 5 ? 127 : 0); // sustain pedal
            events.Add(300, 0xB0, 99, 1); // NRPN
            events.Add(301, 0xB0, 98, 2);
            events.Add(302, 0xB0, 6, 64);
            events.Add(400, 0xC0, 3, 0); // program change
            events.Add(401, 0xD0, 50, 0); // channel pressure
        }
        if (block % 100 == 50)
            effect.SetParameter(65, static_cast<float>((block / 100) % 10) / 10.0f + 0.05f); // Buffer Size
        if (block % 400 == 200)
        {
            ASSERT_TRUE(synth.LoadSound(block % 800 == 200 ? other : sound));
            ASSERT_TRUE(effect.LoadSound(other));
        }
        synth.Block(events.Events(), in, out, frames);
        effect.Block(events.Events(), in, out, frames);
        if (block % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let timers and OSC run
    }
    client.Stop();
    EXPECT_GT(client.Sent(), 50);
    synth.Close();
    effect.Close();
    expectNoOffence();
}

// The same through LV2, as a real-time host runs the bundle's two plug-ins:
// the worker's jobs run after the run, sounds are set with patch:Set,
// controls change between runs (the buffer length among them), and the
// instrument's OSC server answers meanwhile.
TEST_F(AudioThread, Lv2RunAllocatesNothingAndTakesNoLock)
{
    setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    Lv2Host synth, effect;
    std::string error;
    for (auto [host, uri] : {std::pair{&synth, lv2ports::kInstrumentUri}, {&effect, lv2ports::kEffectUri}})
    {
        ASSERT_TRUE(host->Find(uri, &error)) << error;
        host->DeferWork(true);
        host->SetAudioThreadHook([](bool inside) { realtime::t_onAudioThread = inside; });
        ASSERT_TRUE(host->Start(48000, frames, &error)) << error;
        host->QueueSetPath(lv2ports::kSampleUri, sound);
    }
    synth.SetControl(kParam_OSCPortOffset, 1); // OSC on env.port
    realtime::OscClient client;
    client.Start(env.port);

    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    auto midi = [&](int frame, uint8_t status, uint8_t data1, uint8_t data2) {
        const uint8_t bytes[3] = {status, data1, data2};
        synth.QueueMidi(frame, bytes, 3);
        effect.QueueMidi(frame, bytes, 3);
    };
    for (int block = 0; block < 1200; ++block)
    {
        if (block == 2)
            for (int n = 0; n < 32; ++n)
                midi(n * 7, 0x90, static_cast<uint8_t>(40 + n), 100);
        if (block % 10 == 5)
        {
            midi(3, 0xB0, 1, static_cast<uint8_t>(block % 128));
            midi(100, 0xE0, 0, static_cast<uint8_t>(block % 128));
            midi(200, 0xB0, 64, block % 20 == 5 ? 127 : 0);
            midi(400, 0xC0, 3, 0);
        }
        if (block % 100 == 50)
            effect.SetControl(kParam_BufferSize, static_cast<float>(1 + (block / 100) % 10));
        if (block % 50 == 25)
            synth.SetControl(kParam_FilterCutoff, static_cast<float>(200 + block));
        if (block % 400 == 200)
        {
            synth.QueueSetPath(lv2ports::kSampleUri, block % 800 == 200 ? other : sound);
            effect.QueueSetPath(lv2ports::kSampleUri, other);
        }
        synth.Run(in, out, frames);
        effect.Run(in, out, frames);
        if (block % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let timers and OSC run
    }
    client.Stop();
    EXPECT_GT(client.Sent(), 50);
    // The sounds did load, through the deferred worker.
    EXPECT_EQ(synth.LastSetPath(lv2ports::kSampleUri), other);
    synth.Stop();
    effect.Stop();
    expectNoOffence();
}
} // namespace

// The same through CLAP, as a real-time host runs the library's two
// plug-ins: note, MIDI and parameter events at their frames (the OSC port
// among the parameters), sounds changed through the state on the main
// thread, OSC requests to the instrument.
TEST_F(AudioThread, ClapProcessAllocatesNothingAndTakesNoLock)
{
    ClapHost synth, effect;
    std::string error;
    ASSERT_TRUE(synth.Load(ORVO_CLAP_PATH, &error)) << error;
    ASSERT_TRUE(effect.Load(std::string(ORVO_CLAP_PATH) + "#com.velmora.orvotide.effect", &error)) << error;
    auto setSound = [](ClapHost& host, const std::string& path) {
        std::vector<uint8_t> state;
        return host.SaveState(&state) && PutSamplePath(state.data(), state.size(), path) && host.LoadState(state);
    };
    for (ClapHost* host : {&synth, &effect})
    {
        host->SetAudioThreadHook([](bool inside) { realtime::t_onAudioThread = inside; });
        ASSERT_TRUE(host->Activate(48000, frames));
        host->SetTransport(120, 4, 4, true);
        ASSERT_TRUE(setSound(*host, sound));
    }
    synth.QueueParam(0, kParam_OSCPortOffset, 1); // OSC on env.port
    realtime::OscClient client;
    client.Start(env.port);

    const float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    for (int block = 0; block < 1200; ++block)
    {
        for (ClapHost* host : {&synth, &effect})
        {
            if (block == 2)
                for (int n = 0; n < 32; ++n)
                    host->QueueNote(CLAP_EVENT_NOTE_ON, static_cast<uint32_t>(n * 7), 40 + n, 0.8);
            if (block % 10 == 5)
            {
                const uint8_t wheel[3] = {0xB0, 1, static_cast<uint8_t>(block % 128)};
                const uint8_t bend[3] = {0xE0, 0, static_cast<uint8_t>(block % 128)};
                host->QueueMidi(3, wheel, 3);
                host->QueueMidi(100, bend, 3);
                host->QueueParam(200, kParam_FilterCutoff, 200 + block);
                host->QueueNote(CLAP_EVENT_NOTE_OFF, 300, 40 + block % 32, 0.5);
                host->QueueNote(CLAP_EVENT_NOTE_ON, 301, 40 + block % 32, 0.5);
            }
            if (block % 100 == 50)
                host->QueueParam(10, kParam_BufferSize, 1 + (block / 100) % 10);
            if (block == 700)
                host->QueueNote(CLAP_EVENT_NOTE_CHOKE, 50, -1, 0);
            if (block % 400 == 200)
            {
                ASSERT_TRUE(setSound(*host, block % 800 == 200 ? other : sound));
            }
        }
        if (block % 300 == 150)
            synth.QueueParam(0, kParam_OSCPortOffset, block % 600 == 150 ? 2 : 1);
        EXPECT_EQ(synth.Process(in, out, frames), CLAP_PROCESS_CONTINUE);
        EXPECT_EQ(effect.Process(in, out, frames), CLAP_PROCESS_CONTINUE);
        synth.Idle();
        effect.Idle();
        if (block % 8 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // let timers and OSC run
    }
    client.Stop();
    EXPECT_GT(client.Sent(), 50);
    EXPECT_TRUE(synth.Violations().empty());
    synth.Unload();
    effect.Unload();
    expectNoOffence();
}

namespace
{
// A JACK client of the test's that plays the MIDI of the runs above into the
// standalone application's instances, a period at a time.
class MidiPlayer
{
public:
    ~MidiPlayer()
    {
        if (m_client)
        {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool Open()
    {
        m_client = jack_client_open("orvo-rt-player", JackNoStartServer, nullptr);
        if (!m_client)
            return false;
        m_port = jack_port_register(m_client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(m_client, &Play, this);
        return m_port && jack_activate(m_client) == 0;
    }
    bool ConnectTo(const std::string& client)
    {
        return jack_connect(m_client, jack_port_name(m_port), (client + ":midi_in").c_str()) == 0;
    }
    int Periods() const { return m_period.load(); }

private:
    static int Play(jack_nframes_t frames, void* data)
    {
        auto* self = static_cast<MidiPlayer*>(data);
        void* buffer = jack_port_get_buffer(self->m_port, frames);
        jack_midi_clear_buffer(buffer);
        const int period = self->m_period.fetch_add(1);
        auto add = [&](jack_nframes_t at, uint8_t status, uint8_t data1, uint8_t data2) {
            const uint8_t bytes[3] = {status, data1, data2};
            jack_midi_event_write(buffer, std::min(at, frames - 1), bytes, 3);
        };
        if (period == 10)
            for (int n = 0; n < 32; ++n)
                add(static_cast<jack_nframes_t>(n * 7), 0x90, static_cast<uint8_t>(40 + n), 100);
        if (period % 10 == 5)
        {
            add(3, 0xB0, 1, static_cast<uint8_t>(period % 128));
            add(100, 0xE0, 0, static_cast<uint8_t>(period % 128));
            add(200, 0xB0, 64, period % 20 == 5 ? 127 : 0);
            add(300, 0xB0, 99, 1);
            add(301, 0xB0, 98, 2);
            add(302, 0xB0, 6, 64);
            add(400, 0xC0, 3, 0);
            add(401, 0xD0, 50, 0);
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_port = nullptr;
    std::atomic<int> m_period{0};
};
} // namespace

// The same through the standalone application's JACK adapter, both
// instances in this process on a JACK server of the test's own: MIDI from a
// JACK client, sounds and the buffer length changed from the main thread,
// a new period size from JACK, OSC requests to the instrument.
TEST_F(AudioThread, JackProcessAllocatesNothingAndTakesNoLock)
{
    JackDummyServer jackd(ORVO_JACKD, ORVO_JACK_WAIT, "orvo-realtime-", dir.Path());
    ASSERT_TRUE(jackd.Ready()) << jackd.Log();
    VmraJackApp synth(false), effect(true);
    std::string error;
    auto setSound = [](VmraJackApp& app, const std::string& path) {
        AudioUnitSetProperty(&app.Core(), kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0, path.c_str(),
                             static_cast<unsigned long>(path.size() + 1));
    };
    for (VmraJackApp* app : {&synth, &effect})
    {
        ASSERT_TRUE(app->Open(app == &synth ? "orvo-rt-synth" : "orvo-rt-effect", &error)) << error;
        app->SetProcessObserver([](bool inside) { realtime::t_onAudioThread = inside; });
        setSound(*app, sound);
        ASSERT_TRUE(app->Activate(&error)) << error;
    }
    synth.Core().SetParameter(kParam_OSCPortOffset, 1); // OSC on env.port
    MidiPlayer player;
    ASSERT_TRUE(player.Open());
    ASSERT_TRUE(player.ConnectTo("orvo-rt-synth"));
    ASSERT_TRUE(player.ConnectTo("orvo-rt-effect"));
    realtime::OscClient client;
    client.Start(env.port);

    // About six seconds of periods, the main thread working meanwhile.
    bool resized = false;
    for (int step = 0; player.Periods() < 520 && step < 6000; ++step)
    {
        const int period = player.Periods();
        if (step % 100 == 50)
        {
            setSound(synth, step % 200 == 50 ? other : sound);
            setSound(effect, other);
            effect.Core().SetParameter(kParam_BufferSize, static_cast<float>(1 + (step / 100) % 10));
        }
        if (!resized && period > 250)
        {
            resized = true;
            ChildProcess bufsize({ORVO_JACK_BUFSIZE, "256"}, dir / "bufsize.log");
            ASSERT_TRUE(bufsize.WaitForExit(20000));
        }
        synth.Poll();
        effect.Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_GE(player.Periods(), 520);
    client.Stop();
    EXPECT_GT(client.Sent(), 50);
    synth.Close();
    effect.Close();
    expectNoOffence();
}
