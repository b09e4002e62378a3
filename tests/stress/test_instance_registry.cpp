// The scripts of one instance reach the others through the process's
// instance registry (setOthersParameter and its kin). Here one instance's
// script walks the registry without pause while another thread creates,
// opens, closes and destroys instances of both plug-ins, as a host does
// when a session is loaded or a track is removed. A walk may reach an
// instance only between the host's effOpen and its effClose: never while
// the object is still being built (the race checker also reports that), and
// never before the host has its AEffect, which a walk would hand to the
// host's callback through updateDisplay.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "testsupport/TempDir.h"
#include "testsupport/Watchdog.h"
#include "vst/VstAbi.h"

namespace
{
typedef AEffect* (*PluginEntry)(audioMasterCallback);

// What the host knows: the plug-ins VSTPluginMain has returned and that
// effClose has not yet ended, and every updateDisplay call made for any
// other AEffect.
struct HostRecord
{
    std::mutex lock;
    std::set<const AEffect*> handed;
    // The walker and the instances that live through the whole test.
    std::set<const AEffect*> lasting;
    std::atomic<long> displays{0};
    std::atomic<long> displaysOfChurned{0};
    std::atomic<long> unknownDisplays{0};
};
HostRecord g_host;

VstIntPtr hostCallback(AEffect* effect, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    if (opcode == audioMasterVersion)
        return kVstVersion;
    if (opcode == audioMasterUpdateDisplay)
    {
        std::lock_guard<std::mutex> hold(g_host.lock);
        if (!g_host.handed.count(effect))
            ++g_host.unknownDisplays;
        else if (!g_host.lasting.count(effect))
            ++g_host.displaysOfChurned;
        ++g_host.displays;
    }
    return 0;
}

class Module
{
public:
    explicit Module(const char* path) : m_handle(dlopen(path, RTLD_NOW | RTLD_LOCAL))
    {
        if (m_handle)
            m_entry = reinterpret_cast<PluginEntry>(dlsym(m_handle, "VSTPluginMain"));
    }
    ~Module()
    {
        if (m_handle)
            dlclose(m_handle);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    bool Ok() const { return m_entry != nullptr; }

    // Creates, records and opens an instance, then switches it on.
    AEffect* Open() const
    {
        AEffect* effect = m_entry(hostCallback);
        if (!effect)
            return nullptr;
        {
            std::lock_guard<std::mutex> hold(g_host.lock);
            g_host.handed.insert(effect);
        }
        effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0);
        effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
        effect->dispatcher(effect, effSetBlockSize, 0, 64, nullptr, 0);
        effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0);
        return effect;
    }

private:
    void* m_handle;
    PluginEntry m_entry = nullptr;
};

void Close(AEffect* effect)
{
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0);
    effect->dispatcher(effect, effClose, 0, 0, nullptr, 0);
    std::lock_guard<std::mutex> hold(g_host.lock);
    g_host.handed.erase(effect);
}

void Render(AEffect* effect)
{
    float in[2][64] = {};
    float out[2][64];
    float* inputs[2] = {in[0], in[1]};
    float* outputs[2] = {out[0], out[1]};
    effect->processReplacing(effect, inputs, outputs, 64);
}

// Every instance loads it. The one whose Volume is 0 walks the registry from
// a timer that fires at once and asks for itself again; the others only
// look every 20 ms whether they have become the walker.
const char kWalkScript[] = "local n = 0\n"
                           "local function tick()\n"
                           "  if getParameter(0) == 0 then\n"
                           "    for i = 1, 20 do\n"
                           "      n = n + 1\n"
                           "      setOthersParameter(0, 1, 48 + n % 24)\n"
                           "      getOthersParameter(0, 1)\n"
                           "      setOthersGUIBoolValue(0, 2, n % 2 == 0)\n"
                           "      getOthersGUIBoolValue(0, 2)\n"
                           "    end\n"
                           "    requestTimedCallback(0, tick)\n"
                           "  else\n"
                           "    requestTimedCallback(0.02, tick)\n"
                           "  end\n"
                           "end\n"
                           "requestTimedCallback(0, tick)\n";

TEST(InstanceRegistry, WalksReachOnlyOpenedInstancesWhileOthersComeAndGo)
{
    constexpr int kMinCycles = 100;
    constexpr int kMaxCycles = 20000;
    std::atomic<int> cycles{0};
    Watchdog watchdog(std::chrono::seconds(300), "the registry walk beside instances coming and going",
                      [&] { return std::to_string(cycles.load()) + " instances made and closed"; });
    t_threadName = "test";
    watchdog.Watch(pthread_self());

    TempDir data, config;
    ScopedEnv dataHome("XDG_DATA_HOME", data.Path());
    ScopedEnv dataDirs("XDG_DATA_DIRS", data / "none");
    ScopedEnv configHome("XDG_CONFIG_HOME", config.Path());
    const std::string scripts = data / "Velmora/Orvotide/Scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts + "/walk.lua") << kWalkScript;

    Module synth(ORVO_SYNTH_PATH), effect(ORVO_EFFECT_PATH);
    ASSERT_TRUE(synth.Ok() && effect.Ok()) << dlerror();

    AEffect* walker = synth.Open();
    AEffect* steady[2] = {effect.Open(), synth.Open()};
    ASSERT_TRUE(walker && steady[0] && steady[1]);
    {
        std::lock_guard<std::mutex> hold(g_host.lock);
        g_host.lasting = {walker, steady[0], steady[1]};
    }
    walker->setParameter(walker, 0, 0.0f);
    while (g_host.displays.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::thread churn([&] {
        t_threadName = "churn";
        for (int i = 0; i < kMaxCycles; ++i)
        {
            if (i >= kMinCycles && g_host.displaysOfChurned.load() > 0)
                break;
            AEffect* e = (i % 2 ? effect : synth).Open();
            if (!e)
                break;
            if (i % 3 == 0)
                Render(e);
            Close(e);
            cycles = i + 1;
        }
    });
    watchdog.Watch(churn.native_handle());
    while (cycles.load() < kMinCycles || g_host.displaysOfChurned.load() == 0)
    {
        if (cycles.load() >= kMaxCycles)
            break;
        Render(walker);
        Render(steady[0]);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    churn.join();
    watchdog.Unwatch(churn.native_handle());

    EXPECT_EQ(g_host.unknownDisplays.load(), 0)
        << "a registry walk reached an instance the host had not been given, or had closed";
    EXPECT_GT(g_host.displaysOfChurned.load(), 0) << "the walk never reached an instance other than the walker";
    EXPECT_GE(cycles.load(), kMinCycles);

    Close(steady[1]);
    Close(steady[0]);
    Close(walker);
    // The walker's own script keeps reaching it until its close: nothing
    // reaches any instance afterwards.
    const long after = g_host.displays.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(g_host.displays.load(), after);
}
} // namespace
