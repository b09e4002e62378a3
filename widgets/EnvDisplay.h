// An envelope curve drawn from its stages' times, curve shapes and end
// levels: B stages before the sustain, a second of sustain, A stages after
// it, scaled to the box's width. The polyline is rebuilt only after a
// change, by forward differences.
//
// Threads: values and the dirty flag are written on the GUI thread
// (ParameterChange) and read by the render task, all atomic; the points are
// the render task's (or of whoever calls Build while no window draws).
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "gui/UIElement.h"

namespace VL
{
class EnvDisplay : public UIElement
{
public:
    // Registers for the 3 (A + B) - 1 parameters from firstParam: times,
    // then shapes, then the end levels but the last, which stays 0. Throws
    // std::out_of_range (before registering anywhere) when they do not all
    // lie among the window's values or a count is negative or both are 0.
    EnvDisplay(Manager* manager, int firstParam, int stagesBefore, int stagesAfter, float x, float y, float width,
               float height, float releaseOffTime);

    void Render() const override;
    void ExtendBounds(Bounds& b) const override;
    // Stores the plain value of one of the display's parameters.
    void ParameterChange(int index, float value) override;

    // Rebuilds the points from the values and clears the dirty flag.
    void Build() const;

    // Entry k of the value array (times, shapes, levels); any thread.
    float Value(int k) const;
    void SetValue(int k, float value);
    int ValueCount() const { return m_valueCount; }
    bool IsDirty() const { return m_dirty.load(std::memory_order_relaxed); }
    // How many times the points were built.
    int BuildCount() const { return m_builds.load(std::memory_order_relaxed); }
    // The points of the last build, in box pixels across and levels (0...1) up.
    int PointCount() const { return m_pointCount; }
    const float* Points() const { return m_points.get(); }
    int Capacity() const { return m_capacity; }
    const Bounds& Box() const { return m_box; }

private:
    static Manager* Checked(Manager* manager, int firstParam, int stagesBefore, int stagesAfter);
    void Emit(float x, float y) const;
    void Stage(int k, float p, float& x, float& level) const;

    Bounds m_box;
    int m_firstParam;
    int m_stagesBefore;
    int m_stagesAfter;
    float m_releaseOffTime;
    int m_valueCount; // 3 (A + B), the last always 0
    std::unique_ptr<std::atomic<float>[]> m_values;
    int m_capacity;
    std::unique_ptr<float[]> m_points;
    mutable int m_pointCount = 0;
    mutable std::atomic<bool> m_dirty{true};
    mutable std::atomic<int> m_builds{0};
};
} // namespace VL
