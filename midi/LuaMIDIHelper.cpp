// The script host's interpreter: loading the scripts, calls into them under a
// time budget, and the functions the scripts call.
#include "midi/LuaMIDIHelper.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "platform/Alert.h"
#include "platform/LuaRegistry.h"
#include "platform/Resources.h"
#include "platform/ScriptDiscovery.h"
#include "plugin/VmraAuBase.h"
#include "plugin/VmraInstanceTracker.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// Registry key: the address of this tag.
const char kRefconTag[] = "VL::LuaMIDIHelper::kRefcon";

const char kBuiltInScript[] = "midi.lua";
// The compare is a prefix match, so a user file named "midi.lua.old" also counts as a replacement
// of the built-in script.
const size_t kBuiltInPrefixLength = 8; // "midi.lua"
const size_t kMaxParamNameResult = 63;
// Stride of the count hook outside a budget overrun: the deadline and abort flag are checked once
// per this many VM instructions.
const int kHookInstructionCount = 1000;

// Indexed by Kind, so the order must follow the enum: kNoteOnKind picks the requestAllNoteOn
// message, and so on.
const char* const kRequestAllNames[] = {
    "first argument to requestAllNoteOn() is not a function",
    "first argument to requestAllNoteOff() is not a function",
    "first argument to requestAllCC() is not a function",
    "first argument to requestAllNRPN() is not a function",
    "first argument to requestAllProgramChange() is not a function",
    "first argument to requestAllPolyPressure() is not a function",
};
// Indexed by Kind like kRequestAllNames, with the same order.
const char* const kRequestKeyedNames[] = {
    "second argument to requestNoteOn() is not a function",
    "second argument to requestNoteOff() is not a function",
    "second argument to requestCC() is not a function",
    "second argument to requestNRPN() is not a function",
    "second argument to requestProgramChange() is not a function",
    "second argument to requestPolyPressure() is not a function",
};

// The file name part of a path.
const char* baseName(const std::string& path)
{
    // Only '/' counts as a separator, and a path without one is its own file name:
    // "/a/Scripts/midi.lua" gives "midi.lua", "midi.lua" gives itself. The pointer points into
    // path's buffer, so it stays valid only while that string lives and is unchanged.
    size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

int checkIndicator(lua_State* L, int arg)
{
    // Accepts indicator ids 0 to 7, eight in all. luaL_error does not return, so the cast below
    // only ever sees an id in range.
    lua_Integer id = luaL_checkinteger(L, arg);
    if (id < 0 || id > 7)
        luaL_error(L, "indicator id out of range: %d", static_cast<int>(id));
    return static_cast<int>(id);
}

// A flag argument: a boolean, or a number that is non-zero.
int checkFlag(lua_State* L, int arg)
{
    // A number is tested for zero, so 0 means false here, unlike Lua truthiness. Other values
    // follow lua_toboolean: nil and false give 0, anything else (even the string "0") gives 1.
    if (lua_type(L, arg) == LUA_TNUMBER)
        return lua_tonumber(L, arg) != 0;
    return lua_toboolean(L, arg);
}
} // namespace

