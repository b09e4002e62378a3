// The one symbol the CLAP library exports: the entry with the factory of the
// instrument and the effect. Scanning (init, the factory, the descriptors)
// makes no thread, reads no file and starts nothing.
#include <cstring>

#include "clap/VmraClapPlugin.h"

namespace
{
bool entryInit(const char* path)
{
    return path != nullptr;
}

void entryDeinit() {}

uint32_t pluginCount(const clap_plugin_factory_t*)
{
    return 2;
}

const clap_plugin_descriptor_t* pluginDescriptor(const clap_plugin_factory_t*, uint32_t index)
{
    return index < 2 ? VmraClapPlugin::Descriptor(index == 1) : nullptr;
}

const clap_plugin_t* createPlugin(const clap_plugin_factory_t*, const clap_host_t* host, const char* id)
{
    if (!host || !id || !clap_version_is_compatible(host->clap_version))
        return nullptr;
    for (bool isEffect : {false, true})
        if (strcmp(id, VmraClapPlugin::Descriptor(isEffect)->id) == 0)
            return VmraClapPlugin::Create(host, isEffect);
    return nullptr;
}

const clap_plugin_factory_t kFactory = {&pluginCount, &pluginDescriptor, &createPlugin};

const void* entryFactory(const char* id)
{
    return id && strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}
} // namespace

extern "C" const clap_plugin_entry_t clap_entry = {CLAP_VERSION, &entryInit, &entryDeinit, &entryFactory};
