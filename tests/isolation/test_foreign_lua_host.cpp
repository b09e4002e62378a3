// A host that carries a Lua of its own (5.3, linked in and exported from the
// executable as Ardour does) loads both plug-ins, runs their MIDI scripts and
// timers and renders. Had the plug-ins' Lua calls bound to the host's Lua,
// the scripts would fail or crash the process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "testsupport/TempDir.h"
#include "tools/PluginHost.h"

namespace
{
struct Deliverable
{
    const char* path;
    const char* label;
    bool effect;
};
const Deliverable kPlugins[] = {{ORVO_SYNTH_PATH, "OrvoVST", false}, {ORVO_EFFECT_PATH, "OrvoEffVST", true}};

constexpr int kFilterCutoff = 15;
constexpr int kPulseWidth = 70;
constexpr int kChunkPathOffset = 44;

// The host's own interpreter is the one the process exports.
TEST(ForeignLuaHost, TheHostExportsItsOwnLua)
{
    void* exported = dlsym(RTLD_DEFAULT, "luaL_newstate");
    ASSERT_NE(exported, nullptr);
    EXPECT_EQ(exported, reinterpret_cast<void*>(&luaL_newstate));
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, "return _VERSION"), 0);
    EXPECT_STREQ(lua_tostring(L, -1), "Lua 5.3");
    lua_close(L);
}

class PluginsBesideForeignLua : public ::testing::TestWithParam<Deliverable>
{
protected:
    void SetUp() override
    {
        std::string scripts = dataHome.Path() + "/Velmora/Orvotide/Scripts";
        std::filesystem::create_directories(scripts);
        // A timer that starts at once and keeps setting a parameter.
        std::ofstream(scripts + "/timer.lua") << "local pw = getParameterID('Pulse Width')\n"
                                                 "requestPeriodicCallback(0.002, function()\n"
                                                 "  setParameter(pw, 0.25)\n"
                                                 "end)\n";
        setenv("XDG_DATA_HOME", dataHome.Path().c_str(), 1);
        setenv("XDG_DATA_DIRS", dataDirs.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
    }

    TempDir dataHome, dataDirs, config;
};

bool waitFor(const std::function<bool()>& done)
{
    for (int i = 0; i < 500; ++i)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_P(PluginsBesideForeignLua, ScriptsTimersAndRenderingWork)
{
    const Deliverable& d = GetParam();
    PluginHost host;
    std::string error;
    ASSERT_TRUE(host.Load(d.path, &error)) << error;
    const int frames = 256;
    host.Start(48000.0f, frames);

    // The user script's timer sets Pulse Width to 0.25 (range 0...1).
    ASSERT_TRUE(waitFor([&] { return std::fabs(host.GetParameter(kPulseWidth) - 0.25f) < 1e-6f; }))
        << "the script timer never ran";

    if (!d.effect)
    {
        // The instrument plays the demo sample, named in its chunk.
        void* data = nullptr;
        VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
        ASSERT_EQ(size, 652);
        std::vector<char> chunk(static_cast<const char*>(data), static_cast<const char*>(data) + size);
        std::snprintf(chunk.data() + kChunkPathOffset, 256, "%s", ORVO_DEMO_SAMPLE);
        ASSERT_EQ(host.Dispatch(effSetChunk, 0, size, chunk.data()), 1);
        ASSERT_EQ(host.Dispatch(effVendorSpecific, 0x4F72764C /* 'OrvL' */, 10000), 1) << "the sample never loaded";
    }
    // The built-in script maps the mod wheel onto the filter cutoff.
    VstMidiEvent events[2] = {};
    const unsigned char messages[2][3] = {{0xB0, 1, 127}, {0x90, 60, 100}};
    VstEvents* block = static_cast<VstEvents*>(calloc(1, sizeof(VstEvents) + 2 * sizeof(VstEvent*)));
    block->numEvents = 2;
    for (int i = 0; i < 2; ++i)
    {
        events[i].type = kVstMidiType;
        events[i].byteSize = sizeof(VstMidiEvent);
        for (int b = 0; b < 3; ++b)
            events[i].midiData[b] = static_cast<char>(messages[i][b]);
        block->events[i] = reinterpret_cast<VstEvent*>(&events[i]);
    }
    host.Dispatch(effProcessEvents, 0, 0, block);

    std::vector<float> inL(frames), inR(frames), outL(frames), outR(frames);
    for (int i = 0; i < frames; ++i)
        inL[i] = inR[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    float* in[2] = {inL.data(), inR.data()};
    float* out[2] = {outL.data(), outR.data()};
    double energy = 0;
    for (int b = 0; b < 40; ++b)
    {
        host.Process(in, out, frames);
        for (int i = 0; i < frames; ++i)
        {
            ASSERT_TRUE(std::isfinite(outL[i]) && std::isfinite(outR[i]));
            energy += outL[i] * outL[i] + outR[i] * outR[i];
        }
    }
    free(block);
    EXPECT_GT(energy, 1.0) << "nothing was rendered";
    // Script callbacks may run on the instance's script thread, a moment
    // after the block.
    EXPECT_TRUE(waitFor([&] { return host.GetParameter(kFilterCutoff) > 0.999f; }))
        << "the built-in script did not follow the mod wheel";
    host.Unload();
}

INSTANTIATE_TEST_SUITE_P(Both, PluginsBesideForeignLua, ::testing::ValuesIn(kPlugins),
                         [](const ::testing::TestParamInfo<Deliverable>& info) { return info.param.label; });
} // namespace
