// Messages and questions of the editor window, one after another in the
// window's panel; the engine's loading messages reach them through a sink
// the window installs while it is open.
//
// Threads: the GUI thread, except Post (any thread but the audio thread).
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class VmraXFadeLooperView;

namespace VL
{
class Manager;
class Panel;
} // namespace VL

class ViewMessages
{
public:
    explicit ViewMessages(VmraXFadeLooperView* view);
    ~ViewMessages();
    ViewMessages(const ViewMessages&) = delete;
    ViewMessages& operator=(const ViewMessages&) = delete;

    // The window's elements are built and it has not started drawing: the
    // panel goes in, and the engine's messages come here.
    void WindowBuilt(VL::Manager* manager);
    // The window is about to close: open questions are answered false and
    // messages not shown yet go to standard error.
    void WindowClosing();
    // From the view's idle: shows what was posted and the next message.
    void Idle();

    void Alert(const std::string& text, const std::string& explanation);
    void Confirm(const std::string& text, const std::string& explanation, bool okIsDefault,
                 std::function<void(bool)> answer);
    // Any thread but the audio thread: a message shown from the next idle.
    void Post(const std::string& text);

    // The open window's panel, null while closed.
    VL::Panel* Panel() const { return m_panel; }
    // Messages waiting behind the one shown.
    size_t Waiting() const { return m_queue.size(); }
    // The page of the message shown, -1 for none.
    int ShownPage() const { return m_shownPage; }

private:
    struct Message
    {
        bool question = false;
        std::string text;
        std::string explanation;
        bool okIsDefault = true;
        std::function<void(bool)> answer;
    };
    static void EngineSink(void* messages, const char* text);
    void ShowNext();
    void Answer(int page, bool ok);
    void SetEngineSink(bool on);

    VmraXFadeLooperView* m_view;
    VL::Panel* m_panel = nullptr;
    bool m_sinkInstalled = false;
    std::deque<Message> m_queue;
    Message m_shown;
    int m_shownPage = -1;
    std::mutex m_postLock; // m_posted
    std::vector<std::string> m_posted;
};
