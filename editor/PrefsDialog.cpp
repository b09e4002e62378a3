/*
 * Shows the editor's preferences as a page pushed onto the view's panel, then applies what the
 * user changes. Open gathers the current values from the GUI manager's flags, the stored
 * preferences, the plug-in's max-buffer property and the global OSC base port, builds the page
 * with MakePage and routes every control event to Hit. Switches take effect and are stored at
 * once. OK checks the buffer size and may ask for confirmation; Accept then stores the buffer,
 * port and scale and removes the page. m_page holds the page's panel id and goes back to -1
 * whenever the page is gone, and Idle also joins the threads that reap the shells started by the
 * Web site button.
 */
#include "editor/PrefsDialog.h"

#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "editor/ViewMessages.h"
#include "editor/VmraXFadeLooperView.h"
#include "editor/Editor.h"
#include "gui/Manager.h"
#include "osc/OSCBasePort.h"
#include "platform/Preferences.h"
#include "platform/Spawn.h"
#include "plugin/VmraAuBase.h"
#include "xfadelooper/VmraXFadeLooper.h"

extern char** environ;

namespace
{
// Parameter index handed to ParameterStored after the OSC base port changes.
constexpr int kOscPortOffsetParameter = 87;
// Scales offered by the GUI scale choice, in the order of its labels; index 0 is the automatic
// setting.
const int kScales[] = {VL::Editor::kAutoScale, 100, 150, 200};
constexpr int kScaleChoices = sizeof kScales / sizeof kScales[0];

// Maps a stored scale to its choice index: 150 gives 2, while a value not in kScales, such as 125,
// falls back to 0 (Auto).
int ScaleChoice(int scale)
{
    for (int i = 0; i < kScaleChoices; ++i)
        if (kScales[i] == scale)
            return i;
    return 0; // Auto
}
} // namespace

PrefsDialog::PrefsDialog(VmraXFadeLooperView* view) : m_view(view) {}

PrefsDialog::~PrefsDialog()
{
    // Joins every reaper thread, finished or not, so that no thread is left running with a deleted
    // Reaper; each join waits only for a shell that exits as soon as it has put the opener in the
    // background.
    ReapOpeners(true);
}

VL::PanelPage PrefsDialog::MakePage(const Values& values)
{
    VL::PanelPage page;
    page.width = 440;
    page.title = "Preferences";
    page.text = std::string("Velmora Orvotide ") + kVersion;
    page.controls.push_back(VL::PanelControl::Switch(kEyeCandy, "Eye candy", values.eyeCandy));
    page.controls.push_back(VL::PanelControl::Switch(kConstantRedraw, "Constant redraw", values.constantRedraw));
    page.controls.push_back(VL::PanelControl::Switch(kTooltip, "Floating tooltip", values.tooltip));
    page.controls.push_back(VL::PanelControl::Choice(kGuiScale, "GUI scale",
                                                     {"Auto", "100 %", "150 %", "200 %"}, ScaleChoice(values.guiScale)));
    // Numeric fields are filtered by the editor's NumericFilter, and ParseNumber reads them back
    // when OK is pressed.
    page.controls.push_back(VL::PanelControl::Field(kMaxBufferSize, "Max buffer size (seconds)",
                                                    std::to_string(values.maxBufferSeconds),
                                                    &VL::Editor::NumericFilter));
    page.controls.push_back(VL::PanelControl::Field(kOscBasePort, "OSC base port",
                                                    std::to_string(values.oscBasePort), &VL::Editor::NumericFilter));
    page.controls.push_back(VL::PanelControl::Button(kWebSite, "Web site", false, false, 100));
    page.controls.push_back(VL::PanelControl::Button(kCancel, "Cancel", false, true));
    page.controls.push_back(VL::PanelControl::Button(kOK, "OK", true, false));
    return page;
}

