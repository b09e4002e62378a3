#include "editor/VmraXFadeLooperView.h"
#include "plugin/VmraXFadeLooperEffect.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    VmraXFadeLooperEffect* plugin = new VmraXFadeLooperEffect(audioMaster);
    // The editor registers itself with the plug-in, which owns it.
    VmraXFadeLooperView* view = new VmraXFadeLooperView(plugin);
    view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
    return plugin;
}
