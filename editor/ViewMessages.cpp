// Messages and questions of the editor window.
#include "editor/ViewMessages.h"

#include <utility>

#include "editor/VmraXFadeLooperView.h"
#include "gui/Panel.h"
#include "platform/Alert.h"
#include "plugin/VmraXFadeLooperPlugin.h"

namespace
{
enum
{
    kOK = 1,
    kCancel = 2,
};

// Null when the view's unit is not a VmraXFadeLooperPlugin; SetEngineSink then only records its
// flag and no engine gets the sink.
VmraXFadeLooper* EngineOf(VmraXFadeLooperView* view)
{
    auto* plugin = dynamic_cast<VmraXFadeLooperPlugin*>(view->Unit());
    return plugin ? &plugin->Engine() : nullptr;
}
} // namespace

ViewMessages::ViewMessages(VmraXFadeLooperView* view) : m_view(view) {}

ViewMessages::~ViewMessages()
{
    WindowClosing();
}

void ViewMessages::WindowBuilt(VL::Manager* manager)
{
    m_panel = VL::Panel::Install(manager);
    SetEngineSink(true);
}

void ViewMessages::SetEngineSink(bool on)
{
    // Asking for the state already in place does nothing, so WindowClosing may run from both the
    // view's close and this object's destructor.
    if (on == m_sinkInstalled)
        return;
    m_sinkInstalled = on;
    if (VmraXFadeLooper* engine = EngineOf(m_view))
        engine->SetAlertSink(on ? &ViewMessages::EngineSink : nullptr, on ? this : nullptr);
}

void ViewMessages::EngineSink(void* messages, const char* text)
{
    // A null text from the engine is posted as an empty line.
    static_cast<ViewMessages*>(messages)->Post(text ? text : "");
}

void ViewMessages::Post(const std::string& text)
{
    // The lock guards only m_posted: Idle and WindowClosing swap the whole vector out under it and
    // handle the texts after releasing it.
    std::lock_guard<std::mutex> lock(m_postLock);
    m_posted.push_back(text);
}

void ViewMessages::WindowClosing()
{
    // No more messages from the engine; what it sent is written out.
    SetEngineSink(false);
    std::vector<std::string> posted;
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        posted.swap(m_posted);
    }
    for (const std::string& text : posted)
        WriteErrorLine(text.c_str());
    // The panel goes with the window: questions get their false answer (they
    // may ask again, and are answered at once since no window is open).
    m_panel = nullptr;
    // The shown message goes in front so questions are answered in the order they were asked; a
    // Confirm from inside an answer now answers false at once because m_panel is already null.
    std::deque<Message> open;
    open.swap(m_queue);
    if (m_shownPage >= 0)
        open.push_front(std::move(m_shown));
    m_shownPage = -1;
    m_shown = Message();
    for (Message& message : open)
        if (message.question && message.answer)
            message.answer(false);
}

void ViewMessages::Idle()
{
    if (!m_panel)
        return;
    // Posted texts become ordinary alerts here, on the GUI thread, one queued page each.
    std::vector<std::string> posted;
    {
        std::lock_guard<std::mutex> lock(m_postLock);
        posted.swap(m_posted);
    }
    for (const std::string& text : posted)
        Alert(text, std::string());
    // A page that went another way (the panel closed it) frees the queue.
    if (m_shownPage >= 0 && !m_panel->Contains(m_shownPage))
        Answer(m_shownPage, false);
    m_panel->Idle();
}

void ViewMessages::Alert(const std::string& text, const std::string& explanation)
{
    // Every alert is also written to standard error, shown or not; with no panel that is all it
    // does.
    WriteErrorLine((explanation.empty() ? text : text + " " + explanation).c_str());
    if (!m_panel)
        return;
    Message message;
    message.text = text;
    message.explanation = explanation;
    m_queue.push_back(std::move(message));
    ShowNext();
}

void ViewMessages::Confirm(const std::string& text, const std::string& explanation, bool okIsDefault,
                           std::function<void(bool)> answer)
{
    // Without a window a question is answered false before Confirm returns.
    if (!m_panel)
    {
        if (answer)
            answer(false);
        return;
    }
    Message message;
    message.question = true;
    message.text = text;
    message.explanation = explanation;
    message.okIsDefault = okIsDefault;
    message.answer = std::move(answer);
    m_queue.push_back(std::move(message));
    ShowNext();
}

void ViewMessages::ShowNext()
{
    // One page at a time: the rest wait in m_queue until Answer, or Idle finding the page gone,
    // frees the shown one.
    if (!m_panel || m_shownPage >= 0 || m_queue.empty())
        return;
    m_shown = std::move(m_queue.front());
    m_queue.pop_front();
    VL::PanelPage page;
    page.text = m_shown.text;
    page.explanation = m_shown.explanation;
    if (m_shown.question)
    {
        page.controls.push_back(VL::PanelControl::Button(kCancel, "Cancel", !m_shown.okIsDefault, true));
        page.controls.push_back(VL::PanelControl::Button(kOK, "OK", m_shown.okIsDefault, false));
    }
    else
    {
        // A message goes with any click, Return or Escape.
        page.controls.push_back(VL::PanelControl::Button(kOK, "OK", true, true));
        page.anyClickPressesDefault = true;
    }
    // m_shownPage is read at the click, not when the page is built; only the OK button's id counts
    // as a yes, Cancel or any other id as no.
    page.action = [this](int id) { Answer(m_shownPage, id == kOK); };
    m_shownPage = m_panel->Push(std::move(page));
}

void ViewMessages::Answer(int page, bool ok)
{
    // A page no longer shown, or -1, is ignored, so each answer callback runs at most once.
    if (page < 0 || page != m_shownPage)
        return;
    if (m_panel)
        m_panel->Remove(page);
    // The shown state is cleared before the callback runs, so an Alert or Confirm made inside it
    // is queued and then shown by the ShowNext below.
    Message answered = std::move(m_shown);
    m_shown = Message();
    m_shownPage = -1;
    if (answered.question && answered.answer)
        answered.answer(ok);
    ShowNext();
}

// ---- the view's side -------------------------------------------------------------------

void VmraXFadeLooperView::Alert(const std::string& text, const std::string& explanation)
{
    Messages().Alert(text, explanation);
}

void VmraXFadeLooperView::Confirm(const std::string& text, const std::string& explanation, bool okIsDefault,
                                  std::function<void(bool)> answer)
{
    Messages().Confirm(text, explanation, okIsDefault, std::move(answer));
}

ViewMessages& VmraXFadeLooperView::Messages()
{
    // Created on first use, so alerts raised before any window is built still reach standard
    // error.
    if (!m_messages)
        m_messages.reset(new ViewMessages(this));
    return *m_messages;
}
