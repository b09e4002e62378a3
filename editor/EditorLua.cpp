// The layout interpreter of VL::Editor: a Lua 5.1 state whose global
// functions build the window's element tree through the editor's factories,
// and the script "gui.lua" (from the skin folder, else built in) that uses
// them.
//
// Lua raises errors with longjmp. Every entry from C++ into the interpreter
// therefore goes through lua_cpcall or lua_pcall, and the C functions below
// keep objects with destructors out of every scope that can raise: whatever
// needs such objects (map lookups, containers, the factories) runs in a
// helper that catches its own exceptions and has returned before an error
// is raised.
//
// Threads: the GUI thread only.
#include "editor/Editor.h"

#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "gui/Font.h"
#include "gui/Manager.h"
#include "gui/Texture.h"
#include "gui/UIElement.h"
#include "platform/Alert.h"
#include "platform/LuaRegistry.h"
#include "plugin/VmraAuBase.h"
#include "plugin/VmraScripting.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
using VL::Editor;
using VL::LuaRegistryPointer;
using VL::Manager;
using VL::SetLuaRegistryPointer;
using VL::UIElement;

// Registry keys: the addresses of these tags.
const char kViewRefconTag[] = "VLgui::kViewRefcon";
// Registry key of the ButtonTable pointer that callCreateUI stores from LuaCreateUI's argument;
// l_button reads it and fails when it is null.
const char kButtonLookupTag[] = "VLgui::kButtonLookup";
// The font-list reader of LuaGetFont, and a set of strings kept alive for
// factories that keep the label pointers they are given.
const char kFontReaderTag[] = "VLgui::kFontReader";
// The registry table under this key has the kept strings as keys with true as value. Equal strings
// share one entry, and each stays reachable, so its char pointer stays valid, until lua_close.
const char kKeptStringsTag[] = "VLgui::kKeptStrings";
// Set when gui.lua failed: the window size is then not taken from it.
const char kScriptFailedTag[] = "VLgui::kScriptFailed";

// All four are registered in openInterface. Groups and elements get method tables; the texture and
// font metatables only tag their userdata.
const char kGroupMetatable[] = "VLgui.Group";
const char kElementMetatable[] = "VLgui.Element";
const char kTextureMetatable[] = "VLgui.Texture";
const char kFontMetatable[] = "VLgui.Font";

const char kScriptName[] = "gui.lua";

// These become the version globals; registerEditor also combines them, so 3, 1 and 4 give a
// version of 30104.
const int kMajorVersion = 3;
const int kMinorVersion = 1;
const int kDotVersion = 4;

// ---- registry and stack helpers ------------------------------------------------------

Editor* editorOf(lua_State* L)
{
    // luaL_error does not return (it longjmps out), so callers can use the result without checking
    // it.
    Editor* editor = static_cast<Editor*>(LuaRegistryPointer(L, kViewRefconTag));
    if (!editor)
        luaL_error(L, "no editor behind this interpreter");
    return editor;
}

// The manager of the window being built; an error outside that time (the
// script's main chunk runs before any window exists).
Manager* needManager(lua_State* L, const char* function)
{
    // GetManager is non-null only from CreateManager during open until close. The main chunk, run
    // from PostConstructor, always meets null here.
    Manager* manager = editorOf(L)->GetManager();
    if (!manager)
        luaL_error(L, "%s() needs the window being built (call it from createUI)", function);
    return manager;
}

// Top-relative arguments: the position of the first of the last count
// arguments. With fewer arguments than that, the stack is padded with nils so
// that the checks name what is missing.
int lastArguments(lua_State* L, int count)
{
    // With count 3 and five values on the stack, the base is 3, so a call with extra leading
    // values still reads its last three. With one value, the stack is padded to three nils and the
    // check on argument 2 reports it missing.
    int top = lua_gettop(L);
    if (top >= count)
        return top - count + 1;
    lua_settop(L, count);
    return 1;
}

float checkFloat(lua_State* L, int arg)
{
    return static_cast<float>(luaL_checknumber(L, arg));
}

// Wraps object in a new userdata with the named metatable.
void pushWrapped(lua_State* L, const void* object, const char* metatable)
{
    // The userdata holds only the pointer. None of the metatables has a __gc, so Lua never deletes
    // the object behind it.
    const void** slot = static_cast<const void**>(lua_newuserdata(L, sizeof(void*)));
    *slot = object;
    // luaL_getmetatable pushes the registered table and lua_setmetatable pops it again, leaving
    // only the new userdata on top.
    luaL_getmetatable(L, metatable);
    lua_setmetatable(L, -2);
}

// Keeps the string at arg alive as long as the interpreter, and returns it.
const char* keepString(lua_State* L, int arg)
{
    const char* text = luaL_checkstring(L, arg);
    lua_pushlightuserdata(L, const_cast<char*>(kKeptStringsTag));
    // The kept-strings table is found by the tag's address. If it is absent, the string is still
    // returned but not pinned.
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1))
    {
        lua_pushvalue(L, arg);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);
    return text;
}

