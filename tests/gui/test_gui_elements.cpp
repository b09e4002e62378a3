// The element tree, help texts, edits and resource loading: what needs no
// window. These run without an X server.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "gui/Manager.h"
#include "gui/StaticText.h"
#include "gui/Texture.h"
#include "gui/UIElement.h"
#include "platform/Preferences.h"
#include "platform/Resources.h"
#include "testsupport/VstUnit.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/TestLayout.h"

using namespace guitest;
using VL::Bounds;

namespace
{
const Bounds kEmpty;

class Prefs
{
public:
    // The scratch folder is a member, so it already exists when this body runs; overwriting
    // XDG_CONFIG_HOME sends any preferences a Manager reads or writes into that folder for as long
    // as this object lives. Each test builds one before its Manager.
    Prefs() { setenv("XDG_CONFIG_HOME", m_folder.Path().c_str(), 1); }

private:
    ScratchFolder m_folder;
};
} // namespace

TEST(GuiBounds, ExpandKeepsOrTakesBoxesAndIgnoresEmptyOnes)
{
    // Values go as minimum x, y, z then maximum x, y, z. Expanding a by b takes the minimums
    // (1,2,3) and (0,3,3) to get (0,2,3), and the maximums (4,5,6) and (5,4,7) to get (5,5,7).
    const Bounds a(1, 2, 3, 4, 5, 6), b(0, 3, 3, 5, 4, 7);
    struct
    {
        Bounds start, by, expected;
    } cases[] = {
        {kEmpty, a, a},                          // empty by a box: that box
        {a, kEmpty, a},                          // a box by an empty one: unchanged
        {kEmpty, kEmpty, kEmpty},                // nothing by nothing
        {a, b, Bounds(0, 2, 3, 5, 5, 7)},        // the smaller minimums, the larger maximums
        {a, a, a},                               // ties keep the receiver's values
    };
    for (const auto& c : cases)
    {
        Bounds box = c.start;
        box.Expand(c.by);
        EXPECT_TRUE(box == c.expected);
    }
}

TEST(GuiTree, GroupsMoveHideAndHitTestTheirChildren)
{
    Prefs prefs;
    VL::Manager m(nullptr);
    VL::Group* root = m.RootGroup();
    VL::Group* group = new VL::Group(&m);
    group->SetPosition(VL::Vec3(100, 50, 0));
    root->AddChild(group);

    // An empty group leaves a box alone.
    Bounds box(1, 1, 0, 2, 2, 0);
    group->ExtendBounds(box);
    EXPECT_TRUE(box == Bounds(1, 1, 0, 2, 2, 0));

    Box* child = new Box(&m, "child", 10, 10, 20, 20, VL::Vec4(1, 0, 0, 1), -1, nullptr);
    group->AddChild(child);
    Bounds world;
    child->GetWorldBounds(world);
    // The child's local box from 10,10 at size 20 is shifted by the group's position of 100,50.
    // That gives world x 110..130 and y 60..80.
    EXPECT_TRUE(world == Bounds(110, 60, 0, 130, 80, 0));
    // The hit test works in world coordinates. Point 115,65 falls inside the child, while 15,15
    // lies only inside its local box, so that point finds nothing.
    EXPECT_EQ(child, root->HitTest(CGPoint{115, 65}));
    EXPECT_EQ(nullptr, root->HitTest(CGPoint{15, 15}));

    // A hidden group answers for none of its children, and hides them.
    group->SetVisible(false);
    EXPECT_FALSE(child->IsVisible());
    EXPECT_EQ(nullptr, root->HitTest(CGPoint{115, 65}));

    // A child added to a hidden group is hidden, its tracking region off.
    Box* late = new Box(&m, "late", 40, 10, 20, 20, VL::Vec4(1, 0, 0, 1), -1, nullptr);
    // The region is made while the box is still outside the group, so it starts enabled. Adding
    // the box to the hidden group switches the region off, and showing the group switches it back
    // on.
    m.CreateTrackingRegion(late, nullptr);
    ASSERT_NE(nullptr, late->GetTrackingRegion());
    EXPECT_TRUE(late->GetTrackingRegion()->enabled.load());
    group->AddChild(late);
    EXPECT_FALSE(late->IsVisible());
    EXPECT_FALSE(late->GetTrackingRegion()->enabled.load());
    group->SetVisible(true);
    EXPECT_TRUE(late->GetTrackingRegion()->enabled.load());

    // The region is the element's world box in window pixels, y down.
    Rect r = late->GetTrackingRegion()->rect;
    m.SetWindowSize(828, 490);
    // BoundsToRect overwrites r, so only the conversion of these arguments is checked. x 140..160
    // is kept as is, and y 60..80 is flipped against the window height 490. This gives top 410 and
    // bottom 430.
    m.BoundsToRect(140, 160, 60, 80, r);
    EXPECT_EQ(140, r.left);
    EXPECT_EQ(160, r.right);
    EXPECT_EQ(490 - 80, r.top);
    EXPECT_EQ(490 - 60, r.bottom);
}

