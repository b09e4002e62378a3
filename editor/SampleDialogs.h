// The editor's sample files: choosing a file to load or a place to save the
// recorded sample through the desktop's file chooser (a child process on a
// worker thread, so the host's GUI never waits), and browsing to the next or
// previous sample in the folder of the current one.
//
// Threads: every function runs on the host's GUI thread.
#pragma once

class VmraXFadeLooperView;

class SampleDialogs
{
public:
    explicit SampleDialogs(VmraXFadeLooperView* view);
    ~SampleDialogs();
    SampleDialogs(const SampleDialogs&) = delete;
    SampleDialogs& operator=(const SampleDialogs&) = delete;

    // The buttons.
    void Load();
    void Save();
    void Browse(bool next);
    // From the view's idle: acts on a chooser that has finished.
    void Idle();
    // The window is about to close.
    void WindowClosing();

private:
    VmraXFadeLooperView* m_view;
};
