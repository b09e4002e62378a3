/*
 * Keeps one slot per knob holding a colour, centre, radius and pending angle, and draws every knob
 * from one interleaved buffer with a single glMultiDrawArrays. Each knob takes 12 vertices, a
 * centre and 11 rim vertices, drawn as a triangle fan. The order of calls is: Add and SetColour
 * while the layout is built, then SetPosition from each knob's FinalPosition, then
 * InitialiseRendering, which loads the vertex program and fills the buffer. After that, SetAngle
 * only marks a knob dirty, and Render2d rewrites just the dirty rims before drawing. Without a
 * loaded program the same buffer is drawn with fixed-pipeline lighting.
 */
#include "widgets/OrvoKnobRenderer.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "gui/Manager.h"
#include "gui/Texture.h"
#include "platform/Alert.h"

namespace VL
{
namespace
{
struct ShapeTableBuilder
{
    float rows[OrvoKnobRenderer::kRows][5];
    float reach[OrvoKnobRenderer::kRows]; // c_j: the vertex's distance as a fraction of the radius
    ShapeTableBuilder()
    {
        for (int j = 0; j < OrvoKnobRenderer::kRows; ++j)
        {
            // 36-degree steps; rows 0 and 10 both point along the pointer.
            double a = j * 0.2 * M_PI;
            // The two pointer rows reach the full radius, their neighbours reach half, and the
            // rest reach three quarters. For example, row 5 (180°) sits at offset (0, -0.75).
            float c = (j == 0 || j == 10) ? 1.0f : (j == 1 || j == 9) ? 0.5f : 0.75f;
            float s = static_cast<float>(std::sin(a));
            float k = static_cast<float>(std::cos(a));
            // Each normal leans 0.7 outward and 0.7 toward the viewer, a length of about 0.99.
            rows[j][0] = 0.7f * s;
            rows[j][1] = 0.7f * k;
            rows[j][2] = 0.7f;
            rows[j][3] = c * s;
            rows[j][4] = c * k;
            reach[j] = c;
        }
    }
};

const ShapeTableBuilder& shapes()
{
    // As a function-local static, the table is computed once and shared by every renderer.
    static const ShapeTableBuilder table;
    return table;
}

constexpr int kStride = OrvoKnobRenderer::kFloatsPerVertex;
constexpr int kKnobFloats = OrvoKnobRenderer::kVerticesPerKnob * kStride;
} // namespace

const float (&OrvoKnobRenderer::ShapeTable())[kRows][5]
{
    return shapes().rows;
}

OrvoKnobRenderer::OrvoKnobRenderer(Manager* manager, const char* skinDirectory)
    : Effect(manager), m_skinDirectory(skinDirectory ? skinDirectory : "")
{
    shapes(); // built once, before any render task reads it
    if (m_manager)
        m_manager->AddEffect(this);
}

OrvoKnobRenderer::~OrvoKnobRenderer()
{
    delete[] m_buffer;
    delete[] m_firsts;
    delete[] m_counts;
}

int OrvoKnobRenderer::Add()
{
    m_knobs.emplace_back();
    return static_cast<int>(m_knobs.size()) - 1;
}

void OrvoKnobRenderer::SetColour(int index, const Vec4& colour)
{
    // Every setter ignores an out-of-range index.
    if (index < 0 || index >= Count())
        return;
    float* c = m_knobs[static_cast<size_t>(index)].info.colour;
    c[0] = colour.x;
    c[1] = colour.y;
    c[2] = colour.z;
    c[3] = colour.w;
}

void OrvoKnobRenderer::SetAngle(int index, float angle)
{
    // Dropping non-finite angles keeps NaN away from sin and cos in WriteRim.
    if (index < 0 || index >= Count() || !std::isfinite(angle))
        return;
    Knob& knob = m_knobs[static_cast<size_t>(index)];
    knob.angle.store(angle, std::memory_order_relaxed);
    // The knob's flag is set before the renderer-wide flag, both with release. A render task that
    // acquires m_anyDirty and then this flag therefore also sees the new angle.
    knob.dirty.store(true, std::memory_order_release);
    m_anyDirty.store(true, std::memory_order_release);
}

void OrvoKnobRenderer::SetPosition(int index, float x, float y, float radius)
{
    if (index < 0 || index >= Count())
        return;
    OrvoKnobRenderInfo& info = m_knobs[static_cast<size_t>(index)].info;
    info.x = x;
    info.y = y;
    info.radius = radius;
}

OrvoKnobRenderInfo OrvoKnobRenderer::Info(int index) const
{
    OrvoKnobRenderInfo info;
    // An out-of-range index gives the default info: white, at the origin, with radius and angle 0.
    if (index < 0 || index >= Count())
        return info;
    const Knob& knob = m_knobs[static_cast<size_t>(index)];
    info = knob.info;
    info.angle = knob.angle.load(std::memory_order_relaxed);
    return info;
}

bool OrvoKnobRenderer::CopyVertices(int index, float out[kVerticesPerKnob * kFloatsPerVertex]) const
{
    // Before InitialiseRendering there is no buffer, so nothing is copied.
    if (!m_buffer || index < 0 || index >= Count())
        return false;
    memcpy(out, m_buffer + static_cast<size_t>(index) * kKnobFloats, sizeof(float) * kKnobFloats);
    return true;
}

// Normals and positions of the 11 rim vertices for the pointer at angle.
void OrvoKnobRenderer::WriteRim(int index, float angle)
{
    if (!m_buffer)
        return;
    const OrvoKnobRenderInfo& info = m_knobs[static_cast<size_t>(index)].info;
    // This skips the centre vertex. Each knob's block is kKnobFloats = 12 × 10 = 120 floats.
    float* v = m_buffer + static_cast<size_t>(index) * kKnobFloats + kStride; // vertex 1
    for (int j = 0; j < kRows; ++j, v += kStride)
    {
        // The fixed shape is rotated by the pointer angle: row j sits 36·j degrees past the
        // pointer, so rows 0 and 10 fall on the pointer itself.
        double a = angle + j * 0.2 * M_PI;
        float s = static_cast<float>(std::sin(a));
        float c = static_cast<float>(std::cos(a));
        float reach = shapes().reach[j];
        // Only the normal (floats 4–6) and the position (floats 7–9) are rewritten; the colours
        // set in InitialiseRendering stay as they are.
        v[4] = 0.7f * s;
        v[5] = 0.7f * c;
        v[6] = 0.7f;
        v[7] = info.x + info.radius * reach * s;
        v[8] = info.y + info.radius * reach * c;
        v[9] = 0;
    }
    m_rimWrites.fetch_add(1, std::memory_order_relaxed);
}

void OrvoKnobRenderer::ApplyAngles()
{
    // The flag is cleared before the loop, so a SetAngle that arrives during the loop sets it
    // again and is handled next frame.
    if (!m_anyDirty.exchange(false, std::memory_order_acquire))
        return;
    for (int i = 0; i < Count(); ++i)
    {
        Knob& knob = m_knobs[static_cast<size_t>(i)];
        if (knob.dirty.exchange(false, std::memory_order_acquire))
            WriteRim(i, knob.angle.load(std::memory_order_relaxed));
    }
}

void OrvoKnobRenderer::InitialiseRendering()
{
    // The program: built in or from the skin. A program that does not load
    // is reported and left out; the knobs are then lit by the fixed
    // pipeline with the same lights.
    m_shaderSource.reset(new FileLoader("knobshader.txt", m_skinDirectory.empty() ? nullptr : m_skinDirectory.c_str()));
    if (GLEW_ARB_vertex_program)
    {
        // Pending GL errors are discarded here and again after loading, so the program build
        // leaves no error flag for later code.
        glGetError();
        glGenProgramsARB(1, &m_program);
        glBindProgramARB(GL_VERTEX_PROGRAM_ARB, m_program);
        // The loader's bytes are not terminated, and the driver may read the
        // text up to a terminator whatever length it is given: a copy with one.
        std::string source;
        if (m_shaderSource->Data())
            source.assign(m_shaderSource->Data(), static_cast<size_t>(m_shaderSource->Size()));
        glProgramStringARB(GL_VERTEX_PROGRAM_ARB, GL_PROGRAM_FORMAT_ASCII_ARB, static_cast<GLsizei>(source.size()),
                           source.c_str());
        GLint position = -1;
        glGetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &position);
        // The ARB interface reports the load result through the error position: -1 means the
        // program loaded, and any other value is the offset of the first error.
        if (position >= 0)
        {
            const GLubyte* text = glGetString(GL_PROGRAM_ERROR_STRING_ARB);
            fprintf(stderr, "error at position: %d\n%s\n", static_cast<int>(position),
                    text ? reinterpret_cast<const char*>(text) : "");
            fflush(stderr);
            glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
            glDeleteProgramsARB(1, &m_program);
            // A zero program makes Render2d use fixed-pipeline lighting and makes HasProgram
            // return false.
            m_program = 0;
        }
        glGetError();
    }
    else
        WriteErrorLine("knobs: no ARB vertex programs here; the knobs are lit by the fixed pipeline");

