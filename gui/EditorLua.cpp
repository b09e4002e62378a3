// The layout interpreter of VL::Editor.
#include "gui/Editor.h"

namespace VL
{
// Every layout hook here is inert: the stored state is returned, the window size is 0 by 0,
// LuaCreateUI gives -1, the rest do nothing.
lua_State* Editor::LuaInit()
{
    return m_lua;
}

void Editor::LuaGetWindowSize(int& width, int& height)
{
    width = 0;
    height = 0;
}

int Editor::LuaCreateUI(const ButtonTable*)
{
    return -1;
}

void Editor::LuaGetFonts() {}

void Editor::LuaShutdown() {}

void Editor::LuaButtonProc(Button*, void*) {}

Font* Editor::LuaGetFont(lua_State*, const char*)
{
    return nullptr;
}

void Editor::LuaError(lua_State*, const char*, ...) {}
} // namespace VL
