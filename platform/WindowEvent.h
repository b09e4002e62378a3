// What the editor's window tells the toolkit, in the toolkit's own terms:
// no window-system type appears here.
#pragma once

// Key-modifier bits as the toolkit knows them (command = Control,
// shift = Shift, option = Alt).
constexpr unsigned long kModifierCommand = 0x100;
constexpr unsigned long kModifierShift = 0x200;
constexpr unsigned long kModifierOption = 0x800;

struct WindowEvent
{
    enum Type
    {
        kShown,         // mapped
        kHidden,        // unmapped
        kExposed,       // contents need drawing
        kResized,       // size changed (width, height)
        kFocusOut,      // keyboard focus went elsewhere
        kDestroyed,     // the window is gone (its parent was destroyed)
        kButtonPress,   // x, y: window pixels, origin top-left
        kButtonRelease, //
        kMotion,        // also when the pointer enters the window
        kLeave,         // the pointer left the window (no drag under way)
        kKeyPress,      // ch: the key's character, 0 for keys without one
        kDragOver,      // files are dragged over the window (x, y)
        kDragLeft,      // the drag left, ended or was dropped
        kDropped,       // files were dropped at (x, y); text: their URI list
    };
    Type type;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int button = 0;
    unsigned long modifiers = 0; // toolkit bits
    unsigned char ch = 0;
    // kDropped: the dropped text/uri-list, NUL-terminated, valid during the
    // call that hands the event on.
    const char* text = nullptr;
};
