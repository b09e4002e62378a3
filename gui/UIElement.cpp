/*
 * Implements the element tree's shared behaviour: registration with the manager, and visibility
 * that flows from a group to all its children and their tracking regions. Bounds and hit tests add
 * each group's position on the way, and rendering pushes one translation per group. NamedGroup
 * draws a frame around its children with a gap in the top edge for its name, which it places as a
 * StaticText entry in FinalPosition. The frame's colour eases toward a target that the pointer's
 * enter and exit events switch.
 */
#include "gui/UIElement.h"

#include <GL/gl.h>

#include "gui/Font.h"
#include "gui/Manager.h"
#include "gui/StaticText.h"

namespace VL
{
// ---- UIElement ---------------------------------------------------------------

UIElement::UIElement(Manager* manager) : m_manager(manager)
{
    if (m_manager)
        m_manager->AddElement(this);
}

UIElement::~UIElement() = default;

void UIElement::SetVisible(bool visible)
{
    m_visible.store(visible, std::memory_order_relaxed);
    if (m_trackingRegion)
        SetMouseTrackingRegionEnabled(m_trackingRegion, visible);
}

void UIElement::GetWorldBounds(Bounds& b) const
{
    // ExtendBounds gives the extent in the parent's frame; the parent's TransformBounds then adds
    // its own position and every ancestor's to reach window coordinates.
    ExtendBounds(b);
    if (m_parent)
        m_parent->TransformBounds(b);
}

float UIElement::GetWidth() const
{
    Bounds b;
    ExtendBounds(b);
    return b.maxX - b.minX;
}

float UIElement::GetHeight() const
{
    Bounds b;
    ExtendBounds(b);
    return b.maxY - b.minY;
}

// ---- Group -----------------------------------------------------------------

Group::Group(Manager* manager) : UIElement(manager) {}

void Group::AddChild(UIElement* child)
{
    m_children.push_back(child);
    child->m_parent = this;
    // The child takes the group's visibility as it is now; later changes reach it through the loop
    // in Group::SetVisible.
    child->SetVisible(IsVisible());
}

void Group::AddChildFirst(UIElement* child)
{
    m_children.insert(m_children.begin(), child);
    child->m_parent = this;
    child->SetVisible(IsVisible());
}

void Group::TransformBounds(Bounds& b) const
{
    for (const Group* g = this; g; g = g->m_parent)
    {
        b.minX += g->m_position.x;
        b.minY += g->m_position.y;
        b.minZ += g->m_position.z;
        b.maxX += g->m_position.x;
        b.maxY += g->m_position.y;
        b.maxZ += g->m_position.z;
    }
}

void Group::SetVisible(bool visible)
{
    UIElement::SetVisible(visible);
    for (UIElement* child : m_children)
        child->SetVisible(visible);
}

UIElement* Group::HitTest(const CGPoint& p)
{
    if (!IsVisible())
        return nullptr;
    // Children keep their bounds in this group's frame, so the point is moved into that frame
    // before they are asked.
    CGPoint local{p.x - m_position.x, p.y - m_position.y};
    for (UIElement* child : m_children)
        if (UIElement* hit = child->HitTest(local))
            return hit;
    return nullptr;
}

void Group::Render() const
{
    glPushMatrix();
    glTranslatef(m_position.x, m_position.y, m_position.z);
    for (const UIElement* child : m_children)
        child->Render();
    glPopMatrix();
}

void Group::RenderPass2() const
{
    glPushMatrix();
    glTranslatef(m_position.x, m_position.y, m_position.z);
    for (const UIElement* child : m_children)
        child->RenderPass2();
    glPopMatrix();
}

void Group::ExtendBounds(Bounds& b) const
{
    Bounds own;
    // The children's extents are gathered in an empty box in this group's frame, and the box is
    // then shifted by the group's position into the parent's frame before it is merged into b.
    for (const UIElement* child : m_children)
        child->ExtendBounds(own);
    own.minX += m_position.x;
    own.minY += m_position.y;
    own.minZ += m_position.z;
    own.maxX += m_position.x;
    own.maxY += m_position.y;
    own.maxZ += m_position.z;
    b.Expand(own);
}

// ---- NamedGroup ------------------------------------------------------------

Vec4 NamedGroup::ms_activeTargetColour(0.5f, 0.8f, 1.0f, 0.6f);
Vec4 NamedGroup::ms_inactiveTargetColour(0.5f, 0.5f, 0.5f, 0.5f);

NamedGroup::NamedGroup(Manager* manager, const char* name, float margin)
    : Group(manager), m_name(name ? name : ""), m_margin(margin), m_currentColour(ms_inactiveTargetColour),
      m_target(&ms_inactiveTargetColour)
{
}

void NamedGroup::ExtendBounds(Bounds& b) const
{
    Bounds own;
    for (const UIElement* child : m_children)
        child->ExtendBounds(own);
    // The margin pads x and y only; z is shifted but not padded.
    own.minX -= m_margin;
    own.minY -= m_margin;
    own.maxX += m_margin;
    own.maxY += m_margin;
    own.minX += m_position.x;
    own.minY += m_position.y;
    own.minZ += m_position.z;
    own.maxX += m_position.x;
    own.maxY += m_position.y;
    own.maxZ += m_position.z;
    b.Expand(own);
}

void NamedGroup::FinalPosition()
{
    Bounds w;
    GetWorldBounds(w);
    // The six outline points run from x0 along the top to the left corner, down, across the
    // bottom, up the right side and back along the top to the name's end, leaving a gap for the
    // label: with minX 10, margin 4 and a 40-pixel name, the top edge is open from 14 to 54.
    float x0 = w.minX + m_margin;
    float tw = 0;
    Font* font = m_manager ? m_manager->MainFont() : nullptr;
    if (font)
    {
        float h = font->LineHeight();
        float d = font->Descender();
        StaticText* text = m_manager->GetStaticText();
        // The label's colour is m_currentColour itself, so the fading done in Render fades the
        // name as well.
        int index = text->Add(m_name, x0, w.maxY - 0.5f * h - d, &m_currentColour);
        m_labelIndex.store(index, std::memory_order_relaxed);
        // A group already hidden when FinalPosition runs gets its label hidden too.
        text->SetVisible(index, IsVisible());
        tw = font->GetStringWidth(m_name.c_str());
    }
    const float points[12] = {x0, w.maxY, w.minX, w.maxY, w.minX, w.minY, w.maxX, w.minY, w.maxX, w.maxY,
                              x0 + tw, w.maxY};
    for (int i = 0; i < 12; ++i)
        m_outline[i] = points[i];
}

void NamedGroup::Render() const
{
    if (!IsVisible())
        return;
    Group::Render();
    const Vec4& target = *m_target.load(std::memory_order_relaxed);
    // Each frame moves the colour 15% of the remaining way toward the target, so after 10 frames
    // about 80% of a change is done (0.85^10 ≈ 0.20 is left).
    m_currentColour.x = 0.85f * m_currentColour.x + 0.15f * target.x;
    m_currentColour.y = 0.85f * m_currentColour.y + 0.15f * target.y;
    m_currentColour.z = 0.85f * m_currentColour.z + 0.15f * target.z;
    m_currentColour.w = 0.85f * m_currentColour.w + 0.15f * target.w;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(m_currentColour.x, m_currentColour.y, m_currentColour.z, m_currentColour.w);
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(2, GL_FLOAT, 0, m_outline);
    glDrawArrays(GL_LINE_STRIP, 0, 6);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisable(GL_BLEND);
}

void NamedGroup::MouseEntered()
{
    // Only the target changes here; the fading happens frame by frame in Render.
    m_target.store(&ms_activeTargetColour, std::memory_order_relaxed);
}

void NamedGroup::MouseExited()
{
    m_target.store(&ms_inactiveTargetColour, std::memory_order_relaxed);
}

void NamedGroup::CreateTrackingRegions()
{
    if (m_manager)
        m_manager->CreateTrackingRegion(this, nullptr);
}

void NamedGroup::SetVisible(bool visible)
{
    Group::SetVisible(visible);
    int index = LabelIndex();
    // Before FinalPosition the label index is -1, so there is no label to hide.
    if (m_manager && m_manager->MainFont() && index >= 0)
        m_manager->GetStaticText()->SetVisible(index, visible);
}
} // namespace VL