namespace VL
{
LuaMIDIHelper::LuaMIDIHelper(VmraAuBase* plugIn, VmraOscPort* osc) : m_plugIn(plugIn), m_osc(osc)
{
    // Both primitives must exist before LuaInit can start the script thread, which waits on m_wake
    // and takes the Lua lock.
    MPCreateCriticalRegion(&m_luaLock);
    sem_init(&m_wake, 0, 0);
}

LuaMIDIHelper::~LuaMIDIHelper()
{
    // Shutdown runs first because it joins the script thread, which may still use the semaphore
    // and the Lua lock destroyed below.
    LuaShutdown();
    sem_destroy(&m_wake);
    MPDeleteCriticalRegion(m_luaLock);
}

// ---- interpreter ---------------------------------------------------------------------

lua_State* LuaMIDIHelper::LuaInit()
{
    // The lock is held through the whole load, RunScripts included, so the script thread started
    // below cannot enter the interpreter until every script has run.
    LuaLock lock(*this);
    // A second call returns the existing state. After shutdown m_abort stays set, so the call
    // returns the null m_L and never builds a new interpreter.
    if (m_L || m_abort.load())
        return m_L;
    lua_State* L = luaL_newstate();
    if (!L)
    {
        LuaError(nullptr, "could not create the MIDI script interpreter\n");
        return nullptr;
    }
    luaL_openlibs(L);

    static const luaL_Reg functions[] = {
        {"setParameter", l_setParameter},
        {"getParameter", l_getParameter},
        {"getParameterID", l_getParameterID},
        {"getParameterMinMax", l_getParameterMinMax},
        {"getParameterUnit", l_getParameterUnit},
        {"getParameterName", l_getParameterName},
        {"isParameterUsed", l_isParameterUsed},
        {"getNumParameters", l_getNumParameters},
        {"sendOSC", l_sendOSC},
        {"setOthersParameter", l_setOthersParameter},
        {"getOthersParameter", l_getOthersParameter},
        {"requestAllNoteOn", l_requestAll<kNoteOnKind>},
        {"requestAllNoteOff", l_requestAll<kNoteOffKind>},
        {"requestAllCC", l_requestAll<kCCKind>},
        {"requestAllNRPN", l_requestAll<kNRPNKind>},
        {"requestAllProgramChange", l_requestAll<kProgramChangeKind>},
        {"requestAllPolyPressure", l_requestAll<kPolyPressureKind>},
        {"requestNoteOn", l_requestKeyed<kNoteOnKind>},
        {"requestNoteOff", l_requestKeyed<kNoteOffKind>},
        {"requestCC", l_requestKeyed<kCCKind>},
        {"requestNRPN", l_requestKeyed<kNRPNKind>},
        {"requestPitchWheel", l_requestPitchWheel},
        {"requestChannelPressure", l_requestChannelPressure},
        {"requestProgramChange", l_requestKeyed<kProgramChangeKind>},
        {"requestPolyPressure", l_requestKeyed<kPolyPressureKind>},
        {"time", l_time},
        {"requestTimedCallback", l_requestTimedCallback},
        {"requestPeriodicCallback", l_requestPeriodicCallback},
        {"cancelTimer", l_cancelTimer},
        {"setGUIBoolValue", l_setGUIBoolValue},
        {"getGUIBoolValue", l_getGUIBoolValue},
        {"setOthersGUIBoolValue", l_setOthersGUIBoolValue},
        {"getOthersGUIBoolValue", l_getOthersGUIBoolValue},
        {"registerOSCPathForParameter", l_registerOSCPathForParameter},
        {"registerOSCPathForParameterNormalized", l_registerOSCPathForParameterNormalized},
    };
    // lua_register makes each entry a global function, so scripts call them by bare name.
    for (const luaL_Reg& f : functions)
        lua_register(L, f.name, f.func);
    // Replaces the standard print with l_print, which writes whole lines to standard output.
    lua_register(L, "print", l_print);

    luaL_newmetatable(L, kTimerMetatable);
    lua_pop(L, 1);
    // The static script functions and the count hook recover this instance through this registry
    // entry (see FromState).
    SetLuaRegistryPointer(L, kRefconTag, this);

    static const struct
    {
        const char* name;
        bool value;
    } flags[] = {{"isMac", true}, {"isWin", false}, {"isVST", true}, {"isAU", false}};
    for (const auto& f : flags)
    {
        lua_pushboolean(L, f.value);
        lua_setglobal(L, f.name);
    }
    static const struct
    {
        const char* name;
        int value;
    } numbers[] = {{"majorVersion", 3}, {"minorVersion", 1}, {"dotVersion", 4}, {"version", 30104}};
    for (const auto& n : numbers)
    {
        lua_pushinteger(L, n.value);
        lua_setglobal(L, n.name);
    }

    // The hook is installed before any script runs, so the load-time budget in RunScripts is
    // enforced from the first instruction.
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInstructionCount);
    // m_L must be set before the thread starts, since the thread uses it once it gets the Lua
    // lock.
    m_L = L;
    // Timers the scripts request while loading, and MIDI that arrives
    // meanwhile, wait for the Lua lock and run once loading is done.
    StartScriptThread();
    RunScripts();
    return m_L;
}

