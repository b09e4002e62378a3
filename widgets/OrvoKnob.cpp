/*
 * Ties a Knob control to the shared knob renderer, which does all the disc drawing. At
 * construction the knob takes a renderer slot and a colour chosen by parameter unit, and starts at
 * angle 0. Each value change is then forwarded as an angle, and after layout the knob passes on
 * its centre and radius. Only the label is drawn here, below the disc, and it is squeezed sideways
 * when a label width limit is set.
 */
#include "widgets/OrvoKnob.h"

#include <GL/gl.h>

#include <cmath>
#include <stdexcept>

#include "gui/Font.h"
#include "widgets/OrvoKnobRenderer.h"
#include "plugin/AUTypes.h"

namespace VL
{
namespace
{
// The manager, or a throw when there is no renderer (before the knob is
// registered anywhere).
Manager* withRenderer(Manager* manager, OrvoKnobRenderer* renderer)
{
    // This runs inside the base-class initialiser, so a null renderer throws before renderer->Add
    // below could dereference it.
    if (!renderer)
        throw std::invalid_argument("a knob needs a knob renderer");
    return manager;
}
} // namespace

OrvoKnob::OrvoKnob(Manager* manager, OrvoKnobRenderer* renderer, int paramIndex, const char* label, float x,
                   float y, float size)
    : Knob(withRenderer(manager, renderer), paramIndex, x, y, size), m_renderer(renderer), m_renderIndex(renderer->Add()),
      m_colour(ColourFor(static_cast<AudioUnitParameterUnit>(m_spec.unit))), m_label(label)
{
    m_renderer->SetAngle(m_renderIndex, 0);
    m_renderer->SetColour(m_renderIndex, m_colour);
    if (static_cast<AudioUnitParameterUnit>(m_spec.unit) == kAudioUnitParameterUnit_RelativeSemiTones)
        m_integerValued = true; // whole semitones only
}

Vec4 OrvoKnob::ColourFor(unsigned unit)
{
    switch (unit)
    {
    case kAudioUnitParameterUnit_Boolean:
        return Vec4(0.7f, 0.7f, 0.8f, 1);
    case kAudioUnitParameterUnit_Seconds:
    case kAudioUnitParameterUnit_Milliseconds:
        return Vec4(0.8f, 0.1f, 0.9f, 1);
    case kAudioUnitParameterUnit_Hertz:
        return Vec4(0.2f, 0.7f, 0.9f, 1);
    case kAudioUnitParameterUnit_RelativeSemiTones:
        return Vec4(0, 0.5f, 1, 1);
    case kAudioUnitParameterUnit_MIDINoteNumber:
        return Vec4(0.1f, 0.6f, 0.3f, 1);
    case kAudioUnitParameterUnit_LinearGain:
        return Vec4(1, 0.2f, 0.2f, 1);
    default:
        return Vec4(1, 0.6f, 0, 1);
    }
}

float OrvoKnob::AngleFor(float n)
{
    if (!(n >= 0.0f)) // NaN too
        n = 0.0f;
    if (n > 1.0f)
        n = 1.0f;
    // Maps 0 to -3π/4, 0.5 to 0 and 1 to +3π/4. For example, n = 0.25 gives -0.5 · 3π/4 = -3π/8,
    // about -67.5°.
    return static_cast<float>((2.0 * n - 1.0) * 3.0 * M_PI / 4.0);
}

void OrvoKnob::ExtendBounds(Bounds& b) const
{
    Bounds box = m_bounds;
    if (m_label)
        box.maxY += 5;
    b.Expand(box);
}

void OrvoKnob::ParameterChange(int index, float value)
{
    Control::ParameterChange(index, value);
    // The angle comes from Value() read back after the base has stored the change, not from the
    // raw argument.
    m_renderer->SetAngle(m_renderIndex, AngleFor(Value()));
}

void OrvoKnob::FinalPosition()
{
    Bounds w;
    GetWorldBounds(w);
    float cx = 0.5f * (w.minX + w.maxX);
    // With a label, the disc's centre moves 2.5 toward maxY, which is half of the 5 that
    // ExtendBounds adds.
    float cy = 0.5f * (w.minY + w.maxY) + (m_label ? 2.5f : 0.0f);
    // The radius is the half-width of the world box.
    m_renderer->SetPosition(m_renderIndex, cx, cy, w.maxX - cx);
}

void OrvoKnob::DrawLabel(const Font* font)
{
    if (!m_label || !font)
        return;
    Bounds w;
    GetWorldBounds(w);
    float cx = 0.5f * (w.minX + w.maxX);
    float cy = 0.5f * (w.minY + w.maxY);
    glColor3f(0.52f, 0.55f, 0.5f);
    const float width = font->GetStringWidth(m_label);
    // The baseline sits half the box's half-height below the centre, then one line height lower,
    // in the opening under the sweep.
    const float y = cy - 0.5f * (w.maxY - cy) - font->LineHeight();
    // The label is drawn at its own width when no limit is set (0, a negative value or NaN all
    // fail the > 0 test) or when it already fits.
    if (!(m_labelWidth > 0) || width <= m_labelWidth)
    {
        font->Draw(m_label, cx - 0.5f * width, y);
        return;
    }
    // Narrowed about the knob's centre.
    glPushMatrix();
    // Translating to the centre first makes the x-scale shrink about it, and drawing at -width/2
    // centres the text. Only x is scaled, so y is unchanged. For example, a 60-wide label with a
    // limit of 45 is scaled by 0.75 and spans cx-22.5 to cx+22.5.
    glTranslatef(cx, 0, 0);
    glScalef(m_labelWidth / width, 1, 1);
    font->Draw(m_label, -0.5f * width, y);
    glPopMatrix();
}
} // namespace VL
