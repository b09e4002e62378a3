// The UI side of the LV2 host: the plug-in's X11 UI, embedded in a window of
// the caller's as hosts do, given the instance (instance access), resize
// and the idle interface. Port writes of the UI are kept until the
// thread that runs the instance applies them.
#pragma once

#include <lv2/ui/ui.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/Lv2Host.h"

class Lv2UiHost
{
public:
    explicit Lv2UiHost(Lv2Host& host) : m_host(host) {}
    ~Lv2UiHost();
    Lv2UiHost(const Lv2UiHost&) = delete;
    Lv2UiHost& operator=(const Lv2UiHost&) = delete;

    // The binary of the plug-in's X11 UI, as lilv finds it; empty for none.
    static std::string UiBinary(const Lv2Host& host, std::string* uiUri);

    // Loads the UI and opens it inside parent (an X11 window id), the host's
    // instance running. False with the reason on failure.
    bool Open(unsigned long parent, std::string* error);
    // The size the UI asked for and got (0 until it does).
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    // Whether its requests are granted (by default yes), and the size it
    // asked for last, granted or not.
    void AgreeToResize(bool agree) { m_agree = agree; }
    std::pair<int, int> LastResizeRequest() const { return m_request; }
    // The UI's turn on the thread that opened it; false once it asks to close.
    bool Idle();
    void Close();

    // On the thread that runs the instance, before each run: the UI's port
    // writes since the last call, into the host's control ports.
    void ApplyWrites();

private:
    static void write(LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* data);
    static int resize(LV2UI_Feature_Handle self, int width, int height);

    Lv2Host& m_host;
    void* m_library = nullptr;
    const LV2UI_Descriptor* m_descriptor = nullptr;
    const LV2UI_Idle_Interface* m_idle = nullptr;
    LV2UI_Handle m_ui = nullptr;
    LV2UI_Resize m_resize{};
    int m_width = 0, m_height = 0;
    bool m_agree = true;
    std::pair<int, int> m_request{0, 0};
    std::mutex m_writeLock;
    std::vector<std::pair<uint32_t, float>> m_writes;
};
