// The panel's pages: the stack of pages, their controls and the input that
// works them. Laid out and drawn in PanelDrawing.cpp.
#include "gui/Panel.h"

#include <algorithm>

#include "gui/Manager.h"

namespace VL
{
namespace
{
bool Inside(const Bounds& b, const CGPoint& p)
{
    // The test is inclusive on all four edges.
    return p.x >= b.minX && p.x <= b.maxX && p.y >= b.minY && p.y <= b.maxY;
}
} // namespace

// ---- controls ----------------------------------------------------------------------

PanelControl PanelControl::Button(int id, const char* caption, bool isDefault, bool isCancel, float width)
{
    PanelControl c;
    c.kind = kButton;
    c.id = id;
    // A null caption becomes an empty label, as in the other factories.
    c.label = caption ? caption : "";
    c.isDefault = isDefault;
    c.isCancel = isCancel;
    c.width = width;
    return c;
}

PanelControl PanelControl::Switch(int id, const char* label, bool on)
{
    PanelControl c;
    c.kind = kSwitch;
    c.id = id;
    c.label = label ? label : "";
    c.on = on;
    return c;
}

PanelControl PanelControl::Choice(int id, const char* label, std::vector<std::string> choices, int choice)
{
    PanelControl c;
    c.kind = kChoice;
    c.id = id;
    c.label = label ? label : "";
    c.choices = std::move(choices);
    c.choice = choice;
    return c;
}

PanelControl PanelControl::Field(int id, const char* label, const std::string& text, bool (*filter)(unsigned char),
                                 size_t maxLength)
{
    PanelControl c;
    c.kind = kField;
    c.id = id;
    c.label = label ? label : "";
    // Text longer than maxLength is cut: "hello" with a maxLength of 4 becomes "hell", with the
    // cursor at 4.
    c.text = text.substr(0, maxLength);
    c.cursor = c.text.size();
    c.maxLength = maxLength;
    c.filter = filter;
    return c;
}

PanelControl PanelControl::List(int id, std::vector<std::string> items, int selected, int shownRows)
{
    PanelControl c;
    c.kind = kList;
    c.id = id;
    c.items = std::move(items);
    // At least one row is shown. The selection starts at 0 and moves by the requested index, so
    // MoveSelection clamps it and scrolls it into view.
    c.shownRows = std::max(shownRows, 1);
    c.selected = 0;
    c.MoveSelection(selected);
    return c;
}

void PanelControl::MoveSelection(int delta)
{
    const int n = static_cast<int>(items.size());
    // Adds in long, so a large delta cannot overflow int before the clamp.
    const long moved = static_cast<long>(selected) + delta;
    selected = n == 0 ? 0 : static_cast<int>(std::min<long>(std::max<long>(moved, 0), n - 1));
    // Scrolls just enough to show the selection. With n = 10, 4 rows shown, firstShown 0 and
    // selected moving from 2 to 7, firstShown becomes 4.
    if (selected < firstShown)
        firstShown = selected;
    else if (selected >= firstShown + shownRows)
        firstShown = selected - shownRows + 1;
    // Keeps firstShown within [0, n - shownRows]; an empty or short list gives 0.
    firstShown = std::max(0, std::min(firstShown, n - shownRows));
}

// ---- the panel ------------------------------------------------------------------------

Panel::Panel(Manager* manager) : UIElement(manager) {}

Panel* Panel::Install(Manager* manager)
{
    // The panel goes first in the root group, and a PanelLayer effect is added for it.
    Panel* panel = new Panel(manager);
    manager->RootGroup()->AddChildFirst(panel);
    manager->AddEffect(new PanelLayer(manager, panel));
    return panel;
}

PanelPage* Panel::FindPage(int page)
{
    // Takes no lock; every caller here holds m_lock or runs under it.
    for (Entry& e : m_pages)
        if (e.id == page)
            return &e.page;
    return nullptr;
}

const PanelPage* Panel::FindPage(int page) const
{
    for (const Entry& e : m_pages)
        if (e.id == page)
            return &e.page;
    return nullptr;
}

PanelPage* Panel::TopPage()
{
    return m_pages.empty() ? nullptr : &m_pages.back().page;
}

void Panel::Changed()
{
    // Every change to page state ends here, to nudge the GUI.
    if (m_manager)
        m_manager->NudgeGUI();
}

int Panel::Push(PanelPage page)
{
    // laidOut false keeps MouseDown from hitting controls before the page's first layout. The
    // first field gets focus with its text all selected, and every field's cursor goes to the end.
    page.focus = -1;
    page.laidOut = false;
    for (size_t i = 0; i < page.controls.size(); ++i)
    {
        PanelControl& c = page.controls[i];
        if (c.kind == PanelControl::kField)
        {
            c.cursor = c.text.size();
            if (page.focus < 0)
            {
                page.focus = static_cast<int>(i);
                c.selectAll = true;
            }
        }
    }
    int id;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Ids rise from m_nextId and are not reused after Remove.
        id = m_nextId++;
        m_pages.push_back(Entry{id, std::move(page)});
        m_shown.store(true, std::memory_order_relaxed);
    }
    // A pending button press is cancelled, and the panel takes the keyboard and quiets the other
    // tracking regions.
    m_pressedControl = -1;
    if (m_manager)
        m_manager->SetKeyboardFocusElement(this);
    QuietTheRest(true);
    Changed();
    return id;
}

