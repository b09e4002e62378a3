// The MIDI host with a real interpreter, real scripts and a real instrument.
#include <string>
#include <vector>

#include "plugin/VmraInstanceTracker.h"
#include "tests/midi/MidiHostFixture.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// Fixture whose Log helper empties the recorder script's global log, so each check sees only what
// scripts received since the previous check.
class MidiHost : public MidiHostFixture
{
protected:
    // What the recorder script logged since the last call.
    std::string Log() { return Lua("local s = table.concat(log, ';'); log = {}; return s"); }
};

// Records every message kind a script can ask for into the global log.
const char kRecorder[] = R"(
log = {}
local function rec(kind) return function(...) log[#log + 1] = kind .. " " .. table.concat({...}, ",") end end
requestAllNoteOn(rec("allnoteon"))
requestAllNoteOff(rec("allnoteoff"))
requestNoteOn(60, rec("noteon60"))
requestNoteOff(60, rec("noteoff60"))
requestPitchWheel(rec("wheel"))
requestAllCC(rec("cc"))
requestCC(64, rec("cc64"))
requestAllNRPN(rec("nrpn"))
requestNRPN(130, rec("nrpn130"))
requestAllProgramChange(rec("pc"))
requestProgramChange(5, rec("pc5"))
requestAllPolyPressure(rec("poly"))
requestPolyPressure(61, rec("poly61"))
requestChannelPressure(rec("chan"))
)";


// Notes and pitch bend go to the engine and never reach script callbacks, not even the recorder's
// noteon60, noteoff60 and wheel requests. So each case checks both the engine list and an empty
// log. In the masked case, 0xBC & 0x7F is 60 and 0xE4 & 0x7F is 100, so the channel 16 note-on
// plays note 60.
TEST_F(MidiHost, NotesAndPitchWheelGoToTheEngineOnly)
{
    UserScript("recorder.lua", kRecorder);
    Start();
    struct
    {
        std::vector<Msg> in;
        std::vector<std::string> engine;
    } cases[] = {
        {{{0x90, 60, 100}}, {"on 60"}},
        {{{0x90, 60, 0}}, {"off 60"}}, // velocity 0 is a note-off
        {{{0x80, 60, 64}}, {"off 60"}},
        {{{0x9F, 0xBC, 0xE4}}, {"on 60"}}, // data bytes are masked to 7 bits
        {{{0xE0, 0, 0x40}}, {}},
    };
    for (const auto& c : cases)
    {
        Send(c.in);
        EXPECT_EQ(EngineMessages(), c.engine);
        EXPECT_EQ(Log(), "");
    }
    // The centred wheel above (LSB 0, MSB 0x40, value 8192) produced no engine message. MSB 127
    // gives 127 * 128 = 16256, which is above centre, so the bend must be positive.
    Send({{0xE0, 0, 127}});
    EXPECT_GT(unit->Engine().PitchBend(), 0.0f);
}

TEST_F(MidiHost, SustainReachesTheEngineAndTheScripts)
{
    UserScript("recorder.lua", kRecorder);
    Start();
    // Sustain on wire channels 0 and 1 both reach the engine, and controller 123 arrives there as
    // alloff. Scripts get every controller with 1-based channels, and the catch-all cc callback
    // runs before the cc64 one.
    Send({{0xB0, 64, 127}, {0xB1, 64, 0}, {0xB0, 123, 0}});
    EXPECT_EQ(EngineMessages(), (std::vector<std::string>{"sustain 1", "sustain 0", "alloff"}));
    EXPECT_EQ(Log(), "cc 1,64,127;cc64 1,64,127;cc 2,64,0;cc64 2,64,0;cc 1,123,0");
}

