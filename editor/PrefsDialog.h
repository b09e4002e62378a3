// The preferences dialog of the editor: display switches, GUI scale, the
// largest record buffer and the OSC base port, drawn inside the editor's
// window.
//
// Threads: the host's GUI thread.
#pragma once

class VmraXFadeLooperView;

class PrefsDialog
{
public:
    explicit PrefsDialog(VmraXFadeLooperView* view);
    ~PrefsDialog();
    PrefsDialog(const PrefsDialog&) = delete;
    PrefsDialog& operator=(const PrefsDialog&) = delete;

    // The "Prefs" button.
    void Open();
    bool IsOpen() const;
    // From the view's idle.
    void Idle();
    // The window is about to close.
    void WindowClosing();

private:
    VmraXFadeLooperView* m_view;
};