long PrefsDialog::ParseNumber(const std::string& text)
{
    // errno is cleared first because strtol only sets it on failure; a stale ERANGE would
    // otherwise be taken for an overflow.
    errno = 0;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    // No digits at all, as in an empty field or "abc", reads as 0, which Accept treats as no
    // value.
    if (end == text.c_str())
        return 0;
    // An out-of-range number saturates, so "99999999999999999999" becomes LONG_MAX and is later
    // clamped to INT_MAX.
    if (errno == ERANGE)
        return value < 0 ? LONG_MIN : LONG_MAX;
    return value;
}

bool PrefsDialog::IsOpen() const
{
    return m_page >= 0;
}

void PrefsDialog::Open()
{
    VL::Panel* panel = m_view->Messages().Panel();
    // Does nothing without a panel or while the page is still on it, so pressing the button twice
    // shows one page.
    if (!panel || (m_page >= 0 && panel->Contains(m_page)))
        return;
    Values values;
    values.eyeCandy = VL::Manager::ms_enableEyeCandy.load();
    values.constantRedraw = VL::Manager::ms_enableConstantRedraw.load();
    values.tooltip = VL::Manager::ms_enableTooltip.load();
    values.guiScale = GetPrefInt("GUI scale", VL::Editor::kAutoScale);
    int32_t seconds = 0;
    unsigned long size = sizeof seconds;
    // With no unit, or when the property read fails, the field shows the Values default of 60
    // seconds.
    if (VmraAuBase* unit = m_view->Unit())
        if (AudioUnitGetProperty(unit, kOrvoProperty_MaxBufferSeconds, kAudioUnitScope_Global, 0, &seconds, &size) ==
            noErr)
            values.maxBufferSeconds = seconds;
    values.oscBasePort = VL::g_OSCBasePort.load();
    VL::PanelPage page = MakePage(values);
    page.action = [this](int id) { Hit(id); };
    // A question left over from an earlier page no longer blocks OK on the new one.
    m_asking = false;
    m_page = panel->Push(std::move(page));
}

void PrefsDialog::Idle()
{
    VL::Panel* panel = m_view->Messages().Panel();
    // The panel may drop the page by itself, so Idle notices this and marks the dialog closed.
    if (m_page >= 0 && (!panel || !panel->Contains(m_page)))
        m_page = -1;
    ReapOpeners(false);
}

void PrefsDialog::WindowClosing()
{
    // The page goes with the panel; an open question is answered false.
    m_page = -1;
}

void PrefsDialog::Hit(int id)
{
    VL::Panel* panel = m_view->Messages().Panel();
    if (!panel || m_page < 0)
        return;
    VL::PanelControl control;
    // The control's current state is read back from the panel; for the switches, control.on is the
    // new position.
    panel->GetControl(m_page, id, control);
    switch (id)
    {
    case kEyeCandy:
        VL::Manager::ms_enableEyeCandy.store(control.on);
        SetPrefInt("Enable eye candy", control.on ? 1 : 0);
        break;
    case kTooltip:
        VL::Manager::ms_enableTooltip.store(control.on);
        SetPrefInt("Enable floating tooltip", control.on ? 1 : 0);
        break;
    case kConstantRedraw:
        VL::Manager::ms_enableConstantRedraw.store(control.on);
        SetPrefInt("Enable constant redraw", control.on ? 1 : 0);
        // A render task waiting for a redraw request draws again.
        if (control.on && m_view->GetManager())
            m_view->GetManager()->NudgeGUI();
        break;
    case kOK:
    {
        // While the large-buffer question is shown, further OK presses are ignored.
        if (m_asking)
            break;
        VL::PanelControl field;
        panel->GetControl(m_page, kMaxBufferSize, field);
        long seconds = ParseNumber(field.text);
        // Clamped so that the later cast to int keeps the value: LONG_MAX becomes INT_MAX, which
        // then asks the question.
        if (seconds > INT_MAX)
            seconds = INT_MAX;
        // Sizes of 301 seconds or more need confirmation: 300 is accepted at once, while 600 shows
        // the question.
        if (seconds >= 301)
        {
            char explanation[256];
            snprintf(explanation, sizeof explanation,
                     "You entered a large max buffer size of %ld seconds. This will use a lot of memory.\n"
                     "Are you sure?",
                     seconds);
            m_asking = true;
            // The page id is captured so that an answer arriving after the page was closed or
            // replaced does nothing.
            const int page = m_page;
            m_view->Confirm("Large buffer size", explanation, true, [this, page, seconds](bool ok) {
                m_asking = false;
                if (ok && page == m_page)
                    Accept(static_cast<int>(seconds));
            });
            break;
        }
        Accept(static_cast<int>(seconds));
        break;
    }
    case kCancel:
        panel->Remove(m_page);
        m_page = -1;
        break;
    case kWebSite:
        // The opener named by the environment variable is used when it is set and non-empty;
        // otherwise xdg-open is used.
        OpenAddress(getenv(kUrlOpenerVariable), kWebAddress);
        break;
    default:
        break;
    }
}

