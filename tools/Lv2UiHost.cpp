/*
 * Loads a plug-in's X11 UI beside a running Lv2Host instance and carries its control writes back
 * to the host. UiBinary picks the first UI lilv lists with the X11 class and a file binary. Open
 * loads that binary, finds the descriptor with the same URI and instantiates it with instance
 * access, the parent window, resize and idle features. The opening thread then calls Idle
 * repeatedly. Writes from the UI are queued under m_writeLock by write and drained by ApplyWrites
 * on the thread that runs the instance, while resize records every request and grants it only
 * while m_agree holds.
 */
#include "tools/Lv2UiHost.h"

#include <dlfcn.h>
#include <lv2/instance-access/instance-access.h>

#include <cstring>

Lv2UiHost::~Lv2UiHost()
{
    Close();
}

std::string Lv2UiHost::UiBinary(const Lv2Host& host, std::string* uiUri)
{
    std::string path;
    if (!host.Plugin())
        return path;
    // The collection belongs to the caller and is freed with lilv_uis_free before returning.
    LilvUIs* uis = lilv_plugin_get_uis(host.Plugin());
    LILV_FOREACH(uis, i, uis)
    {
        const LilvUI* ui = lilv_uis_get(uis, i);
        bool x11 = false;
        const LilvNodes* classes = lilv_ui_get_classes(ui);
        // A UI may declare several classes; it counts as X11 when any one of them is X11UI.
        LILV_FOREACH(nodes, c, classes)
            x11 = x11 || strcmp(lilv_node_as_uri(lilv_nodes_get(classes, c)), LV2_UI__X11UI) == 0;
        // Once a path is found, later UIs are skipped, so the first usable X11 UI wins; a binary
        // URI that is not a file URI leaves path empty and the search goes on.
        if (!x11 || !path.empty())
            continue;
        if (char* file = lilv_file_uri_parse(lilv_node_as_uri(lilv_ui_get_binary_uri(ui)), nullptr))
        {
            path = file;
            lilv_free(file);
            if (uiUri)
                *uiUri = lilv_node_as_uri(lilv_ui_get_uri(ui));
        }
    }
    lilv_uis_free(uis);
    return path;
}

bool Lv2UiHost::Open(unsigned long parent, std::string* error)
{
    // Any UI opened earlier is cleaned up first, so Open can be called again.
    Close();
    std::string uri;
    const std::string binary = UiBinary(m_host, &uri);
    if (binary.empty() || !m_host.Instance())
    {
        *error = binary.empty() ? "the plug-in has no X11 UI" : "the plug-in is not running";
        return false;
    }
    m_library = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
    {
        *error = dlerror();
        return false;
    }
    auto entry = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(m_library, "lv2ui_descriptor"));
    // Descriptors are asked for by index from 0 until entry returns null; a binary without the
    // entry symbol leaves m_descriptor null and ends in the error below.
    for (uint32_t i = 0; entry && !m_descriptor; ++i)
    {
        const LV2UI_Descriptor* d = entry(i);
        if (!d)
            break;
        // A binary can describe several UIs; matching the URI picks the one UiBinary chose.
        if (uri == d->URI)
            m_descriptor = d;
    }
    if (!m_descriptor)
    {
        *error = "the UI's binary does not describe " + uri;
        Close();
        return false;
    }
    if (m_descriptor->extension_data)
        m_idle = static_cast<const LV2UI_Idle_Interface*>(m_descriptor->extension_data(LV2_UI__idleInterface));

    // m_resize is a member, so the pointer given to the UI stays valid after Open returns.
    m_resize = {this, &Lv2UiHost::resize};
    const LV2_Feature instance = {LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle(m_host.Instance())};
    const LV2_Feature parentFeature = {LV2_UI__parent, reinterpret_cast<void*>(parent)};
    const LV2_Feature resizeFeature = {LV2_UI__resize, &m_resize};
    const LV2_Feature idleFeature = {LV2_UI__idleInterface, nullptr};
    const LV2_Feature* features[] = {&instance, &parentFeature, &resizeFeature, &idleFeature, nullptr};
    LV2UI_Widget widget = nullptr;
    m_ui = m_descriptor->instantiate(m_descriptor, lilv_node_as_uri(lilv_plugin_get_uri(m_host.Plugin())),
                                     lilv_node_as_uri(lilv_plugin_get_bundle_uri(m_host.Plugin())),
                                     &Lv2UiHost::write, this, &widget, features);
    if (!m_ui)
    {
        *error = "the UI did not open";
        Close();
        return false;
    }
    return true;
}

bool Lv2UiHost::Idle()
{
    // A nonzero return from the UI's idle means it asks to close; a UI without an idle interface
    // stays open for as long as it is instantiated.
    return m_ui && (!m_idle || m_idle->idle(m_ui) == 0);
}

void Lv2UiHost::Close()
{
    // After a failed Open, m_ui is null, so cleanup runs only on a UI that was instantiated.
    if (m_ui && m_descriptor)
        m_descriptor->cleanup(m_ui);
    m_ui = nullptr;
    m_descriptor = nullptr;
    m_idle = nullptr;
    // The library stays loaded, as in hosts that keep UI libraries: what it
    // set up for its lifetime (fonts, GL) is not torn down under it.
    m_library = nullptr;
}

void Lv2UiHost::ApplyWrites()
{
    std::vector<std::pair<uint32_t, float>> writes;
    {
        std::lock_guard<std::mutex> lock(m_writeLock);
        // Swapping holds the lock only for the exchange; SetControl runs unlocked, and writes
        // arriving meanwhile wait for the next call.
        writes.swap(m_writes);
    }
    for (const auto& [port, value] : writes)
        m_host.SetControl(port, value);
}

void Lv2UiHost::write(LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
{
    // Only protocol 0 with one float, the plain control-port write, is kept; atom and event
    // messages are dropped.
    if (protocol != 0 || size != sizeof(float) || !data)
        return;
    auto* host = static_cast<Lv2UiHost*>(self);
    std::lock_guard<std::mutex> lock(host->m_writeLock);
    host->m_writes.emplace_back(port, *static_cast<const float*>(data));
}

int Lv2UiHost::resize(LV2UI_Feature_Handle self, int width, int height)
{
    auto* host = static_cast<Lv2UiHost*>(self);
    // The request is stored before the agreement check, so refused sizes show in LastResizeRequest
    // too; the return is 1 for refused, 0 for granted.
    host->m_request = {width, height};
    if (!host->m_agree)
        return 1;
    host->m_width = width;
    host->m_height = height;
    return 0;
}