TEST(GuiTree, NamedGroupWithoutAFontHasNoTitleAndAClosedFrame)
{
    Prefs prefs;
    VL::Manager m(nullptr);
    VL::NamedGroup* named = new VL::NamedGroup(&m, "Filter", 10);
    named->SetPosition(VL::Vec3(40, 240, 0));
    m.RootGroup()->AddChild(named);
    named->AddChild(new Box(&m, "box", 0, 0, 80, 120, VL::Vec4(1, 0, 0, 1), -1, nullptr));
    Bounds world;
    named->GetWorldBounds(world);
    // The box spans 40..120 by 240..360 at the group's position. Adding the margin of 10 on each
    // side gives 30..130 by 230..370.
    EXPECT_TRUE(world == Bounds(30, 230, 0, 130, 370, 0)); // the margin on four sides
    // The count is taken before FinalPosition. With no font loaded, FinalPosition adds no
    // static-text entry and leaves the label index at -1.
    int entries = m.GetStaticText()->EntryCount();
    named->FinalPosition();
    EXPECT_EQ(-1, named->LabelIndex());
    EXPECT_EQ(entries, m.GetStaticText()->EntryCount());
    const float* o = named->Outline();
    // The outline holds six x,y points. It starts 10 in from the top-left corner, runs around all
    // four corners and ends at its starting point, so no gap is left for a title.
    const float expected[12] = {40, 370, 30, 370, 30, 230, 130, 230, 130, 370, 40, 370};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(expected[i], o[i]) << i;
}

TEST(GuiManager, HelpStringsTakeNegativeIdsAndAreNotStoredTwice)
{
    Prefs prefs;
    VL::Manager m(nullptr);
    struct
    {
        const char* text;
        int id;
    } steps[] = {{"first", -2}, {"second", -3}, {"first", -2}, {"third", -4}, {"second", -3}};
    for (const auto& s : steps)
        EXPECT_EQ(s.id, m.AddHelpString(s.text)) << s.text;
    const char* list[] = {"one", "two", nullptr};
    // The null-terminated list replaces the texts at -2 and -3. The text at -4 is left alone, and
    // the next new text continues at -5.
    m.SetHelpStrings(list);
    EXPECT_EQ("one", m.HelpString(-2));
    EXPECT_EQ("two", m.HelpString(-3));
    EXPECT_EQ("third", m.HelpString(-4));
    EXPECT_EQ(-5, m.AddHelpString("fourth"));
}

TEST(GuiManager, EditsAreBracketedWithTheHost)
{
    Prefs prefs;
    HostRecorder::Clear();
    VstSynth plugin(&HostRecorder::Callback);
    TestEditor* editor = new TestEditor(&plugin);
    plugin.SetVmraEditor(editor);
    VL::Manager m(new ParameterBinding(&plugin));
    // Recorded calls are cleared again after the manager is built, so only the host calls caused
    // by the edits below are counted.
    HostRecorder::Clear();
    m.SetEditingParam(15);
    EXPECT_EQ(15, m.EditingParam());
    // Ending an edit for another index, or for -1, leaves the open edit in place and sends nothing
    // to the host. Only index 15 closes it, so the host sees exactly one begin and one end for 15.
    m.UnsetEditingParam(16); // not the open edit: nothing
    m.UnsetEditingParam(-1);
    EXPECT_EQ(15, m.EditingParam());
    m.UnsetEditingParam(15);
    EXPECT_EQ(-1, m.EditingParam());
    auto calls = HostRecorder::Calls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterBeginEdit), 15), calls[0]);
    EXPECT_EQ(std::make_pair(static_cast<int>(audioMasterEndEdit), 15), calls[1]);
    char text[64];
    m.FormatParamValue(15, text);
    EXPECT_STREQ("1000", text);
}

TEST(GuiManager, SwitchesAreReloadedFromThePreferencesByEveryManager)
{
    Prefs prefs;
    {
        // With an empty preferences folder, this first manager sets the static switches to tooltip
        // off, constant redraw on and eye candy on. It is destroyed before the preferences change.
        VL::Manager m(nullptr);
        EXPECT_FALSE(VL::Manager::ms_enableTooltip.load());
        EXPECT_TRUE(VL::Manager::ms_enableConstantRedraw.load());
        EXPECT_TRUE(VL::Manager::ms_enableEyeCandy.load());
    }
    SetPrefInt("Enable floating tooltip", 1);
    SetPrefInt("Enable constant redraw", 0);
    SetPrefInt("Enable eye candy", 0);
    // A new manager reloads the static switches, so it picks up the values just written by
    // SetPrefInt.
    VL::Manager m(nullptr);
    EXPECT_TRUE(VL::Manager::ms_enableTooltip.load());
    EXPECT_FALSE(VL::Manager::ms_enableConstantRedraw.load());
    EXPECT_FALSE(VL::Manager::ms_enableEyeCandy.load());
}

TEST(GuiResources, FileLoaderReadsBuiltInResourcesAndSkinsReplaceThem)
{
    const EmbeddedResource* midi = FindEmbeddedResource("midi.lua");
    ASSERT_NE(nullptr, midi);
    {
        // With no folder given, the loader hands back the embedded bytes unchanged.
        VL::FileLoader builtIn("midi.lua");
        ASSERT_EQ(static_cast<long long>(midi->size), builtIn.Size());
        EXPECT_EQ(0, memcmp(midi->data, builtIn.Data(), midi->size));
    }
    ScratchFolder skin;
    std::ofstream(skin.Path() + "/midi.lua") << "-- skinned\n";
    // The file in the given folder takes the place of the embedded resource of the same name.
    VL::FileLoader skinned("midi.lua", skin.Path().c_str());
    EXPECT_EQ(std::string("-- skinned\n"), std::string(skinned.Data(), static_cast<size_t>(skinned.Size())));
    // A name found neither in the folder nor among the embedded resources gives null data and size
    // 0.
    VL::FileLoader missing("no-such-resource.txt", skin.Path().c_str());
    EXPECT_EQ(nullptr, missing.Data());
    EXPECT_EQ(0, missing.Size());
}
