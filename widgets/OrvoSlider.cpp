/*
 * Draws a slider's handle as a lit arrowhead, optionally with a line from its tip, at an anchor
 * that follows the parameter value. The constructor builds the five arrowhead vertices around an
 * anchor at the origin, including their colours and normals. ParameterChange only recomputes the
 * anchor and publishes it as one packed atomic 64-bit word. Render reads the anchor and shifts a
 * copy of the vertices to it. Lighting uses whatever vertex program is bound at that moment, or
 * else the fixed pipeline.
 */
#include "widgets/OrvoSlider.h"

#include <GL/glew.h>

#include <cmath>
#include <cstring>

namespace VL
{
namespace
{
// Packing both floats' bits into one word means x and y are stored and loaded together, so a
// reader never pairs the x of one value with the y of another.
uint64_t pack(float x, float y)
{
    uint32_t a, b;
    memcpy(&a, &x, sizeof a);
    memcpy(&b, &y, sizeof b);
    return (static_cast<uint64_t>(a) << 32) | b;
}

void unpack(uint64_t v, float& x, float& y)
{
    uint32_t a = static_cast<uint32_t>(v >> 32), b = static_cast<uint32_t>(v);
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
}
} // namespace

OrvoSlider::OrvoSlider(Manager* manager, int paramIndex, float x, float y, float width, float height,
                       Orientation orientation, const Vec4& colour, Direction direction, float lineLength)
    : Slider(manager, paramIndex, x, y, width, height, orientation), m_colour(colour), m_lineLength(lineLength)
{
    const float e = 0.5f * height;
    // g sets which way the arrow points. With kPointsDown and a height of 20, the base corners are
    // at (±10, 10) and the tip is at (0, -10).
    const float g = direction == kPointsDown ? e : -e;
    // A fan: the anchor, the base's two corners, the tip, the first corner
    // again.
    const float offsets[2 * kVertices] = {0, 0, -e, g, e, g, 0, -g, -e, g};
    memcpy(m_offsets, offsets, sizeof offsets);
    for (int k = 0; k < kVertices; ++k)
    {
        float* v = m_block + k * kFloatsPerVertex;
        v[0] = colour.x;
        v[1] = colour.y;
        v[2] = colour.z;
        // Only the anchor is opaque; the outer vertices have alpha 0, so the fan fades outward
        // from the anchor.
        v[3] = k == 0 ? colour.w : 0.0f;
        // Each normal leans from the anchor toward its vertex, with z = e. For example, the tip's
        // (0, -g, e) normalises to a 45° tilt, and the anchor's normal points straight at the
        // viewer.
        Vec3 normal(m_offsets[2 * k], m_offsets[2 * k + 1], e);
        if (normal.x != 0 || normal.y != 0 || normal.z != 0)
            normal.Normalise();
        else
            normal = Vec3(0, 0, 1); // a slider of no height
        v[4] = normal.x;
        v[5] = normal.y;
        v[6] = normal.z;
        v[7] = m_offsets[2 * k];
        v[8] = m_offsets[2 * k + 1];
        v[9] = 0;
    }
    // m_drawn holds valid vertices even before the first Render.
    memcpy(m_drawn, m_block, sizeof m_block);
    // Until the first value arrives: at the start of the box.
    float n = 0;
    // n is 0 here, so the anchor starts at the minimum edge along the slider's axis, centred
    // across it, and is computed from the constructor arguments.
    float ax = orientation == kHorizontal ? x + n * width : x + 0.5f * width;
    float ay = orientation == kHorizontal ? y + 0.5f * height : y + n * height;
    m_anchor.store(pack(ax, ay), std::memory_order_relaxed);
}

void OrvoSlider::ParameterChange(int index, float value)
{
    Control::ParameterChange(index, value);
    float n = Value();
    // The value is clamped to 0..1, and NaN also becomes 0.
    if (!(n >= 0.0f))
        n = 0.0f;
    if (n > 1.0f)
        n = 1.0f;
    const Bounds& b = m_bounds;
    float x, y;
    if (m_orientation == kHorizontal)
    {
        // For example, a horizontal box from 100 to 300 at n = 0.25 puts the anchor at x = 150, at
        // mid-height.
        x = b.minX + n * (b.maxX - b.minX);
        y = 0.5f * (b.minY + b.maxY);
    }
    else
    {
        x = 0.5f * (b.minX + b.maxX);
        y = b.minY + n * (b.maxY - b.minY);
    }
    m_anchor.store(pack(x, y), std::memory_order_relaxed);
}

void OrvoSlider::GetAnchor(float& x, float& y) const
{
    unpack(m_anchor.load(std::memory_order_relaxed), x, y);
}

void OrvoSlider::VerticesAt(float x, float y, float out[kVertices * kFloatsPerVertex]) const
{
    // Colours and normals are copied unchanged; only the position's x and y (floats 7 and 8) are
    // shifted by the anchor.
    memcpy(out, m_block, sizeof m_block);
    for (int k = 0; k < kVertices; ++k)
    {
        out[k * kFloatsPerVertex + 7] = x + m_offsets[2 * k];
        out[k * kFloatsPerVertex + 8] = y + m_offsets[2 * k + 1];
    }
}

void OrvoSlider::LineAt(float x, float y, float& x0, float& y0, float& x1, float& y1) const
{
    // The line starts at the tip and runs m_lineLength toward smaller y; a negative length
    // reverses it.
    x0 = x + m_offsets[6]; // the tip, vertex 3
    y0 = y + m_offsets[7];
    x1 = x0;
    y1 = y0 - m_lineLength;
}

void OrvoSlider::Render() const
{
    if (!IsVisible())
        return;
    float x, y;
    GetAnchor(x, y);
    VerticesAt(x, y, m_drawn);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // The program the knob renderer left bound lights the arrowhead; without
    // one the fixed pipeline does, with the same lights.
    GLint program = 0;
    if (GLEW_ARB_vertex_program)
        glGetProgramivARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_BINDING_ARB, &program);
    if (program)
        glEnable(GL_VERTEX_PROGRAM_ARB);
    else
        glEnable(GL_LIGHTING);
    glInterleavedArrays(GL_C4F_N3F_V3F, 0, m_drawn);
    glDrawArrays(GL_TRIANGLE_FAN, 0, kVertices);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (program)
        glDisable(GL_VERTEX_PROGRAM_ARB);
    else
        glDisable(GL_LIGHTING);

    if (m_lineLength != 0)
    {
        float x0, y0, x1, y1;
        LineAt(x, y, x0, y0, x1, y1);
        // The line is drawn at half the colour's alpha, while blending is still enabled.
        glColor4f(m_colour.x, m_colour.y, m_colour.z, 0.5f * m_colour.w);
        glBegin(GL_LINES);
        glVertex2f(x0, y0);
        glVertex2f(x1, y1);
        glEnd();
    }
    glDisable(GL_BLEND);
}
} // namespace VL
