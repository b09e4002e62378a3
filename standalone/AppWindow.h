// The standalone application's window: a top-level X11 window titled with
// the JACK client's name, holding the product's editor at the editor's
// size (which follows the GUI scale), idled about 60 times a second by the
// main loop. Closing it (the window manager's close) asks the application
// to quit.
#pragma once

#include <string>

typedef struct _XDisplay Display;
class VmraEditor;

class AppWindow
{
public:
    explicit AppWindow(VmraEditor& editor);
    ~AppWindow();
    AppWindow(const AppWindow&) = delete;
    AppWindow& operator=(const AppWindow&) = delete;

    // Opens the window on the display DISPLAY names and the editor in it.
    // False with a message in error (no display, no editor).
    bool Open(const std::string& title, std::string* error);
    void Close();
    bool IsOpen() const { return m_window != 0; }
    // The X connection's descriptor, for the main loop to wait on; -1 when
    // closed.
    int EventFd() const;
    // Handles the window's events and idles the editor. False once the
    // window was closed by its user.
    bool Idle();
    // The editor would like another size (a new GUI scale): the window
    // takes it. GUI thread.
    bool Resize(int width, int height);

private:
    VmraEditor& m_editor;
    Display* m_display = nullptr;
    unsigned long m_window = 0;
    unsigned long m_deleteAtom = 0;
    bool m_closed = false;
};
