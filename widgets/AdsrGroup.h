// An envelope section: a titled group with knobs for attack, decay, sustain
// and release, knobs for the three curve shapes above them, and the
// envelope's curve below.
#pragma once

#include "gui/UIElement.h"

namespace VL
{
class OrvoKnob;
class OrvoKnobRenderer;
class EnvDisplay;

class AdsrGroup : public NamedGroup
{
public:
    // firstParam P is the attack; P ... P + 7 are attack, decay, release,
    // their three shapes, a spare slot and sustain. Throws std::out_of_range
    // (before anything is registered) when they are not all in the
    // parameter table.
    AdsrGroup(Manager* manager, const char* name, OrvoKnobRenderer* renderer, int firstParam, float knobSize,
              float releaseOffTime);

    // The children in the order they were added: the seven knobs, then the
    // envelope display.
    OrvoKnob* Knob(int i) const;
    EnvDisplay* Display() const;
};
} // namespace VL
