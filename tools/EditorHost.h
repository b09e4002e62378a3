// orvo-host edit: opens a plug-in's editor in a top-level X11 window as a
// host does (VST 2.4: effEditGetRect, effEditOpen with the window,
// effEditIdle about 60 times a second, effEditClose; LV2: the X11 UI with
// the instance, idled as often; CLAP: the gui extension, its timers and
// descriptors served) and runs until the window is closed, or saves a
// screenshot of what is drawn and exits.
#pragma once

#include <string>

struct EditOptions
{
    std::string plugin;     // a VST 2.4 .so, an LV2 plug-in's URI, or a .clap file
    std::string screenshot; // PNG file; empty: run until the window closes
    int afterMs = 1500;     // how long to let the editor draw before the screenshot
    std::string sample;     // a sound file for the plug-in, through its program chunk
    int note = -1;          // a MIDI note held while the editor is open
};

// Exit status: 0 done, 1 the plug-in, its editor, the display or the
// screenshot failed.
int RunEdit(const EditOptions& options);