TEST_F(MidiHost, NrpnStateMachine)
{
    UserScript("recorder.lua", kRecorder);
    Start();
    // channel 2 on the wire is channel 3 for scripts
    Send({{0xB2, 99, 1}, {0xB2, 98, 2}, {0xB2, 6, 3}});
    // Controller 99 sets the parameter MSB and 98 the LSB, giving 1 * 128 + 2 = 130. Data entry 6
    // with 3 gives 3 * 128 = 384. Selecting the parameter fires no nrpn; on the data-entry
    // message, the nrpn callbacks run before its cc callback.
    EXPECT_EQ(Log(), "cc 3,99,1;cc 3,98,2;nrpn 3,130,384;nrpn130 3,130,384;cc 3,6,3");
    // Data LSB completes the value; the state is kept between messages.
    Send({{0xB0, 38, 5}});
    // Data LSB 5 is added to the kept MSB, giving 384 + 5 = 389. It came on wire channel 0, yet
    // parameter 130 still applied, so the state is not per channel.
    EXPECT_EQ(Log(), "nrpn 1,130,389;nrpn130 1,130,389;cc 1,38,5");
    // The parameter number persists across channels and blocks.
    Send({{0xB5, 98, 0}, {0xB5, 6, 1}});
    // Controller 98 with 0 replaces only the LSB, giving parameter 1 * 128 + 0 = 128. Data MSB 1
    // combines with the kept data LSB 5, giving 128 + 5 = 133.
    EXPECT_EQ(Log(), "cc 6,98,0;nrpn 6,128,133;cc 6,6,1");
    // NRPN traffic reaches only the scripts.
    EXPECT_TRUE(EngineMessages().empty());
}

TEST_F(MidiHost, ProgramChangeAndPressureReachOnlyTheScripts)
{
    UserScript("recorder.lua", kRecorder);
    Start();
    struct
    {
        Msg in;
        const char* log;
    } cases[] = {
        {{0xC0, 5, 0}, "pc 1,5;pc5 1,5"},
        {{0xC3, 6, 99}, "pc 4,6"},
        {{0xA1, 61, 70}, "poly 2,61,70;poly61 2,61,70"},
        {{0xA1, 62, 70}, "poly 2,62,70"},
        {{0xDF, 33, 0}, "chan 16,33"},
    };
    for (const auto& c : cases)
    {
        Send({c.in});
        // The status byte is streamed so a failing case can be identified.
        EXPECT_EQ(Log(), c.log) << int(c.in.status);
    }
    EXPECT_TRUE(EngineMessages().empty());
}

TEST_F(MidiHost, BytesThatAreNotChannelMessagesAreSkipped)
{
    UserScript("recorder.lua", kRecorder);
    Start();
    // 0x3C lacks the status bit, and 0xF8 and 0xF0 are system messages. Waiting for the script
    // thread before checking the log means an empty log cannot be a message still queued.
    HandMessages(*host, {{0x3C, 64, 0}, {0xF8, 0, 0}, {0xF0, 0x7E, 0x7F}});
    ASSERT_TRUE(host->WaitForMidiScripts(kScriptWaitMs));
    EXPECT_TRUE(EngineMessages().empty());
    EXPECT_EQ(Log(), "");
}

TEST_F(MidiHost, EventsBeforeLuaInitReachTheEngineButNoScript)
{
    UserScript("recorder.lua", kRecorder);
    // The host is built without LuaInit, so no script is loaded. Note-on and sustain still reach
    // the engine, while controller 1 and program change produce no engine message.
    host = std::make_unique<OrvoLuaMIDIHelper>(unit.get(), unit->Engine());
    HandMessages(*host, {{0x90, 62, 10}, {0xB0, 64, 100}, {0xB0, 1, 100}, {0xC0, 5, 0}});
    EXPECT_EQ(EngineMessages(), (std::vector<std::string>{"on 62", "sustain 1"}));
    // Loading the scripts later does not replay what came before.
    testing::internal::CaptureStdout();
    lua_State* L = host->LuaInit();
    testing::internal::GetCapturedStdout();
    ASSERT_NE(L, nullptr);
    ASSERT_TRUE(host->WaitForMidiScripts(kScriptWaitMs));
    EXPECT_EQ(Log(), "");
    // A message sent after LuaInit is logged normally, so the empty log above means the earlier
    // events were not kept.
    Send({{0xB0, 1, 7}});
    EXPECT_EQ(Log(), "cc 1,1,7");
}

