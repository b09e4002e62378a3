// The instrument: no audio input; plays its buffer from MIDI notes.
#pragma once

#include "plugin/VmraXFadeLooperPlugin.h"

class VmraXFadeLooperSynth : public VmraXFadeLooperPlugin
{
public:
    explicit VmraXFadeLooperSynth(audioMasterCallback audioMaster);
    VstPlugCategory getPlugCategory() override { return kPlugCategSynth; }
    // 1 for "receiveVstEvents" and "receiveVstMidiEvent": hosts that ask
    // send MIDI only to plug-ins that say yes.
    VstInt32 canDo(char* text) override;

protected:
    void Render(const float* inL, const float* inR, float* outL, float* outR, VstInt32 frames) override;
};