void PrefsDialog::Accept(int seconds)
{
    VL::Panel* panel = m_view->Messages().Panel();
    if (!panel || m_page < 0)
        return;
    VmraAuBase* unit = m_view->Unit();
    // A zero, negative or unparsable size leaves both the stored preference and the unit
    // unchanged.
    if (seconds >= 1)
    {
        SetPrefInt("Max buffer size", seconds);
        int32_t value = seconds;
        if (unit)
            AudioUnitSetProperty(unit, kOrvoProperty_MaxBufferSeconds, kAudioUnitScope_Global, 0, &value,
                                 sizeof value);
    }
    VL::PanelControl field;
    panel->GetControl(m_page, kOscBasePort, field);
    long port = ParseNumber(field.text);
    // A port outside 1..65535 is ignored rather than stored.
    if (port >= 1 && port <= 65535)
    {
        SetPrefInt("OSC Base Port", static_cast<int>(port));
        VL::g_OSCBasePort.store(static_cast<int>(port));
        // This instance's server moves to the new base plus its offset (or
        // stays off): the offset is set to itself.
        if (unit)
            unit->ParameterStored(kOscPortOffsetParameter);
    }
    VL::PanelControl scale;
    const bool scaleChosen =
        panel->GetControl(m_page, kGuiScale, scale) && scale.choice >= 0 && scale.choice < kScaleChoices;
    if (scaleChosen)
        SetPrefInt("GUI scale", kScales[scale.choice]);
    // All fields are read before the page is removed, since GetControl reads from that page.
    panel->Remove(m_page);
    m_page = -1;
    // The view hears of the new scale only after the dialog already counts as closed.
    if (scaleChosen)
        m_view->ScalePreferenceChanged();
}

bool PrefsDialog::OpenAddress(const char* opener, const char* address)
{
    // The opener and the address reach the script as $0 and $1 inside double quotes, so spaces or
    // shell characters in them are not read as shell syntax.
    std::string command = opener && *opener ? opener : "xdg-open";
    // The shell starts the opener in the background and ends at once: the
    // opener is left to the system, the shell is reaped by a thread of ours.
    std::string script = "\"$0\" \"$1\" </dev/null >/dev/null 2>&1 &";
    std::string url = address ? address : "";
    // argv points into the buffers of the local strings, which live until SpawnCleanChild has
    // returned.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), &script[0], &command[0], &url[0], nullptr};
    pid_t pid = 0;
    if (SpawnCleanChild(&pid, "/bin/sh", argv, environ, -1) != 0)
        return false;
    Reaper* reaper = new Reaper;
    reaper->thread = std::thread([pid, reaper] {
        int status = 0;
        // waitpid is retried when a signal interrupts it; any other failure also ends the wait.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        // done lets ReapOpeners join this thread without blocking.
        reaper->done.store(true);
    });
    // The reaper belongs to m_reapers until ReapOpeners joins and deletes it.
    m_reapers.push_back(reaper);
    return true;
}

void PrefsDialog::ReapOpeners(bool all)
{
    for (auto it = m_reapers.begin(); it != m_reapers.end();)
    {
        Reaper* reaper = *it;
        // With all false, only finished threads are joined, so Idle never waits; the destructor
        // passes true.
        if (all || reaper->done.load())
        {
            reaper->thread.join();
            delete reaper;
            it = m_reapers.erase(it);
        }
        else
            ++it;
    }
}
