// The layout interface of VL::Editor: a gui.lua in a skin folder drives a
// scripted editor whose factories make the product's real widgets, bound to
// an instrument made in-process. Most tests build the element tree without a
// window (CreateUI alone) and run script code in the editor's interpreter;
// one opens the window under the X server and looks at what the script laid
// out.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "editor/Editor.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "widgets/OrvoButton.h"
#include "widgets/OrvoKnob.h"
#include "widgets/OrvoKnobRenderer.h"
#include "widgets/OrvoSlider.h"
#include "gui/Texture.h"
#include "platform/Preferences.h"
#include "testsupport/VstUnit.h"
#include "testsupport/GuiTestSupport.h"
#include "xfadelooper/ParamInfo.h"

using namespace guitest;

namespace
{
// Absolute path of a system font file. The font tests stop with a message when it is missing, and
// scripts receive it through a global named DEJAVU.
const char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Name of the skin folder that SetUp creates under the scratch data home and selects through the
// "Skin" preference; gui.lua is written into that folder.
const char kSkinName[] = "LuaTest";

// What a factory was asked for, and what it made.
struct FactoryCall
{
    // Which factory made the record: "knob", "slider", "button", "luaButton" or "dropDown", as
    // passed to Call.
    std::string kind;
    // The argument count the editor gives the slider and button factories. It stays -1 for knob
    // and dropDown, whose factories receive no count.
    int argCount = -1;
    // Parameter index resolved from the script's parameter name. Buttons keep -1 because they are
    // bound to no parameter.
    int param = -1;
    std::string label;
    float x = 0, y = 0, w = 0, h = 0;
    // Slider orientation as the factory received it. The tests expect 1 for horizontal and 0 for
    // vertical; other kinds keep -1.
    int orientation = -1;
    // Press callback and its context for button and luaButton records. The tests compare them with
    // the button table entry or with VL::Editor::LuaButtonProc.
    VL::Button::Callback proc = nullptr;
    void* refCon = nullptr;
    int helpId = 0;
    // StatefulButton type, set only by CreateLuaButton. The other kinds keep -1 so a comparison
    // with a real type fails.
    int type = -1;
    // What the factory returned to the editor. It is null for dropDown records, because that
    // factory makes no element.
    VL::UIElement* element = nullptr;
};

// A scripted editor with real widgets: OrvoKnob, OrvoSlider, OrvoButton and
// StatefulButton. Its drop-down factory makes nothing (and throws for a
// negative x, as a factory may).
class ScriptedEditor : public VL::Editor
{
public:
    // unit may be null when the test builds the editor without an instrument. groupsAreElements
    // only decides what AddUIElementTags registers.
    ScriptedEditor(VmraAuBase* unit, bool groupsAreElements)
        : VL::Editor(unit), m_groupsAreElements(groupsAreElements)
    {
    }

    // The size arguments are ignored. The manager comes first, then the knob renderer, which
    // CreateKnob hands to every knob the script makes, and only after that does the script's
    // createUI run; the fonts are read after the tree is built.
    void CreateUI(float, float) override
    {
        VL::Manager* manager = CreateManager();
        m_renderer = new VL::OrvoKnobRenderer(manager);
        // LuaCreateUI's result is kept for the tests. They expect 0 for a good layout, LUA_ERRRUN
        // when createUI raised an error, and non-zero when there is no createUI at all.
        status = LuaCreateUI(buttons);
        LuaGetFonts();
        // A product may give the window a size of its own when the script
        // gives none.
        if (fallback && manager->Width() == 0)
            manager->SetWindowSize(200, 100);
    }

    // A knob is square, so the single size argument is recorded as both width and height. A null
    // label is recorded as an empty string, but the knob itself receives the pointer as given.
    VL::UIElement* CreateKnob(lua_State*, int param, const char* label, float x, float y, float size) override
    {
        // The knob factory is given no argument count, so the record keeps -1 there.
        FactoryCall c = Call("knob", -1, param, x, y, size, size);
        c.label = label ? label : "";
        c.element = new VL::OrvoKnob(m_manager, m_renderer, param, label, x, y, size);
        return Record(c);
    }
    // Records the orientation the editor decoded from the script's string before it makes a real
    // OrvoSlider.
    VL::UIElement* CreateSlider(lua_State*, int argCount, int param, float x, float y, float w, float h,
                                VL::Slider::Orientation orientation) override
    {
        FactoryCall c = Call("slider", argCount, param, x, y, w, h);
        c.orientation = orientation;
        // The colour, the pointer style and the last argument are fixed here; a script can choose
        // none of them.
        c.element = new VL::OrvoSlider(m_manager, param, x, y, w, h, orientation, VL::Vec4(1, 0.5f, 0.2f, 1),
                                       VL::OrvoSlider::kPointsUp, 0);
        return Record(c);
    }
    // Keeps proc, refCon and helpId so the button tests can check what the editor looked up in its
    // button table.
    VL::UIElement* CreateButton(lua_State*, int argCount, const char* label, VL::Button::Callback proc,
                                void* refCon, float x, float y, float w, float h, int helpId) override
    {
        FactoryCall c = Call("button", argCount, -1, x, y, w, h);
        c.label = label;
        c.proc = proc;
        c.refCon = refCon;
        c.helpId = helpId;
        c.element = new VL::OrvoButton(m_manager, label, proc, refCon, x, y, w, h, helpId);
        return Record(c);
    }
    // Like CreateButton, but it also records the StatefulButton type the editor derived from the
    // script's type string.
    VL::UIElement* CreateLuaButton(lua_State*, int argCount, const char* label, VL::Button::Callback proc,
                                   void* refCon, float x, float y, float w, float h, int helpId,
                                   VL::StatefulButton::Type type) override
    {
        FactoryCall c = Call("luaButton", argCount, -1, x, y, w, h);
        c.label = label;
        c.proc = proc;
        c.refCon = refCon;
        c.helpId = helpId;
        c.type = type;
        c.element = new VL::StatefulButton(m_manager, label, proc, refCon, x, y, w, h, helpId, type);
        return Record(c);
    }
    // Always returns null, so the script gets a wrapper around nothing. A negative x throws before
    // Record, so a refused drop-down leaves calls unchanged, and the tests expect the editor to
    // turn the throw into "dropDown() could not make its element".
    VL::UIElement* CreateDropDown(lua_State*, int param, float x, float y, float w, float h) override
    {
        if (x < 0)
            throw std::runtime_error("no drop-down left of the window");
        Record(Call("dropDown", -1, param, x, y, w, h));
        return nullptr;
    }
    // Counted so the tests can check that each scripted PostConstructor calls the hook exactly
    // once.
    void AddUIElementTags() override
    {
        ++tagHookCalls;
        // Registering the group tag as an element tag is what lets add(g) accept a group; without
        // it the tests expect "element expected, got userdata".
        if (m_groupsAreElements)
            ElementTags().push_back("VLgui.Group");
    }

    // Button table that Build stores before CreateUI. While it is null, a script's button() fails
    // with "no button lookup table".
    const ButtonTable* buttons = nullptr;
    // When set, a window the script gave no size opens at 200 by 100; the broken-script test
    // relies on this.
    bool fallback = false;
    // Starts at -100 so a test can tell that CreateUI has not yet run.
    int status = -100;
    int tagHookCalls = 0;
    // One record per factory call that returned, in call order. The tests index it directly, for
    // example calls[0] for the first element a script made.
    std::vector<FactoryCall> calls;

private:
    // Fills the fields every factory shares; the kind-specific fields keep their FactoryCall
    // defaults until the caller sets them.
    static FactoryCall Call(const char* kind, int argCount, int param, float x, float y, float w, float h)
    {
        FactoryCall c;
        c.kind = kind;
        c.argCount = argCount;
        c.param = param;
        c.x = x;
        c.y = y;
        c.w = w;
        c.h = h;
        return c;
    }
    // Stores a copy and hands back the element, so each factory can end with return Record(c).
    VL::UIElement* Record(const FactoryCall& c)
    {
        calls.push_back(c);
        return c.element;
    }

