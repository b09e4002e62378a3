// A modal box drawn over the editor window: messages, questions and small
// dialogs without a window of their own. The rest of the window is dimmed
// and takes no clicks while a page is shown. A page holds a title, a text,
// an optional explanation (wrapped to the box) and rows of controls:
// buttons (one may be the default, pressed by Return; one may be the
// cancel button, pressed by Escape), on/off switches, a choice of values and
// text fields that take the keyboard (click or Tab to focus, a filter may
// refuse keys, backspace edits) and a list of lines to pick from (a click
// selects a line, a click on the selected line or Return picks it; the up
// and down keys, page keys and the wheel move through it).
//
// Pages stack: the top one is shown and gets the input; removing it shows
// the one below.
//
// Threads: the GUI thread pushes and removes pages and delivers the mouse
// and keys; the render task lays the top page out and draws it through the
// panel's drawing layer. Both take the panel's lock for the pages.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "gui/Effect.h"
#include "gui/UIElement.h"

namespace VL
{
class Font;
class PanelLayer;

struct PanelControl
{
    enum Kind
    {
        kButton,
        kSwitch,
        kChoice,
        kField,
        kList,
    };
    Kind kind = kButton;
    int id = 0;
    // A button's caption; for the other kinds the name at the left of the
    // control's row.
    std::string label;
    // Buttons: the width (0 for the default width; a wider caption widens
    // the button).
    float width = 0;
    bool isDefault = false;
    bool isCancel = false;
    // Switches.
    bool on = false;
    // Choices: the values shown and the one chosen.
    std::vector<std::string> choices;
    int choice = 0;
    // Fields: the text, the cursor (a byte offset), the longest text and a
    // filter for typed keys (null lets printable characters through).
    std::string text;
    size_t cursor = 0;
    size_t maxLength = 10;
    bool (*filter)(unsigned char) = nullptr;
    // Fields: the whole text is selected (the next key replaces it).
    bool selectAll = false;
    // Lists: the lines, the one selected, the first one shown and how many
    // show at once.
    std::vector<std::string> items;
    int selected = 0;
    int firstShown = 0;
    int shownRows = 10;

    // Set by the layout, in window coordinates (origin bottom-left).
    Bounds box;

    static PanelControl Button(int id, const char* caption, bool isDefault = false, bool isCancel = false,
                               float width = 0);
    static PanelControl Switch(int id, const char* label, bool on);
    static PanelControl Choice(int id, const char* label, std::vector<std::string> choices, int choice);
    static PanelControl Field(int id, const char* label, const std::string& text, bool (*filter)(unsigned char),
                              size_t maxLength = 10);
    static PanelControl List(int id, std::vector<std::string> items, int selected, int shownRows);
    // Lists: the selection moved by delta lines (clamped), kept in view.
    void MoveSelection(int delta);
};

struct PanelPage
{
    std::string title;
    std::string text;
    std::string explanation;
    // The rows (switches, choices, fields) top to bottom in this order; the
    // buttons side by side in the bottom row, right-aligned.
    std::vector<PanelControl> controls;
    float width = 420;
    // A click anywhere presses the default button (messages).
    bool anyClickPressesDefault = false;
    // GUI thread: a button was pressed, a switch or a choice changed (the
    // control already shows its new state), or a list's line was picked. May
    // push and remove pages.
    std::function<void(int id)> action;

    // Index of the control with the keyboard, -1 for none.
    int focus = -1;
    // The laid-out box, its text lines and whether the layout is done.
    Bounds box;
    std::vector<std::string> textLines;
    std::vector<std::string> explanationLines;
    bool laidOut = false;
};

class Panel : public UIElement
{
public:
    // Geometry of every page, in pixels.
    static constexpr float kPadding = 16;
    static constexpr float kTitleHeight = 24;
    static constexpr float kTextLineHeight = 18;
    static constexpr float kExplanationLineHeight = 15;
    static constexpr float kRowHeight = 30;
    static constexpr float kControlHeight = 22;
    static constexpr float kButtonHeight = 26;
    static constexpr float kButtonWidth = 84;
    static constexpr float kButtonGap = 10;
    static constexpr float kFieldWidth = 110;
    static constexpr float kSwitchWidth = 56;
    static constexpr float kChoiceWidth = 62;
    static constexpr float kListRowHeight = 18;
    static constexpr int kMaxLines = 12;

    // GUI thread, once the window's elements are built and before its render
    // task starts: a panel in front of the root group's other children (hit
    // tests take the first child that answers) and its drawing layer after
    // the window's other effects.
    static Panel* Install(Manager* manager);

    // GUI thread. Shows page on top of the others; returns its id.
    int Push(PanelPage page);
    // Removes a page wherever it is in the stack; false when it is not.
    bool Remove(int page);
    bool Contains(int page) const;
    int Top() const;
    bool Shown() const { return m_shown.load(std::memory_order_relaxed); }
    // A copy of a control of a page (false when there is none).
    bool GetControl(int page, int id, PanelControl& out) const;
    // A copy of a page (false when there is none).
    bool GetPage(int page, PanelPage& out) const;
    // Keys refused by a field's filter so far.
    int RefusedKeys() const { return m_refused.load(std::memory_order_relaxed); }
    // GUI thread, from the editor's idle while the window is open: keeps the
    // keyboard with a shown panel and the rest of the window quiet under it.
    void Idle();

    UIElement* HitTest(const CGPoint& p) override;
    void MouseDown(const CGPoint& p, unsigned long modifiers) override;
    void MouseUp(const CGPoint& p, unsigned long modifiers) override;
    bool Keypress(unsigned char ch) override;
    void Scroll(int steps) override;
    void LostFocus() override {}

    // Lays page out in a window of width x height: the box centred, the text
    // and the explanation wrapped to the box with the fonts (null fonts
    // break lines only at line breaks). Pure; the render task uses it each
    // frame, tests to find the controls.
    static void Layout(PanelPage& page, float width, float height, const Font* mainFont, const Font* labelFont);
    // The lines text takes in a box width wide.
    static std::vector<std::string> Wrap(const std::string& text, float width, const Font* font);

    // Render task: draws the top page over everything else.
    void Draw();

private:
    explicit Panel(Manager* manager);
    PanelPage* FindPage(int page); // lock held
    const PanelPage* FindPage(int page) const;
    PanelPage* TopPage(); // lock held
    void Changed();
    // GUI thread, lock not held: runs a page's action.
    void Act(int page, int id);
    void QuietTheRest(bool quiet);

    struct Entry
    {
        int id;
        PanelPage page;
    };
    mutable std::mutex m_lock; // m_pages
    std::vector<Entry> m_pages;
    int m_nextId = 1;
    std::atomic<bool> m_shown{false};
    std::atomic<int> m_refused{0};
    // GUI thread: the button under a press, and the regions turned off.
    // (The render task reads them to draw the button pressed.)
    std::atomic<int> m_pressedPage{-1};
    std::atomic<int> m_pressedControl{-1};
    std::vector<MouseTrackingRef> m_quieted;
};

// The panel's drawing: an effect so that it comes after the window's static
// text and every other effect.
class PanelLayer : public Effect
{
public:
    PanelLayer(Manager* manager, Panel* panel) : Effect(manager), m_panel(panel) {}
    void Render2d() override;

private:
    Panel* m_panel;
};
} // namespace VL