// The error text on top of the stack (also for errors that are not strings).
const char* errorText(lua_State* L)
{
    int type = lua_type(L, -1);
    // A number is converted to a string in place on the stack; any other type gets the fixed text.
    if (type == LUA_TSTRING || type == LUA_TNUMBER)
        return lua_tostring(L, -1);
    return "(error object is not a string)";
}

// ---- helpers that may meet C++ exceptions (never raise Lua errors) ----------------------

bool findButton(const Editor::ButtonTable* table, const char* name, Editor::ButtonEntry& entry) noexcept
{
    // Like every noexcept helper here, any exception becomes a false or null return. No C++
    // unwinding then crosses a Lua frame, and the caller raises the Lua error after this has
    // returned.
    try
    {
        auto found = table->find(name);
        if (found == table->end())
            return false;
        entry = found->second;
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool addChild(VL::Group* group, UIElement* element) noexcept
{
    try
    {
        group->AddChild(element);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

bool addHelpString(Manager* manager, const char* text, int& id) noexcept
{
    try
    {
        id = manager->AddHelpString(text);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

VL::NamedGroup* makeGroup(Manager* manager, const char* name) noexcept
{
    try
    {
        return new VL::NamedGroup(manager, name, 10.0f);
    }
    catch (...)
    {
        return nullptr;
    }
}

VL::Texture* makeTexture(Manager* manager, const char* name, const std::string& skin) noexcept
{
    try
    {
        // An empty skin folder is passed as null.
        return new VL::Texture(manager, name, skin.empty() ? nullptr : skin.c_str());
    }
    catch (...)
    {
        return nullptr;
    }
}

bool addFont(Manager* manager, VL::Font* font) noexcept
{
    try
    {
        manager->AddFont(font);
        return true;
    }
    catch (...)
    {
        // The manager did not take the font, so it is deleted here rather than leaked.
        delete font;
        return false;
    }
}

// Runs a factory; false when it threw.
template <class Factory>
bool runFactory(Factory factory, UIElement*& element) noexcept
{
    try
    {
        // The lambda captures by reference and runs within this frame, while the caller's locals
        // are still alive.
        element = factory();
        return true;
    }
    catch (...)
    {
        element = nullptr;
        return false;
    }
}

// Through the window's parameter while a window is built (which tells the
// host of an edit), else straight to the plug-in; nothing without one.
void setParameterValue(Editor* editor, int index, float value) noexcept
{
    try
    {
        VmraAuBase* unit = editor->GetUnit();
        Manager* manager = editor->GetManager();
        if (unit && manager && manager->Port())
        {
            manager->SetEditingParam(index);
            manager->Port()->PerformEdit(index, value);
            manager->UnsetEditingParam(index);
        }
        else if (unit)
        {
            unit->PerformEdit(index, value);
        }
    }
    catch (...)
    {
    }
}

float getParameterValue(Editor* editor, int index) noexcept
{
    try
    {
        if (VmraAuBase* unit = editor->GetUnit())
            return unit->GetParameter(index);
    }
    catch (...)
    {
    }
    // Also 0 when the editor has no unit or the read threw.
    return 0;
}

// ---- argument checks --------------------------------------------------------------------

// A parameter name looked up in the editor's name map.
int checkParamName(lua_State* L, int arg)
{
    const char* name = luaL_checkstring(L, arg);
    // A negative index means the name is unknown.
    int index = FindParamByScriptName(name);
    if (index < 0)
        luaL_error(L, "parameter not found: '%s'", name);
    return index;
}

// A number is a parameter index (0...87), anything else a name.
int checkParam(lua_State* L, int arg)
{
    if (lua_type(L, arg) != LUA_TNUMBER)
        return checkParamName(L, arg);
    // trunc rounds toward zero: 3.7 becomes 3, and -0.5 becomes -0.0, which passes the >= 0 test
    // as index 0.
    double index = std::trunc(lua_tonumber(L, arg));
    if (index >= 0 && index < kNumParams)
        return static_cast<int>(index);
    // The value is clamped before the cast because an out-of-range double cannot be converted to
    // int. 1e12 is shown as INT_MAX, and NaN fails both comparisons and shows as INT_MIN.
    int shown = index > INT_MIN && index < INT_MAX ? static_cast<int>(index) : (index > 0 ? INT_MAX : INT_MIN);
    luaL_error(L, "parameter out of range: %d", shown);
    return -1;
}

// An element: a full userdata whose metatable is one of the editor's element
// tags.
UIElement* checkElement(lua_State* L, int arg)
{
    void* slot = lua_touserdata(L, arg);
    // A light userdata has no slot to read a pointer from, so it is rejected along with
    // non-userdata.
    if (!slot || lua_islightuserdata(L, arg))
        luaL_argerror(L, arg, "element expected");
    bool tagged = false;
    if (lua_getmetatable(L, arg))
    {
        const std::vector<std::string>& tags = editorOf(L)->ElementTags();
        for (size_t i = 0; i < tags.size() && !tagged; ++i)
        {
            // luaL_newmetatable registers each metatable under its name, so each tag is fetched by
            // name and compared raw with the argument's metatable. The loop stops at the first
            // match.
            lua_getfield(L, LUA_REGISTRYINDEX, tags[i].c_str());
            tagged = lua_istable(L, -1) && lua_rawequal(L, -1, -2);
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    if (!tagged)
        luaL_typerror(L, arg, "element");
    // This can be null when the userdata wraps a null element; every caller checks for that.
    return *static_cast<UIElement**>(slot);
}

// A group (null when the userdata wraps none).
VL::Group* checkGroup(lua_State* L, int arg)
{
    UIElement* element = *static_cast<UIElement**>(luaL_checkudata(L, arg, kGroupMetatable));
    // luaL_checkudata accepts only the group metatable; the dynamic_cast gives null when the
    // wrapped element is not a Group.
    return dynamic_cast<VL::Group*>(element);
}

// Pushes the element a factory made, or raises when the factory threw.
int pushElement(lua_State* L, bool made, UIElement* element, const char* function)
{
    // made is false only when the factory threw. A factory returning null still gets a userdata
    // wrapping null, which the methods treat as no element.
    if (!made)
        return luaL_error(L, "%s() could not make its element", function);
    pushWrapped(L, element, kElementMetatable);
    return 1;
}

// ---- global functions -------------------------------------------------------------------

int l_group(lua_State* L)
{
    // Takes the last argument, so a name is found even with extra values before it.
    const char* name = luaL_checkstring(L, lastArguments(L, 1));
    Manager* manager = needManager(L, "group");
    VL::NamedGroup* group = makeGroup(manager, name);
    // The new group is always added under the root before it is returned to the script.
    if (!group || !addChild(manager->RootGroup(), group))
        return luaL_error(L, "group() could not make its group");
    pushWrapped(L, static_cast<UIElement*>(group), kGroupMetatable);
    return 1;
}

int l_knob(lua_State* L)
{
    // The last five arguments are the name, label, x, y and size, in that order.
    int base = lastArguments(L, 5);
    int index = checkParamName(L, base);
    // knob is the only factory whose label is pinned; the other labels are luaL_checkstring
    // pointers that stay valid only while their arguments are on the stack.
    const char* label = keepString(L, base + 1);
    float x = checkFloat(L, base + 2);
    float y = checkFloat(L, base + 3);
    float size = checkFloat(L, base + 4);
    Editor* editor = editorOf(L);
    UIElement* element = nullptr;
    bool made = runFactory([&] { return editor->CreateKnob(L, index, label, x, y, size); }, element);
    return pushElement(L, made, element, "knob");
}

int l_slider(lua_State* L)
{
    // The full argument count goes to the factory, so it can read optional arguments beyond the
    // sixth.
    int argCount = lua_gettop(L);
    int index = checkParamName(L, 1);
    float x = checkFloat(L, 2);
    float y = checkFloat(L, 3);
    float w = checkFloat(L, 4);
    float h = checkFloat(L, 5);
    const char* orientationName = luaL_checkstring(L, 6);
    VL::Slider::Orientation orientation;
    // Only the first letter counts: "h" and "horizontal" both give horizontal.
    if (orientationName[0] == 'h')
        orientation = VL::Slider::kHorizontal;
    else if (orientationName[0] == 'v')
        orientation = VL::Slider::kVertical;
    else
        return luaL_error(L, "unknown slider orientation: %s", orientationName);
    Editor* editor = editorOf(L);
    UIElement* element = nullptr;
    bool made =
        runFactory([&] { return editor->CreateSlider(L, argCount, index, x, y, w, h, orientation); }, element);
    return pushElement(L, made, element, "slider");
}

int l_button(lua_State* L)
{
    int argCount = lua_gettop(L);
    const char* name = luaL_checkstring(L, 1);
    const char* label = luaL_checkstring(L, 2);
    float x = checkFloat(L, 3);
    float y = checkFloat(L, 4);
    float w = checkFloat(L, 5);
    float h = checkFloat(L, 6);
    const Editor::ButtonTable* table = static_cast<const Editor::ButtonTable*>(LuaRegistryPointer(L, kButtonLookupTag));
    if (!table)
        return luaL_error(L, "no button lookup table");
    Editor::ButtonEntry entry{nullptr, 0};
    if (!findButton(table, name, entry))
        return luaL_error(L, "button not found: %s", name);
    Editor* editor = editorOf(L);
    UIElement* element = nullptr;
    bool made = runFactory(
        [&] { return editor->CreateButton(L, argCount, label, entry.proc, editor, x, y, w, h, entry.helpId); },
        element);
    return pushElement(L, made, element, "button");
}

int l_luaButton(lua_State* L)
{
    int argCount = lua_gettop(L);
    if (!lua_isfunction(L, 1))
        return luaL_error(L, "first argument to luaButton() is not a function");
    const char* label = luaL_checkstring(L, 2);
    const char* help = luaL_checkstring(L, 3);
    const char* typeName = luaL_checkstring(L, 4);
    float x = checkFloat(L, 5);
    float y = checkFloat(L, 6);
    float w = checkFloat(L, 7);
    float h = checkFloat(L, 8);
    Manager* manager = needManager(L, "luaButton");
    int helpId = 0;
    if (!addHelpString(manager, help, helpId))
        return luaL_error(L, "luaButton() could not add its help text");
    // Any type name starting with 't' makes a toggle; everything else, including an empty string,
    // makes a momentary button.
    VL::StatefulButton::Type type = typeName[0] == 't' ? VL::StatefulButton::kToggle : VL::StatefulButton::kMomentary;
    lua_pushvalue(L, 1);
    // luaL_ref pins the function in the registry, and the integer reference travels as the
    // button's refCon pointer. The reference is recorded before the factory runs, so it is
    // released on close even if the factory throws.
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    void* reference = reinterpret_cast<void*>(static_cast<intptr_t>(ref));
    Editor* editor = editorOf(L);
    editor->KeepButtonReference(ref);
    UIElement* element = nullptr;
    bool made = runFactory(
        [&] {
            return editor->CreateLuaButton(L, argCount, label, &Editor::LuaButtonProc, reference, x, y, w, h,
                                           helpId, type);
        },
        element);
    return pushElement(L, made, element, "luaButton");
}

int l_dropDown(lua_State* L)
{
    int index = checkParamName(L, 1);
    float x = checkFloat(L, 2);
    float y = checkFloat(L, 3);
    float w = checkFloat(L, 4);
    float h = checkFloat(L, 5);
    Editor* editor = editorOf(L);
    UIElement* element = nullptr;
    bool made = runFactory([&] { return editor->CreateDropDown(L, index, x, y, w, h); }, element);
    return pushElement(L, made, element, "dropDown");
}

int l_texture(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    Manager* manager = needManager(L, "texture");
    VL::Texture* texture = makeTexture(manager, name, editorOf(L)->SkinBundle());
    if (!texture)
        return luaL_error(L, "texture() could not make its texture");
    pushWrapped(L, texture, kTextureMetatable);
    return 1;
}

int l_font(lua_State* L)
{
    if (!lua_isfunction(L, 1))
        return luaL_error(L, "first argument to font() is not a function");
    Manager* manager = needManager(L, "font");
    // This leaves only the function on the stack, which LuaGetFont with a null name takes as its
    // top value.
    lua_settop(L, 1);
    VL::Font* font = Editor::LuaGetFont(L, nullptr);
    if (font && !addFont(manager, font))
        font = nullptr;
    // A null font is still returned, wrapped.
    pushWrapped(L, font, kFontMetatable);
    return 1;
}

int l_add(lua_State* L)
{
    UIElement* element = checkElement(L, 1);
    Manager* manager = needManager(L, "add");
    // An element wrapping null is silently skipped.
    if (element && !addChild(manager->RootGroup(), element))
        return luaL_error(L, "add() could not add the element");
    return 0;
}

int l_setBackgroundColour(lua_State* L)
{
    int base = lastArguments(L, 3);
    float r = checkFloat(L, base), g = checkFloat(L, base + 1), b = checkFloat(L, base + 2);
    Manager* manager = needManager(L, "setBackgroundColour");
    manager->m_backgroundColour[0] = r;
    manager->m_backgroundColour[1] = g;
    manager->m_backgroundColour[2] = b;
    return 0;
}

int l_setBannerColour(lua_State* L)
{
    float r = checkFloat(L, 1), g = checkFloat(L, 2), b = checkFloat(L, 3), a = checkFloat(L, 4);
    Manager* manager = needManager(L, "setBannerColour");
    manager->m_bannerColour[0] = r;
    manager->m_bannerColour[1] = g;
    manager->m_bannerColour[2] = b;
    manager->m_bannerColour[3] = a;
    return 0;
}

int l_setBannerTextColour(lua_State* L)
{
    float r = checkFloat(L, 1), g = checkFloat(L, 2), b = checkFloat(L, 3), a = checkFloat(L, 4);
    // This is a static member, so it needs no window and holds for every manager afterwards.
    Manager::m_bannerTextColour = VL::Vec4(r, g, b, a);
    return 0;
}

int l_setBannerPosition(lua_State* L)
{
    float y = checkFloat(L, 1);
    // A missing or non-boolean second argument means the banner is shown.
    bool shown = lua_isboolean(L, 2) ? lua_toboolean(L, 2) != 0 : true;
    Manager* manager = needManager(L, "setBannerPosition");
    manager->m_bannerPosition = y;
    manager->m_bannerShown = shown;
    return 0;
}

int l_redrawLabels(lua_State* L)
{
    needManager(L, "redrawLabels")->RequestRedrawLabels();
    return 0;
}

int setGroupColour(lua_State* L, VL::Vec4& colour)
{
    int base = lastArguments(L, 4);
    float r = checkFloat(L, base), g = checkFloat(L, base + 1);
    float b = checkFloat(L, base + 2), a = checkFloat(L, base + 3);
    colour = VL::Vec4(r, g, b, a);
    return 0;
}

int l_setGroupActiveColour(lua_State* L)
{
    // Both colours are static members of NamedGroup, set without needing a window.
    return setGroupColour(L, VL::NamedGroup::ms_activeTargetColour);
}

int l_setGroupInactiveColour(lua_State* L)
{
    return setGroupColour(L, VL::NamedGroup::ms_inactiveTargetColour);
}

int l_setParameter(lua_State* L)
{
    // Unlike the element factories, this takes either an index or a name.
    int index = checkParam(L, 1);
    float value = checkFloat(L, 2);
    setParameterValue(editorOf(L), index, value);
    return 0;
}

int l_getParameter(lua_State* L)
{
    int index = checkParam(L, 1);
    lua_pushnumber(L, getParameterValue(editorOf(L), index));
    return 1;
}

int l_getParameterID(lua_State* L)
{
    lua_pushinteger(L, checkParamName(L, 1));
    return 1;
}

// Sends through the OSC server of the editor's plug-in.
int l_sendOSC(lua_State* L)
{
    VmraAuBase* unit = editorOf(L)->GetUnit();
    VL::VmraOscPort* osc = unit ? unit->OscPort() : nullptr;
    if (!osc)
        return luaL_error(L, "OSC is not available");
    // ScriptSendOSC reads its own arguments from L, and its return value is the number of results.
    return osc->ScriptSendOSC(L);
}

// ---- methods ----------------------------------------------------------------------------

int g_add(lua_State* L)
{
    // A group or element wrapping null makes this a no-op.
    VL::Group* group = checkGroup(L, 1);
    UIElement* element = checkElement(L, 2);
    if (group && element && !addChild(group, element))
        return luaL_error(L, "add() could not add the element");
    return 0;
}

int g_setPosition(lua_State* L)
{
    int base = lastArguments(L, 3);
    VL::Group* group = checkGroup(L, base);
    float x = checkFloat(L, base + 1);
    float y = checkFloat(L, base + 2);
    if (group)
        group->SetPosition(VL::Vec3(x, y, 0));
    return 0;
}

int g_width(lua_State* L)
{
    VL::Group* group = checkGroup(L, lastArguments(L, 1));
    lua_pushnumber(L, group ? group->GetWidth() : 0);
    return 1;
}

int g_height(lua_State* L)
{
    VL::Group* group = checkGroup(L, lastArguments(L, 1));
    lua_pushnumber(L, group ? group->GetHeight() : 0);
    return 1;
}

int g_bounds(lua_State* L)
{
    VL::Group* group = checkGroup(L, 1);
    // When there is no group, the bounds Bounds starts with are returned unchanged.
    VL::Bounds bounds;
    if (group)
        group->ExtendBounds(bounds);
    lua_pushnumber(L, bounds.minX);
    lua_pushnumber(L, bounds.minY);
    lua_pushnumber(L, bounds.maxX);
    lua_pushnumber(L, bounds.maxY);
    return 4;
}

int g_setVisible(lua_State* L)
{
    VL::Group* group = checkGroup(L, 1);
    // Follows Lua truth: nil or false hides, and any other value shows.
    if (group)
        group->SetVisible(lua_toboolean(L, 2) != 0);
    return 0;
}

int g_isVisible(lua_State* L)
{
    VL::Group* group = checkGroup(L, 1);
    lua_pushboolean(L, group && group->IsVisible());
    return 1;
}

int e_setVisible(lua_State* L)
{
    UIElement* element = checkElement(L, 1);
    if (element)
        element->SetVisible(lua_toboolean(L, 2) != 0);
    return 0;
}

int e_isVisible(lua_State* L)
{
    UIElement* element = checkElement(L, 1);
    lua_pushboolean(L, element && element->IsVisible());
    return 1;
}

int e_setState(lua_State* L)
{
    UIElement* element = checkElement(L, 1);
    // Elements that are not StatefulButtons ignore setState, and getState reports false for them.
    if (VL::StatefulButton* button = dynamic_cast<VL::StatefulButton*>(element))
        button->SetState(lua_toboolean(L, 2) != 0);
    return 0;
}

int e_getState(lua_State* L)
{
    UIElement* element = checkElement(L, 1);
    VL::StatefulButton* button = dynamic_cast<VL::StatefulButton*>(element);
    lua_pushboolean(L, button && button->GetState());
    return 1;
}

// group:add(element) adds to that group; the global add(element) adds to the root.
const luaL_Reg kGroupMethods[] = {
    {"add", g_add},         {"setPosition", g_setPosition}, {"width", g_width},         {"height", g_height},
    {"bounds", g_bounds},   {"setVisible", g_setVisible},   {"isVisible", g_isVisible}, {nullptr, nullptr},
};

const luaL_Reg kElementMethods[] = {
    {"setVisible", e_setVisible}, {"isVisible", e_isVisible}, {"setState", e_setState},
    {"getState", e_getState},     {nullptr, nullptr},
};

// ---- protected bodies of the C++ entry points ----------------------------------------------

// Calls the font function (argument 1, or the global named by the light
// userdata in argument 1 when argument 2 is true) and copies its list into a
// new table of names and sizes: name1, size1, name2, size2, ... Reading stops
// at the first entry that is not a table. No result when there is no
// function or the function returns no table.
int readFontList(lua_State* L)
{
    // In named mode, argument 1 is a light userdata holding the C string of a global's name; a
    // missing or non-function global gives no result.
    if (lua_toboolean(L, 2))
    {
        lua_getglobal(L, static_cast<const char*>(lua_touserdata(L, 1)));
        if (!lua_isfunction(L, -1))
            return 0;
    }
    else
        lua_pushvalue(L, 1);
    // Errors raised by the font function propagate to the lua_pcall in LuaGetFont.
    lua_call(L, 0, 1);
    if (!lua_istable(L, -1))
        return 0;
    int list = lua_gettop(L);
    lua_newtable(L);
    int out = lua_gettop(L);
    int n = 0;
    for (int i = 1;; ++i)
    {
        lua_rawgeti(L, list, i);
        if (!lua_istable(L, -1))
            break;
        lua_getfield(L, -1, "name");
        // Missing values become defaults: a non-string name becomes "" and a non-number size
        // becomes 0. For example, {{name="a",size=12},{name="b"}} gives {"a",12,"b",0}.
        const char* name = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
        lua_pushstring(L, name);
        lua_rawseti(L, out, ++n);
        lua_pop(L, 1);
        lua_getfield(L, -1, "size");
        lua_pushinteger(L, lua_tointeger(L, -1));
        lua_rawseti(L, out, ++n);
        lua_pop(L, 2);
    }
    // The flat table is copied to the top, so return 1 yields it rather than the last value read.
    lua_pushvalue(L, out);
    return 1;
}


// The standard libraries, the functions and the metatables.
int openInterface(lua_State* L)
{
    // Every standard library is opened, not only the base library.
    luaL_openlibs(L);
    static const luaL_Reg functions[] = {
        {"setGroupActiveColour", l_setGroupActiveColour},
        {"setGroupInactiveColour", l_setGroupInactiveColour},
        {"group", l_group},
        {"knob", l_knob},
        {"button", l_button},
        {"slider", l_slider},
        {"luaButton", l_luaButton},
        {"texture", l_texture},
        {"font", l_font},
        {"dropDown", l_dropDown},
        {"add", l_add},
        {"setBackgroundColour", l_setBackgroundColour},
        {"setBannerColour", l_setBannerColour},
        {"setBannerTextColour", l_setBannerTextColour},
        {"setBannerPosition", l_setBannerPosition},
        {"redrawLabels", l_redrawLabels},
        {"setParameter", l_setParameter},
        {"getParameter", l_getParameter},
        {"getParameterID", l_getParameterID},
        {"sendOSC", l_sendOSC},
    };
    // lua_register makes each function a global.
    for (const luaL_Reg& f : functions)
        lua_register(L, f.name, f.func);

    const struct
    {
        const char* name;
        const luaL_Reg* methods;
    } metatables[] = {
        {kGroupMetatable, kGroupMethods},
        {kElementMetatable, kElementMethods},
        {kTextureMetatable, nullptr},
        {kFontMetatable, nullptr},
    };
    for (const auto& m : metatables)
    {
        // __index points back at the metatable, so obj:method() finds the methods stored in it.
        luaL_newmetatable(L, m.name);
        lua_pushvalue(L, -1);
        lua_setfield(L, -2, "__index");
        // With a null name, luaL_register puts the functions into the table on top of the stack,
        // which is the metatable.
        if (m.methods)
            luaL_register(L, nullptr, m.methods);
        lua_pop(L, 1);
    }

    // The reader is kept as a registry C function so that LuaGetFont can run it under lua_pcall
    // and contain its errors.
    lua_pushlightuserdata(L, const_cast<char*>(kFontReaderTag));
    lua_pushcfunction(L, readFontList);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, const_cast<char*>(kKeptStringsTag));
    lua_newtable(L);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

// The editor, the parameter names and the version globals.
int registerEditor(lua_State* L)
{
    // The editor comes in as lua_cpcall's light userdata argument.
    SetLuaRegistryPointer(L, kViewRefconTag, lua_touserdata(L, 1));
    const struct
    {
        const char* name;
        bool value;
    } flags[] = {{"isMac", true}, {"isWin", false}, {"isVST", true}, {"isAU", false}};
    for (const auto& f : flags)
    {
        lua_pushboolean(L, f.value);
        lua_setglobal(L, f.name);
    }
    lua_pushinteger(L, kMajorVersion);
    lua_setglobal(L, "majorVersion");
    lua_pushinteger(L, kMinorVersion);
    lua_setglobal(L, "minorVersion");
    lua_pushinteger(L, kDotVersion);
    lua_setglobal(L, "dotVersion");
    // Computed as 3 * 10000 + 1 * 100 + 4 = 30104.
    lua_pushnumber(L, kMajorVersion * 10000 + kMinorVersion * 100 + kDotVersion);
    lua_setglobal(L, "version");
    return 0;
}

struct ScriptRequest
{
    const char* data;
    size_t size;
};

int runScript(lua_State* L)
{
    const ScriptRequest* script = static_cast<const ScriptRequest*>(lua_touserdata(L, 1));
    if (luaL_loadbuffer(L, script->data, script->size, kScriptName) != 0)
        return lua_error(L);
    lua_call(L, 0, 0);
    return 0;
}

struct WindowSizeRequest
{
    double width = 0;
    double height = 0;
};

int markScriptFailed(lua_State* L)
{
    lua_pushlightuserdata(L, const_cast<char*>(kScriptFailedTag));
    lua_pushboolean(L, 1);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

int callGetWindowSize(lua_State* L)
{
    WindowSizeRequest* request = static_cast<WindowSizeRequest*>(lua_touserdata(L, 1));
    lua_pushlightuserdata(L, const_cast<char*>(kScriptFailedTag));
    lua_rawget(L, LUA_REGISTRYINDEX);
    // The flag is set by markScriptFailed. Returning leaves the request at 0 x 0.
    if (lua_toboolean(L, -1))
        return 0; // no size from a script that failed
    lua_pop(L, 1);
    lua_getglobal(L, "getWindowSize");
    // getWindowSize is called with no arguments for two results. If the global is missing, the
    // call raises and the caller pops the error. A non-numeric result reads as 0.
    lua_call(L, 0, 2);
    request->width = lua_tonumber(L, -2);
    request->height = lua_tonumber(L, -1);
    return 0;
}

// A window dimension as the rectangle holds it.
int windowDimension(double value)
{
    // 640.9 becomes 640; zero, negatives and NaN become 0; 40000 becomes SHRT_MAX (32767).
    value = std::trunc(value);
    if (!(value > 0))
        return 0;
    return value < SHRT_MAX ? static_cast<int>(value) : SHRT_MAX;
}

int callCreateUI(lua_State* L)
{
    // The table pointer is refreshed on every createUI call, so l_button sees the table for the
    // current build.
    SetLuaRegistryPointer(L, kButtonLookupTag, lua_touserdata(L, 1));
    lua_getglobal(L, "createUI");
    lua_call(L, 0, 0);
    return 0;
}

int callButtonFunction(lua_State* L)
{
    // This recovers the reference that l_luaButton packed into the refCon pointer.
    int reference = static_cast<int>(reinterpret_cast<intptr_t>(lua_touserdata(L, 1)));
    lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
    lua_call(L, 0, 0);
    return 0;
}

} // namespace

namespace VL
{
lua_State* Editor::LuaInit()
{
    // A second call returns the existing state without running gui.lua again.
    if (m_lua)
        return m_lua;
    lua_State* L = luaL_newstate();
    if (!L)
    {
        // LuaError ignores its state argument, so null is acceptable here.
        LuaError(nullptr, "failed to run buffer: %s\n", "cannot create the interpreter");
        return nullptr;
    }
    if (lua_cpcall(L, openInterface, nullptr) != 0)
    {
        // lua_close discards the error message left on the stack.
        LuaError(L, "failed to run buffer: %s\n", errorText(L));
        lua_close(L);
        return nullptr;
    }
    m_lua = L;

    // The tags are reset to the base element tag before subclasses add theirs, and before any
    // script can call checkElement.
    m_elementTags.assign(1, kElementMetatable);
    AddUIElementTags();

    if (lua_cpcall(L, registerEditor, this) != 0)
    {
        LuaError(L, "failed to run buffer: %s\n", errorText(L));
        // LuaShutdown closes m_lua and clears it, so LuaInit may be tried again.
        LuaShutdown();
        return nullptr;
    }

    // gui.lua is loaded from the skin folder when there is one; otherwise null is passed.
    FileLoader loader(kScriptName, m_skinBundle.empty() ? nullptr : m_skinBundle.c_str());
    if (!loader.Data())
    {
        LuaError(L, "failed to run buffer: %s\n", "cannot find gui.lua");
        // After marking, getWindowSize is not consulted and the size is 0 x 0. The state is still
        // returned, so the C++ entry points keep a working interpreter.
        if (lua_cpcall(L, markScriptFailed, nullptr) != 0)
            lua_pop(L, 1);
        return m_lua;
    }
    ScriptRequest script{loader.Data(), static_cast<size_t>(loader.Size())};
    if (lua_cpcall(L, runScript, &script) != 0)
    {
        LuaError(L, "failed to run buffer: %s\n", errorText(L));
        // The message is popped after it has been reported, so the stack is empty again before
        // markScriptFailed runs.
        lua_pop(L, 1);
        if (lua_cpcall(L, markScriptFailed, nullptr) != 0)
            lua_pop(L, 1);
    }
    return m_lua;
}

void Editor::LuaGetWindowSize(int& width, int& height)
{
    width = 0;
    height = 0;
    if (!m_lua)
        return;
    WindowSizeRequest request;
    // On error the message is popped and both sizes stay 0.
    if (lua_cpcall(m_lua, callGetWindowSize, &request) != 0)
    {
        lua_pop(m_lua, 1);
        return;
    }
    width = windowDimension(request.width);
    height = windowDimension(request.height);
}

int Editor::LuaCreateUI(const ButtonTable* buttons)
{
    if (!m_lua)
        return LUA_ERRRUN;
    int width = 0, height = 0;
    // The size is read again on each build, so the manager gets the script's current
    // getWindowSize, or 0 x 0 after a failure.
    LuaGetWindowSize(width, height);
    if (m_manager)
        m_manager->SetWindowSize(width, height);
    // The const_cast only lets the pointer pass through lua_cpcall's void*; callCreateUI only
    // stores it.
    int status = lua_cpcall(m_lua, callCreateUI, const_cast<ButtonTable*>(buttons));
    if (status != 0)
    {
        LuaError(m_lua, "createUI failed: %s\n", errorText(m_lua));
        lua_pop(m_lua, 1);
    }
    return status;
}

void Editor::LuaGetFonts()
{
    if (!m_lua || !m_manager)
        return;
    // Each font comes from its own global function; a missing one or an empty list gives null.
    Font* textField = LuaGetFont(m_lua, "getTextFieldFont");
    Font* label = LuaGetFont(m_lua, "getLabelFont");
    Font* font = LuaGetFont(m_lua, "getFont");
    // Fonts set before stay the manager's to delete.
    for (Font* old : {m_manager->MainFont(), m_manager->LabelFont(), m_manager->TextFieldFont()})
        if (old && old != font && old != label && old != textField)
            m_manager->AddFont(old);
    // Null fonts are passed on as they are.
    m_manager->SetFonts(font, label, textField);
}

void Editor::ReleaseButtonReferences()
{
    // References belong to the state that made them, so without m_lua there is nothing to
    // unreference; the list is cleared either way.
    if (m_lua)
        for (int ref : m_buttonRefs)
            luaL_unref(m_lua, LUA_REGISTRYINDEX, ref);
    m_buttonRefs.clear();
}

void Editor::LuaShutdown()
{
    if (m_lua)
    {
        lua_close(m_lua);
        m_lua = nullptr;
    }
}

void Editor::LuaButtonProc(Button* button, void* ref)
{
    Manager* manager = button ? button->GetManager() : nullptr;
    // The owner is the editor that CreateManager set through SetOwner.
    Editor* editor = manager ? static_cast<Editor*>(manager->Owner()) : nullptr;
    if (!editor || !editor->m_lua)
        return;
    // Errors of the script's function are dropped; the window goes on.
    if (lua_cpcall(editor->m_lua, callButtonFunction, ref) != 0)
        lua_pop(editor->m_lua, 1);
}

Font* Editor::LuaGetFont(lua_State* L, const char* name)
{
    if (!L)
        return nullptr;
    // Every exit below restores the stack to this height.
    int top = lua_gettop(L);
    // Without a name, the font function must be the top value, so an empty stack gives null.
    if (!name && top == 0)
        return nullptr;
    // There must be room for the reader, its two arguments and its result.
    if (!lua_checkstack(L, 4))
        return nullptr;
    lua_pushlightuserdata(L, const_cast<char*>(kFontReaderTag));
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (!lua_isfunction(L, -1))
    {
        lua_settop(L, top);
        return nullptr;
    }
    if (name)
        lua_pushlightuserdata(L, const_cast<char*>(name));
    else
        lua_pushvalue(L, top);
    lua_pushboolean(L, name != nullptr);
    // lua_pcall contains errors from the font function. A result that is not a table, including
    // the nil from a zero-result return, gives null.
    if (lua_pcall(L, 2, 1, 0) != 0 || !lua_istable(L, -1))
    {
        lua_settop(L, top);
        return nullptr;
    }
    // Only raw reads of strings and numbers from here on: nothing raises.
    int count = static_cast<int>(lua_objlen(L, -1));
    Font* font = nullptr;
    try
    {
        std::vector<Font::FontSpec> specs;
        // Values are read in pairs: with a count of 5, entries 1-2 and 3-4 are read and entry 5 is
        // dropped.
        for (int i = 1; i + 1 <= count; i += 2)
        {
            lua_rawgeti(L, -1, i);
            lua_rawgeti(L, -2, i + 1);
            size_t length = 0;
            // Reading the length keeps embedded zero bytes; a non-string name is "" with length 0.
            const char* text = lua_type(L, -2) == LUA_TSTRING ? lua_tolstring(L, -2, &length) : "";
            specs.push_back(Font::FontSpec{std::string(text, length), static_cast<int>(lua_tointeger(L, -1))});
            lua_pop(L, 2);
        }
        // An empty list makes no font.
        if (!specs.empty())
            font = Font::Create(specs);
    }
    catch (...)
    {
        font = nullptr;
    }
    lua_settop(L, top);
    return font;
}

void Editor::LuaError(lua_State*, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The format and its arguments go unchanged to WriteScriptError.
    WriteScriptError(format, args);
    va_end(args);
}
} // namespace VL