    bool m_groupsAreElements;
    // Made in CreateUI from the manager and used by every knob made after it.
    VL::OrvoKnobRenderer* m_renderer = nullptr;
};

// An instrument with a scripted editor (or the editor alone).
class Instance
{
public:
    // With withPlugin false the editor gets a null unit. That is how the tests check that
    // parameters read 0 and OSC is unavailable. The synth reports host calls to HostRecorder so
    // automation can be counted.
    explicit Instance(bool withPlugin = true, bool groupsAreElements = false)
    {
        if (withPlugin)
            m_plugin = new VstSynth(&HostRecorder::Callback);
        m_editor = new ScriptedEditor(m_plugin, groupsAreElements);
        // Only a plug-in can install the editor; the editor-only instance skips this.
        if (m_plugin)
            m_plugin->InstallEditor();
    }
    ~Instance()
    {
        // close runs whether or not there is a plug-in, so the editor tears its window state down
        // while the plug-in still exists.
        m_editor->close(); // as hosts do: before the plug-in goes
        if (m_plugin)
            delete m_plugin; // and its editor
        else
            delete m_editor;
    }
    // The instance owns raw pointers; a copy would delete the same plug-in or editor twice.
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    ScriptedEditor* E() const { return m_editor; }
    VstSynth* P() const { return m_plugin; }
    // Null until CreateUI has made a manager, which means before Build or open.
    VL::Manager* M() const { return m_editor->GetManager(); }
    // Null unless PostConstructor was asked for a scripted layout; the window-size test checks
    // exactly that.
    lua_State* L() const { return m_editor->LuaState(); }

    // Builds the element tree without a window.
    void Build(const VL::Editor::ButtonTable* buttons = nullptr)
    {
        // Must be set before CreateUI, because LuaCreateUI reads the table while the script's
        // createUI calls button().
        m_editor->buttons = buttons;
        // Zero sizes are fine because ScriptedEditor::CreateUI ignores them.
        m_editor->CreateUI(0, 0);
    }
    // Runs code in the editor's interpreter: empty when it ran, else its
    // error message.
    std::string Run(const std::string& code) const
    {
        // Runs the code as a chunk named "test" with no results expected.
        lua_State* L = m_editor->LuaState();
        int top = lua_gettop(L);
        // Stays empty when the code ran. A failing load or call leaves its message on top of the
        // stack; an error object that is not a string is reported as "(no message)".
        std::string error;
        if (luaL_loadbuffer(L, code.data(), code.size(), "test") != 0 || lua_pcall(L, 0, 0, 0) != 0)
            error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
        // Puts the stack back to its depth before the call, so tests can assert afterwards that
        // the interpreter's stack is empty.
        lua_settop(L, top);
        return error;
    }
    double Number(const std::string& expression) const
    {
        // lua_tonumber yields 0 for a value that is not a number or a numeric string.
        return Value<double>(expression, [](lua_State* L) { return lua_tonumber(L, -1); });
    }
    bool Flag(const std::string& expression) const
    {
        // Lua truthiness: only nil and false read as false.
        return Value<bool>(expression, [](lua_State* L) { return lua_toboolean(L, -1) != 0; });
    }
    std::string Type(const std::string& expression) const
    {
        // Reports the Lua type name, such as "userdata" or "nil", of the expression's value.
        return Value<std::string>(expression, [](lua_State* L) { return std::string(luaL_typename(L, -1)); });
    }
    // The pointer a userdata global wraps.
    void* Wrapped(const char* global) const
    {
        // A wrapped element, texture or font is a userdata whose block holds one pointer.
        return Value<void*>(global, [](lua_State* L) {
            void* slot = lua_touserdata(L, -1);
            // A value that is not userdata yields the pointer value -1. That cannot equal a real
            // element or null, so a missing global fails both kinds of comparison.
            return slot ? *static_cast<void**>(slot) : reinterpret_cast<void*>(-1);
        });
    }
    // Reads the raw stored value from the plug-in's current program, bypassing the script.
    float Plain(int index) const { return m_plugin->CurrentProgram()->GetParameter(index); }

private:
    // Evaluates "return " plus the expression with exactly one result. If loading or running
    // fails, it adds a test failure and returns a value-initialised T, so the caller's own check
    // fails as well.
    template <class T>
    T Value(const std::string& expression, const std::function<T(lua_State*)>& read) const
    {
        lua_State* L = m_editor->LuaState();
        int top = lua_gettop(L);
        std::string code = "return " + expression;
        T value{};
        if (luaL_loadbuffer(L, code.data(), code.size(), "test") == 0 && lua_pcall(L, 0, 1, 0) == 0)
            value = read(L);
        else
            ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
        // Pops the result or the error message, so the stack is balanced either way.
        lua_settop(L, top);
        return value;
    }

    VstSynth* m_plugin = nullptr;
    ScriptedEditor* m_editor = nullptr;
};

// Used for error messages, where only a fragment is fixed and the chunk and line prefix vary.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Class-wide colours, put back as they were.
class SavedColours
{
public:
    // Copies the three static colours that scripts can change, so that one test's
    // setGroupActiveColour or setBannerTextColour does not leak into later tests.
    SavedColours()
        : m_active(VL::NamedGroup::ms_activeTargetColour), m_inactive(VL::NamedGroup::ms_inactiveTargetColour),
          m_bannerText(VL::Manager::m_bannerTextColour)
    {
    }
    // Writes the saved colours back at scope exit, including when an ASSERT returns early.
    ~SavedColours()
    {
        VL::NamedGroup::ms_activeTargetColour = m_active;
        VL::NamedGroup::ms_inactiveTargetColour = m_inactive;
        VL::Manager::m_bannerTextColour = m_bannerText;
    }

private:
    VL::Vec4 m_active, m_inactive, m_bannerText;
};

// Compares components x, y, z and w as red, green, blue and alpha, allowing EXPECT_FLOAT_EQ's
// four-ULP tolerance.
void ExpectColour(const VL::Vec4& c, float r, float g, float b, float a)
{
    EXPECT_FLOAT_EQ(r, c.x);
    EXPECT_FLOAT_EQ(g, c.y);
    EXPECT_FLOAT_EQ(b, c.z);
    EXPECT_FLOAT_EQ(a, c.w);
}

// Each test gets its own preferences and support folders, with the skin
// "LuaTest" chosen in the preferences.
class LuaEditor : public ::testing::Test
{
protected:
    // Points the XDG folders into the scratch folder, so each test gets fresh preferences, a skin
    // search path under the scratch data home, and shared data folders inside the scratch folder.
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", (m_folder.Path() + "/config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_folder.Path() + "/data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (m_folder.Path() + "/local").c_str(), 1);
        // The skin folder the editor is expected to find from the "Skin" preference; SkinBundle is
        // later compared with this path.
        m_skin = m_folder.Path() + "/data/Velmora/Orvotide/Skins/" + kSkinName;
        std::filesystem::create_directories(m_skin);
        SetPrefString("Skin", kSkinName);
        // Resets the host call counts so automation counts start at zero for each test.
        HostRecorder::Clear();
    }
    void WriteScript(const std::string& text) const
    {
        // Replaces any earlier gui.lua completely, because the stream truncates the file.
        std::ofstream(m_skin + "/gui.lua") << text;
    }
    // A scripted instance whose gui.lua is text.
    std::unique_ptr<Instance> Scripted(const std::string& text, bool groupsAreElements = false) const
    {
        WriteScript(text);
        std::unique_ptr<Instance> instance(new Instance(true, groupsAreElements));
        instance->E()->PostConstructor(true, 0, 0);
        return instance;
    }
    // A scripted instance with its element tree built (no window).
    std::unique_ptr<Instance> Built(const std::string& text, bool groupsAreElements = false,
                                    const VL::Editor::ButtonTable* buttons = nullptr) const
    {
        std::unique_ptr<Instance> instance = Scripted(text, groupsAreElements);
        instance->Build(buttons);
        return instance;
    }

