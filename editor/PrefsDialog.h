// The preferences dialog of the editor: display switches, GUI scale, the
// largest record buffer and the OSC base port, drawn inside the editor's
// window as a page of its panel.
//
// Threads: the host's GUI thread.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gui/Panel.h"

class VmraXFadeLooperView;

class PrefsDialog
{
public:
    // The controls of the page.
    enum Control
    {
        kEyeCandy = 1,
        kConstantRedraw,
        kTooltip,
        kGuiScale,
        kMaxBufferSize,
        kOscBasePort,
        kOK,
        kCancel,
        kWebSite,
    };
    // What the page shows when it opens.
    struct Values
    {
        bool eyeCandy = true;
        bool constantRedraw = true;
        bool tooltip = false;
        int guiScale = 0; // Auto
        int maxBufferSeconds = 60;
        int oscBasePort = 7000;
    };
    static constexpr const char* kVersion = "3.1.4";
    static constexpr const char* kWebAddress = "https://velmora.audio/orvotide";
    // The environment variable naming a command that opens the web address
    // instead of xdg-open.
    static constexpr const char* kUrlOpenerVariable = "ORVO_URL_OPENER";

    explicit PrefsDialog(VmraXFadeLooperView* view);
    ~PrefsDialog();
    PrefsDialog(const PrefsDialog&) = delete;
    PrefsDialog& operator=(const PrefsDialog&) = delete;

    // The "Prefs" button: shows the page unless it is shown already.
    void Open();
    bool IsOpen() const;
    // From the view's idle.
    void Idle();
    // The window is about to close.
    void WindowClosing();
    // The page's panel id, -1 while closed.
    int Page() const { return m_page; }

    // The page for values (no action): its texts, rows and buttons.
    static VL::PanelPage MakePage(const Values& values);
    // A field's text as the dialog reads it: a decimal integer, 0 when it
    // does not parse.
    static long ParseNumber(const std::string& text);
    // Starts opener (or xdg-open when null or empty) with address, detached:
    // nothing waits for it on the calling thread. False when it could not be
    // started.
    bool OpenAddress(const char* opener, const char* address);

private:
    void Hit(int id);
    void Accept(int seconds);
    void ReapOpeners(bool all);

    VmraXFadeLooperView* m_view;
    int m_page = -1;
    bool m_asking = false; // the large-buffer question is shown
    // Threads reaping the short-lived shells that start the opener.
    struct Reaper
    {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::vector<Reaper*> m_reapers;
};
