// The desktop portal's file chooser (org.freedesktop.portal.FileChooser),
// as sandboxed and desktop programs use it, over a private D-Bus connection
// of the calling thread's own: nothing is shared with the host's own D-Bus
// connections, and the connection is closed before the call returns.
//
// Threads: any one thread (the chooser's worker); the call blocks until the
// user answers or cancelled() says to stop.
#pragma once

#include <functional>
#include <string>

struct PortalFileRequest
{
    bool save = false;
    std::string title;
    // The window the dialog belongs to ("x11:" and its id in hex), or empty.
    std::string parentWindow;
    // Save: the name offered. Both: the folder to start in (empty: the
    // portal's choice).
    std::string proposedName;
    std::string folder;
};

struct PortalFileAnswer
{
    enum Outcome
    {
        Chosen,      // uri holds the first URI chosen
        Cancelled,   // by the user, or cancelled() became true (the dialog is closed)
        Unavailable, // no session bus, no portal, or the portal could not show a dialog
    };
    Outcome outcome = Unavailable;
    std::string uri;
    std::string detail; // why it is unavailable
};

// busAddress: the session bus's address (empty: Unavailable at once).
// cancelled is asked every 50 ms while the dialog is up. The portal has
// kPortalCallTimeoutMs to answer the call itself.
constexpr int kPortalCallTimeoutMs = 10000;
PortalFileAnswer RunPortalFileChooser(const std::string& busAddress, const PortalFileRequest& request,
                                      const std::function<bool()>& cancelled);