// Caller holds the Lua lock. Each chunk is run through GuardedCall with its own kLoadBudgetNs, so
// a slow script uses up only its own budget.
void LuaMIDIHelper::RunScripts()
{
    lua_State* L = m_L;
    std::vector<std::string> scripts;
    GetScripts(scripts);

    bool replaced = false;
    for (const std::string& path : scripts)
        if (strncmp(baseName(path), kBuiltInScript, kBuiltInPrefixLength) == 0)
            replaced = true;

    // When LoadResource finds no built-in source, nothing is run and nothing is reported.
    if (!replaced)
    {
        std::string source;
        if (LoadResource(kBuiltInScript, source))
        {
            if (luaL_loadbuffer(L, source.data(), source.size(), kBuiltInScript) != 0 ||
                GuardedCall(0, kLoadBudgetNs) != 0)
            {
                // Either failure leaves one error value on the stack; it is printed and popped so
                // the next script starts from a balanced stack.
                LuaError(L, "failed to run buffer: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : "?");
                lua_pop(L, 1);
            }
        }
    }

    // User scripts run after the built-in one, in the order GetScripts returns them, so their
    // globals can override its definitions.
    for (const std::string& path : scripts)
    {
        if (luaL_loadfile(L, path.c_str()) != 0 || GuardedCall(0, kLoadBudgetNs) != 0)
        {
            LuaError(L, "failed to run file: %s\n", lua_isstring(L, -1) ? lua_tostring(L, -1) : path.c_str());
            lua_pop(L, 1);
        }
    }
    // Clears anything a chunk left on the stack.
    lua_settop(L, 0);
}

void LuaMIDIHelper::StopTimers()
{
    // Set first and outside any lock, so a script that is running now is stopped at its next hook
    // check instead of holding the Lua lock while this waits.
    m_abort.store(true);
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_timerLock);
        m_timersStopping = true;
        m_midiOpen.store(false);
        // Moving the thread out under the lock makes a second call find nothing to join.
        thread.swap(m_scriptThread);
    }
    WakeScriptThread();
    {
        // Whoever waits for the queue gives up now.
        std::lock_guard<std::mutex> lock(m_drainLock);
    }
    m_midiDrained.notify_all();
    if (thread.joinable())
    {
        if (thread.get_id() == std::this_thread::get_id())
            thread.detach(); // cannot happen from script code; never wait for oneself
        else
            thread.join();
    }
}

void LuaMIDIHelper::LuaShutdown()
{
    // The thread is stopped before the Lua lock is taken: it may hold that lock in a callback, and
    // joining it while holding the lock would deadlock.
    StopTimers();
    LuaLock lock(*this);
    {
        // Timer lock inside the Lua lock, the order the header requires.
        std::lock_guard<std::mutex> timerLock(m_timerLock);
        m_timers.clear();
    }
    // Every stored ref belongs to this state, so the timers above and the callback lists below are
    // cleared along with it. A repeated call finds m_L null and empty lists.
    if (m_L)
    {
        lua_close(m_L);
        m_L = nullptr;
    }
    for (int k = 0; k < kNumKinds; ++k)
    {
        m_all[k].clear();
        m_keyed[k].clear();
    }
    m_pitchWheel.clear();
    m_channelPressure.clear();
}

// L is unused; the variadic arguments are forwarded whole as a va_list.
void LuaMIDIHelper::LuaError(lua_State*, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteScriptError(format, args);
    va_end(args);
}

LuaMIDIHelper* LuaMIDIHelper::FromState(lua_State* L)
{
    return static_cast<LuaMIDIHelper*>(LuaRegistryPointer(L, kRefconTag));
}

void LuaMIDIHelper::CountHook(lua_State* L, lua_Debug*)
{
    // Null when the state has no registry pointer yet, so the hook does nothing then.
    LuaMIDIHelper* host = FromState(L);
    if (!host)
        return;
    const char* reason = nullptr;
    if (host->m_abort.load(std::memory_order_relaxed))
        reason = "script stopped: the plug-in is closing";
    else if (host->m_deadline && UpTimeNanoseconds() > host->m_deadline)
        reason = "script stopped: it ran too long";
    if (!reason)
        return;
    // From now on check every instruction, so that a script catching the
    // error with pcall is stopped as soon as it runs outside that pcall.
    lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
    luaL_error(L, "%s", reason);
}

