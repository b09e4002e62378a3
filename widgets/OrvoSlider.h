// A slider drawn as a marker: a lit arrowhead (drawn with the knob
// renderer's vertex program) at the value's place along the box, with an
// optional drop line from its tip.
//
// Threads: the value's place (the anchor) is written on the GUI thread and
// read by the render task as one atomic word; the vertices are the render
// task's own.
#pragma once

#include <atomic>
#include <cstdint>

#include "gui/Controls.h"

namespace VL
{
class OrvoSlider : public Slider
{
public:
    enum Direction
    {
        kPointsUp = 0,
        kPointsDown = 1,
    };
    static constexpr int kVertices = 5;
    static constexpr int kFloatsPerVertex = 10; // colour RGBA, normal, position

    OrvoSlider(Manager* manager, int paramIndex, float x, float y, float width, float height,
               Orientation orientation, const Vec4& colour, Direction direction, float lineLength);

    void Render() const override;
    void ParameterChange(int index, float value) override;

    // The arrowhead's anchor in box coordinates (the value's place along the
    // box, at its middle across).
    void GetAnchor(float& x, float& y) const;
    // The five vertices for an anchor, in the colour-normal-position layout.
    void VerticesAt(float x, float y, float out[kVertices * kFloatsPerVertex]) const;
    // The drop line's two ends for an anchor (from the tip, lineLength down).
    void LineAt(float x, float y, float& x0, float& y0, float& x1, float& y1) const;
    float LineLength() const { return m_lineLength; }
    const Vec4& Colour() const { return m_colour; }

private:
    float m_offsets[2 * kVertices];
    float m_block[kVertices * kFloatsPerVertex]; // colours and normals; positions per frame
    Vec4 m_colour;
    float m_lineLength;
    std::atomic<uint64_t> m_anchor{0}; // x and y packed
    mutable float m_drawn[kVertices * kFloatsPerVertex]; // render task
};
} // namespace VL
