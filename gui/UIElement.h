// The element tree: every visible part of the editor is a UIElement placed
// in Groups under the manager's root group. Coordinates are pixels with the
// origin at the editor's bottom-left and y up; a group's position moves
// everything below it.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "gui/Geometry.h"

namespace VL
{
class Manager;
class Group;
class Font;

class UIElement
{
public:
    // Registers the element with the manager, which owns it from then on.
    explicit UIElement(Manager* manager);
    virtual ~UIElement();
    UIElement(const UIElement&) = delete;
    UIElement& operator=(const UIElement&) = delete;

    // Render task: draws in the parent's coordinate frame.
    virtual void Render() const {}
    virtual void RenderPass2() const {}
    // Grows b by the element's extent in its parent's coordinates.
    virtual void ExtendBounds(Bounds&) const {}
    // GUI thread; the point is in window coordinates (origin bottom-left).
    virtual void MouseDown(const CGPoint&, unsigned long /*modifiers*/) {}
    virtual void MouseDrag(const CGPoint&, unsigned long /*modifiers*/) {}
    virtual void MouseUp(const CGPoint&, unsigned long /*modifiers*/) {}
    virtual void MouseEntered() {}
    virtual void MouseExited() {}
    // GUI thread: the value behind index (see Manager::Bind) changed to the
    // plain value.
    virtual void ParameterChange(int /*index*/, float /*plain*/) {}
    // The element (or descendant) taking a click at p, given in the parent's
    // frame; null for none.
    virtual UIElement* HitTest(const CGPoint&) { return nullptr; }
    virtual void CreateTrackingRegions() {}
    // Render task, once before the first frame, after fonts are loaded.
    virtual void FinalPosition() {}
    // Render task, once after every FinalPosition: GL resources.
    virtual void InitialiseRendering() {}
    // Render task: static label text into the label layer.
    virtual void DrawLabel(const Font*) {}
    virtual bool Keypress(unsigned char) { return false; }
    // The wheel turned over the element: steps up (negative) or down.
    virtual void Scroll(int /*steps*/) {}
    virtual void LostFocus() {}
    // Stores the flag and enables or disables the tracking region to match.
    virtual void SetVisible(bool visible);

    void GetWorldBounds(Bounds& b) const;
    float GetWidth() const;
    float GetHeight() const;

    bool IsVisible() const { return m_visible.load(std::memory_order_relaxed); }
    Manager* GetManager() const { return m_manager; }
    Group* GetParent() const { return m_parent; }
    MouseTrackingRef GetTrackingRegion() const { return m_trackingRegion; }
    void SetTrackingRegion(MouseTrackingRef region) { m_trackingRegion = region; }

protected:
    friend class Group;
    Manager* m_manager;
    Group* m_parent = nullptr;
    std::atomic<bool> m_visible{true}; // GUI thread writes, render task reads
    MouseTrackingRef m_trackingRegion = nullptr;
};

class Group : public UIElement
{
public:
    explicit Group(Manager* manager);

    void Render() const override;
    void RenderPass2() const override;
    void ExtendBounds(Bounds& b) const override;
    UIElement* HitTest(const CGPoint& p) override;
    void SetVisible(bool visible) override;

    // Appends child, makes this group its parent and gives it this group's
    // visibility. Children are not owned.
    void AddChild(UIElement* child);
    // The same, as the first child: hit tests ask the children in order and
    // take the first that answers, so a modal element goes first.
    void AddChildFirst(UIElement* child);
    // Parent coordinates to world coordinates: adds the position of this
    // group and of every ancestor to both corners.
    void TransformBounds(Bounds& b) const;

    const std::vector<UIElement*>& Children() const { return m_children; }
    void SetPosition(const Vec3& position) { m_position = position; }
    const Vec3& Position() const { return m_position; }

protected:
    std::vector<UIElement*> m_children;
    Vec3 m_position;
};

// A group drawn inside a frame with its name set into the frame's top edge;
// the frame lights up while the pointer is over the group.
class NamedGroup : public Group
{
public:
    static Vec4 ms_activeTargetColour;
    static Vec4 ms_inactiveTargetColour;

    NamedGroup(Manager* manager, const char* name, float margin);

    void Render() const override;
    void ExtendBounds(Bounds& b) const override;
    void MouseEntered() override;
    void MouseExited() override;
    void CreateTrackingRegions() override;
    void FinalPosition() override;
    void SetVisible(bool visible) override;

    const std::string& Name() const { return m_name; }
    int LabelIndex() const { return m_labelIndex.load(std::memory_order_relaxed); }
    // Render task: the colour the frame is drawn in.
    Vec4 CurrentColour() const { return m_currentColour; }
    // The colour the frame is heading for.
    const Vec4& TargetColour() const { return *m_target.load(std::memory_order_relaxed); }
    // The frame as a line strip of six points (render task, after
    // FinalPosition).
    const float* Outline() const { return m_outline; }

private:
    std::string m_name;
    float m_margin;
    mutable Vec4 m_currentColour; // render task
    // Points at one of the two statics; the GUI thread switches it.
    std::atomic<const Vec4*> m_target;
    std::atomic<int> m_labelIndex{-1}; // set on the render task
    float m_outline[12] = {};
};
} // namespace VL
