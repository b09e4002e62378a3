// A flat button: a translucent box that glows orange while the pointer is
// over it (easing 15 % per frame), with its caption centred in the
// window's static text.
#pragma once

#include <atomic>

#include "gui/Controls.h"

namespace VL
{
class OrvoButton : public Button
{
public:
    // The colours the box eases to: away from it and under the pointer.
    static const Vec4 ms_idleColour;
    static const Vec4 ms_highlightColour;
    // The captions of all buttons.
    static Vec4 ms_captionColour;

    OrvoButton(Manager* manager, const char* caption, Callback callback, void* userData, float x, float y, float width,
               float height, int helpId);

    void Render() const override;
    void MouseEntered() override;
    void MouseExited() override;
    // Render task: the caption into the static text (with a main font).
    void FinalPosition() override;

    // Render task: the colour the box was last drawn in.
    Vec4 CurrentColour() const { return m_currentColour; }
    const Vec4& TargetColour() const { return *m_target.load(std::memory_order_relaxed); }
    // The caption's static-text entry, -1 without one.
    int CaptionIndex() const { return m_captionIndex.load(std::memory_order_relaxed); }

private:
    mutable Vec4 m_currentColour; // render task
    std::atomic<const Vec4*> m_target;
    std::atomic<int> m_captionIndex{-1};
};
} // namespace VL