bool Panel::Remove(int page)
{
    bool empty;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Any page can be removed, not only the top one; an unknown id returns false.
        auto it = std::find_if(m_pages.begin(), m_pages.end(), [page](const Entry& e) { return e.id == page; });
        if (it == m_pages.end())
            return false;
        m_pages.erase(it);
        empty = m_pages.empty();
        m_shown.store(!empty, std::memory_order_relaxed);
    }
    if (m_pressedPage == page)
        m_pressedControl = -1;
    // Only removing the last page restores the regions and gives up the keyboard focus.
    if (empty)
    {
        QuietTheRest(false);
        if (m_manager && m_manager->FocusElement() == this)
            m_manager->SetKeyboardFocusElement(nullptr);
    }
    Changed();
    return true;
}

bool Panel::Contains(int page) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return FindPage(page) != nullptr;
}

int Panel::Top() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_pages.empty() ? -1 : m_pages.back().id;
}

// Copies the first control with a matching id while holding the lock.
bool Panel::GetControl(int page, int id, PanelControl& out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (const PanelPage* p = FindPage(page))
        for (const PanelControl& c : p->controls)
            if (c.id == id)
            {
                out = c;
                return true;
            }
    return false;
}

bool Panel::GetPage(int page, PanelPage& out) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (const PanelPage* p = FindPage(page))
    {
        out = *p;
        return true;
    }
    return false;
}

void Panel::QuietTheRest(bool quiet)
{
    if (!m_manager)
        return;
    if (!quiet)
    {
        // Only regions whose owners are still visible are re-enabled; the list is then emptied.
        for (MouseTrackingRef region : m_quieted)
            if (region->owner && region->owner->IsVisible())
                SetMouseTrackingRegionEnabled(region, true);
        m_quieted.clear();
        return;
    }
    // Regions made after the panel appeared are caught by the next idle.
    for (UIElement* element : m_manager->Elements())
    {
        MouseTrackingRef region = element->GetTrackingRegion();
        // Regions that are already disabled are skipped, so none is recorded twice and none
        // disabled by other code is re-enabled later.
        if (!region || element == this || element == m_manager->RootGroup() ||
            !region->enabled.load(std::memory_order_relaxed))
            continue;
        SetMouseTrackingRegionEnabled(region, false);
        m_quieted.push_back(region);
    }
}

void Panel::Idle()
{
    // While shown, takes the keyboard back and quiets regions made since the last call.
    if (!Shown() || !m_manager)
        return;
    if (m_manager->FocusElement() != this)
        m_manager->SetKeyboardFocusElement(this);
    QuietTheRest(true);
}