int LuaMIDIHelper::GuardedCall(int nargs, uint64_t budgetNs)
{
    // Only the outermost call sets a deadline. A nested call shares the outer budget and cannot
    // extend it: a 1 s callback that starts a nested call still ends 1 s after it began.
    bool outermost = m_callDepth++ == 0;
    if (outermost)
        m_deadline = UpTimeNanoseconds() + budgetNs;
    int status = lua_pcall(m_L, nargs, 0, 0);
    // Leaving the outermost call clears the deadline and restores the normal stride, undoing the
    // per-instruction mode that CountHook may have switched on.
    if (--m_callDepth == 0)
    {
        m_deadline = 0;
        lua_sethook(m_L, CountHook, LUA_MASKCOUNT, kHookInstructionCount);
    }
    return status;
}

int LuaMIDIHelper::protectedPcall(int count)
{
    LuaLock lock(*this);
    // Without an interpreter the call fails as a run error and nothing is printed.
    if (!m_L)
        return LUA_ERRRUN;
    int status = GuardedCall(count, kCallbackBudgetNs);
    if (status != 0)
    {
        // The error value is popped, so on any outcome the function and its arguments are gone
        // from the stack.
        LuaError(m_L, "%s\n", lua_isstring(m_L, -1) ? lua_tostring(m_L, -1) : "(error object is not a string)");
        lua_pop(m_L, 1);
    }
    return status;
}

// ---- OSC hooks -------------------------------------------------------------------------

int LuaMIDIHelper::LuaSendOSC(lua_State* L)
{
    if (!m_osc)
        return luaL_error(L, "OSC is not available");
    return m_osc->ScriptSendOSC(L);
}

void LuaMIDIHelper::RegisterOSCPathForParameter(lua_State* L, bool normalized)
{
    // Without an OSC server there is nothing to register with.
    if (!m_osc)
        return;
    const char* address = luaL_checkstring(L, 1);
    bool list = lua_istable(L, 2);
    // lua_objlen gives the table's length, so {"gain", 3} registers two parameters, and a
    // non-table second argument counts as one id.
    size_t count = list ? lua_objlen(L, 2) : 1;
    // Lua owns the scratch list, so a name lookup error leaks nothing.
    int* ids = static_cast<int*>(lua_newuserdata(L, sizeof(int) * (count ? count : 1)));
    if (list)
    {
        for (size_t i = 0; i < count; ++i)
        {
            lua_rawgeti(L, 2, static_cast<int>(i + 1));
            // Unbounded lookup: a number out of range reaches RegisterOSCPathForParameters, which
            // reports it as kIdOutOfRange instead of raising an error.
            ids[i] = ParamIndex(L, lua_gettop(L), false);
            lua_pop(L, 1);
        }
    }
    else
        ids[0] = ParamIndex(L, 2, false);
    // Failures are only printed, not raised, so the calling script carries on.
    switch (m_osc->RegisterOSCPathForParameters(address, ids, count, normalized))
    {
    case VmraOscPort::kRegistered: break;
    case VmraOscPort::kInconsistentSizes: LuaError(L, "inconsistent sizes in RegisterOSCPathForParameter\n"); break;
    case VmraOscPort::kIdOutOfRange: LuaError(L, "parameter id out of range in RegisterOSCPathForParameter\n"); break;
    case VmraOscPort::kNoMemory: LuaError(L, "out of memory in RegisterOSCPathForParameter\n"); break;
    }
    lua_pop(L, 1);
}

// ---- script functions ------------------------------------------------------------------

int LuaMIDIHelper::l_print(lua_State* L)
{
    int n = lua_gettop(L);
    luaL_Buffer line;
    lua_getglobal(L, "tostring");
    // The tostring index is taken before luaL_buffinit, which may use stack slots of its own.
    int tostringIndex = lua_gettop(L);
    luaL_buffinit(L, &line);
    for (int i = 1; i <= n; ++i)
    {
        if (i > 1)
            luaL_addchar(&line, '\t');
        lua_pushvalue(L, tostringIndex);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_isstring(L, -1))
            return luaL_error(L, "'tostring' must return a string to 'print'");
        luaL_addvalue(&line);
    }
    luaL_addchar(&line, '\n');
    luaL_pushresult(&line);
    size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    // The whole line is built before the write, with tabs between arguments and a final newline,
    // then flushed so it appears at once.
    fwrite(text, 1, size, stdout);
    fflush(stdout);
    return 0;
}