    ScratchFolder m_folder;
    std::string m_skin;
};

// A window size and an empty createUI, so Build succeeds and leaves the root group empty for the
// tests to fill from Run.
const char kEmptyLayout[] = "function getWindowSize() return 640, 360 end\nfunction createUI() end\n";

// The rectangle a host would get from the editor's size.
ERect RectOf(VL::Editor* editor)
{
    int width = 0;
    int height = 0;
    editor->GetSize(width, height);
    // ERect's fields are top, left, bottom, right, so the height goes third and the width last; a
    // 640 by 360 editor gives {0, 0, 360, 640}.
    return ERect{0, 0, static_cast<VstInt16>(height), static_cast<VstInt16>(width)};
}
} // namespace

// ---- interpreter, script and window size ---------------------------------------------------

TEST_F(LuaEditor, WindowSizeComesFromGetWindowSizeOnlyWithAScriptedLayout)
{
    // Window-size cases. The first two ask for a scripted layout and give a dummy size. 300.7 is
    // truncated to 300, the string '200' converts to 200, and a third result is ignored. A raising
    // function, non-numeric results or no getWindowSize all leave 0 by 0 rather than the 5 by 5
    // passed in. Only the unscripted case keeps the given 828 by 490.
    const struct
    {
        const char* script;
        bool scripted;
        int width, height; // given to PostConstructor
        int expectedWidth, expectedHeight;
    } cases[] = {
        {"function getWindowSize() return 640, 360 end", true, 1, 1, 640, 360},
        {"function getWindowSize() return 300.7, '200', 5 end", true, 1, 1, 300, 200},
        {"function getWindowSize() error('no size') end", true, 5, 5, 0, 0},
        {"function getWindowSize() return 'wide', {} end", true, 5, 5, 0, 0},
        {"-- no getWindowSize", true, 5, 5, 0, 0},
        {"function getWindowSize() return 640, 360 end\nloads = 1", false, 828, 490, 828, 490},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script);
        WriteScript(c.script);
        Instance instance;
        // getWindowSize failures must print nothing; standard output is captured so the test can
        // check it is empty.
        testing::internal::CaptureStdout();
        instance.E()->PostConstructor(c.scripted, c.width, c.height);
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.scripted, instance.L() != nullptr);
        EXPECT_EQ("", output);
        ERect rect = RectOf(instance.E());
        EXPECT_EQ(0, rect.top);
        EXPECT_EQ(0, rect.left);
        EXPECT_EQ(c.expectedHeight, rect.bottom);
        EXPECT_EQ(c.expectedWidth, rect.right);
        // An unscripted editor has no interpreter, so neither the tag hook nor a built tree
        // applies.
        if (!c.scripted)
            continue;
        EXPECT_EQ(1, instance.E()->tagHookCalls);
        // The manager takes the script's size too.
        instance.Build();
        // After CreateUI the manager's size must match what the host was told.
        EXPECT_EQ(c.expectedWidth, instance.M()->Width());
        EXPECT_EQ(c.expectedHeight, instance.M()->Height());
        rect = RectOf(instance.E());
        EXPECT_EQ(c.expectedHeight, rect.bottom);
        EXPECT_EQ(c.expectedWidth, rect.right);
    }
}

TEST_F(LuaEditor, ScriptsSeeTheVersionAndPlatformGlobals)
{
    std::unique_ptr<Instance> instance = Scripted(kEmptyLayout);
    const struct
    {
        const char* expression;
        double value;
    } numbers[] = {{"majorVersion", 3}, {"minorVersion", 1}, {"dotVersion", 4}, {"version", 30104}};
    // version combines the parts as major times 10000 plus minor times 100 plus dot: 3 × 10000 + 1
    // × 100 + 4 = 30104.
    for (const auto& n : numbers)
        EXPECT_EQ(n.value, instance->Number(n.expression)) << n.expression;
    // The platform flags are fixed values the test expects: isMac and isVST true, isWin and isAU
    // false.
    EXPECT_TRUE(instance->Flag("isMac == true and isWin == false and isVST == true and isAU == false"));
    // The standard libraries are open.
    EXPECT_EQ(3, instance->Number("string.len('abc') + math.floor(0.5)"));
}