void Panel::Act(int page, int id)
{
    // The action is copied under the lock and called after it is released, so it may Push or
    // Remove pages, which lock m_lock again.
    std::function<void(int)> action;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (PanelPage* p = FindPage(page))
            action = p->action;
    }
    Changed();
    if (action)
        action(id);
}

// ---- input ------------------------------------------------------------------------------

UIElement* Panel::HitTest(const CGPoint&)
{
    // While shown, the panel takes every click in the editor.
    return Shown() ? this : nullptr;
}

void Panel::MouseDown(const CGPoint& p, unsigned long)
{
    if (m_manager)
        m_manager->SetKeyboardFocusElement(this); // the manager takes it away on every click
    int page = -1, act = -1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        PanelPage* top = TopPage();
        m_pressedControl = -1;
        if (!top)
            return;
        // Input goes only to the top page.
        page = m_pages.back().id;
        // Before its first frame a page has no controls to hit.
        for (size_t i = 0; top->laidOut && i < top->controls.size(); ++i)
        {
            PanelControl& c = top->controls[i];
            if (!Inside(c.box, p))
                continue;
            switch (c.kind)
            {
            // A button press is only recorded here; MouseUp decides whether it acts.
            case PanelControl::kButton:
                m_pressedPage = page;
                m_pressedControl = c.id;
                break;
            case PanelControl::kSwitch:
                // A switch toggles and acts at once.
                c.on = !c.on;
                act = c.id;
                break;
            case PanelControl::kChoice:
            {
                int n = static_cast<int>(c.choices.size());
                // The segment is the x offset divided by kChoiceWidth, clamped to [0, n - 1]. With
                // no choices k becomes -1 and nothing happens.
                int k = static_cast<int>((p.x - c.box.minX) / kChoiceWidth);
                k = std::min(std::max(k, 0), n - 1);
                if (k >= 0 && k != c.choice)
                {
                    c.choice = k;
                    act = c.id;
                }
                break;
            }
            // A click in a field focuses it with the cursor at the end and nothing selected.
            case PanelControl::kField:
                top->focus = static_cast<int>(i);
                c.selectAll = false;
                c.cursor = c.text.size();
                break;
            case PanelControl::kList:
            {
                // A click on the selected line picks it; on another line,
                // selects that one.
                const int row = static_cast<int>((c.box.maxY - 2 - p.y) / kListRowHeight);
                const int line = c.firstShown + std::max(row, 0);
                if (row >= 0 && row < c.shownRows && line < static_cast<int>(c.items.size()))
                {
                    if (line == c.selected)
                        act = c.id;
                    else
                        c.MoveSelection(line - c.selected);
                }
                break;
            }
            }
            // Only the first control under the point is handled.
            break;
        }
        // On such pages, a click that pressed no button and acted on nothing presses the default
        // button; if several are default, the last one wins.
        if (m_pressedControl < 0 && act < 0 && top->anyClickPressesDefault)
            for (const PanelControl& c : top->controls)
                if (c.kind == PanelControl::kButton && c.isDefault)
                {
                    m_pressedPage = page;
                    m_pressedControl = c.id;
                }
    }
    Changed();
    // Acts after the lock is released.
    if (act >= 0)
        Act(page, act);
}

void Panel::MouseUp(const CGPoint& p, unsigned long)
{
    if (m_pressedControl < 0)
        return;
    // The press is consumed, whatever the outcome.
    int page = m_pressedPage, id = m_pressedControl;
    m_pressedControl = -1;
    bool press = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        const PanelPage* top = m_pages.empty() ? nullptr : &m_pages.back().page;
        // Nothing happens if the pressed page is no longer on top.
        if (!top || m_pages.back().id != page)
            return;
        for (const PanelControl& c : top->controls)
            if (c.id == id)
                press = Inside(c.box, p) || (top->anyClickPressesDefault && c.isDefault);
    }
    if (press)
        Act(page, id);
    else
        Changed();
}