TEST_F(MidiHost, ScriptFunctionsCheckTheirArguments)
{
    // Parameter indices run from 0 to 87 and indicator ids from 0 to 7, as the boundary cases
    // show. Errors are matched as substrings because the returned message may carry a prefix.
    Start();
    struct
    {
        const char* call;
        const char* error; // empty: no error
    } cases[] = {
        {"getParameter(88)", "parameter out of range: 88"},
        {"getParameter(-1)", "parameter out of range: -1"},
        {"getParameterMinMax(88)", "parameter out of range: 88"},
        {"getParameterUnit(-3)", "parameter out of range: -3"},
        {"getParameterName(100)", "parameter out of range: 100"},
        {"isParameterUsed(88)", "parameter out of range: 88"},
        {"setParameter(88, 1)", "parameter out of range: 88"},
        {"setOthersParameter(0, 88, 1)", "parameter out of range: 88"},
        {"getOthersParameter(0, -1)", "parameter out of range: -1"},
        {"getParameter('No Such Thing')", "parameter not found: 'No Such Thing'"},
        {"getParameterID('volume')", "parameter not found: 'volume'"},
        {"getParameter(nil)", "bad argument #1 to 'getParameter'"},
        {"setParameter(1, 'x')", "bad argument #2 to 'setParameter'"},
        {"setGUIBoolValue(8, true)", "indicator id out of range: 8"},
        {"getGUIBoolValue(-1)", "indicator id out of range: -1"},
        {"setOthersGUIBoolValue(0, 8, true)", "indicator id out of range: 8"},
        {"getOthersGUIBoolValue(0, 9)", "indicator id out of range: 9"},
        {"requestAllNoteOn(1)", "first argument to requestAllNoteOn() is not a function"},
        {"requestAllNoteOff()", "first argument to requestAllNoteOff() is not a function"},
        {"requestAllCC('f')", "first argument to requestAllCC() is not a function"},
        {"requestAllNRPN({})", "first argument to requestAllNRPN() is not a function"},
        {"requestAllProgramChange(nil)", "first argument to requestAllProgramChange() is not a function"},
        {"requestAllPolyPressure(true)", "first argument to requestAllPolyPressure() is not a function"},
        {"requestPitchWheel(2)", "first argument to requestPitchWheel() is not a function"},
        {"requestChannelPressure(2)", "first argument to requestChannelPressure() is not a function"},
        {"requestNoteOn(60)", "second argument to requestNoteOn() is not a function"},
        {"requestNoteOff(60, 1)", "second argument to requestNoteOff() is not a function"},
        {"requestCC(1, 'f')", "second argument to requestCC() is not a function"},
        {"requestNRPN(1, {})", "second argument to requestNRPN() is not a function"},
        {"requestProgramChange(1)", "second argument to requestProgramChange() is not a function"},
        {"requestPolyPressure(1)", "second argument to requestPolyPressure() is not a function"},
        {"requestCC(print, print)", "bad argument #1 to 'requestCC'"},
        {"requestTimedCallback(1, 2)", "second argument to requestTimerCallback() is not a function"},
        {"requestPeriodicCallback(1)", "second argument to requestTimerCallback() is not a function"},
        {"requestTimedCallback('soon', print)", "bad argument #1 to 'requestTimedCallback'"},
        {"cancelTimer({})", "VL::LuaMIDIHelper::Timer expected"},
        {"sendOSC('/x', 1)", "OSC is not available"},
        {"getParameter(87)", ""},
        {"getParameter('OSC Port Offset')", ""},
        {"setGUIBoolValue(7, false)", ""},
        {"registerOSCPathForParameter('/v', 0)", ""},
    };
    for (const auto& c : cases)
    {
        // Wrapping the call in pcall turns any error into the returned string, and a success into
        // 'ok'.
        std::string result = Lua(std::string("local ok, e = pcall(function() return ") + c.call +
                                 " end); if ok then return 'ok' end; return e");
        // An empty error string means the call must succeed.
        if (*c.error)
            EXPECT_NE(result.find(c.error), std::string::npos) << c.call << " gave " << result;
        else
            EXPECT_EQ(result, "ok") << c.call;
    }
    // None of the rejected timer requests left a timer behind.
    EXPECT_EQ(host->NumTimers(), 0u);
}

