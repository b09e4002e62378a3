// Catching X protocol errors of our own connections without leaving a
// handler installed: a plug-in shares the host's process, and Xlib keeps one
// error handler for the whole process. While a trap is alive our handler is
// installed; errors on connections the trap does not watch go on to the
// handler that was there before. The trap synchronises its connection before
// it restores that handler, so every error of the requests made under it is
// seen. Traps may be alive on several of our threads at once, each for its
// own connection.
#pragma once

typedef struct _XDisplay Display;

class XErrorTrap
{
public:
    // syncFirst: synchronise before trapping, so that errors of earlier
    // requests are not taken for ours; a connection whose every request is
    // made under traps needs not.
    explicit XErrorTrap(Display* display, bool syncFirst = true);
    // Synchronises (unless Finish did) and restores the previous handler.
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Synchronises the connection and tells whether any request made under
    // the trap so far failed.
    bool Failed();
    // Failed() for the last time: no request follows under this trap, and
    // the destructor does not synchronise again.
    bool Finish();

private:
    friend struct XErrorTrapAccess;
    Display* m_display;
    int m_errorCode = 0; // written by the handler under the traps' lock
    bool m_finished = false;
};