TEST_F(LuaEditor, ScriptFailuresAreReportedOnStandardOutputAndTheEditorGoesOn)
{
    // Each failure is printed on standard output after the prefix "@@@ failed to run buffer: ". A
    // syntax error is checked only up to its chunk and line, because the parser's wording follows
    // it.
    const struct
    {
        const char* script; // null: no gui.lua in the skin
        bool skin;
        const char* expected;
    } cases[] = {
        {"function getWindowSize( return 1 end", true, "@@@ failed to run buffer: [string \"gui.lua\"]:1:"},
        {"x = 1\nerror('broken on purpose')", true,
         "@@@ failed to run buffer: [string \"gui.lua\"]:2: broken on purpose\n"},
        {"error({})", true, "@@@ failed to run buffer: (error object is not a string)\n"},
        {nullptr, true, "@@@ failed to run buffer: cannot find gui.lua\n"},
        {nullptr, false, "@@@ failed to run buffer: cannot find gui.lua\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.script ? c.script : "(none)");
        // Removes the previous iteration's script, so the two null-script cases really have no
        // gui.lua.
        std::filesystem::remove(m_skin + "/gui.lua");
        if (c.script)
            WriteScript(c.script);
        // A missing skin gives an empty SkinBundle but the same "cannot find gui.lua" report as an
        // existing skin without the file.
        SetPrefString("Skin", c.skin ? kSkinName : "NoSuchSkin");
        Instance instance;
        EXPECT_EQ(c.skin, !instance.E()->SkinBundle().empty());
        testing::internal::CaptureStdout();
        instance.E()->PostConstructor(true, 828, 490);
        std::string output = testing::internal::GetCapturedStdout();
        // Position 0 means the output starts with the expected text.
        EXPECT_EQ(0, output.find(c.expected)) << output;
        // No size from a failed script; the interpreter stays usable.
        ERect rect = RectOf(instance.E());
        EXPECT_EQ(0, rect.bottom);
        EXPECT_EQ(0, rect.right);
        // Even after a failed script the interpreter exists and runs new code with a balanced
        // stack.
        ASSERT_NE(nullptr, instance.L());
        EXPECT_EQ("", instance.Run("y = 2"));
        EXPECT_EQ(2, instance.Number("y"));
        EXPECT_EQ(0, lua_gettop(instance.L()));
        // Without createUI the tree is empty, and the window can still be made.
        testing::internal::CaptureStdout();
        instance.Build();
        output = testing::internal::GetCapturedStdout();
        // No script defined createUI, so building reports a failure yet still makes a manager with
        // an empty root group.
        EXPECT_NE(0, instance.E()->status);
        EXPECT_TRUE(Contains(output, "@@@ createUI failed: ")) << output;
        ASSERT_NE(nullptr, instance.M());
        EXPECT_EQ(0u, instance.M()->RootGroup()->Children().size());
    }
}

TEST_F(LuaEditor, ASecondLuaInitKeepsTheInterpreterAndDoesNotReload)
{
    // The script counts how often its main chunk runs, in a global that survives reloads of the
    // interpreter state.
    std::unique_ptr<Instance> instance = Scripted(std::string(kEmptyLayout) + "loads = (loads or 0) + 1\n");
    lua_State* L = instance->L();
    ASSERT_NE(nullptr, L);
    // A second LuaInit hands back the same interpreter without running the script again, so loads
    // stays 1 and the tag hook has still run only once.
    EXPECT_EQ(L, instance->E()->LuaInit());
    EXPECT_EQ(1, instance->Number("loads"));
    EXPECT_EQ(1, instance->E()->tagHookCalls);
    // Closing and building again runs createUI again with the same globals.
    instance->Build();
    // Closing the window keeps the interpreter, so the next Build reruns only createUI and the
    // main chunk's counter is unchanged.
    instance->E()->close();
    instance->Build();
    EXPECT_EQ(L, instance->L());
    EXPECT_EQ(1, instance->Number("loads"));
}

TEST_F(LuaEditor, ErrorsInsideCreateUIReachItsCallerAndTheStackStaysBalanced)
{
    std::unique_ptr<Instance> instance = Scripted("function getWindowSize() return 200, 100 end\n"
                                                  "function createUI() made = knob('Volume', 'V', 1, 2, 3)\n"
                                                  "  knob('No Such Parameter', 'X', 1, 2, 3) end\n");
    testing::internal::CaptureStdout();
    instance->Build();
    std::string output = testing::internal::GetCapturedStdout();
    // The runtime error reaches LuaCreateUI's caller as LUA_ERRRUN and is printed with its chunk
    // and line.
    EXPECT_EQ(LUA_ERRRUN, instance->E()->status);
    EXPECT_TRUE(Contains(output, "@@@ createUI failed: [string \"gui.lua\"]:3: parameter not found: "
                                 "'No Such Parameter'\n"))
        << output;
    // The knob made before the error stays recorded and stays assigned to made, so a failure does
    // not undo earlier work.
    EXPECT_EQ(1u, instance->E()->calls.size());
    EXPECT_EQ("userdata", instance->Type("made"));
    EXPECT_EQ(0, lua_gettop(instance->L()));
}

// ---- factories ------------------------------------------------------------------------------

TEST_F(LuaEditor, FactoriesGetTheirArgumentsAndTheirElementsComeBackWrapped)
{
    // Every case runs against the same built instance, so records pile up and each check uses
    // calls.back().
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    const struct
    {
        const char* code;
        const char* kind;
        int argCount, param;
        const char* label;
        float x, y, w, h;
        int orientation;
    } cases[] = {
        // knob reads its last five arguments.
        {"e = knob('ignored', 'Start Offset', 'SO', 10, 20, 30)", "knob", -1, kParam_StartOffset, "SO", 10, 20, 30, 30,
         -1},
        {"e = knob('Volume', 'Vol', 1, 2, 3)", "knob", -1, kParam_Volume, "Vol", 1, 2, 3, 3, -1},
        // slider: the orientation's first letter.
        {"e = slider('Loop Start', 1, 2, 300, 15, 'horizontal')", "slider", 6, kParam_LoopStart, "", 1, 2, 300, 15, 1},
        {"e = slider('Loop End', 3, 4, 15, 300, 'v', 'extra')", "slider", 7, kParam_LoopEnd, "", 3, 4, 15, 300, 0},
        {"e = slider('Loop End', 3, 4, 15, 300, 'hv')", "slider", 6, kParam_LoopEnd, "", 3, 4, 15, 300, 1},
        // dropDown: this editor's factory makes nothing.
        {"e = dropDown('Filter Type', 5, 6, 70, 20)", "dropDown", -1, kParam_FilterType, "", 5, 6, 70, 20, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        size_t before = instance->E()->calls.size();
        ASSERT_EQ("", instance->Run(c.code));
        ASSERT_EQ(before + 1, instance->E()->calls.size());
        const FactoryCall& call = instance->E()->calls.back();
        EXPECT_EQ(c.kind, call.kind);
        EXPECT_EQ(c.argCount, call.argCount);
        EXPECT_EQ(c.param, call.param);
        EXPECT_EQ(c.label, call.label);
        EXPECT_EQ(c.x, call.x);
        EXPECT_EQ(c.y, call.y);
        EXPECT_EQ(c.w, call.w);
        EXPECT_EQ(c.h, call.h);
        EXPECT_EQ(c.orientation, call.orientation);
        EXPECT_EQ(call.element, instance->Wrapped("e"));
        // Only real controls are checked against the parameter index and the box origin; the
        // drop-down's null fails the cast and is skipped.
        if (auto* control = dynamic_cast<VL::Control*>(call.element))
        {
            EXPECT_EQ(c.param, control->Index());
            EXPECT_EQ(c.x, control->Box().minX);
            EXPECT_EQ(c.y, control->Box().minY);
        }
        if (auto* slider = dynamic_cast<VL::Slider*>(call.element))
        {
            EXPECT_EQ(c.orientation, slider->GetOrientation());
        }
    }

    // Bad calls. A numeric name is reported as the string '3'. Orientation letters are
    // case-sensitive, so 'Horizontal' is refused even though 'hv' is accepted. An empty
    // orientation and a missing one fail differently, and a negative drop-down x fails in the
    // factory itself.
    const struct
    {
        const char* code;
        const char* error;
    } errors[] = {
        {"e = knob('Volume', 'Vol', 1, 2)", "bad argument #5 to 'knob' (number expected, got nil)"},
        {"e = knob('x', 'X', 1, 2, 3)", "parameter not found: 'x'"},
        {"e = knob(3, 'X', 1, 2, 3)", "parameter not found: '3'"},
        {"e = slider('Loop Start', 1, 2, 15, 300, 'x')", "unknown slider orientation: x"},
        {"e = slider('Loop Start', 1, 2, 15, 300, 'Horizontal')", "unknown slider orientation: Horizontal"},
        {"e = slider('Loop Start', 1, 2, 15, 300, '')", "unknown slider orientation: "},
        {"e = slider('Loop Start', 1, 2, 15, 300)", "bad argument #6 to 'slider' (string expected, got no value)"},
        {"e = dropDown('Filter Type', -1, 6, 70, 20)", "dropDown() could not make its element"},
        {"e = dropDown('Filter Typ', 5, 6, 70, 20)", "parameter not found: 'Filter Typ'"},
    };
    size_t before = instance->E()->calls.size();
    for (const auto& e : errors)
    {
        std::string error = instance->Run(e.code);
        EXPECT_TRUE(Contains(error, e.error)) << e.code << ": " << error;
    }
    // Refused calls record nothing, because each one fails before its factory returns.
    EXPECT_EQ(before, instance->E()->calls.size());
    EXPECT_EQ(0, lua_gettop(instance->L()));
}

TEST_F(LuaEditor, KnobLabelsOutliveTheScriptsReferences)
{
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    // The label is built by concatenation, so after this statement only the interpreter holds that
    // string.
    ASSERT_EQ("", instance->Run("knob('Volume', 'Made' .. 'Up', 1, 2, 3)"));
    // A full collection frees the script's copy; the knob's label must still read correctly
    // afterwards.
    ASSERT_EQ("", instance->Run("collectgarbage('collect')"));
    auto* knob = dynamic_cast<VL::OrvoKnob*>(instance->E()->calls.back().element);
    ASSERT_NE(nullptr, knob);
    EXPECT_STREQ("MadeUp", knob->Label());
}

TEST_F(LuaEditor, ElementMethodsOnKnobsButtonsAndEmptyElements)
{
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    ASSERT_EQ("", instance->Run("k = knob('Volume', 'Vol', 1, 2, 30)\n"
                                "b = luaButton(function() end, 'On', 'Switches', 'toggle', 1, 2, 40, 20)\n"
                                "d = dropDown('Filter Type', 5, 6, 70, 20)"));
    // calls[0] is the knob and calls[1] the stateful button. The drop-down in calls[2] wraps null.
    VL::UIElement* knob = instance->E()->calls[0].element;
    auto* button = dynamic_cast<VL::StatefulButton*>(instance->E()->calls[1].element);
    ASSERT_NE(nullptr, button);

    // A knob has no state: false, and setState changes nothing.
    EXPECT_FALSE(instance->Flag("k:getState()"));
    EXPECT_EQ("", instance->Run("k:setState(true)"));
    EXPECT_FALSE(instance->Flag("k:getState()"));
    // A stateful button has.
    EXPECT_FALSE(instance->Flag("b:getState()"));
    EXPECT_EQ("", instance->Run("b:setState(true)"));
    EXPECT_TRUE(button->GetState());
    EXPECT_TRUE(instance->Flag("b:getState()"));
    // State set from C++ is what the script reads next, so getState asks the button rather than a
    // cached value.
    button->SetState(false);
    EXPECT_FALSE(instance->Flag("b:getState()"));
    // Visibility both ways.
    EXPECT_TRUE(instance->Flag("k:isVisible()"));
    EXPECT_EQ("", instance->Run("k:setVisible(false)"));
    EXPECT_FALSE(knob->IsVisible());
    EXPECT_FALSE(instance->Flag("k:isVisible()"));
    EXPECT_EQ("", instance->Run("k:setVisible(true)"));
    EXPECT_TRUE(knob->IsVisible());
    // An element that wraps nothing answers false and ignores the rest.
    EXPECT_EQ("", instance->Run("d:setVisible(true) d:setState(true) add(d)"));
    EXPECT_FALSE(instance->Flag("d:isVisible() or d:getState()"));
    // Textures and fonts have no methods.
    EXPECT_TRUE(Contains(instance->Run("texture('knob.png'):setVisible(true)"), "attempt to call method"));
}

TEST_F(LuaEditor, ElementArgumentsOfTheWrongTypeAreRefused)
{
    // Both tag settings are run, because only add(g) depends on whether groups are registered as
    // elements.
    for (bool groupsAreElements : {false, true})
    {
        SCOPED_TRACE(groupsAreElements ? "groups are elements" : "only elements");
        std::unique_ptr<Instance> instance = Built(kEmptyLayout, groupsAreElements);
        ASSERT_EQ("", instance->Run("g = group('G') k = knob('Volume', 'Vol', 1, 2, 30) t = texture('a.png')"));
        const struct
        {
            const char* code;
            // For an empty string the code must run with no error at all.
            const char* error; // empty: accepted
        } cases[] = {
            {"g:add(k)", ""},
            {"add(k)", ""},
            // (Lua counts a method's arguments after the receiver.)
            {"g:add(5)", "bad argument #1 to 'add' (element expected)"},
            {"g:add()", "bad argument #1 to 'add' (element expected)"},
            {"g.add(g, 5)", "bad argument #2 to 'add' (element expected)"},
            {"add(g)", groupsAreElements ? "" : "bad argument #1 to 'add' (element expected, got userdata)"},
            {"g:add(t)", "bad argument #1 to 'add' (element expected, got userdata)"},
            {"add(io.stdout)", "bad argument #1 to 'add' (element expected, got userdata)"},
            {"add(newproxy(true))", "bad argument #1 to 'add' (element expected, got userdata)"},
            {"k.setVisible(t, true)", "bad argument #1 to 'setVisible' (element expected, got userdata)"},
            {"g.add(k, k)", "bad argument #1 to 'add' (VLgui.Group expected, got userdata)"},
            {"g.width(k)", "bad argument #1 to 'width' (VLgui.Group expected, got userdata)"},
        };
        for (const auto& c : cases)
        {
            std::string error = instance->Run(c.code);
            // An expected error is matched by fragment, because the message carries the chunk name
            // and line before it.
            if (*c.error)
                EXPECT_TRUE(Contains(error, c.error)) << c.code << ": " << error;
            else
                EXPECT_EQ("", error) << c.code;
        }
    }
}

TEST_F(LuaEditor, GroupsJoinTheRootAndTheirMethodsReachTheGroup)
{
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    // group takes its last argument as the name, so 'ignored' is dropped and the group is called
    // Loop.
    ASSERT_EQ("", instance->Run("g = group('ignored', 'Loop')\n"
                                "g:setPosition(100, 50)\n"
                                "k = knob('Volume', 'Vol', 10, 20, 40)\n"
                                "g:add(k)\n"
                                "w, h = g:width(), g:height()\n"
                                "x0, y0, x1, y1 = g:bounds()\n"));
    // Every group made during the build becomes a child of the root, even though the script never
    // adds it there.
    const auto& roots = instance->M()->RootGroup()->Children();
    ASSERT_EQ(1u, roots.size());
    auto* group = dynamic_cast<VL::NamedGroup*>(roots[0]);
    ASSERT_NE(nullptr, group);
    EXPECT_EQ("Loop", group->Name());
    EXPECT_EQ(group, instance->Wrapped("g"));
    EXPECT_EQ(100, group->Position().x);
    EXPECT_EQ(50, group->Position().y);
    ASSERT_EQ(1u, group->Children().size());
    EXPECT_EQ(instance->E()->calls[0].element, group->Children()[0]);

    EXPECT_FLOAT_EQ(group->GetWidth(), instance->Number("w"));
    EXPECT_FLOAT_EQ(group->GetHeight(), instance->Number("h"));
    // The group's width exceeds the knob's size of 40.
    EXPECT_GT(instance->Number("w"), 40);
    VL::Bounds b;
    group->ExtendBounds(b);
    EXPECT_FLOAT_EQ(b.minX, instance->Number("x0"));
    EXPECT_FLOAT_EQ(b.minY, instance->Number("y0"));
    EXPECT_FLOAT_EQ(b.maxX, instance->Number("x1"));
    EXPECT_FLOAT_EQ(b.maxY, instance->Number("y1"));
    // The group sits at x 100 and the knob at 10 inside it, so the left edge of the bounds is at
    // most 110.
    EXPECT_LT(instance->Number("x0"), 110 + 0.001);

    // Top-relative receivers: leading arguments are ignored.
    EXPECT_EQ("", instance->Run("g.setPosition('ignored', g, 7, 8)"));
    EXPECT_EQ(7, group->Position().x);
    EXPECT_EQ(8, group->Position().y);
    EXPECT_FLOAT_EQ(group->GetWidth(), instance->Number("g.width('ignored', g)"));
    EXPECT_FLOAT_EQ(group->GetHeight(), instance->Number("g.height('ignored', g)"));

    // Visibility reaches the children.
    EXPECT_TRUE(instance->Flag("g:isVisible()"));
    EXPECT_EQ("", instance->Run("g:setVisible(false)"));
    EXPECT_FALSE(group->IsVisible());
    EXPECT_FALSE(instance->Flag("g:isVisible() or k:isVisible()"));
    EXPECT_EQ("", instance->Run("g:setVisible(true)"));
    EXPECT_TRUE(instance->Flag("g:isVisible() and k:isVisible()"));

    // group() with a name that is no string.
    EXPECT_TRUE(Contains(instance->Run("group({})"), "bad argument #1 to 'group' (string expected, got table)"));
    EXPECT_TRUE(Contains(instance->Run("group()"), "bad argument #1 to 'group' (string expected, got nil)"));
}

TEST_F(LuaEditor, FunctionsOfTheWindowNeedTheWindowBeingBuilt)
{
    // Only Scripted, never Built, so each call below happens with no window under construction.
    std::unique_ptr<Instance> instance = Scripted(kEmptyLayout);
    const char* const codes[] = {
        "group('G')",
        "texture('a.png')",
        "font(function() return {} end)",
        "setBackgroundColour(0, 0, 0)",
        "setBannerColour(0, 0, 0, 0)",
        "setBannerPosition(10)",
        "redrawLabels()",
        "luaButton(function() end, 'L', 'help', 't', 1, 2, 3, 4)",
    };
    for (const char* code : codes)
        EXPECT_TRUE(Contains(instance->Run(code), "needs the window being built")) << code;
    // The class-wide colours need none.
    SavedColours saved;
    // Class-wide colours are static, so they can be set before any window exists; SavedColours
    // restores them afterwards.
    EXPECT_EQ("", instance->Run("setGroupActiveColour(0.1, 0.2, 0.3, 0.4)"));
    ExpectColour(VL::NamedGroup::ms_activeTargetColour, 0.1f, 0.2f, 0.3f, 0.4f);
}

TEST_F(LuaEditor, TexturesBelongToTheManagerAndComeFromTheSkin)
{
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    // The texture joins the manager's list, so the manager holds it rather than the script.
    size_t before = instance->M()->Textures().size();
    ASSERT_EQ("", instance->Run("t = texture('knob.png')"));
    ASSERT_EQ(before + 1, instance->M()->Textures().size());
    VL::Texture* texture = instance->M()->Textures().back();
    EXPECT_EQ("knob.png", texture->Name());
    EXPECT_EQ(texture, instance->Wrapped("t"));
    // Texture names are relative, and the skin folder they are read from is the one SetUp created.
    EXPECT_EQ(m_skin, instance->E()->SkinBundle());
    EXPECT_TRUE(Contains(instance->Run("texture()"), "bad argument #1 to 'texture'"));
}

// ---- parameters -----------------------------------------------------------------------------

TEST_F(LuaEditor, ParametersByIndexAndByNameReachThePlugIn)
{
    // The script's main chunk runs before any window: it sets through the
    // plug-in directly.
    std::unique_ptr<Instance> instance =
        Built(std::string(kEmptyLayout) + "setParameter('Volume', 0.5)\nloaded = getParameter(0)\n");
    // The main chunk ran during PostConstructor, so its setParameter went straight to the plug-in.
    // Index 0 is Volume, so getParameter(0) read back 0.5.
    EXPECT_FLOAT_EQ(0.5f, instance->Plain(kParam_Volume));
    EXPECT_EQ(0.5, instance->Number("loaded"));

    instance->P()->CurrentProgram()->SetParameter(kParam_StartOffset, 0.4f);
    // A float parameter reaches Lua widened to double, so the comparison uses the widened float
    // rather than the literal 0.4.
    EXPECT_EQ(static_cast<double>(0.4f), instance->Number("getParameter(3)"));
    EXPECT_TRUE(instance->Flag("getParameter(3) == getParameter('Start Offset')"));
    EXPECT_EQ(3, instance->Number("getParameterID('Start Offset')"));
    EXPECT_EQ(0, instance->Number("getParameterID('Volume')"));
    // Index 87 is the highest valid one; the out-of-range cases below start at 88.
    EXPECT_EQ(87, instance->Number("getParameterID('OSC Port Offset')"));

    const struct
    {
        const char* code;
        float expected;
    } sets[] = {
        {"setParameter(3, 0.25)", 0.25f},
        {"setParameter('Start Offset', 0.75)", 0.75f},
        {"setParameter(3.9, 0.5)", 0.5f}, // an index is truncated, as Lua does
    };
    for (const auto& s : sets)
    {
        HostRecorder::Clear();
        EXPECT_EQ("", instance->Run(s.code)) << s.code;
        EXPECT_FLOAT_EQ(s.expected, instance->Plain(kParam_StartOffset)) << s.code;
        EXPECT_FLOAT_EQ(s.expected, static_cast<float>(instance->Number("getParameter('Start Offset')")));
        // The change is reported to the host as automation, inside an edit.
        EXPECT_EQ(1, HostRecorder::Count(audioMasterAutomate)) << s.code;
    }
    // -1 means no edit gesture is left open once the sets are done.
    EXPECT_EQ(-1, instance->M()->EditingParam());

    const struct
    {
        const char* code;
        const char* error;
    } errors[] = {
        {"getParameter(88)", "parameter out of range: 88"},
        {"getParameter(-1)", "parameter out of range: -1"},
        {"setParameter(-1, 0)", "parameter out of range: -1"},
        {"setParameter(1e20, 0)", "parameter out of range: 2147483647"},
        {"getParameter('x')", "parameter not found: 'x'"},
        {"setParameter('Nope', 1)", "parameter not found: 'Nope'"},
        {"getParameterID('x')", "parameter not found: 'x'"},
        {"getParameterID(3)", "parameter not found: '3'"},
        {"setParameter(3)", "bad argument #2 to 'setParameter' (number expected, got no value)"},
        {"getParameter()", "bad argument #1 to 'getParameter' (string expected, got no value)"},
    };
    for (const auto& e : errors)
    {
        std::string error = instance->Run(e.code);
        EXPECT_TRUE(Contains(error, e.error)) << e.code << ": " << error;
    }
    // No failing call changed Start Offset; it keeps 0.5 from the truncated 3.9 case.
    EXPECT_FLOAT_EQ(0.5f, instance->Plain(kParam_StartOffset));
}

TEST_F(LuaEditor, WithoutAPlugInParametersReadZeroAndOSCIsUnavailable)
{
    WriteScript(kEmptyLayout);
    // Editor only: parameter reads return 0, sets do nothing, and sendOSC reports that it is
    // unavailable.
    Instance instance(false);
    instance.E()->PostConstructor(true, 0, 0);
    instance.Build();
    EXPECT_EQ(0, instance.Number("getParameter('Volume')"));
    EXPECT_EQ("", instance.Run("setParameter(3, 1)"));
    EXPECT_TRUE(Contains(instance.Run("sendOSC('127.0.0.1:9', '/x')"), "OSC is not available"));
}

TEST_F(LuaEditor, SendOSCGoesOutThroughThePlugInsOSCServer)
{
    // A UDP socket bound to loopback port 0 lets the system pick a free port; getsockname then
    // reads which one it picked.
    int receiver = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(receiver, reinterpret_cast<sockaddr*>(&address), sizeof address));
    socklen_t length = sizeof address;
    ASSERT_EQ(0, getsockname(receiver, reinterpret_cast<sockaddr*>(&address), &length));
    timeval timeout{5, 0};
    // A five-second receive timeout keeps recv from blocking forever if nothing is sent.
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    std::string destination = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    ASSERT_EQ("", instance->Run("sendOSC('" + destination + "', '/orvo/lua', 'if', {7, 'x'})"))
        << "no OSC sent";
    char packet[1024];
    ssize_t got = recv(receiver, packet, sizeof packet, 0);
    close(receiver);
    ASSERT_GT(got, 0) << "nothing arrived within 5 s";
    std::string bytes(packet, static_cast<size_t>(got));
    // OSC pads strings with zero bytes to a multiple of four: the 9 characters of "/orvo/lua" plus
    // 3 padding bytes make 12.
    EXPECT_TRUE(Contains(bytes, std::string("/orvo/lua\0\0\0", 12)));
    EXPECT_TRUE(Contains(bytes, std::string(",is\0", 4))); // 'i': the number goes as an integer
    EXPECT_TRUE(Contains(instance->Run("sendOSC()"), "sendOSC needs a destination and an address"));
}

// ---- buttons --------------------------------------------------------------------------------

int g_pressed = 0;
// Counts only presses that carry a non-null context.
void CountPress(VL::Button*, void* editor)
{
    g_pressed += editor ? 1 : 0;
}

TEST_F(LuaEditor, ButtonsComeFromTheButtonTable)
{
    VL::Editor::ButtonTable table;
    // The entry holds the callback and help id 42 that button('load', ...) must receive.
    table["load"] = VL::Editor::ButtonEntry{&CountPress, 42};
    {
        std::unique_ptr<Instance> instance = Built(kEmptyLayout);
        // Without a table the editor refuses button() and calls no factory.
        EXPECT_TRUE(Contains(instance->Run("button('load', 'Load', 1, 2, 3, 4)"), "no button lookup table"));
        EXPECT_TRUE(instance->E()->calls.empty());
    }
    std::unique_ptr<Instance> instance = Built(kEmptyLayout, false, &table);
    EXPECT_TRUE(Contains(instance->Run("button('save', 'Save', 1, 2, 3, 4)"), "button not found: save"));
    ASSERT_EQ("", instance->Run("b = button('load', 'Load', 1, 2, 80, 24, 'more')"));
    ASSERT_EQ(1u, instance->E()->calls.size());
    const FactoryCall& call = instance->E()->calls[0];
    // Seven arguments because of the trailing 'more'; the factory sees the count and the extra
    // value is ignored.
    EXPECT_EQ(7, call.argCount);
    EXPECT_EQ("Load", call.label);
    EXPECT_EQ(&CountPress, call.proc);
    // The context is the editor seen as a VL::Editor, cast the same way so that the pointers
    // compare equal.
    EXPECT_EQ(static_cast<void*>(static_cast<VL::Editor*>(instance->E())), call.refCon);
    EXPECT_EQ(42, call.helpId);
    auto* button = dynamic_cast<VL::OrvoButton*>(call.element);
    ASSERT_NE(nullptr, button);
    EXPECT_EQ("Load", button->Caption());
    EXPECT_EQ(button, instance->Wrapped("b"));
}

TEST_F(LuaEditor, LuaButtonsCallTheirFunctionAndSwallowItsErrors)
{
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    // The first argument must be a function; a string and nil are both refused before any factory
    // is called.
    EXPECT_TRUE(Contains(instance->Run("luaButton('go', 'Go', 'help', 't', 1, 2, 3, 4)"),
                         "first argument to luaButton() is not a function"));
    EXPECT_TRUE(Contains(instance->Run("luaButton(nil, 'Go', 'help', 't', 1, 2, 3, 4)"),
                         "first argument to luaButton() is not a function"));
    ASSERT_EQ("", instance->Run("count = 0\n"
                                "a = luaButton(function() count = count + 1 end, 'Count', 'Counts presses', "
                                "'toggle', 1, 2, 40, 20)\n"
                                "b = luaButton(function() error('broken button') end, 'Broken', 'Fails', "
                                "'momentary', 1, 30, 40, 20, 'extra')\n"
                                "c = luaButton(print, 'Print', 'Counts presses', 'Toggle', 1, 60, 40, 20)\n"));
    const auto& calls = instance->E()->calls;
    ASSERT_EQ(3u, calls.size());
    const struct
    {
        int argCount;
        int type;
        const char* help;
    } expected[] = {
        {8, VL::StatefulButton::kToggle, "Counts presses"},
        {9, VL::StatefulButton::kMomentary, "Fails"},
        {8, VL::StatefulButton::kMomentary, "Counts presses"}, // only a lower-case t toggles
    };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].argCount, calls[i].argCount);
        EXPECT_EQ(expected[i].type, calls[i].type);
        EXPECT_EQ(&VL::Editor::LuaButtonProc, calls[i].proc);
        EXPECT_EQ(expected[i].help, instance->M()->HelpString(calls[i].helpId));
        EXPECT_EQ(expected[i].type, dynamic_cast<VL::StatefulButton&>(*calls[i].element).GetType());
    }
    // The same help text gives the same help id, while each function gets its own context.
    EXPECT_EQ(calls[0].helpId, calls[2].helpId);
    EXPECT_NE(calls[0].refCon, calls[1].refCon);

    auto* counter = dynamic_cast<VL::Button*>(calls[0].element);
    auto* broken = dynamic_cast<VL::Button*>(calls[1].element);
    // Calling the proc directly runs the script function the button refers to; two calls raise
    // count to 2.
    calls[0].proc(counter, calls[0].refCon);
    calls[0].proc(counter, calls[0].refCon);
    EXPECT_EQ(2, instance->Number("count"));
    // The broken function's error is swallowed: the stack stays empty and count is unchanged.
    calls[1].proc(broken, calls[1].refCon);
    EXPECT_EQ(0, lua_gettop(instance->L()));
    EXPECT_EQ(2, instance->Number("count"));
    // A press through the button itself (a toggle calls on press).
    counter->MouseDown(CGPoint{2, 3}, 0);
    counter->MouseUp(CGPoint{2, 3}, 0);
    EXPECT_EQ(3, instance->Number("count"));
    EXPECT_EQ(0, lua_gettop(instance->L()));

    // The buttons go with the window, and their functions' references with
    // them: nothing piles up in the registry over many opens.
    const int ref = static_cast<int>(reinterpret_cast<intptr_t>(calls[0].refCon));
    instance->E()->close();
    lua_rawgeti(instance->L(), LUA_REGISTRYINDEX, ref);
    EXPECT_FALSE(lua_isfunction(instance->L(), -1));
    lua_pop(instance->L(), 1);
}

