/*
 * Draws the sample overview as a translucent band between each column's two levels, with an
 * outline along each level and up to three vertical markers over it, plus an optional highlight
 * frame. Set publishes an overview pointer, and Render reads it once per frame. Render copies the
 * overview through CopyOverview into m_drawn, clamped half a pixel inside the box, and gets the
 * markers from MarkersFor; both are static, so they work without a display. Drawing happens in a
 * transform where x runs over the 256 columns and y over -1 ... 1.
 */
#include "widgets/WaveformDisplay.h"

#include <GL/gl.h>

#include <cmath>

#include "plugin/DataToGui.h"

namespace VL
{
namespace
{
// Not a number counts as 0.
float clampTo(float v, float lo, float hi)
{
    if (std::isnan(v))
        v = 0;
    return v < lo ? lo : v > hi ? hi : v;
}
} // namespace

WaveformDisplay::WaveformDisplay(Manager* manager, float x, float y, float width, float height, const DataToGui* data)
    : UIElement(manager), m_box(x, y, 0, x + width, y + height, 0), m_data(data)
{
}

void WaveformDisplay::Set(const float* overview)
{
    m_overview.store(overview, std::memory_order_release);
}

void WaveformDisplay::ExtendBounds(Bounds& b) const
{
    b.Expand(m_box);
}

void WaveformDisplay::CopyOverview(const float* overview, float* out, float xLimit, float yLimit)
{
    const float x1 = static_cast<float>(kColumns) - xLimit;
    for (int i = 0; i < 4 * kColumns; i += 2)
    {
        out[i] = clampTo(Observe(overview[i]), xLimit, x1);
        out[i + 1] = clampTo(Observe(overview[i + 1]), -yLimit, yLimit);
    }
}

int WaveformDisplay::MarkersFor(const DataToGui* data, Marker out[3])
{
    if (!data)
        return 0;
    const struct
    {
        float position, gain, r, g, b;
    } markers[] = {
        {Observe(data->playPosition), Observe(data->playGain), 0.7f, 0.7f, 0.9f},
        {Observe(data->crossfadePosition), Observe(data->crossfadeGain), 0.7f, 0.7f, 0.9f},
        {Observe(data->recordPosition), Observe(data->recordGain), 1.0f, 0.2f, 0.2f},
    };
    int n = 0;
    for (const auto& m : markers)
    {
        // A gain of 0 draws nothing; a negative one would draw nothing
        // visible either.
        if (!(m.gain > 0.0f) || std::isnan(m.position))
            continue;
        // x scales the clamped position to columns, so a position of 0.25 lands at column 64.
        // Alpha is the gain capped at 1.
        out[n++] = Marker{static_cast<float>(kColumns) * clampTo(m.position, 0.0f, 1.0f), m.gain > 1.0f ? 1.0f : m.gain,
                          m.r, m.g, m.b};
    }
    return n;
}

void WaveformDisplay::Render() const
{
    if (!IsVisible())
        return;
    if (DropHighlight())
    {
        // A warm wash inside a frame two units wide, drawn under the
        // waveform.
        const float x0 = m_box.minX, y0 = m_box.minY, x1 = m_box.maxX, y1 = m_box.maxY;
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glColor4f(1.0f, 0.6f, 0.3f, 0.2f);
        glRectf(x0, y0, x1, y1);
        glColor4f(1.0f, 0.6f, 0.3f, 0.9f);
        // The side strips stop two units short of the top and bottom strips, so no corner is
        // blended twice.
        glRectf(x0, y0, x1, y0 + 2);
        glRectf(x0, y1 - 2, x1, y1);
        glRectf(x0, y0 + 2, x0 + 2, y1 - 2);
        glRectf(x1 - 2, y0 + 2, x1, y1 - 2);
        glDisable(GL_BLEND);
    }
    // The highlight above is drawn before this check, so it shows even when there is no overview
    // yet.
    const float* overview = m_overview.load(std::memory_order_acquire);
    if (!overview)
        return;
    // Lines are half a pixel wide on either side: they stay that far inside
    // the box.
    const float width = m_box.maxX - m_box.minX, height = m_box.maxY - m_box.minY;
    // Half a pixel in column units: in a box 512 wide one column is 2 pixels, so the inset is 0.25
    // columns. y spans -1 ... 1 over the height, so half a pixel is 1/height; a box 200 high gives
    // a limit of 0.995.
    const float xInset = width > 1 ? 0.5f * kColumns / width : 0.0f;
    const float yLimit = height > 1 ? 1.0f - 1.0f / height : 1.0f;
    CopyOverview(overview, m_drawn, xInset, yLimit);
    Marker markers[3];
    const int markerCount = MarkersFor(m_data, markers);

    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushMatrix();
    // Moves the origin to the box's left edge at its vertical middle, then scales so that x = 256
    // reaches the right edge and y = ±1 reaches the top and bottom.
    glTranslatef(m_box.minX, 0.5f * (m_box.minY + m_box.maxY), 0);
    glScalef((m_box.maxX - m_box.minX) / kColumns, 0.5f * (m_box.maxY - m_box.minY), 1);
    glEnableClientState(GL_VERTEX_ARRAY);
    // The band between the lowest and highest levels.
    glColor4f(0.8f, 0.8f, 1.0f, 0.25f);
    glVertexPointer(2, GL_FLOAT, 0, m_drawn);
    // With stride 0 the 512 points are read in order, so each column's two levels form a pair of
    // strip edges and the quads fill the space between them.
    glDrawArrays(GL_QUAD_STRIP, 0, 2 * kColumns);
    // Its two outlines.
    glColor4f(0.8f, 0.8f, 1.0f, 0.75f);
    // A stride of four floats takes every other point: from offset 0 it gets the first level of
    // each column, from offset 2 the second.
    glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), m_drawn);
    glDrawArrays(GL_LINE_STRIP, 0, kColumns);
    glVertexPointer(2, GL_FLOAT, 4 * sizeof(float), m_drawn + 2);
    glDrawArrays(GL_LINE_STRIP, 0, kColumns);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (markerCount > 0)
    {
        glBegin(GL_LINES);
        for (int i = 0; i < markerCount; ++i)
        {
            float x = clampTo(markers[i].x, xInset, kColumns - xInset);
            glColor4f(markers[i].r, markers[i].g, markers[i].b, markers[i].alpha);
            glVertex2f(x, yLimit);
            glVertex2f(x, -yLimit);
        }
        glEnd();
    }
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
}
} // namespace VL
