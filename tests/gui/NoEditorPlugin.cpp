// The instrument without its editor, for hosts' handling of a plug-in that
// has none.
#include "plugin/VmraXFadeLooperSynth.h"
#include "vst/VmraVstPlugin.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new VmraVstPlugin(audioMaster, std::make_unique<VmraXFadeLooperSynth>());
}
