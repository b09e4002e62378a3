// The widget test plug-in: the instrument with the widget layout as its
// editor, so orvo-host edit and the tests can look at the product's widgets
// in a real window before the product editor exists. Environment variables:
//   ORVO_WIDGET_TEST_FULL=1   the benchmark's window (a knob for every
//                             parameter, four sliders)
//   ORVO_WIDGET_TEST_SKIN     a folder whose knobshader.txt replaces ours
#include <cstdlib>
#include <string>

#include "plugin/VmraXFadeLooperSynth.h"
#include "vst/VmraVstPlugin.h"
#include "testsupport/WidgetLayout.h"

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
    widgettest::WidgetOptions options;
    options.full = std::string(env("ORVO_WIDGET_TEST_FULL")) == "1";
    options.skin = env("ORVO_WIDGET_TEST_SKIN");
    core->SetVmraEditor(new widgettest::WidgetEditor(core.get(), options));
    return new VmraVstPlugin(audioMaster, std::move(core));
}