TEST_F(MidiHost, ParametersByIndexAndName)
{
    Start();
    // A write through setParameter lands in the current program. Index 0 is Volume and 15 is
    // Filter Cutoff, which ranges from 50 to 12000 in hertz, and the 88 parameters make 87 the
    // highest id.
    EXPECT_EQ(Lua("setParameter('Volume', 1.5); return getParameter(0)"), "1.5");
    EXPECT_FLOAT_EQ(unit->CurrentProgram()->GetParameter(kParam_Volume), 1.5f);
    EXPECT_EQ(Lua("setParameter(15, 2000); return getParameter('Filter Cutoff')"), "2000");
    EXPECT_EQ(Lua("return getParameterID('OSC Port Offset')"), "87");
    EXPECT_EQ(Lua("return getParameterName(15)"), "Filter Cutoff");
    EXPECT_EQ(Lua("local lo, hi = getParameterMinMax('Filter Cutoff'); return lo .. '-' .. hi"), "50-12000");
    EXPECT_EQ(Lua("return getParameterUnit(15)"), std::to_string(int(kAudioUnitParameterUnit_Hertz)));
    EXPECT_EQ(Lua("return getNumParameters()"), "88");
    EXPECT_EQ(Lua("return tostring(isParameterUsed(13)) .. tostring(isParameterUsed(14))"), "falsetrue");
    // The platform globals describe a Mac VST build, and version packs 3, 1 and 4 as 3 * 10000 + 1
    // * 100 + 4 = 30104.
    EXPECT_EQ(Lua("return table.concat({tostring(isMac), tostring(isWin), tostring(isVST), tostring(isAU),"
                  " majorVersion, minorVersion, dotVersion, version}, ' ')"),
              "true false true false 3 1 4 30104");
}

TEST_F(MidiHost, IndicatorFlagsLiveInTheEngineRecord)
{
    Start();
    // Numbers count as booleans by value: 1 sets a flag and 0 clears it, although 0 would be true
    // under Lua truthiness. The flags are stored in the unit, and the untouched flag 5 reads
    // false.
    Lua("setGUIBoolValue(2, true); setGUIBoolValue(3, 1); setGUIBoolValue(4, 0)");
    EXPECT_TRUE(Flag(*unit, 2));
    EXPECT_TRUE(Flag(*unit, 3));
    EXPECT_FALSE(Flag(*unit, 4));
    EXPECT_EQ(Lua("return tostring(getGUIBoolValue(2)) .. tostring(getGUIBoolValue(5))"), "truefalse");
    Lua("setGUIBoolValue(2, false)");
    EXPECT_FALSE(Flag(*unit, 2));
}

TEST_F(MidiHost, OtherInstancesAreFoundByTheirOscPortOffset)
{
    auto other = std::make_unique<VstSynth>(midiTestHost);
    // Instances are found by their OSC Port Offset parameter, so both offsets are set before open
    // registers the instances.
    unit->CurrentProgram()->SetParameter(kParam_OSCPortOffset, 41);
    other->CurrentProgram()->SetParameter(kParam_OSCPortOffset, 42);
    // Instances join the registry when their host opens them.
    unit->open();
    other->open();
    Start();

    // No instance has offset 43.
    EXPECT_EQ(Lua("return getOthersParameter(43, 'Volume')"), "0");
    // An offset no instance has reads as 0 or false.
    EXPECT_EQ(Lua("return getOthersGUIBoolValue(43, 1)"), "false");
    // Writes to an unknown offset change nothing, so the other instance keeps its Volume of 1.
    Lua("setOthersParameter(43, 0, 0.5); setOthersGUIBoolValue(43, 1, true)");
    EXPECT_FLOAT_EQ(other->CurrentProgram()->GetParameter(kParam_Volume), 1.0f);

    // Offset 42 reaches only the other instance, by name or by index, while this unit keeps its
    // own Volume and flag 3.
    Lua("setOthersParameter(42, 'Volume', 0.25); setOthersGUIBoolValue(42, 3, true)");
    EXPECT_FLOAT_EQ(other->CurrentProgram()->GetParameter(kParam_Volume), 0.25f);
    EXPECT_FLOAT_EQ(unit->CurrentProgram()->GetParameter(kParam_Volume), 1.0f);
    EXPECT_TRUE(Flag(*other, 3));
    EXPECT_FALSE(Flag(*unit, 3));
    EXPECT_EQ(Lua("return getOthersParameter(42, 0)"), "0.25");
    EXPECT_EQ(Lua("return getOthersGUIBoolValue(42, 3)"), "true");
    // The instance itself is found by its own offset too.
    EXPECT_EQ(Lua("return getOthersParameter(41, 'Volume')"), "1");
}

