// The instrument without its editor, for hosts' handling of a plug-in that
// has none.
#include "plugin/VmraXFadeLooperSynth.h"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    return new VmraXFadeLooperSynth(audioMaster);
}
