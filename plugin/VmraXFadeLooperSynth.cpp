/*
 * Renders the instrument: each slice is first cleared to silence, then the engine's notes are
 * added over it only when the engine agrees to render that many frames.
 */
#include "plugin/VmraXFadeLooperSynth.h"

#include <cstring>

VmraXFadeLooperSynth::VmraXFadeLooperSynth() : VmraXFadeLooperPlugin(false) {}

void VmraXFadeLooperSynth::Render(const float*, const float*, float* outL, float* outR, int frames)
{
    memset(outL, 0, sizeof(float) * static_cast<size_t>(frames));
    memset(outR, 0, sizeof(float) * static_cast<size_t>(frames));
    if (m_engine.PrepareToRender(static_cast<unsigned long>(frames)))
        m_engine.RenderNotes(outL, outR, false);
}
