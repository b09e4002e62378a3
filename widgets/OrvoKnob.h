// The knob of nearly every parameter: a Knob drawn by the window's knob
// renderer as a lit disc whose pointer sweeps from 135 degrees left of
// straight up (0) to 135 degrees right (1), coloured by the parameter's
// unit, with an optional label in the opening below the sweep.
#pragma once

#include "gui/Controls.h"

namespace VL
{
class OrvoKnobRenderer;

class OrvoKnob : public Knob
{
public:
    // label is not copied and may be null.
    OrvoKnob(Manager* manager, OrvoKnobRenderer* renderer, int paramIndex, const char* label, float x, float y,
             float size);

    void Render() const override {} // the renderer draws every knob
    // The box, 5 pixels taller with a label.
    void ExtendBounds(Bounds& b) const override;
    void ParameterChange(int index, float value) override;
    // Render task: the knob's centre and radius to the renderer.
    void FinalPosition() override;
    void DrawLabel(const Font* font) override;

    // The pointer's angle for the normalised value n: (2n - 1) * 3 pi / 4,
    // clockwise from straight up.
    static float AngleFor(float n);
    // The knob colour of a parameter unit.
    static Vec4 ColourFor(unsigned unit);

    int RenderIndex() const { return m_renderIndex; }
    const Vec4& Colour() const { return m_colour; }
    const char* Label() const { return m_label; }
    // The widest the label may be drawn, in layout units (0: any width): a
    // wider one is drawn narrower to fit, so that it never runs into its
    // neighbour's.
    void SetLabelWidth(float width) { m_labelWidth = width; }
    float LabelWidth() const { return m_labelWidth; }

private:
    OrvoKnobRenderer* m_renderer;
    int m_renderIndex;
    Vec4 m_colour;
    const char* m_label;
    float m_labelWidth = 0;
};
} // namespace VL
