// The sample overview as a filled band with its two outlines, and the play,
// crossfade and record positions as vertical markers whose alpha is their
// gain.
//
// Threads: the overview and the engine's record are written by the audio
// thread with relaxed atomic stores; the render task reads them the same way
// into a copy of its own and draws that, so no position or level outside
// the display is ever drawn.
#pragma once

#include <atomic>

#include "gui/UIElement.h"

struct DataToGui;

namespace VL
{
class WaveformDisplay : public UIElement
{
public:
    static constexpr int kColumns = 256;

    WaveformDisplay(Manager* manager, float x, float y, float width, float height, const DataToGui* data);

    // The engine's overview: 256 columns of two points {x, y} (x the column,
    // y the lowest and highest level). Null draws nothing.
    void Set(const float* overview);
    const float* Overview() const { return m_overview.load(std::memory_order_acquire); }

    // Files dragged over the editor: the frame is lit while on (any thread;
    // the next frame shows it).
    void SetDropHighlight(bool on) { m_dropHighlight.store(on, std::memory_order_relaxed); }
    bool DropHighlight() const { return m_dropHighlight.load(std::memory_order_relaxed); }

    void Render() const override;
    void ExtendBounds(Bounds& b) const override;

    struct Marker
    {
        float x;     // 0 ... 256
        float alpha; // 0 ... 1
        float r, g, b;
    };
    // The markers to draw for data: play, crossfade and record, those with a
    // gain that is 0, negative or not a number left out, positions clamped
    // to 0 ... 1 (a position that is not a number leaves its marker out).
    // Returns how many were written to out (at most 3).
    static int MarkersFor(const DataToGui* data, Marker out[3]);
    // The overview copied as it will be drawn: x clamped to xLimit ...
    // 256 - xLimit, y to -yLimit ... yLimit, values that are not numbers as
    // 0. out holds 1024 floats.
    static void CopyOverview(const float* overview, float* out, float xLimit = 0, float yLimit = 1);

    const Bounds& Box() const { return m_box; }

private:
    Bounds m_box;
    std::atomic<const float*> m_overview{nullptr};
    std::atomic<bool> m_dropHighlight{false};
    const DataToGui* m_data;
    mutable float m_drawn[4 * kColumns]; // render task
};
} // namespace VL
