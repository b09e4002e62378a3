// Draws every knob of a window at once: one vertex buffer of 12 vertices per
// knob (a centre and 11 rim vertices, a lit ten-sided disc with a pointer),
// drawn as triangle fans through the ARB vertex program "knobshader.txt"
// (built in, or from the skin folder), which transforms the vertices and
// lights them with the manager's lights.
//
// Threads: knobs are added and coloured on the GUI thread while the layout
// is built; SetAngle may be called from the GUI thread at any time and is
// applied by the render task at its next frame, rewriting only that knob's
// rim. Everything else runs on the render task.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "gui/Effect.h"
#include "gui/Geometry.h"

namespace VL
{
class FileLoader;

struct OrvoKnobRenderInfo
{
    float colour[4] = {1, 1, 1, 1};
    float x = 0, y = 0; // centre in window coordinates
    float radius = 0;
    float angle = 0; // radians, clockwise from straight up
};

class OrvoKnobRenderer : public Effect
{
public:
    static constexpr int kRows = 11;            // rim vertices per knob
    static constexpr int kVerticesPerKnob = 12; // the centre and the rim
    static constexpr int kFloatsPerVertex = 10; // colour RGBA, normal, position

    // Joins the manager's effect list (the manager owns and deletes it).
    // skinDirectory: a folder whose "knobshader.txt" replaces the built-in
    // one; null or empty for the built-in one.
    explicit OrvoKnobRenderer(Manager* manager, const char* skinDirectory = nullptr);
    ~OrvoKnobRenderer() override;

    // GUI thread, before the window opens: a knob with the default look.
    int Add();
    void SetColour(int index, const Vec4& colour);
    // Any thread; the render task applies it at its next frame.
    void SetAngle(int index, float angle);
    // Render task, before InitialiseRendering (the knobs' FinalPosition).
    void SetPosition(int index, float x, float y, float radius);

    void Render2d() override;
    void InitialiseRendering() override;
    void ShutdownRendering() override;

    // Row j of the shape table: the rim vertex's normal before rotation
    // (three floats) and its offset as a fraction of the radius (two).
    static const float (&ShapeTable())[kRows][5];

    int Count() const { return static_cast<int>(m_knobs.size()); }
    // The knob's render info, with the last angle set. Its centre and radius
    // are the render task's (FinalPosition).
    OrvoKnobRenderInfo Info(int index) const;
    // Render task: whether the vertex program loaded, and a copy of a knob's
    // 12 vertices (false before InitialiseRendering).
    bool HasProgram() const { return m_program != 0; }
    bool CopyVertices(int index, float out[kVerticesPerKnob * kFloatsPerVertex]) const;
    // How many knob rims the render task has rewritten for angle changes.
    long RimWrites() const { return m_rimWrites.load(std::memory_order_relaxed); }

private:
    struct Knob
    {
        OrvoKnobRenderInfo info;     // colour, centre and radius (its angle is unused)
        std::atomic<float> angle{0}; // the latest angle set
        std::atomic<bool> dirty{false};
    };

    void WriteRim(int index, float angle);
    void ApplyAngles();

    std::deque<Knob> m_knobs; // never moves a knob
    float* m_buffer = nullptr;
    std::unique_ptr<FileLoader> m_shaderSource;
    unsigned m_program = 0;
    std::string m_skinDirectory;
    std::atomic<bool> m_anyDirty{false};
    std::atomic<long> m_rimWrites{0};
    // Per-knob first vertex and count for the draw call.
    int* m_firsts = nullptr;
    int* m_counts = nullptr;
};
} // namespace VL
