// The one symbol the LV2 binary exports: the descriptors of the instrument
// and the effect.
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/worker/worker.h>

#include <cstring>
#include <new>

#include "editor/VmraXFadeLooperView.h"
#include "lv2/VmraLv2Plugin.h"

namespace
{
// Each callback receives the handle that instantiate returned, a VmraLv2Plugin.
VmraLv2Plugin* self(LV2_Handle instance)
{
    return static_cast<VmraLv2Plugin*>(instance);
}

// isEffect chooses which plug-in is made: kDescriptors passes false for the instrument and true
// for the effect.
template <bool isEffect>
LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features)
{
    VmraLv2Plugin* plugin = VmraLv2Plugin::Create(isEffect, rate, features);
    // A null handle tells the host that instantiation failed.
    if (!plugin)
        return nullptr;
    // The editor is made with the instance, before the host can run it: the
    // audio thread tells it of parameters from the first run on, and the UI
    // only opens and closes its window.
    auto* view = new (std::nothrow) VmraXFadeLooperView(&plugin->Core());
    // nothrow new returns null instead of throwing across the C interface; the plug-in made above
    // is deleted so that nothing is left behind.
    if (!view)
    {
        delete plugin;
        return nullptr;
    }
    view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
    return plugin;
}

void connectPort(LV2_Handle instance, uint32_t port, void* data)
{
    self(instance)->Connect(port, data);
}

void activate(LV2_Handle instance)
{
    self(instance)->Activate();
}

void run(LV2_Handle instance, uint32_t frames)
{
    self(instance)->Run(frames);
}

void cleanup(LV2_Handle instance)
{
    delete self(instance);
}

LV2_State_Status save(LV2_Handle instance, LV2_State_Store_Function store, LV2_State_Handle handle, uint32_t,
                      const LV2_Feature* const* features)
{
    return self(instance)->Save(store, handle, features);
}

LV2_State_Status restore(LV2_Handle instance, LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                         uint32_t, const LV2_Feature* const* features)
{
    return self(instance)->Restore(retrieve, handle, features);
}

LV2_Worker_Status work(LV2_Handle instance, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle,
                       uint32_t size, const void* data)
{
    return self(instance)->Work(respond, handle, size, data);
}

LV2_Worker_Status workResponse(LV2_Handle instance, uint32_t size, const void* data)
{
    return self(instance)->WorkResponse(size, data);
}

// The state interface holds save and restore; the worker's third member, end_run, is null, so
// there is no end-of-run hook for the host to call.
const LV2_State_Interface kState = {save, restore};
const LV2_Worker_Interface kWorker = {work, workResponse, nullptr};

const void* extensionData(const char* uri)
{
    // Hosts ask for extensions by URI; any other URI gets null.
    if (strcmp(uri, LV2_STATE__interface) == 0)
        return &kState;
    if (strcmp(uri, LV2_WORKER__interface) == 0)
        return &kWorker;
    return nullptr;
}

// Members are in LV2's order: URI, instantiate, connect_port, activate, run, deactivate (null
// here), cleanup, extension_data.
const LV2_Descriptor kDescriptors[] = {
    {lv2ports::kInstrumentUri, instantiate<false>, connectPort, activate, run, nullptr, cleanup, extensionData},
    {lv2ports::kEffectUri, instantiate<true>, connectPort, activate, run, nullptr, cleanup, extensionData},
};
} // namespace

// Hosts call this with 0, 1, 2 and so on until it returns null: 0 gives the instrument, 1 the
// effect, and 2 or more null.
extern "C" __attribute__((visibility("default"))) const LV2_Descriptor* lv2_descriptor(uint32_t index)
{
    return index < sizeof kDescriptors / sizeof kDescriptors[0] ? &kDescriptors[index] : nullptr;
}
