// The LV2 UI: the product's editor in the host's X11 window. It lives in the
// plug-in's own binary and reaches the plug-in instance through instance
// access, for the engine's state the editor shows (overview, name line,
// play heads). The instance owns its editor, which the UI opens and closes:
// the audio thread may tell it of a parameter at any time, for as long as
// the instance lives.
#include <lv2/core/lv2_util.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "editor/VmraXFadeLooperView.h"
#include "gui/Manager.h"
#include "lv2/VmraLv2Plugin.h"
#include "platform/X11Window.h"

namespace
{
class Lv2Ui : public VmraLv2Plugin::EditSink
{
public:
    Lv2Ui(VmraLv2Plugin& plugin, LV2UI_Write_Function write, LV2UI_Controller controller, const LV2UI_Touch* touch)
        : m_plugin(plugin), m_write(write), m_controller(controller), m_touch(touch)
    {
    }

    bool Open(void* parent, const LV2UI_Resize* resize, LV2UI_Widget* widget)
    {
        VmraXFadeLooperPlugin& core = m_plugin.Core();
        // Made with the instance (Lv2Main.cpp).
        m_editor = core.GetVmraEditor();
        int width = 0;
        int height = 0;
        if (!m_editor || !m_editor->GetSize(width, height))
            return false;
        // The host keeps the widget's id: the editor's window goes into a
        // holder of ours, inside which it may be made anew at another scale.
        if (!m_holder.Create(reinterpret_cast<uintptr_t>(parent), width, height))
            return false;
        m_resize = resize;
        m_plugin.SetEditSink(this);
        if (!m_editor->open(reinterpret_cast<void*>(m_holder.Window())))
        {
            m_plugin.SetEditSink(nullptr);
            m_holder.Destroy();
            return false;
        }
        if (resize)
            resize->ui_resize(resize->handle, width, height);
        *widget = reinterpret_cast<LV2UI_Widget>(static_cast<uintptr_t>(m_holder.Window()));
        return true;
    }

    ~Lv2Ui() override
    {
        m_plugin.SetEditSink(nullptr);
        if (m_editor)
            m_editor->close();
        m_holder.Destroy();
    }

    int Idle()
    {
        m_holder.Pump();
        if (m_editor)
            m_editor->idle();
        return 0;
    }

    bool Resize(int width, int height) override
    {
        // ui:resize answers 0 when the host agrees.
        if (!m_resize || m_resize->ui_resize(m_resize->handle, width, height) != 0)
            return false;
        m_holder.Resize(width, height);
        return true;
    }

    void Touch(int index, bool grabbed) override
    {
        if (m_touch && index >= 0 && index < kNumParams)
            m_touch->touch(m_touch->handle, static_cast<uint32_t>(index), grabbed);
    }

    void Write(int index, float plain) override
    {
        if (m_write && index >= 0 && index < kNumParams)
            m_write(m_controller, static_cast<uint32_t>(index), sizeof plain, 0, &plain);
    }

private:
    VmraLv2Plugin& m_plugin;
    LV2UI_Write_Function m_write;
    LV2UI_Controller m_controller;
    const LV2UI_Touch* m_touch;
    const LV2UI_Resize* m_resize = nullptr;
    VmraEditor* m_editor = nullptr;
    X11HolderWindow m_holder;
};

void* feature(const LV2_Feature* const* features, const char* uri)
{
    return lv2_features_data(features, uri);
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char*, const char*, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget, const LV2_Feature* const* features)
{
    // Without the plug-in instance or a window to go into there is no
    // editor; the host shows its own controls.
    auto* plugin = static_cast<VmraLv2Plugin*>(feature(features, LV2_INSTANCE_ACCESS_URI));
    void* parent = feature(features, LV2_UI__parent);
    if (!plugin || !parent || !widget)
        return nullptr;
    auto* ui = new (std::nothrow) Lv2Ui(*plugin, write, controller,
                                        static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch)));
    if (!ui)
        return nullptr;
    if (!ui->Open(parent, static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize)), widget))
    {
        delete ui;
        return nullptr;
    }
    return ui;
}

void cleanup(LV2UI_Handle handle)
{
    delete static_cast<Lv2Ui*>(handle);
}

// Control ports the host changes reach the editor through the instance,
// which hears of them at its next run.
void portEvent(LV2UI_Handle, uint32_t, uint32_t, uint32_t, const void*) {}

int idle(LV2UI_Handle handle)
{
    return static_cast<Lv2Ui*>(handle)->Idle();
}

const LV2UI_Idle_Interface kIdle = {idle};

const void* extensionData(const char* uri)
{
    return strcmp(uri, LV2_UI__idleInterface) == 0 ? &kIdle : nullptr;
}

const LV2UI_Descriptor kDescriptor = {lv2ports::kUiUri, instantiate, cleanup, portEvent, extensionData};
} // namespace

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index)
{
    return index == 0 ? &kDescriptor : nullptr;
}
