/*
 * Forwards the host's editor calls to a Manager that exists only while the window is open. open
 * builds the manager through the subclass's CreateUI, sets its scale, parents it in the host's
 * window and finishes it with FinaliseUI; close stops the relay and deletes it. The scale is
 * worked out on demand into m_nextScale from the preference, the host's scale or the screen, and
 * is cleared on each close so the next open looks again. setParameter only notifies the relay and
 * touches no window state.
 */
#include "editor/Editor.h"

#include <cmath>

#include "platform/ScriptDiscovery.h"
#include "editor/ParameterBinding.h"
#include "gui/Manager.h"
#include "platform/Preferences.h"
#include "platform/ScreenScale.h"
#include "plugin/VmraAuBase.h"
#include "plugin/VmraHost.h"

namespace VL
{
Editor::Editor(VmraAuBase* unit) : VmraEditor(unit)
{
    // The skin folder is looked up only when a skin name is stored; otherwise m_skinBundle stays
    // empty, which SkinBundle reports as having no skin.
    GetPrefString("Skin", m_skinName);
    if (!m_skinName.empty())
        m_skinBundle = LocateSkinBundle(m_skinName);
    if (unit)
        unit->SetVmraEditor(this);
}

Editor::~Editor()
{
    // Qualified because, during destruction, a subclass override no longer exists; the window goes
    // first so its button references are released into an interpreter that is still open.
    Editor::close();
    LuaShutdown();
}

void Editor::PostConstructor(bool scripted, int width, int height)
{
    if (scripted)
    {
        // LuaInit runs gui.lua, then LuaGetWindowSize replaces width and height with the script's
        // getWindowSize, or with 0 x 0 when the script failed or gave nothing.
        LuaInit();
        LuaGetWindowSize(width, height);
    }
    m_layoutWidth = width;
    m_layoutHeight = height;
}

float Editor::SnapScale(double scale)
{
    // The cut points sit at the midpoints: 1.2 gives 1.0, 1.25 and 1.6 give 1.5, and 1.75 or 3.0
    // give 2.0.
    return scale < 1.25 ? 1.0f : scale < 1.75 ? 1.5f : 2.0f;
}

float Editor::GuiScale() const
{
    switch (GetPrefInt("GUI scale", kAutoScale))
    {
    case 100:
        return 1.0f;
    case 150:
        return 1.5f;
    case 200:
        return 2.0f;
    default:
        // A scale from SetHostScale wins over ScreenScale. For example, a host scale of 1.3 snaps
        // to 1.5 whatever the screen reports.
        return SnapScale(m_hostScale > 0 ? m_hostScale : ScreenScale());
    }
}

float Editor::NextScale()
{
    if (m_nextScale <= 0)
        m_nextScale = GuiScale();
    return m_nextScale;
}

bool Editor::SetHostScale(double scale)
{
    // NaN, infinities, zero and negatives are refused, so m_hostScale keeps 0 as its only meaning
    // of "none".
    if (m_manager || !std::isfinite(scale) || scale <= 0)
        return false;
    m_hostScale = static_cast<float>(scale);
    m_nextScale = 0; // looked at again
    return true;
}

bool Editor::GetSize(int& width, int& height)
{
    if (m_manager)
    {
        width = m_manager->PixelWidth();
        height = m_manager->PixelHeight();
    }
    else
    {
        // The size the next open will have.
        width = static_cast<int>(std::lround(static_cast<float>(m_layoutWidth) * NextScale()));
        // A 400 x 300 layout at scale 1.5 reports 600 x 450, each side rounded to the nearest
        // pixel.
        height = static_cast<int>(std::lround(static_cast<float>(m_layoutHeight) * NextScale()));
    }
    return true;
}

bool Editor::open(void* window)
{
    if (m_manager)
        return true; // already open
    if (!window)
        return false; // no window of the host's to go into
    // CreateUI is expected to call CreateManager; if m_manager is still null afterwards, open
    // fails without touching the host's window.
    CreateUI(0, 0);
    if (!m_manager)
        return false;
    // The scale is set before UIBuilt, so elements added there already see the scale the window
    // will have.
    m_manager->SetScale(NextScale());
    UIBuilt();
    VmraEditor::open(window);
    m_manager->SetParentWindow(reinterpret_cast<unsigned long>(window));
    if (!FinaliseUI(0, 0))
    {
        // close undoes the manager, the binding and the button references, so a later open starts
        // from nothing.
        close();
        return false;
    }
    return true;
}

bool Editor::FinaliseUI(float x, float y)
{
    if (!m_manager->CreateControl(x, y))
        return false;
    m_manager->CreateRenderTask();
    // The relay starts only once the control exists. ProgramChanged then pushes every current
    // value, so controls do not wait for the next change to show something.
    m_relay.Start(m_binding);
    ProgramChanged();
    return true;
}

Manager* Editor::CreateManager()
{
    m_binding = new ParameterBinding(m_unit);
    // The manager takes the binding, and deleting the manager in close deletes the binding too.
    m_manager = new Manager(m_binding);
    m_manager->SetOwner(this);
    m_manager->SetStatusText(m_statusText);
    return m_manager;
}

void Editor::SetStatusText(const std::string& text)
{
    m_statusText = text;
    if (m_manager)
        m_manager->SetStatusText(text);
}

void Editor::close()
{
    if (!m_manager)
        return;
    // Parameter reports already on their way finish first; they never block.
    m_relay.Stop();
    delete m_manager;
    m_manager = nullptr;
    // Only cleared, not deleted: the binding went with the manager on the line above.
    m_binding = nullptr;
    ReleaseButtonReferences();
    VmraEditor::close();
    // The next open looks at the preference (and the screen) again: a
    // scale chosen while the window was open and the host kept its size.
    m_nextScale = 0;
}

void Editor::idle()
{
    if (m_manager)
        m_manager->Idle();
    if (m_reopen)
    {
        // Outside the window's own event handling, which the close ends.
        m_reopen = false;
        // The parent is copied before close. open then builds a new manager at the new scale,
        // because close cleared m_nextScale.
        void* parent = m_parentWindow;
        close();
        open(parent);
    }
}

void Editor::ScalePreferenceChanged()
{
    VmraHost* host = m_unit ? m_unit->Host() : nullptr;
    const float scale = GuiScale();
    // Nothing happens while the window is closed, because the next open reads the preference
    // itself. Nothing happens either when the scale is unchanged, for example a switch from Auto
    // to 150 on a 1.5 screen.
    if (!m_manager || scale == m_manager->Scale())
        return;
    const int width = static_cast<int>(std::lround(static_cast<float>(m_layoutWidth) * scale));
    const int height = static_cast<int>(std::lround(static_cast<float>(m_layoutHeight) * scale));
    // Without a host, or when the host refuses, the window keeps its current scale until it is
    // closed.
    if (host && host->RequestEditorSize(width, height))
        m_reopen = true;
}

void Editor::setParameter(int index, float value)
{
    // May run on any thread: the value only goes into the relay, which delivers it to the binding.
    m_relay.Notify(index, value);
}

void Editor::ProgramChanged()
{
    if (!m_manager)
        return;
    if (m_binding)
        m_binding->DeliverAll();
}

int Editor::mouse(int x, int y)
{
    if (m_manager)
        m_manager->HandleMouse(x, y, 0);
    return 0;
}

bool Editor::NumericFilter(unsigned char ch)
{
    // 8 is backspace.
    return (ch >= '0' && ch <= '9') || ch == '-' || ch == 8 || (ch >= 28 && ch <= 31);
}
} // namespace VL
