// The GUI test plug-in: the instrument with the test layout as its editor,
// so hosts (orvo-host edit, the tests) can open a real editor before the
// product has one. Environment variables set up the editor for the tests:
//   ORVO_GUI_TEST_FONT      font file for the layout
//   ORVO_GUI_TEST_SKIN      folder of images; ORVO_GUI_TEST_TEXTURES names
//                           some of them (comma-separated) to load
//   ORVO_GUI_TEST_NO_FBO=1  label layer without framebuffer objects
//   ORVO_GUI_TEST_NO_CONTEXT=1  as if no GL context could be made
#include <cstdlib>
#include <sstream>

#include "plugin/VmraXFadeLooperSynth.h"
#include "vst/VmraVstPlugin.h"
#include "testsupport/TestLayout.h"

namespace
{
const char* env(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

} // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    auto core = std::make_unique<VmraXFadeLooperSynth>();
    guitest::LayoutOptions options;
    options.fontPath = env("ORVO_GUI_TEST_FONT");
    options.skin = env("ORVO_GUI_TEST_SKIN");
    std::stringstream names(env("ORVO_GUI_TEST_TEXTURES"));
    std::string name;
    while (std::getline(names, name, ','))
        if (!name.empty())
            options.textures.push_back(name);
    VL::Manager::ms_disableFramebufferObjects.store(std::string(env("ORVO_GUI_TEST_NO_FBO")) == "1");
    VL::Manager::ms_failContextForTesting.store(std::string(env("ORVO_GUI_TEST_NO_CONTEXT")) == "1");
    core->SetVmraEditor(new guitest::TestEditor(core.get(), options));
    return new VmraVstPlugin(audioMaster, std::move(core));
}
