/*
 * Draws a translucent box whose colour eases toward a target chosen by the pointer, and places the
 * caption in the manager's static text. MouseEntered and MouseExited only swap the atomic target
 * between the two static colours, then pass on to Button. Render, on the render task, moves the
 * current colour part of the way to that target each frame. FinalPosition adds the caption entry
 * only when the manager has a main font.
 */
#include "widgets/OrvoButton.h"

#include <GL/gl.h>

#include "gui/Font.h"
#include "gui/Manager.h"
#include "gui/StaticText.h"

namespace VL
{
const Vec4 OrvoButton::ms_idleColour(0.3f, 0.3f, 0.3f, 0.2f);
const Vec4 OrvoButton::ms_highlightColour(0.8f, 0.4f, 0.1f, 0.3f);
Vec4 OrvoButton::ms_captionColour(0.8f, 0.8f, 0.8f, 1.0f);

OrvoButton::OrvoButton(Manager* manager, const char* caption, Callback callback, void* userData, float x, float y,
                       float width, float height, int helpId)
    : Button(manager, caption, callback, userData, x, y, width, height, helpId), m_currentColour(ms_idleColour),
      m_target(&ms_idleColour)
{
}

void OrvoButton::MouseEntered()
{
    m_target.store(&ms_highlightColour, std::memory_order_relaxed);
    Button::MouseEntered();
}

void OrvoButton::MouseExited()
{
    m_target.store(&ms_idleColour, std::memory_order_relaxed);
    Button::MouseExited();
}

void OrvoButton::Render() const
{
    if (!IsVisible())
        return;
    const Vec4& target = TargetColour();
    // Each frame keeps 85 % of the old component and takes 15 % of the target. For example, alpha
    // going from idle 0.2 toward highlight 0.3 becomes 0.215 after one frame, and the gap shrinks
    // by a factor of 0.85 each frame after that.
    m_currentColour.x = 0.85f * m_currentColour.x + 0.15f * target.x;
    m_currentColour.y = 0.85f * m_currentColour.y + 0.15f * target.y;
    m_currentColour.z = 0.85f * m_currentColour.z + 0.15f * target.z;
    m_currentColour.w = 0.85f * m_currentColour.w + 0.15f * target.w;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(m_currentColour.x, m_currentColour.y, m_currentColour.z, m_currentColour.w);
    glRectf(m_bounds.minX, m_bounds.minY, m_bounds.maxX, m_bounds.maxY);
    glDisable(GL_BLEND);
}

void OrvoButton::FinalPosition()
{
    Font* font = m_manager ? m_manager->MainFont() : nullptr;
    if (!font)
        return;
    Bounds w;
    GetWorldBounds(w);
    float cx = 0.5f * (w.minX + w.maxX);
    float cy = 0.5f * (w.minY + w.maxY);
    // The text starts half the caption width left of the box's centre. Its y is half a line height
    // below the centre, minus the font's descender.
    int index = m_manager->GetStaticText()->Add(m_caption, cx - 0.5f * font->GetStringWidth(m_caption.c_str()),
                                                cy - 0.5f * font->LineHeight() - font->Descender(),
                                                &ms_captionColour);
    // This stays -1 when there was no manager or font.
    m_captionIndex.store(index, std::memory_order_relaxed);
}
} // namespace VL
