/*
 * Renders the looper as an effect. The input is recorded into the engine and copied to the output
 * scaled by the cube of the dry level. The engine's notes are then rendered on top of that output.
 */
#include "plugin/VmraXFadeLooperEffect.h"

#include <cstring>

VmraXFadeLooperEffect::VmraXFadeLooperEffect() : VmraXFadeLooperPlugin(true) {}

void VmraXFadeLooperEffect::Render(const float* inL, const float* inR, float* outL, float* outR, int frames)
{
    // Without input pointers from the host the input is silence.
    if (!inL || !inR)
    {
        float* silence = m_silence.data();
        memset(silence, 0, sizeof(float) * static_cast<size_t>(frames));
        inL = inL ? inL : silence;
        inR = inR ? inR : silence;
    }
    m_engine.Record(inL, inR, static_cast<unsigned long>(frames));
    float d = CurrentProgram()->GetParameter(kParam_DryLevel);
    // E.g. a dry level of 0.5 gives a gain of 0.125.
    float g = d * d * d;
    for (int i = 0; i < frames; ++i)
    {
        outL[i] = g * inL[i];
        outR[i] = g * inR[i];
    }
    // When the engine declines to render, the output is the dry signal only.
    if (!m_engine.PrepareToRender(static_cast<unsigned long>(frames)))
        return;
    if (m_engine.FigureDangerNotes())
        m_engine.RenderNotes(outL, outR, true);
    m_engine.RecordBufferCopy();
    m_engine.RenderNotes(outL, outR, false);
}
