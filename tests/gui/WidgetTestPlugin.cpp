// The widget test plug-in: the instrument with the widget layout as its
// editor, so orvo-host edit and the tests can look at the product's widgets
// in a real window before the product editor exists. Environment variables:
//   ORVO_WIDGET_TEST_FULL=1   the benchmark's window (a knob for every
//                             parameter, four sliders)
//   ORVO_WIDGET_TEST_SKIN     a folder whose knobshader.txt replaces ours
#include <cstdlib>
#include <string>

#include "plugin/VmraXFadeLooperSynth.h"
#include "testsupport/WidgetLayout.h"

namespace
{
const char* env(const char* name)
{
    const char* value = getenv(name);
    return value ? value : "";
}

class WidgetTestSynth : public VmraXFadeLooperSynth
{
public:
    explicit WidgetTestSynth(audioMasterCallback audioMaster) : VmraXFadeLooperSynth(audioMaster)
    {
        widgettest::WidgetOptions options;
        options.full = std::string(env("ORVO_WIDGET_TEST_FULL")) == "1";
        options.skin = env("ORVO_WIDGET_TEST_SKIN");
        SetVmraEditor(new widgettest::WidgetEditor(this, options));
    }
    // A host may close the plug-in with its editor open: the editor (whose
    // render task asks the plug-in for display texts) closes first.
    ~WidgetTestSynth() override
    {
        if (AEffEditor* e = getEditor())
            e->close();
    }
};
} // namespace

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new WidgetTestSynth(audioMaster);
}