    const int n = Count();
    // The old arrays are freed first, and the new ones are sized for the current knob count.
    delete[] m_buffer;
    delete[] m_firsts;
    delete[] m_counts;
    // At least one knob's worth is allocated, so m_buffer is non-null even with no knobs. Render2d
    // still returns early when n == 0.
    m_buffer = new float[static_cast<size_t>(n > 0 ? n : 1) * kKnobFloats];
    m_firsts = new int[static_cast<size_t>(n > 0 ? n : 1)];
    m_counts = new int[static_cast<size_t>(n > 0 ? n : 1)];
    for (int i = 0; i < n; ++i)
    {
        Knob& knob = m_knobs[static_cast<size_t>(i)];
        const float* c = knob.info.colour;
        float* v = m_buffer + static_cast<size_t>(i) * kKnobFloats;
        // The centre: opaque, facing the viewer.
        const float centre[kStride] = {c[0], c[1], c[2], c[3], 0, 0, 1, knob.info.x, knob.info.y, 0};
        memcpy(v, centre, sizeof centre);
        // The rim: transparent but for the pointer's tip.
        for (int j = 0; j < kRows; ++j)
        {
            float* r = v + kStride * (j + 1);
            bool tip = j == 0 || j == 10;
            // The tip rows keep full red and green at 75 % alpha. The other rim rows get half red
            // and green and zero alpha, so blending fades the disc toward its edge everywhere
            // except along the pointer.
            r[0] = tip ? c[0] : 0.5f * c[0];
            r[1] = tip ? c[1] : 0.5f * c[1];
            r[2] = c[2];
            r[3] = tip ? 0.75f * c[3] : 0.0f;
        }
        // The flag is cleared before the rim is written from the current angle, so any angle set
        // after this point marks the knob again.
        knob.dirty.store(false, std::memory_order_relaxed);
        WriteRim(i, knob.angle.load(std::memory_order_relaxed));
        // Each fan starts at its knob's own block; for example, knob 3 starts at vertex 36.
        m_firsts[i] = i * kVerticesPerKnob;
        m_counts[i] = kVerticesPerKnob;
    }
    // Angles set while the buffer was being made are applied next frame.
    m_rimWrites.store(0, std::memory_order_relaxed);
}

