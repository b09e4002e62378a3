// Pointers kept in a Lua state's registry, under the address of a tag: how
// the script hosts (the MIDI scripts, the editor's layout script) find their
// C++ objects from inside a C function. Never raises a Lua error.
#pragma once

extern "C" {
#include <lua.h>
}

namespace VL
{
// The light userdata under the address of tag; null when there is none.
inline void* LuaRegistryPointer(lua_State* L, const char* tag)
{
    lua_pushlightuserdata(L, const_cast<char*>(tag));
    lua_rawget(L, LUA_REGISTRYINDEX);
    void* p = lua_touserdata(L, -1);
    lua_pop(L, 1);
    return p;
}

inline void SetLuaRegistryPointer(lua_State* L, const char* tag, const void* value)
{
    lua_pushlightuserdata(L, const_cast<char*>(tag));
    lua_pushlightuserdata(L, const_cast<void*>(value));
    lua_rawset(L, LUA_REGISTRYINDEX);
}
} // namespace VL