// ---- fonts ----------------------------------------------------------------------------------

TEST_F(LuaEditor, FontListsAreReadUpToTheFirstEntryThatIsNoTable)
{
    ASSERT_TRUE(std::filesystem::exists(kDejaVu)) << "fonts-dejavu-core is not installed";
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    ASSERT_EQ("", instance->Run(std::string("DEJAVU = '") + kDejaVu + "'"));
    // Font-list cases. Entries are tried in order and the first that loads wins. A missing file
    // moves on to the next entry, but a non-table entry ends the search, so in the second case the
    // DejaVu entry after the 5 is never tried. A fractional size is truncated, so 13.7 gives 13.
    const struct
    {
        const char* list; // what the font function returns
        const char* path; // null: no font
        int size;
    } cases[] = {
        {"{{name = DEJAVU, size = 12}, 5, {name = 'DejaVuSans-Bold.ttf', size = 20}}", kDejaVu, 12},
        {"{{name = 'NoSuchFont.ttf', size = 12}, 5, {name = DEJAVU, size = 20}}", nullptr, 0},
        {"{{name = 'NoSuchFont.ttf', size = 12}, {name = DEJAVU, size = 20}}", kDejaVu, 20},
        {"{{name = DEJAVU, size = 13.7}}", kDejaVu, 13},
        {"{}", nullptr, 0},
        {"'not a table'", nullptr, 0},
        {"error('no font today')", nullptr, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.list);
        ASSERT_EQ("", instance->Run(std::string("f = font(function() return ") + c.list + " end)"));
        EXPECT_EQ("userdata", instance->Type("f"));
        auto* font = static_cast<VL::Font*>(instance->Wrapped("f"));
        // When no font loads, font() still returns a userdata, but the pointer in it is null.
        if (!c.path)
        {
            EXPECT_EQ(nullptr, font);
            continue;
        }
        ASSERT_NE(nullptr, font);
        EXPECT_EQ(c.path, font->Path());
        EXPECT_EQ(c.size, font->Size());
        EXPECT_TRUE(font->HasFace());
    }
    // font needs a function that returns the list; a number or no argument is refused.
    EXPECT_TRUE(Contains(instance->Run("font(5)"), "first argument to font() is not a function"));
    EXPECT_TRUE(Contains(instance->Run("font()"), "first argument to font() is not a function"));
    EXPECT_EQ(0, lua_gettop(instance->L()));
}

