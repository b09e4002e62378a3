// The editor's child window inside the host's X11 window, on a display
// connection of its own that only the thread creating it uses (the host's
// GUI thread: effEditOpen, effEditIdle, effEditClose). XInitThreads is never
// called: every connection we open belongs to exactly one thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WindowEvent.h"

typedef struct _XDisplay Display;
union _XEvent;

// Opens and closes a display connection; our threads take turns at it.
// name null: $DISPLAY. Null when there is no display.
Display* OpenXDisplay(const char* name = nullptr);
void CloseXDisplay(Display* display);

// The toolkit's modifier bits for an X modifier state.
unsigned long ModifiersFromXState(unsigned int state);

class X11EditorWindow
{
public:
    typedef void (*EventSink)(void* context, const WindowEvent& event);

    X11EditorWindow() = default;
    ~X11EditorWindow(); // Destroy()
    X11EditorWindow(const X11EditorWindow&) = delete;
    X11EditorWindow& operator=(const X11EditorWindow&) = delete;

    // Opens the connection and makes a width x height child of parent at
    // (x, y) with the visual of a GL framebuffer configuration (RGBA, double
    // buffer, depth 16) of the parent's depth, or the parent's visual when
    // the display has no such configuration (it then stays blank). Maps it.
    // False, with the reason in *error, when there is no display or the
    // parent is not a window.
    bool Create(unsigned long parent, int x, int y, int width, int height, std::string* error);
    // Destroys the window (harmless when the host destroyed it already) and
    // closes the connection.
    void Destroy();

    bool IsOpen() const { return m_display != nullptr; }
    unsigned long Window() const { return m_window; }
    // GLX_FBCONFIG_ID of the configuration the window was made for; 0 when
    // there is none.
    int FramebufferConfigID() const { return m_fbConfigID; }
    std::string DisplayName() const { return m_displayName; }
    bool IsDestroyed() const { return m_destroyed; }

    // Hands every queued event to sink, in order; returns how many.
    int Pump(EventSink sink, void* context);
    // The file descriptor of the window's X connection, readable when events
    // arrive (for hosts that watch descriptors); -1 while closed.
    int ConnectionFd() const;
    // The pointer in window pixels and the toolkit's modifier bits; false
    // when the window is gone.
    bool QueryPointer(int& x, int& y, unsigned long& modifiers);
    // Keeps pointer events coming to the window while a button is held.
    void GrabPointer();
    void UngrabPointer();
    // Files dragged from other programs (XDND, version 5): the window says it
    // takes drops, accepts a drag that offers text/uri-list (as a copy),
    // reports where it is (kDragOver) and when it goes (kDragLeft), and on a
    // drop asks the source for the list and hands it on (kDropped). Lists
    // longer than kMaxDropBytes are cut at their last whole line.
    static constexpr long kMaxDropBytes = 64 * 1024;

    // Keys belong to the host: the window selects no key events, so that X
    // hands every key press over it on to the host's windows. While wanted
    // (one of the editor's own fields or dialogs takes keys) the window
    // selects them and takes the keyboard focus, which goes back where it
    // was when no longer wanted.
    void SetKeyboardWanted(bool wanted);

private:
    enum DndAtom
    {
        kXdndAware,
        kXdndEnter,
        kXdndPosition,
        kXdndStatus,
        kXdndLeave,
        kXdndDrop,
        kXdndFinished,
        kXdndSelection,
        kXdndTypeList,
        kXdndActionCopy,
        kUriList,
        kDropProperty,
        kDndAtomCount
    };
    // A drag over the window, from its XdndEnter to its leave or drop.
    struct Drag
    {
        unsigned long source = 0; // the source's window; 0 while none
        bool offersFiles = false; // text/uri-list among its types
        bool dropping = false;    // the dropped list was asked for
    };
    // XDND client messages and the dropped list's arrival: fills e and
    // returns true when there is something to hand on.
    bool HandleDnd(const _XEvent& xe, WindowEvent& e, std::string& dropped);
    void SendDndMessage(unsigned long to, int atom, long l1, long l2, long l3, long l4);

    Display* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_parent = 0;
    unsigned long m_colormap = 0;
    int m_fbConfigID = 0;
    std::string m_displayName;
    bool m_destroyed = false;
    bool m_grabbed = false;
    bool m_keyboard = false;
    unsigned long m_focusBefore = 0; // the focus the keyboard came from
    int m_width = 0;
    int m_height = 0;
    unsigned long m_atoms[kDndAtomCount] = {};
    Drag m_drag;
};

// A plain window between a host's window and the editor's, for hosts that
// keep the id of the window a plug-in gives them (an LV2 UI's widget): the
// editor's own window may be made anew inside it (at another scale) while
// it stays. It follows the host's window: unmapped with it, so that the
// editor knows it is hidden, and mapped again with it. Its own display
// connection; every call on the thread that made it.
class X11HolderWindow
{
public:
    X11HolderWindow() = default;
    ~X11HolderWindow(); // Destroy()
    X11HolderWindow(const X11HolderWindow&) = delete;
    X11HolderWindow& operator=(const X11HolderWindow&) = delete;

    // A width x height child of parent at its top-left, mapped. False when
    // there is no display or parent is no window of it.
    bool Create(unsigned long parent, int width, int height);
    void Destroy();
    unsigned long Window() const { return m_window; }
    void Resize(int width, int height);
    // Follows the host window's mapping (call often, e.g. from the UI's idle).
    void Pump();

private:
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_parent = 0;
};