// ---- loading ----------------------------------------------------------------------------

TEST_F(MidiHost, UserMidiLuaReplacesTheBuiltInScript)
{
    // The built-in script maps the modulation wheel to the filter cutoff.
    struct
    {
        const char* userName;
        const char* localName;
        // True when the built-in wheel-to-cutoff mapping should still run.
        bool builtInRuns;
    } cases[] = {
        {nullptr, nullptr, true},
        {"midi.lua", nullptr, false},
        {"midi.lua.bak", nullptr, true}, // not a script at all
        {"midi.lua2.lua", nullptr, false},
        {"Midi.lua", nullptr, true},
        {nullptr, "midi.lua", false}, // machine-wide scripts count too
    };
    // Only an exact, case-sensitive midi.lua in either directory, or midi.lua2.lua, suppresses the
    // built-in script. Midi.lua runs alongside it.
    for (const auto& c : cases)
    {
        // Both script directories are cleared, so each case sees only its own file.
        std::filesystem::remove_all(userData.Path() + "/Velmora");
        std::filesystem::remove_all(localData.Path() + "/Velmora");
        if (c.userName)
            UserScript(c.userName, "userScriptRan = true\n");
        if (c.localName)
            LocalScript(c.localName, "userScriptRan = true\n");
        // Dropping the host makes Start build a fresh interpreter that loads this case's scripts.
        host.reset();
        // The cutoff starts at 1000, so a built-in run shows as a move to 12000, the top of its
        // range, for wheel value 127.
        unit->CurrentProgram()->SetParameter(kParam_FilterCutoff, 1000);
        Start();
        EXPECT_EQ(initOutput, "");
        Send({{0xB0, 1, 127}});
        float cutoff = unit->CurrentProgram()->GetParameter(kParam_FilterCutoff);
        std::string label = c.userName ? c.userName : c.localName ? c.localName : "none";
        if (c.builtInRuns)
            EXPECT_NEAR(cutoff, 12000.0f, 1.0f) << label;
        else
            EXPECT_FLOAT_EQ(cutoff, 1000.0f) << label;
        // The marker is set for every written .lua file, including Midi.lua, but never for the
        // .bak file.
        EXPECT_EQ(Lua("return userScriptRan == true"), (c.userName && std::string(c.userName) != "midi.lua.bak") ||
                                                              c.localName
                                                          ? "true"
                                                          : "false")
            << label;
    }
}

TEST_F(MidiHost, FailingScriptsAreReportedAndTheOthersStillLoad)
{
    // Three scripts fail in different ways: a syntax error, a runtime error after one line, and a
    // type error from requestCC. good.lua and the machine-wide script still run.
    UserScript("syntax.lua", "this is not lua (\n");
    UserScript("raises.lua", "partial = 1\nerror('load-time failure')\nafter = 1\n");
    UserScript("types.lua", "requestCC('one', 'two')\n");
    UserScript("good.lua", "good = 'yes'\n");
    LocalScript("runaway-free.lua", "machineWide = getNumParameters()\n");
    Start();
    EXPECT_NE(initOutput.find("@@@ failed to run file: " + userData.Path()), std::string::npos) << initOutput;
    EXPECT_NE(initOutput.find("syntax.lua"), std::string::npos) << initOutput;
    EXPECT_NE(initOutput.find("load-time failure"), std::string::npos) << initOutput;
    EXPECT_NE(initOutput.find("bad argument #1 to 'requestCC'"), std::string::npos) << initOutput;
    // One "@@@ " line per failing script.
    size_t reports = 0;
    // Each search starts one past the previous match, so every "@@@ " is counted once.
    for (size_t at = initOutput.find("@@@ "); at != std::string::npos; at = initOutput.find("@@@ ", at + 1))
        ++reports;
    // partial is 1 but after is nil, because the error ended raises.lua midway. machineWide is 88
    // because machine-wide scripts get the same functions.
    EXPECT_EQ(reports, 3u);
    // An error ends its own script only; globals are shared by all scripts.
    EXPECT_EQ(Lua("return table.concat({tostring(good), tostring(partial), tostring(after), machineWide}, ' ')"),
              "yes 1 nil 88");
}