bool Panel::Keypress(unsigned char ch)
{
    int page = -1, press = -1;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        PanelPage* top = TopPage();
        if (!top)
            return false;
        page = m_pages.back().id;
        // '\r' and 3 press the default button, 27 presses the cancel button; with several matches,
        // the last one wins.
        if (ch == '\r' || ch == 3)
        {
            for (const PanelControl& c : top->controls)
                if (c.kind == PanelControl::kButton && c.isDefault)
                    press = c.id;
        }
        else if (ch == 27)
        {
            for (const PanelControl& c : top->controls)
                if (c.kind == PanelControl::kButton && c.isCancel)
                    press = c.id;
        }
        else if (ch == 30 || ch == 31 || ch == 11 || ch == 12)
        {
            // Up, down, page up, page down: the page's list.
            for (PanelControl& c : top->controls)
                if (c.kind == PanelControl::kList)
                {
                    // Only the first list moves. A page step is shownRows - 1 and at least 1, so 5
                    // rows shown jump by 4.
                    const int page = std::max(c.shownRows - 1, 1);
                    c.MoveSelection(ch == 30 ? -1 : ch == 31 ? 1 : ch == 11 ? -page : page);
                    break;
                }
        }
        else if (ch == '\t')
        {
            const int n = static_cast<int>(top->controls.size());
            for (int step = 1; step <= n; ++step)
            {
                // Searches cyclically for the next field after the focus; with a focus of -1 the
                // search starts at index 0. If the page has no field, the focus is unchanged.
                int i = (top->focus + step + n) % n;
                if (top->controls[static_cast<size_t>(i)].kind == PanelControl::kField)
                {
                    top->focus = i;
                    PanelControl& c = top->controls[static_cast<size_t>(i)];
                    c.selectAll = true;
                    c.cursor = c.text.size();
                    break;
                }
            }
        }
        else if (top->focus >= 0)
        {
            PanelControl& c = top->controls[static_cast<size_t>(top->focus)];
            // A key the field's filter rejects is counted and otherwise ignored.
            if (c.filter && !c.filter(ch))
                m_refused.fetch_add(1, std::memory_order_relaxed);
            else if (ch == 8)
            {
                // Key 8 clears the whole text when it is all selected, else removes the character
                // before the cursor.
                if (c.selectAll)
                {
                    c.text.clear();
                    c.cursor = 0;
                }
                else if (c.cursor > 0)
                    c.text.erase(--c.cursor, 1);
                c.selectAll = false;
            }
            else if (ch == 28)
            {
                // Key 28 moves the cursor back one, or to 0 when all is selected; key 29 moves it
                // forward, up to the text length.
                c.cursor = c.selectAll ? 0 : (c.cursor > 0 ? c.cursor - 1 : 0);
                c.selectAll = false;
            }
            else if (ch == 29)
            {
                c.cursor = std::min(c.cursor + 1, c.text.size());
                c.selectAll = false;
            }
            else if (ch >= 32 && ch < 127)
            {
                // Typing replaces a full selection. Characters past maxLength are dropped.
                if (c.selectAll)
                {
                    c.text.clear();
                    c.cursor = 0;
                    c.selectAll = false;
                }
                if (c.text.size() < c.maxLength)
                    c.text.insert(c.cursor++, 1, static_cast<char>(ch));
            }
        }
    }
    Changed();
    if (press >= 0)
        Act(page, press);
    return true; // a shown panel takes every key
}

void Panel::Scroll(int steps)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        PanelPage* top = TopPage();
        if (!top)
            return;
        for (PanelControl& c : top->controls)
            if (c.kind == PanelControl::kList)
            {
                // The view moves; the selection stays where it is.
                const int n = static_cast<int>(c.items.size());
                // Each step moves the view 3 rows. With 20 items and 5 shown, from 0: 2 steps give
                // 6, and 10 steps give 30, clamped to 15. Because min is applied before max, a
                // list shorter than its view stays at 0.
                const long first = static_cast<long>(c.firstShown) + 3L * steps;
                c.firstShown = static_cast<int>(std::max<long>(0, std::min<long>(first, n - c.shownRows)));
                break;
            }
    }
    Changed();
}
} // namespace VL
