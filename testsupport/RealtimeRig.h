// A host that drives both plug-ins as a DAW does while the user works: a
// sound of a given length loaded through the program chunk, "Buffer Size"
// automated, 32 held notes, a user script with a 1 ms timer, and OSC /exec
// requests from another thread. The audio thread's work (processEvents and
// processReplacing) is bracketed by OnAudioThread so that callers can time
// it or watch what it does; the host's own callback is outside that bracket.
#pragma once

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackPorts.h"
#include "vst/VstAbi.h"

namespace realtime
{
// Set while the current thread runs the plug-in's audio calls.
inline thread_local bool t_onAudioThread = false;

struct AudioScope
{
    bool saved;
    AudioScope() : saved(t_onAudioThread) { t_onAudioThread = true; }
    ~AudioScope() { t_onAudioThread = saved; }
};
struct HostScope
{
    bool saved;
    HostScope() : saved(t_onAudioThread) { t_onAudioThread = false; }
    ~HostScope() { t_onAudioThread = saved; }
};

inline VstTimeInfo& TimeInfo()
{
    static VstTimeInfo info = [] {
        VstTimeInfo t{};
        t.sampleRate = 48000;
        t.tempo = 120;
        t.timeSigNumerator = 4;
        t.timeSigDenominator = 4;
        t.flags = kVstTempoValid | kVstTimeSigValid | kVstTransportPlaying;
        return t;
    }();
    return info;
}

inline VstIntPtr HostCallback(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    HostScope host;
    switch (opcode)
    {
    case audioMasterVersion:
        return 2400;
    case audioMasterGetTime:
        return reinterpret_cast<VstIntPtr>(&TimeInfo());
    default:
        return 0;
    }
}

// A stereo 16-bit WAV of seconds seconds: a quiet sine.
inline bool WriteSound(const std::string& path, double seconds, int rate = 48000)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const long frames = static_cast<long>(seconds * rate);
    std::vector<short> block(2 * 4096);
    for (long done = 0; done < frames; done += 4096)
    {
        long n = std::min<long>(4096, frames - done);
        for (long i = 0; i < n; ++i)
            block[2 * i] = block[2 * i + 1] =
                static_cast<short>(8000 * std::sin(0.0314 * static_cast<double>(done + i)));
        sf_writef_short(file, block.data(), n);
    }
    sf_close(file);
    return true;
}

// One loaded plug-in.
class Plugin
{
public:
    ~Plugin() { Close(); }

    bool Open(const std::string& path)
    {
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library)
            return false;
        auto entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(dlsym(m_library, "VSTPluginMain"));
        m_effect = entry ? entry(HostCallback) : nullptr;
        if (!m_effect)
            return false;
        Dispatch(effOpen);
        return true;
    }
    void Start(float rate, int block)
    {
        Dispatch(effSetSampleRate, 0, 0, nullptr, rate);
        Dispatch(effSetBlockSize, 0, block);
        Dispatch(effMainsChanged, 0, 1);
    }
    void Close()
    {
        if (m_effect)
        {
            Dispatch(effMainsChanged, 0, 0);
            Dispatch(effClose);
            m_effect = nullptr;
        }
        if (m_library)
            dlclose(m_library);
        m_library = nullptr;
    }
    VstIntPtr Dispatch(VstInt32 opcode, VstInt32 index = 0, VstIntPtr value = 0, void* ptr = nullptr, float opt = 0)
    {
        return m_effect->dispatcher(m_effect, opcode, index, value, ptr, opt);
    }
    void SetParameter(int index, float normalised) { m_effect->setParameter(m_effect, index, normalised); }
    // Puts path into the program chunk (the plug-in then loads it).
    bool LoadSound(const std::string& path)
    {
        void* data = nullptr;
        VstIntPtr size = Dispatch(effGetChunk, 0, 0, &data);
        if (size != 652 || !data)
            return false;
        std::vector<char> chunk(static_cast<char*>(data), static_cast<char*>(data) + size);
        memset(chunk.data() + 44, 0, 256);
        memcpy(chunk.data() + 44, path.data(), std::min<size_t>(path.size(), 255));
        return Dispatch(effSetChunk, 0, size, chunk.data()) == 1;
    }
    // One audio block; returns the time the plug-in took, in seconds.
    double Block(VstEvents* events, float** in, float** out, int frames)
    {
        auto start = std::chrono::steady_clock::now();
        {
            AudioScope audio;
            if (events)
                m_effect->dispatcher(m_effect, effProcessEvents, 0, 0, events, 0);
            m_effect->processReplacing(m_effect, in, out, frames);
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    AEffect* Effect() const { return m_effect; }

private:
    void* m_library = nullptr;
    AEffect* m_effect = nullptr;
};

// A block of MIDI events (at most 64).
class EventBlock
{
public:
    void Clear() { m_count = 0; }
    void Add(int frame, unsigned char status, unsigned char data1, unsigned char data2)
    {
        if (m_count == 64)
            return;
        VstMidiEvent& e = m_events[m_count];
        e = VstMidiEvent{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = frame;
        e.midiData[0] = static_cast<char>(status);
        e.midiData[1] = static_cast<char>(data1);
        e.midiData[2] = static_cast<char>(data2);
        m_list.pointers[m_count] = reinterpret_cast<VstEvent*>(&e);
        m_list.numEvents = ++m_count;
    }
    VstEvents* Events() { return m_count ? reinterpret_cast<VstEvents*>(&m_list) : nullptr; }

private:
    struct List
    {
        VstInt32 numEvents = 0;
        VstIntPtr reserved = 0;
        VstEvent* pointers[64];
    } m_list;
    VstMidiEvent m_events[64];
    int m_count = 0;
};

// Sends "/exec bump" to 127.0.0.1:port every millisecond until stopped.
class OscClient
{
public:
    void Start(int port)
    {
        m_thread = std::thread([this, port] {
            int fd = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(static_cast<uint16_t>(port));
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            static const char packet[] = "/exec\0\0\0,s\0\0bump\0\0\0\0";
            while (!m_stop.load())
            {
                sendto(fd, packet, sizeof(packet) - 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
                m_sent.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            close(fd);
        });
    }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    ~OscClient() { Stop(); }
    long Sent() const { return m_sent.load(); }

private:
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
};

// Folders for the run: user scripts (a 1 ms timer, a controller callback
// and an OSC-callable function) and preferences. The caller sets the "OSC
// Base Port" preference to port - 1 before opening the plug-ins.
struct Environment
{
    std::string root;
    int port = 0;

    explicit Environment(const std::string& folder) : root(folder)
    {
        std::filesystem::create_directories(root + "/data/Velmora/Orvotide/Scripts");
        std::filesystem::create_directories(root + "/config");
        std::ofstream(root + "/data/Velmora/Orvotide/Scripts/busy.lua")
            << "local cutoff = getParameterID('Filter Cutoff')\n"
               "ticks = 0\n"
               "requestPeriodicCallback(0.001, function()\n"
               "  ticks = ticks + 1\n"
               "  setParameter(cutoff, 500 + (ticks % 100) * 10)\n"
               "end)\n"
               "function bump() ticks = ticks + 1 end\n"
               "requestAllCC(function(channel, controller, value) ticks = ticks + value end)\n";
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root + "/none").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        port = FreePort();
    }
};
} // namespace realtime
