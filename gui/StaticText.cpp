/*
 * Keeps a list of text lines that any thread may add, change or hide under one mutex, and turns
 * them into a single array of textured quads for the render task to draw. Add and Modify only
 * store the text and raise the dirty flag. The next Render2d, or InitialiseRendering, lays every
 * entry out again and gives each one a start in the shared array. Each visible entry is then drawn
 * as its own range in its own colour, and because visibility is read at draw time, hiding needs no
 * rebuild.
 */
#include "gui/StaticText.h"

#include <GL/gl.h>

#include <cstring>

#include "gui/Manager.h"

namespace VL
{
StaticText::StaticText(Manager* manager) : Effect(manager) {}

StaticText::~StaticText()
{
    delete[] m_buffer;
}

int StaticText::Add(const std::string& text, float x, float y, const Vec4* colour)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Four vertices per byte of text, one quad each; firstVertex stays 0 until a build places the
    // entry.
    m_entries.push_back(Entry{text, colour, x, y, 0, static_cast<int>(4 * text.size()), true});
    m_dirty.store(true, std::memory_order_relaxed);
    return static_cast<int>(m_entries.size()) - 1;
}

void StaticText::Modify(int index, const std::string& text)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index < 0 || index >= static_cast<int>(m_entries.size()))
            return;
        // The vertex count follows the new text at once, but the entry's place in the buffer
        // changes only at the next build, which the dirty flag asks for.
        m_entries[static_cast<size_t>(index)].text = text;
        m_entries[static_cast<size_t>(index)].vertexCount = static_cast<int>(4 * text.size());
        m_dirty.store(true, std::memory_order_relaxed);
    }
    if (m_manager)
        m_manager->NudgeGUI();
}

void StaticText::SetVisible(int index, bool visible)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (index >= 0 && index < static_cast<int>(m_entries.size()))
            m_entries[static_cast<size_t>(index)].visible = visible;
    }
    if (m_manager)
        m_manager->NudgeGUI();
}

int StaticText::EntryCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int>(m_entries.size());
}

bool StaticText::IsEntryVisible(int index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return index >= 0 && index < static_cast<int>(m_entries.size()) && m_entries[static_cast<size_t>(index)].visible;
}

std::string StaticText::EntryText(int index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (index < 0 || index >= static_cast<int>(m_entries.size()))
        return std::string();
    return m_entries[static_cast<size_t>(index)].text;
}

std::vector<FontVertex> StaticText::EntryVertices(int index) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<FontVertex> vertices;
    if (!m_buffer || index < 0 || index >= static_cast<int>(m_entries.size()))
        return vertices;
    const Entry& e = m_entries[static_cast<size_t>(index)];
    // A range past the buffer's end means the text changed since the last build: an entry built as
    // "Hi" (8 vertices) and then modified to "Hello" (20) gives 0 + 20 > 8, so an empty vector
    // comes back until Build runs.
    if (static_cast<size_t>(e.firstVertex + e.vertexCount) <= m_bufferVertices)
        vertices.assign(m_buffer + e.firstVertex, m_buffer + e.firstVertex + e.vertexCount);
    return vertices;
}

void StaticText::InitialiseRendering()
{
    std::lock_guard<std::mutex> guard(m_lock);
    Build();
}

void StaticText::Build()
{
    m_dirty.store(false, std::memory_order_relaxed);
    const Font* font = m_manager ? m_manager->MainFont() : nullptr;
    if (!font)
        return;
    // Running sums give each entry its start: "Hi" (8) and "Gain" (16) get firstVertex 0 and 8,
    // total 24.
    size_t total = 0;
    for (Entry& e : m_entries)
    {
        e.firstVertex = static_cast<int>(total);
        total += static_cast<size_t>(e.vertexCount);
    }
    delete[] m_buffer;
    // At least one vertex is allocated, so with no text the buffer is still non-null and
    // glInterleavedArrays has an array to point at.
    m_buffer = new FontVertex[total ? total : 1];
    memset(static_cast<void*>(m_buffer), 0, sizeof(FontVertex) * (total ? total : 1));
    m_bufferVertices = total;
    for (const Entry& e : m_entries)
        font->DrawIntoBuffer(m_buffer + e.firstVertex, e.text.c_str(), e.x, e.y);
    m_builds.fetch_add(1, std::memory_order_relaxed);
}

void StaticText::Render2d()
{
    const Font* font = m_manager ? m_manager->MainFont() : nullptr;
    if (!font)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_dirty.load(std::memory_order_relaxed))
        Build();
    // The font's atlas is drawn through the alpha test, which drops fully transparent texels, and
    // blended by alpha.
    glBindTexture(GL_TEXTURE_2D, font->AtlasTexture());
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glInterleavedArrays(GL_T2F_V3F, 0, m_buffer);
    for (const Entry& e : m_entries)
    {
        if (!e.visible || !e.vertexCount)
            continue;
        // The colour is set before each range, so entries sharing one array can still each have
        // their own colour.
        glColor4f(e.colour->x, e.colour->y, e.colour->z, e.colour->w);
        glDrawArrays(GL_QUADS, e.firstVertex, e.vertexCount);
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
}
} // namespace VL
