// The effect: a stereo input recorded into the loop buffer and mixed dry
// into the output.
#pragma once

#include "plugin/VmraXFadeLooperPlugin.h"

class VmraXFadeLooperEffect : public VmraXFadeLooperPlugin
{
public:
    VmraXFadeLooperEffect();

protected:
    void Render(const float* inL, const float* inR, float* outL, float* outR, int frames) override;
};
