// The window's fixed text lines (version line, group titles, captions) in
// one vertex buffer, rebuilt only when a text changes.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "gui/Effect.h"
#include "gui/Font.h"
#include "gui/Geometry.h"

namespace VL
{
class StaticText : public Effect
{
public:
    struct Entry
    {
        std::string text;
        const Vec4* colour; // owned elsewhere; later changes show
        float x, y;         // pen start (baseline) in window coordinates
        int firstVertex;
        int vertexCount; // 4 x text length in bytes
        bool visible;
    };

    explicit StaticText(Manager* manager);
    ~StaticText() override;

    // Any thread: adds a line and returns its index (0, 1, 2, ...).
    int Add(const std::string& text, float x, float y, const Vec4* colour);
    // Any thread: replaces the text of an entry Add returned.
    void Modify(int index, const std::string& text);
    // Any thread: shows or hides an entry; the buffer is not rebuilt.
    void SetVisible(int index, bool visible);

    // Render task: rebuilds the buffer.
    void InitialiseRendering() override;
    // Render task: draws the visible entries (rebuilding first when dirty).
    void Render2d() override;

    int EntryCount() const;
    bool IsEntryVisible(int index) const;
    std::string EntryText(int index) const;
    // How many times the buffer was built.
    int BuildCount() const { return m_builds.load(std::memory_order_relaxed); }
    bool IsDirty() const { return m_dirty.load(std::memory_order_relaxed); }
    // Render task: the vertices of an entry (after a build).
    std::vector<FontVertex> EntryVertices(int index) const;

private:
    void Build(); // m_lock held

    mutable std::mutex m_lock; // entries and buffer
    std::vector<Entry> m_entries;
    FontVertex* m_buffer = nullptr;
    size_t m_bufferVertices = 0;
    std::atomic<bool> m_dirty{true};
    std::atomic<int> m_builds{0};
};
} // namespace VL
