/*
 * Builds an envelope section: checks its inputs before the base group exists, then adds seven
 * knobs and one envelope display as children, in the order that Knob and Display index them.
 */
#include "widgets/AdsrGroup.h"

#include <cstdio>
#include <stdexcept>

#include "widgets/EnvDisplay.h"
#include "widgets/OrvoKnob.h"
#include "xfadelooper/ParamInfo.h"

namespace VL
{
namespace
{
// Runs in the base initialiser, so a bad input throws before NamedGroup is built or any knob
// binds; P + 7 (sustain) must be the last table index, so firstParam 10 needs parameters 10 to 17.
Manager* checked(Manager* manager, OrvoKnobRenderer* renderer, int firstParam)
{
    if (!manager || !renderer)
        throw std::invalid_argument("an envelope section needs a manager and a knob renderer");
    if (firstParam < 0 || firstParam + 7 >= kNumParams)
    {
        char text[96];
        snprintf(text, sizeof text, "envelope parameters %d...%d are outside 0...%d", firstParam, firstParam + 7,
                 kNumParams - 1);
        throw std::out_of_range(text);
    }
    return manager;
}
} // namespace

AdsrGroup::AdsrGroup(Manager* manager, const char* name, OrvoKnobRenderer* renderer, int firstParam, float knobSize,
                     float releaseOffTime)
    : NamedGroup(checked(manager, renderer, firstParam), name, 10)
{
    // Times and sustain sit on a row at y = c with x 0, c, 2.2a and 3.3a, the three shapes below
    // them at y 0, c and 3.3a; P + 6, the spare slot, gets no knob.
    const float a = knobSize;
    const float c = 1.1f * a;
    const int P = firstParam;
    const struct
    {
        int param;
        const char* label;
        float x, y;
    } knobs[] = {
        {P, "A", 0, c},           {P + 1, "D", c, c},   {P + 2, "R", 3.3f * a, c}, {P + 3, nullptr, 0, 0},
        {P + 4, nullptr, c, 0},   {P + 5, nullptr, 3.3f * a, 0}, {P + 7, "S", 2.2f * a, c},
    };
    for (const auto& k : knobs)
        AddChild(new OrvoKnob(manager, renderer, k.param, k.label, k.x, k.y, a));
    // Two stages before the sustain (attack, decay) and one after (release): the display binds P
    // to P + 7 as three times, three shapes and the levels of attack and decay, and the release
    // level stays 0.
    EnvDisplay* display = new EnvDisplay(manager, P, 2, 1, 0, 2.2f * a, 4.4f * a, 1.37f * a, releaseOffTime);
    // The spare slot stands for the level at the end of the attack.
    display->SetValue(6, 1.0f);
    AddChild(display);
}

OrvoKnob* AdsrGroup::Knob(int i) const
{
    // Any index outside 0 to 6 gives nullptr instead of reaching the display or running past the
    // children.
    return i >= 0 && i < 7 ? static_cast<OrvoKnob*>(m_children[static_cast<size_t>(i)]) : nullptr;
}

EnvDisplay* AdsrGroup::Display() const
{
    return static_cast<EnvDisplay*>(m_children[7]);
}
} // namespace VL