int LuaMIDIHelper::ParamIndex(lua_State* L, int arg, bool bounded)
{
    // A name is looked up whatever the bounded flag says: "foo" with no match raises "parameter
    // not found: 'foo'". Any other type that is not a number makes luaL_checkinteger raise a type
    // error.
    if (lua_type(L, arg) == LUA_TSTRING)
    {
        const char* name = lua_tostring(L, arg);
        const int index = FindParamByScriptName(name);
        if (index < 0)
            return luaL_error(L, "parameter not found: '%s'", name);
        return index;
    }
    lua_Integer index = luaL_checkinteger(L, arg);
    // Unbounded callers get any integer and do their own range check.
    if (bounded && (index < 0 || index >= kNumParams))
        return luaL_error(L, "parameter out of range: %d", static_cast<int>(index));
    return static_cast<int>(index);
}

int LuaMIDIHelper::l_setParameter(lua_State* L)
{
    // Arguments are checked before the host is consulted, so bad input raises an error even when
    // there is no plug-in.
    int index = ParamIndex(L, 1, true);
    float value = static_cast<float>(luaL_checknumber(L, 2));
    LuaMIDIHelper* host = FromState(L);
    if (host->m_plugIn)
    {
        host->m_plugIn->CurrentProgram()->SetParameter(index, value);
        // Tells the plug-in its state changed after the program's value is set; without a plug-in
        // the call has no effect.
        host->m_plugIn->StateChanged();
    }
    return 0;
}

int LuaMIDIHelper::l_getParameter(lua_State* L)
{
    int index = ParamIndex(L, 1, true);
    LuaMIDIHelper* host = FromState(L);
    // Reads 0 when there is no plug-in.
    lua_pushnumber(L, host->m_plugIn ? host->m_plugIn->CurrentProgram()->GetParameter(index) : 0.0);
    return 1;
}

int LuaMIDIHelper::l_getParameterID(lua_State* L)
{
    // Only a string is accepted, so this function turns a name into its index; a number is
    // rejected by the type check.
    luaL_checktype(L, 1, LUA_TSTRING);
    lua_pushinteger(L, ParamIndex(L, 1, true));
    return 1;
}

int LuaMIDIHelper::l_getParameterMinMax(lua_State* L)
{
    int index = ParamIndex(L, 1, true);
    lua_pushnumber(L, astParamInfos[index].min);
    lua_pushnumber(L, astParamInfos[index].max);
    return 2;
}

int LuaMIDIHelper::l_getParameterUnit(lua_State* L)
{
    int index = ParamIndex(L, 1, true);
    lua_pushnumber(L, static_cast<lua_Number>(astParamInfos[index].unit));
    return 1;
}

int LuaMIDIHelper::l_getParameterName(lua_State* L)
{
    int index = ParamIndex(L, 1, true);
    const char* name = astParamInfos[index].name ? astParamInfos[index].name : "";
    size_t length = strlen(name);
    // Names longer than 63 bytes are cut: a 70-byte name returns its first 63 bytes. A null name
    // becomes the empty string.
    lua_pushlstring(L, name, length > kMaxParamNameResult ? kMaxParamNameResult : length);
    return 1;
}

int LuaMIDIHelper::l_isParameterUsed(lua_State* L)
{
    int index = ParamIndex(L, 1, true);
    // Virtual, so derived hosts decide what counts as used.
    lua_pushboolean(L, FromState(L)->isParameterUsed(index));
    return 1;
}

int LuaMIDIHelper::l_getNumParameters(lua_State* L)
{
    lua_pushinteger(L, kNumParams);
    return 1;
}

int LuaMIDIHelper::l_sendOSC(lua_State* L)
{
    return FromState(L)->LuaSendOSC(L);
}

int LuaMIDIHelper::l_setOthersParameter(lua_State* L)
{
    int instance = static_cast<int>(luaL_checkinteger(L, 1));
    int index = ParamIndex(L, 2, true);
    float value = static_cast<float>(luaL_checknumber(L, 3));
    VmraInstanceTracker::SetParameterOnAllByOSCIndex(instance, index, value);
    return 0;
}

int LuaMIDIHelper::l_getOthersParameter(lua_State* L)
{
    int instance = static_cast<int>(luaL_checkinteger(L, 1));
    int index = ParamIndex(L, 2, true);
    lua_pushnumber(L, VmraInstanceTracker::GetParameterFromAllByOSCIndex(instance, index));
    return 1;
}