void OrvoKnobRenderer::Render2d()
{
    ApplyAngles();
    const int n = Count();
    if (!m_buffer || n == 0)
        return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (m_program)
    {
        glBindProgramARB(GL_VERTEX_PROGRAM_ARB, m_program);
        glEnable(GL_VERTEX_PROGRAM_ARB);
    }
    else
        glEnable(GL_LIGHTING);
    // GL_C4F_N3F_V3F matches the 10-float vertex layout and enables three client arrays. Those
    // arrays are disabled again below, so later drawing does not read this buffer.
    glInterleavedArrays(GL_C4F_N3F_V3F, 0, m_buffer);
    // This single call draws n fans: knob i uses m_counts[i] vertices starting at m_firsts[i].
    glMultiDrawArrays(GL_TRIANGLE_FAN, m_firsts, m_counts, n);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    if (m_program)
        glDisable(GL_VERTEX_PROGRAM_ARB);
    else
        glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
}

void OrvoKnobRenderer::ShutdownRendering()
{
    if (m_program)
    {
        glBindProgramARB(GL_VERTEX_PROGRAM_ARB, 0);
        glDeleteProgramsARB(1, &m_program);
    }
    // The program is reset even when there was none, so HasProgram returns false after shutdown.
    m_program = 0;
}
} // namespace VL
