#include "widgets/EnvDisplay.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "gui/Manager.h"

namespace VL
{
namespace
{
// Times that are not finite or negative count as 0.
float seconds(float t)
{
    return std::isfinite(t) && t > 0.0f ? t : 0.0f;
}

float finiteOr0(float v)
{
    return std::isfinite(v) ? v : 0.0f;
}
} // namespace

Manager* EnvDisplay::Checked(Manager* manager, int firstParam, int stagesBefore, int stagesAfter)
{
    if (!manager)
        throw std::invalid_argument("an envelope display needs a manager");
    const long stages = static_cast<long>(stagesBefore) + stagesAfter;
    const long last = static_cast<long>(firstParam) + 3 * stages - 2;
    bool inside = stagesBefore >= 0 && stagesAfter >= 0 && stages >= 1 && stages <= 1024 && firstParam >= 0 &&
                  manager->Port();
    ParameterSpec spec;
    for (long k = firstParam; inside && k <= last; ++k)
        inside = manager->Port()->Describe(static_cast<int>(k), spec);
    if (!inside)
    {
        char text[128];
        snprintf(text, sizeof text, "envelope parameters %d...%ld (%d + %d stages) are not all the window's values",
                 firstParam, last, stagesBefore, stagesAfter);
        throw std::out_of_range(text);
    }
    return manager;
}

EnvDisplay::EnvDisplay(Manager* manager, int firstParam, int stagesBefore, int stagesAfter, float x, float y,
                       float width, float height, float releaseOffTime)
    : UIElement(Checked(manager, firstParam, stagesBefore, stagesAfter)),
      m_box(x, y, 0, x + width, y + height, 0), m_firstParam(firstParam), m_stagesBefore(stagesBefore),
      m_stagesAfter(stagesAfter), m_releaseOffTime(releaseOffTime),
      m_valueCount(3 * (stagesBefore + stagesAfter)),
      m_values(new std::atomic<float>[static_cast<size_t>(3 * (stagesBefore + stagesAfter))])
{
    const int stages = stagesBefore + stagesAfter;
    for (int k = 0; k < m_valueCount; ++k)
        m_values[static_cast<size_t>(k)].store(0, std::memory_order_relaxed);
    for (int k = 0; k < 3 * stages - 1; ++k)
        manager->Bind(firstParam + k, this);
    float w = std::isfinite(width) && width > 0 ? width : 0.0f;
    if (w > 65536.0f)
        w = 65536.0f;
    // The first point, a curve of at most (int) width points in all, an end
    // point a stage and the sustain's end: room for every point even when
    // the width has a fraction or is 0.
    m_capacity = stages + static_cast<int>(w) + 2;
    m_points.reset(new float[2 * static_cast<size_t>(m_capacity)]);
}

float EnvDisplay::Value(int k) const
{
    return k >= 0 && k < m_valueCount ? m_values[static_cast<size_t>(k)].load(std::memory_order_relaxed) : 0.0f;
}

void EnvDisplay::SetValue(int k, float value)
{
    if (k < 0 || k >= m_valueCount - 1) // the last level stays 0
        return;
    m_values[static_cast<size_t>(k)].store(value, std::memory_order_relaxed);
    m_dirty.store(true, std::memory_order_release);
}

void EnvDisplay::ParameterChange(int index, float value)
{
    int k = index - m_firstParam;
    if (k >= 0 && k < m_valueCount - 1)
        m_values[static_cast<size_t>(k)].store(value, std::memory_order_relaxed);
    m_dirty.store(true, std::memory_order_release);
}

void EnvDisplay::ExtendBounds(Bounds& b) const
{
    b.Expand(m_box);
}

void EnvDisplay::Emit(float x, float y) const
{
    if (m_pointCount >= m_capacity)
        return;
    m_points[2 * static_cast<size_t>(m_pointCount)] = x;
    m_points[2 * static_cast<size_t>(m_pointCount) + 1] = y;
    ++m_pointCount;
}

// Stage k at p pixels per second, from (x, level): the curve's points, then
// its end.
void EnvDisplay::Stage(int k, float p, float& x, float& level) const
{
    const int stages = m_stagesBefore + m_stagesAfter;
    const float dur = p * seconds(Value(k));
    const float m = finiteOr0(Value(stages + k));
    const float h = finiteOr0(Value(2 * stages + k));
    const int steps = static_cast<int>(dur < static_cast<float>(m_capacity) ? dur : static_cast<float>(m_capacity));
    if (steps > 0)
    {
        // y(i) = level + m' diff (i / dur) + q (i / dur)^2: a rising stage of
        // shape 0 starts slowly, a falling one falls fast at first.
        const float diff = h - level;
        float q, mm;
        if (diff >= 0)
        {
            q = (1 - m) * diff;
            mm = m;
        }
        else
        {
            q = (m - 1) * diff;
            mm = 2 - m;
        }
        float y = level;
        float slope = mm * diff / dur + q / (dur * dur);
        const float curve = 2 * q / (dur * dur);
        for (int i = 0; i < steps; ++i)
        {
            Emit(x + static_cast<float>(i), y);
            y += slope;
            slope += curve;
        }
    }
    Emit(x + dur, h);
    x += dur;
    level = h;
}

void EnvDisplay::Build() const
{
    // Cleared before the values are read: a change from now on builds again.
    m_dirty.exchange(false, std::memory_order_acq_rel);
    m_pointCount = 0;
    const int stages = m_stagesBefore + m_stagesAfter;
    int used = stages;
    if (Value(stages - 1) == m_releaseOffTime)
        used = stages - 1; // the last stage is switched off
    float total = 1; // a second of sustain
    for (int k = 0; k < used; ++k)
        total += seconds(Value(k));
    const float p = (m_box.maxX - m_box.minX) / total;

    float x = 0, level = 0;
    Emit(0, 0);
    for (int k = 0; k < m_stagesBefore && k < used; ++k)
        Stage(k, p, x, level);
    x += p;
    Emit(x, level);
    for (int k = m_stagesBefore; k < used; ++k)
        Stage(k, p, x, level);
    m_builds.fetch_add(1, std::memory_order_relaxed);
}

void EnvDisplay::Render() const
{
    if (!IsVisible())
        return;
    if (m_dirty.load(std::memory_order_acquire))
        Build();
    glEnable(GL_LINE_SMOOTH);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glPushMatrix();
    glTranslatef(m_box.minX, m_box.minY, 0);
    glScalef(1, m_box.maxY - m_box.minY, 1);
    glColor4f(1, 1, 1, 0.75f);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, m_points.get());
    glDrawArrays(GL_LINE_STRIP, 0, m_pointCount);
    glDisableClientState(GL_VERTEX_ARRAY);
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_LINE_SMOOTH);
}
} // namespace VL
