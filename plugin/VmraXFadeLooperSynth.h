// The instrument: no audio input; plays its buffer from MIDI notes.
#pragma once

#include "plugin/VmraXFadeLooperPlugin.h"

class VmraXFadeLooperSynth : public VmraXFadeLooperPlugin
{
public:
    VmraXFadeLooperSynth();

protected:
    void Render(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
};
