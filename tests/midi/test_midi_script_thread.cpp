// MIDI for the scripts travels through a bounded queue to the host's script
// thread: the audio thread never waits for the interpreter, the scripts see
// every message in arrival order, and a queue that overflows says so once.
// No test measures time; every wait is bounded.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "tests/midi/MidiHostFixture.h"

namespace
{
using MidiScriptThread = MidiHostFixture;

// Records every controller as one number: (channel - 1) * 128 + value.
const char kSequenceRecorder[] = R"(
seen = {}
requestAllCC(function(c, n, v) seen[#seen + 1] = (c - 1) * 128 + v end)
)";

// Controller 20 numbered i in order: channel and value together count up.
Msg Numbered(int i)
{
    return {static_cast<unsigned char>(0xB0 | ((i / 128) % 16)), 20, static_cast<unsigned char>(i % 128)};
}

std::vector<Msg> NumberedRun(int first, int count)
{
    std::vector<Msg> messages;
    for (int i = first; i < first + count; ++i)
        messages.push_back(Numbered(i));
    return messages;
}

// "count first last" of what kSequenceRecorder saw, or where it broke order.
const char kSeenSummary[] = R"(
for i = 2, #seen do if seen[i] ~= seen[i - 1] + 1 then return 'out of order at ' .. i end end
return #seen .. ' ' .. tostring(seen[1]) .. ' ' .. tostring(seen[#seen])
)";

TEST_F(MidiScriptThread, AudioThreadRendersWhileTheInterpreterIsHeld)
{
    UserScript("sequence.lua", kSequenceRecorder);
    AEffect* effect = unit->getAeffect();
    const VstInt32 frames = 256;
    testing::internal::CaptureStdout();
    effect->dispatcher(effect, effOpen, 0, 0, nullptr, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    effect->dispatcher(effect, effSetSampleRate, 0, 0, nullptr, 48000.0f);
    effect->dispatcher(effect, effSetBlockSize, 0, frames, nullptr, 0);
    effect->dispatcher(effect, effMainsChanged, 0, 1, nullptr, 0);

    const int kBlocks = 100;
    const int kPerBlock = 4;
    auto audio = [&] {
        std::vector<float> left(frames), right(frames);
        float* outputs[2] = {left.data(), right.data()};
        for (int b = 0; b < kBlocks; ++b)
        {
            EventBlock block(NumberedRun(b * kPerBlock, kPerBlock));
            for (int e = 0; e < kPerBlock; ++e)
                block.SetFrame(static_cast<size_t>(e), e * 60);
            effect->dispatcher(effect, effProcessEvents, 0, 0, block.Events(), 0);
            effect->processReplacing(effect, nullptr, outputs, frames);
        }
    };

    std::future<void> rendered;
    bool renderedWhileHeld;
    {
        // As a long timer, OSC call or callback would: the script thread
        // cannot enter the interpreter until this scope ends.
        VL::LuaLock held(unit->MidiHost());
        rendered = std::async(std::launch::async, audio);
        renderedWhileHeld =
            rendered.wait_for(std::chrono::milliseconds(kScriptWaitMs)) == std::future_status::ready;
    }
    rendered.get();
    EXPECT_TRUE(renderedWhileHeld) << "the audio thread waited for the Lua lock";

    ASSERT_TRUE(unit->MidiHost().WaitForMidiScripts(kScriptWaitMs));
    std::string seen;
    {
        VL::LuaLock lock(unit->MidiHost());
        lua_State* L = unit->MidiHost().LuaInit();
        ASSERT_EQ(luaL_loadstring(L, kSeenSummary), 0);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        seen = lua_tostring(L, -1);
        lua_pop(L, 1);
    }
    EXPECT_EQ(seen, "400 0 399");
    effect->dispatcher(effect, effMainsChanged, 0, 0, nullptr, 0);
}

TEST_F(MidiScriptThread, ABurstOfMixedMessagesArrivesInOrder)
{
    UserScript("log.lua", R"(
log = {}
local function rec(kind) return function(...) log[#log + 1] = kind .. table.concat({...}, ",") end end
requestAllCC(rec("c"))
requestAllNRPN(rec("n"))
requestAllProgramChange(rec("p"))
requestAllPolyPressure(rec("a"))
requestChannelPressure(rec("d"))
)");
    Start();
    std::vector<Msg> burst;
    std::string expected;
    // One block of 170 rounds of six messages: nearly a full queue, so the
    // script thread reads while the block is still being handed on.
    static_assert(170 * 6 <= VL::LuaMIDIHelper::kMidiQueueSize, "the burst must fit in the queue");
    for (int i = 0; i < 170; ++i)
    {
        auto v = static_cast<unsigned char>(i % 128);
        auto channel = static_cast<unsigned char>(i % 16);
        burst.push_back({static_cast<unsigned char>(0xB0 | channel), 99, 0});
        burst.push_back({static_cast<unsigned char>(0xB0 | channel), 98, v});
        burst.push_back({static_cast<unsigned char>(0xB0 | channel), 6, 1});
        burst.push_back({static_cast<unsigned char>(0xC0 | channel), v, 0});
        burst.push_back({static_cast<unsigned char>(0xA0 | channel), 61, v});
        burst.push_back({static_cast<unsigned char>(0xD0 | channel), v, 0});
        std::string c = std::to_string(channel + 1) + ",";
        std::string value = std::to_string(v);
        expected += "c" + c + "99,0;c" + c + "98," + value + ";n" + c + value + ",128;c" + c + "6,1;p" + c + value +
                    ";a" + c + "61," + value + ";d" + c + value + ";";
    }
    Send(burst);
    EXPECT_EQ(Lua("return table.concat(log, ';') .. ';'"), expected);
}

TEST_F(MidiScriptThread, AnOverflowIsReportedOnceAndLaterMessagesArrive)
{
    UserScript("sequence.lua", kSequenceRecorder);
    Start();
    const int kExtra = 100;
    const std::vector<Msg> flood = NumberedRun(0, VL::LuaMIDIHelper::kMidiQueueSize + kExtra);
    testing::internal::CaptureStderr();
    {
        // The script thread is stuck before its first message, so exactly
        // one queue's worth fits and the rest is dropped.
        VL::LuaLock held(*host);
        HandMessages(*host, flood);
    }
    bool handled = host->WaitForMidiScripts(kScriptWaitMs);
    std::string errors = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(handled);
    EXPECT_EQ(errors, "VL::LuaMIDIHelper: MIDI queue overflow, 100 messages dropped\n");
    EXPECT_EQ(Lua(kSeenSummary), "1024 0 1023");

    // The queue works again, and has nothing more to report.
    Lua("seen = {}");
    testing::internal::CaptureStderr();
    Send(NumberedRun(5000, 10));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(Lua(kSeenSummary), "10 " + std::to_string(5000 % 2048) + " " + std::to_string(5009 % 2048));
}

TEST_F(MidiScriptThread, DestructionStopsARunawayCallbackWithMessagesWaiting)
{
    UserScript("stuck.lua", R"(
requestCC(20, function() setGUIBoolValue(0, true); while true do end end)
)");
    Start();
    HandMessages(*host, NumberedRun(0, 50));
    ASSERT_TRUE(WaitForFlag(0)); // inside the loop now, 49 messages behind it
    testing::internal::CaptureStdout();
    host.reset(); // returns: the callback is stopped, the rest never runs
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("@@@ "), std::string::npos) << out;
}
} // namespace