TEST_F(LuaEditor, TheWindowsFontsComeFromTheScriptsFontFunctions)
{
    ASSERT_TRUE(std::filesystem::exists(kDejaVu)) << "fonts-dejavu-core is not installed";
    // getTextFieldFont is a number, not a function, so the window gets no text-field font.
    std::string script = std::string(kEmptyLayout) + "DEJAVU = '" + kDejaVu +
                         "'\n"
                         "function getFont() return {{name = DEJAVU, size = 14}} end\n"
                         "function getLabelFont() return {{name = DEJAVU, size = 11}} end\n"
                         "getTextFieldFont = 5\n";
    std::unique_ptr<Instance> instance = Built(script);
    ASSERT_NE(nullptr, instance->M()->MainFont());
    EXPECT_EQ(14, instance->M()->MainFont()->Size());
    ASSERT_NE(nullptr, instance->M()->LabelFont());
    EXPECT_EQ(11, instance->M()->LabelFont()->Size());
    EXPECT_EQ(nullptr, instance->M()->TextFieldFont());
    // Asked again (a subclass may): the earlier fonts stay the manager's.
    instance->E()->LuaGetFonts();
    EXPECT_EQ(14, instance->M()->MainFont()->Size());
    EXPECT_EQ(nullptr, VL::Editor::LuaGetFont(instance->L(), "getTextFieldFont"));
    EXPECT_EQ(nullptr, VL::Editor::LuaGetFont(instance->L(), "noSuchFunction"));
    // LuaGetFont returns a new font to its caller, which owns and deletes it here; a missing or
    // non-function name gives null.
    std::unique_ptr<VL::Font> label(VL::Editor::LuaGetFont(instance->L(), "getLabelFont"));
    ASSERT_NE(nullptr, label);
    EXPECT_EQ(11, label->Size());
    EXPECT_EQ(0, lua_gettop(instance->L()));
}

