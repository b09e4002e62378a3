// OrvoVST.so: the instrument with the product's editor.
#include "editor/VmraXFadeLooperView.h"
#include "plugin/VmraXFadeLooperSynth.h"
#include "vst/VmraVstPlugin.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    auto core = std::make_unique<VmraXFadeLooperSynth>();
    // The editor registers itself with the instance, which owns it.
    VmraXFadeLooperView* view = new VmraXFadeLooperView(core.get());
    view->PostConstructor(false, VmraXFadeLooperView::kWidth, VmraXFadeLooperView::kHeight);
    return new VmraVstPlugin(audioMaster, std::move(core));
}
