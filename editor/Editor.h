// VL::Editor: the base of the product's editors. Forwards the host's editor
// calls (open, close, idle, size, mouse, parameter and program changes) to
// the window's VL::Manager, and offers a layout script, "gui.lua", that can
// build the window through the Lua functions of EditorLua.cpp.
//
// Threads: the host's GUI thread runs everything here except setParameter,
// which a host may call from any thread (its audio thread included) and
// which never blocks. The layout interpreter is used on the GUI thread only.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "gui/Controls.h"
#include "plugin/VmraEditor.h"

#include "editor/ParameterBinding.h"

struct lua_State;

namespace VL
{
class Manager;
class UIElement;
class Font;

class Editor : public VmraEditor
{
public:
    // A button of the product's own: the procedure and help id a layout
    // script's button(name, ...) gets.
    struct ButtonEntry
    {
        Button::Callback proc;
        int helpId;
    };
    typedef std::map<std::string, ButtonEntry> ButtonTable;

    explicit Editor(VmraAuBase* unit);
    ~Editor() override;
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;

    // With scripted, runs the layout script and takes the window size from
    // it; otherwise the window is width x height (in layout units).
    void PostConstructor(bool scripted, int width, int height);
    // The "GUI scale" preference for Auto, its default: the screen's scale.
    static constexpr int kAutoScale = 0;
    // Window pixels per layout unit: the "GUI scale" preference (100, 150 or
    // 200 %); Auto and anything else take the screen's scale as the host
    // gives it (SetHostScale), else as ScreenScale finds it (Xft.dpi,
    // GDK_SCALE, QT_SCALE_FACTOR), to the nearest of 1, 1.5 and 2. Looked at
    // when the editor is first asked for its size or opened, and again after
    // each close, for the next open.
    float GuiScale() const;
    // The nearest of 1, 1.5 and 2.
    static float SnapScale(double scale);
    // The screen's scale as a host gives it, for Auto: a scale chosen in the
    // preferences stays the user's choice. False while the window is open,
    // whose scale stays as it is.
    bool SetHostScale(double scale);

    // The "GUI scale" preference was set while the window is open: when it
    // gives another scale than the window's, the host is asked for the
    // window's size at the new scale and, where it
    // agrees, the window opens again at that scale once the current idle is
    // over; otherwise the new scale waits for the next open. GUI thread.
    void ScalePreferenceChanged();
    // A line of the application's own for the help line while it shows
    // nothing else (the standalone application's audio status); kept for
    // the next open. GUI thread.
    void SetStatusText(const std::string& text);

    bool GetSize(int& width, int& height) override;
    bool open(void* window) override;
    void close() override;
    void idle() override;
    void setParameter(int index, float value) override;
    // The current program changed: every control shows the effect's value.
    virtual void ProgramChanged();
    // A click at (x, y) of the editor, y from the top: a press and release
    // there. Returns 0.
    virtual int mouse(int x, int y);

    // Builds the window's manager and its elements; called on every open.
    virtual void CreateUI(float x, float y) = 0;
    // After CreateUI, with the manager's scale set and before the window
    // and its render task exist: the last moment to add elements and effects.
    virtual void UIBuilt() {}

    // Element factories of the layout script; each returns the element it
    // made and added nowhere, or null.
    virtual UIElement* CreateKnob(lua_State* L, int param, const char* label, float x, float y, float size) = 0;
    virtual UIElement* CreateSlider(lua_State* L, int argCount, int param, float x, float y, float w, float h,
                                    Slider::Orientation orientation) = 0;
    virtual UIElement* CreateButton(lua_State* L, int argCount, const char* label, Button::Callback proc,
                                    void* refCon, float x, float y, float w, float h, int helpId) = 0;
    virtual UIElement* CreateLuaButton(lua_State* L, int argCount, const char* label, Button::Callback proc,
                                       void* refCon, float x, float y, float w, float h, int helpId,
                                       StatefulButton::Type type) = 0;
    virtual UIElement* CreateDropDown(lua_State* L, int param, float x, float y, float w, float h) = 0;
    // Appends names of further metatables whose userdata count as elements.
    virtual void AddUIElementTags() {}

    // The layout interpreter.
    lua_State* LuaInit();
    void LuaGetWindowSize(int& width, int& height);
    int LuaCreateUI(const ButtonTable* buttons);
    void LuaGetFonts();
    void LuaShutdown();
    static void LuaButtonProc(Button* button, void* ref);
    // A button function's registry reference, released when the window closes.
    void KeepButtonReference(int ref) { m_buttonRefs.push_back(ref); }
    static Font* LuaGetFont(lua_State* L, const char* name);
    static void LuaError(lua_State* L, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // Key filter of numeric text fields: digits, the minus sign, backspace
    // and the arrow keys (28...31) pass; anything else is refused.
    static bool NumericFilter(unsigned char ch);

    Manager* GetManager() const { return m_manager; }
    lua_State* LuaState() const { return m_lua; }
    const std::string& SkinName() const { return m_skinName; }
    // The skin's folder, empty without one.
    const std::string& SkinBundle() const { return m_skinBundle; }
    std::vector<std::string>& ElementTags() { return m_elementTags; }

protected:
    // After CreateUI and the window: the window's control and render task,
    // then every control shows its value.
    bool FinaliseUI(float x, float y);
    // For subclasses' CreateUI: the window's manager, with the instance's
    // parameters behind its controls; setParameter reaches them once the
    // window is finished.
    Manager* CreateManager();

    Manager* m_manager = nullptr;
    int m_layoutWidth = 0; // the window's size in layout units
    int m_layoutHeight = 0;
    // The GUI scale of the next open; 0 until it is needed.
    float m_nextScale = 0;
    float m_hostScale = 0; // 0: the host gave none
    std::string m_statusText;
    // The window opens again in the parent it is in, at the next idle.
    bool m_reopen = false;
    float NextScale();
    std::string m_skinName;
    std::string m_skinBundle;
    lua_State* m_lua = nullptr;
    std::vector<std::string> m_elementTags;

private:
    void ReleaseButtonReferences();
    // Registry references of the layout script's button functions: their
    // buttons go with the window, and so do these.
    std::vector<int> m_buttonRefs;
    // The parameters behind the open window's controls (its manager owns
    // them), and what hands setParameter's changes to them from any thread.
    ParameterBinding* m_binding = nullptr;
    BindingRelay m_relay;
};
} // namespace VL