// ---- colours and banner ---------------------------------------------------------------------

TEST_F(LuaEditor, ColoursAndTheBannerReachTheManagerAndTheClassWideColours)
{
    SavedColours saved;
    std::unique_ptr<Instance> instance = Built(kEmptyLayout);
    VL::Manager* m = instance->M();
    // Leading extra arguments are ignored: setGroupActiveColour uses its last four numbers, and
    // setBackgroundColour its last three.
    ASSERT_EQ("", instance->Run("setGroupActiveColour(9, 0.1, 0.2, 0.3, 0.4)\n"
                                "setGroupInactiveColour(0.5, 0.6, 0.7, 0.8)\n"
                                "setBannerTextColour(0.2, 0.3, 0.4, 0.5)\n"
                                "setBackgroundColour(7, 0.25, 0.5, 0.75)\n"
                                "setBannerColour(0.9, 0.8, 0.7, 0.6)\n"));
    ExpectColour(VL::NamedGroup::ms_activeTargetColour, 0.1f, 0.2f, 0.3f, 0.4f);
    ExpectColour(VL::NamedGroup::ms_inactiveTargetColour, 0.5f, 0.6f, 0.7f, 0.8f);
    ExpectColour(VL::Manager::m_bannerTextColour, 0.2f, 0.3f, 0.4f, 0.5f);
    EXPECT_FLOAT_EQ(0.25f, m->m_backgroundColour[0]);
    EXPECT_FLOAT_EQ(0.5f, m->m_backgroundColour[1]);
    EXPECT_FLOAT_EQ(0.75f, m->m_backgroundColour[2]);
    ExpectColour(VL::Vec4(m->m_bannerColour[0], m->m_bannerColour[1], m->m_bannerColour[2], m->m_bannerColour[3]),
                 0.9f, 0.8f, 0.7f, 0.6f);

    const struct
    {
        const char* code;
        float position;
        bool shown;
    } banners[] = {
        {"setBannerPosition(300, false)", 300, false},
        {"setBannerPosition(400)", 400, true},
        {"setBannerPosition(410, 0)", 410, true}, // only a boolean hides it
        {"setBannerPosition(420, true)", 420, true},
    };
    for (const auto& b : banners)
    {
        ASSERT_EQ("", instance->Run(b.code));
        EXPECT_EQ(b.position, m->m_bannerPosition) << b.code;
        EXPECT_EQ(b.shown, m->m_bannerShown) << b.code;
    }
    EXPECT_EQ("", instance->Run("redrawLabels()"));
    // Too few or non-numeric colour arguments are refused at the first bad position.
    EXPECT_TRUE(Contains(instance->Run("setBannerColour(1, 2, 3)"), "bad argument #4 to 'setBannerColour'"));
    EXPECT_TRUE(Contains(instance->Run("setGroupActiveColour(1, 2, 'x')"),
                         "bad argument #3 to 'setGroupActiveColour'"));
}