TEST_F(MidiHost, PrintJoinsWithTabsAndChecksTostring)
{
    Start();
    testing::internal::CaptureStdout();
    // nil and true are printed through tostring, and an empty print writes a bare newline.
    EXPECT_EQ(Lua("print(1, 'a', nil, true); print(); return 'ok'"), "ok");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "1\ta\tnil\ttrue\n\n");
    // A __tostring that returns a table makes print raise an error instead of printing.
    std::string result = Lua("local bad = setmetatable({}, {__tostring = function() return {} end})\n"
                             "local ok, e = pcall(print, bad); return e");
    EXPECT_NE(result.find("'tostring' must return a string to 'print'"), std::string::npos) << result;
}

// ---- callbacks ------------------------------------------------------------------------------

TEST_F(MidiHost, FailingCallbacksKeepBeingCalledWithoutDisturbingOthers)
{
    // Three callbacks share controller 7: the first raises, the second fails setParameter's
    // argument check, and the third sums the values.
    UserScript("callbacks.lua", R"(
calls, after = 0, 0
requestCC(7, function() calls = calls + 1; error('boom ' .. calls) end)
requestCC(7, function() setParameter(nil, 1) end)
requestCC(7, function(channel, controller, value) after = after + value end)
)");
    Start();
    for (int i = 1; i <= 3; ++i)
    {
        // Send returns what was printed while the block was handled, and that output must hold
        // both failures every time.
        std::string out = Send({{0xB0, 7, static_cast<unsigned char>(i)}});
        EXPECT_NE(out.find("@@@ "), std::string::npos);
        EXPECT_NE(out.find("boom " + std::to_string(i)), std::string::npos) << out;
        EXPECT_NE(out.find("bad argument #1 to 'setParameter'"), std::string::npos) << out;
    }
    // calls is 3 because a failing callback stays registered, and after is 1 + 2 + 3 = 6 because
    // the third callback runs despite the errors before it.
    EXPECT_EQ(Lua("return calls .. ' ' .. after"), "3 6");
}

TEST_F(MidiHost, CallbacksRegisteredDuringDispatchWaitForTheNextMessage)
{
    UserScript("grow.lua", R"(
count = 0
requestAllCC(function() count = count + 1; requestAllCC(function() count = count + 100 end) end)
)");
    Start();
    // Only the original callback runs (count 1), and it registers a second one.
    Send({{0xB0, 20, 1}});
    EXPECT_EQ(Lua("return count"), "1");
    // The original runs again (+1, registering a third) and the second adds 100, giving 102. The
    // third was added during this dispatch, so it does not run yet.
    Send({{0xB0, 20, 1}});
    EXPECT_EQ(Lua("return count"), "102");
}

TEST_F(MidiHost, ARunawayCallbackIsStoppedAndTheNextMessageIsHandled)
{
    // The inner pcall cannot catch the stop, or the outer loop would spin forever. The stop ends
    // the whole callback.
    UserScript("runaway.lua", R"(
handled = 0
requestCC(20, function() while true do pcall(function() while true do end end) end end)
requestCC(21, function() handled = handled + 1 end)
)");
    Start();
    // Controller 21 and the note-on that follow the runaway in the same block are still handled.
    std::string out = Send({{0xB0, 20, 1}, {0xB0, 21, 1}, {0x90, 64, 90}});
    EXPECT_NE(out.find("@@@ "), std::string::npos);
    EXPECT_NE(out.find("ran too long"), std::string::npos) << out;
    EXPECT_EQ(Lua("return handled"), "1");
    EXPECT_EQ(EngineMessages(), (std::vector<std::string>{"on 64"}));
}
} // namespace
