// Where the MIDI scripts and the OSC server meet. Each sits on the core and
// sees the other only through these interfaces, never its headers: the OSC
// server calls script functions and plays notes through VmraScriptHost;
// scripts (and the editor's layout script) send OSC and register addresses
// through VmraOscPort.
#pragma once

#include <cstddef>

struct lua_State;

namespace VL
{
class VmraScriptHost
{
public:
    virtual ~VmraScriptHost() = default;
    // The instance's interpreter, started on first use; null when it cannot
    // start. Used only while holding the Lua lock.
    virtual lua_State* LuaInit() = 0;
    virtual void LockLua() = 0;
    virtual void UnlockLua() = 0;
    virtual void HandleNoteOn(int channel, unsigned char note, unsigned char velocity, unsigned long deltaFrames) = 0;
    virtual void HandleNoteOff(int channel, unsigned char note, unsigned char velocity, unsigned long deltaFrames) = 0;
};

// Holds the Lua lock of a script host for its scope.
class LuaLock
{
public:
    explicit LuaLock(VmraScriptHost& host) : m_host(host) { m_host.LockLua(); }
    ~LuaLock() { m_host.UnlockLua(); }
    LuaLock(const LuaLock&) = delete;
    LuaLock& operator=(const LuaLock&) = delete;

private:
    VmraScriptHost& m_host;
};

class VmraOscPort
{
public:
    virtual ~VmraOscPort() = default;

    // A script's sendOSC: arguments (destination, address[, format],
    // [table]); errors become Lua errors of the calling script.
    virtual int ScriptSendOSC(lua_State* L) = 0;

    enum RegisterResult
    {
        kRegistered,
        kInconsistentSizes,
        kIdOutOfRange,
        kNoMemory
    };
    // Adds a script-defined address that sets the parameters ids[0...count)
    // from that many float arguments; normalised maps 0...1 onto each
    // parameter's range. Refused when an id is outside 0...87 or when the
    // address already sets a different number of parameters.
    virtual RegisterResult RegisterOSCPathForParameters(const char* address, const int* ids, size_t count,
                                                        bool normalised) = 0;
};
} // namespace VL