// ---- the window -----------------------------------------------------------------------------

TEST_F(LuaEditor, TheOpenWindowDrawsTheScriptedKnobWhereTheScriptPutIt)
{
    // Skips when no X display is available; the watchdog bounds the whole test at 240 seconds.
    RequireDisplay();
    Watchdog watchdog("scripted window", 240);
    const int W = 480, H = 320;
    std::string script = "DEJAVU = '" + std::string(kDejaVu) +
                         "'\n"
                         "function getWindowSize() return 480, 320 end\n"
                         "function getFont() return {{name = DEJAVU, size = 12}} end\n"
                         "function createUI()\n"
                         "  setBackgroundColour(0.08, 0.10, 0.14)\n"
                         "  setBannerPosition(300, false)\n"
                         "  local g = group('Knobs')\n"
                         "  g:setPosition(300, 100)\n"
                         "  g:add(knob('Volume', nil and 'x' or 'Vol', 0, 0, 60))\n"
                         "end\n";
    std::unique_ptr<Instance> instance = Scripted(script);
    ERect rect = RectOf(instance->E());
    ASSERT_EQ(H, rect.bottom);
    ASSERT_EQ(W, rect.right);
    HostWindow host(0, 0, W, H);
    ASSERT_TRUE(instance->E()->open(host.Handle()));
    ASSERT_EQ(0, instance->E()->status);
    VL::Manager* m = instance->M();
    ASSERT_NE(nullptr, m);
    EXPECT_EQ(W, m->Width());
    EXPECT_EQ(H, m->Height());
    // Waits up to 20 seconds for three more frames, calling the editor's idle between checks.
    long target = m->FrameCount() + 3;
    ASSERT_TRUE(WaitFor([&] { return m->FrameCount() >= target; }, 20000, [&] { instance->E()->idle(); }))
        << "no frames drawn";
    RgbaImage shot = host.Shot();
    // Shots are written only when ORVO_GUI_SHOTS names a folder.
    const char* folder = getenv("ORVO_GUI_SHOTS");
    if (folder && *folder)
        WritePng(std::string(folder) + "/lua-knob.png", shot);

    // The knob's centre: the group's position plus half the knob, y from the
    // bottom (2.5 pixels up for its label).
    const Rgb background{20, 26, 36};
    // The group is at 300, 100 and the knob is 60 across, so its centre is at 330; y is 130 plus
    // 2.5 for the label, giving 133 from the bottom, flipped to an image row as H - 1 - 133.
    int cx = 330, cy = H - 1 - 133;
    // A 21 by 21 square around the centre must be mostly unlike the background.
    EXPECT_GT(CountOther(shot, cx - 10, cy - 10, cx + 10, cy + 10, background, 30), 300)
        << "no knob at the script's place";
    // Where the script put nothing, the background.
    EXPECT_EQ(0, CountOther(shot, 120 - 10, cy - 10, 120 + 10, cy + 10, background, 12));
    // Rows 40 to 60 from the top lie above the knob, and the banner is hidden, so the background
    // must show there.
    EXPECT_EQ(0, CountOther(shot, cx - 10, 40, cx + 10, 60, background, 12));
    instance->E()->close();
}

TEST_F(LuaEditor, AnEditorWithABrokenScriptStillOpens)
{
    RequireDisplay();
    Watchdog watchdog("broken script window", 240);
    testing::internal::CaptureStdout();
    std::unique_ptr<Instance> instance = Scripted("function getWindowSize() return 200, 100 end\nerror('late')\n");
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Contains(output, "@@@ failed to run buffer: [string \"gui.lua\"]:2: late\n")) << output;
    // No size from a failed script, even one that defined getWindowSize
    // before it failed; createUI is missing.
    ERect rect = RectOf(instance->E());
    EXPECT_EQ(0, rect.bottom);
    EXPECT_EQ(0, rect.right);
    int width = -1, height = -1;
    // Asked directly, the failed script's size still comes back as 0 by 0.
    instance->E()->LuaGetWindowSize(width, height);
    EXPECT_EQ(0, width);
    EXPECT_EQ(0, height);
    // With no size from the script, CreateUI falls back to 200 by 100, so the window still opens.
    instance->E()->fallback = true;
    HostWindow host(0, 0, 200, 100);
    testing::internal::CaptureStdout();
    bool opened = instance->E()->open(host.Handle());
    output = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(opened);
    // Opening runs createUI, which the failed script never defined, so the failure is printed but
    // the open succeeds.
    EXPECT_TRUE(Contains(output, "@@@ createUI failed: ")) << output;
    VL::Manager* m = instance->M();
    EXPECT_EQ(200, m->Width());
    long target = m->FrameCount() + 2;
    EXPECT_TRUE(WaitFor([&] { return m->FrameCount() >= target; }, 20000, [&] { instance->E()->idle(); }));
    instance->E()->close();
}