int LuaMIDIHelper::AppendFunction(lua_State* L, int arg, RefList& list, const char* message)
{
    // The type is checked before a ref is made, so a bad argument leaves nothing in the registry.
    if (lua_type(L, arg) != LUA_TFUNCTION)
        return luaL_error(L, "%s", message);
    lua_pushvalue(L, arg);
    // luaL_ref pops the copy and stores it. The same function registered twice gets two refs and
    // is called twice.
    int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    bool ok = true;
    try
    {
        list.push_back(ref);
    }
    catch (...)
    {
        ok = false;
    }
    // The ref is released and the error raised only after the catch block has ended, so the
    // longjmp of luaL_error never leaves a handler, and a failed append leaves no ref behind.
    if (!ok)
    {
        luaL_unref(L, LUA_REGISTRYINDEX, ref);
        return luaL_error(L, "not enough memory");
    }
    return 0;
}

template <int kind> int LuaMIDIHelper::l_requestAll(lua_State* L)
{
    return AppendFunction(L, 1, FromState(L)->m_all[kind], kRequestAllNames[kind]);
}

template <int kind> int LuaMIDIHelper::l_requestKeyed(lua_State* L)
{
    // The function is checked before the map lookup, which creates an empty list for a key it does
    // not know yet, so a bad call adds no map entry.
    int key = static_cast<int>(luaL_checkinteger(L, 1));
    if (lua_type(L, 2) != LUA_TFUNCTION)
        return luaL_error(L, "%s", kRequestKeyedNames[kind]);
    RefList* list = nullptr;
    try
    {
        // operator[] may allocate a new entry and throw; the throw becomes a Lua "not enough
        // memory" error below.
        list = &FromState(L)->m_keyed[kind][key];
    }
    catch (...)
    {
        list = nullptr;
    }
    if (!list)
        return luaL_error(L, "not enough memory");
    return AppendFunction(L, 2, *list, kRequestKeyedNames[kind]);
}

int LuaMIDIHelper::l_requestPitchWheel(lua_State* L)
{
    return AppendFunction(L, 1, FromState(L)->m_pitchWheel, "first argument to requestPitchWheel() is not a function");
}

int LuaMIDIHelper::l_requestChannelPressure(lua_State* L)
{
    return AppendFunction(L, 1, FromState(L)->m_channelPressure,
                          "first argument to requestChannelPressure() is not a function");
}

int LuaMIDIHelper::l_time(lua_State* L)
{
    // Seconds on the same clock as the timers' due times: 1.5e9 ns gives 1.5.
    lua_pushnumber(L, static_cast<lua_Number>(UpTimeNanoseconds()) * 1e-9);
    return 1;
}

int LuaMIDIHelper::l_setGUIBoolValue(lua_State* L)
{
    int id = checkIndicator(L, 1);
    // The indicator id is checked first; the value goes to the derived host's setGUIBoolValue.
    FromState(L)->setGUIBoolValue(id, checkFlag(L, 2));
    return 0;
}

int LuaMIDIHelper::l_getGUIBoolValue(lua_State* L)
{
    int id = checkIndicator(L, 1);
    lua_pushboolean(L, FromState(L)->getGUIBoolValue(id));
    return 1;
}

int LuaMIDIHelper::l_setOthersGUIBoolValue(lua_State* L)
{
    int instance = static_cast<int>(luaL_checkinteger(L, 1));
    int id = checkIndicator(L, 2);
    // The instance and indicator are checked here; VmraInstanceTracker handles what they refer to.
    VmraInstanceTracker::SetGUIBoolValueOnAllByOSCIndex(instance, id, checkFlag(L, 3));
    return 0;
}

int LuaMIDIHelper::l_getOthersGUIBoolValue(lua_State* L)
{
    int instance = static_cast<int>(luaL_checkinteger(L, 1));
    int id = checkIndicator(L, 2);
    lua_pushboolean(L, VmraInstanceTracker::GetGUIBoolValueFromAllByOSCIndex(instance, id));
    return 1;
}

int LuaMIDIHelper::l_registerOSCPathForParameter(lua_State* L)
{
    // Returns no results: registration problems are printed by RegisterOSCPathForParameter, not
    // returned to the script.
    FromState(L)->RegisterOSCPathForParameter(L, false);
    return 0;
}

int LuaMIDIHelper::l_registerOSCPathForParameterNormalized(lua_State* L)
{
    FromState(L)->RegisterOSCPathForParameter(L, true);
    return 0;
}
} // namespace VL
