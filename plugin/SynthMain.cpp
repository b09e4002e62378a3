#include "editor/VmraXFadeLooperView.h"
#include "plugin/VmraXFadeLooperSynth.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    VmraXFadeLooperSynth* plugin = new VmraXFadeLooperSynth(audioMaster);
    // The editor registers itself with the plug-in, which owns it.
    VmraXFadeLooperView* view = new VmraXFadeLooperView(plugin);
    view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
    return plugin;
}
