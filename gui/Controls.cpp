#include "gui/Controls.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "gui/Manager.h"
#include "platform/X11Window.h"
#include "plugin/ParameterValues.h"

namespace VL
{
namespace
{
float clampUnit(float n)
{
    if (!(n >= 0.0f)) // NaN too
        return 0.0f;
    return n > 1.0f ? 1.0f : n;
}
} // namespace

// ---- ControlBase -------------------------------------------------------------------

ControlBase::ControlBase(Manager* manager) : UIElement(manager) {}

void ControlBase::ExtendBounds(Bounds& b) const
{
    b.Expand(m_bounds);
}

UIElement* ControlBase::HitTest(const CGPoint& p)
{
    return p.x >= m_bounds.minX && p.x <= m_bounds.maxX && p.y >= m_bounds.minY && p.y <= m_bounds.maxY ? this
                                                                                                      : nullptr;
}

float ControlBase::NormalisedFromParam(const CAAUParameter& p)
{
    return AUParameterValueToLinear(p.GetValue(), &p);
}

float ControlBase::GetNormalisedAsIntegerValued(const CAAUParameter& p, float& n)
{
    const AudioUnitParameterInfo& info = p.ParameterInfo();
    float range = info.maxValue - info.minValue;
    float v = std::floor(range * n + info.minValue + 0.5f);
    n = range != 0.0f ? (v - info.minValue) / range : 0.0f;
    return v;
}

void ControlBase::SetParamFromNormalised(const CAAUParameter& p, float& n) const
{
    float value = m_integerValued ? GetNormalisedAsIntegerValued(p, n) : AUParameterValueFromLinear(n, &p);
    p.SetValue(nullptr, nullptr, value);
}

// ---- Control -------------------------------------------------------------------------

Manager* Control::Checked(Manager* manager, int index)
{
    if (!manager)
        throw std::invalid_argument("a control needs a manager");
    if (!IsValidParamIndex(index))
    {
        char text[96];
        snprintf(text, sizeof text, "parameter index %d is outside 0...%d", index, kNumParams - 1);
        throw std::out_of_range(text);
    }
    return manager;
}

Control::Control(Manager* manager, int index)
    : ControlBase(Checked(manager, index)), m_parameter(manager->Parameter(index))
{
    switch (m_parameter.ParameterInfo().unit)
    {
    case kAudioUnitParameterUnit_Indexed:
    case kAudioUnitParameterUnit_Boolean:
    case kAudioUnitParameterUnit_MIDINoteNumber:
    case kAudioUnitParameterUnit_Beats:
        m_integerValued = true;
        break;
    default:
        break;
    }
    manager->AddToListener(this, m_parameter);
}

void Control::MouseDown(const CGPoint&, unsigned long)
{
    m_manager->SetEditingParam(Index());
}

void Control::MouseUp(const CGPoint&, unsigned long)
{
    m_manager->UnsetEditingParam(Index());
}

void Control::MouseEntered()
{
    m_manager->SetMouseOverParam(Index(), this);
}

void Control::MouseExited()
{
    if (m_manager->MouseOverId() == Index())
        m_manager->SetMouseOverParam(-1, m_manager->TooltipElement());
}

void Control::ParameterChange(const AudioUnitParameter*, float)
{
    SetValue(NormalisedFromParam(m_parameter));
}

void Control::CreateTrackingRegions()
{
    m_manager->CreateTrackingRegion(this, nullptr);
}

// ---- Knob ------------------------------------------------------------------------------

Knob::Knob(Manager* manager, int index, float x, float y, float size) : Control(manager, index)
{
    m_bounds = Bounds(x, y, 0, x + size, y + size, 0);
}

bool Knob::IsOnOff() const
{
    const AudioUnitParameterInfo& info = m_parameter.ParameterInfo();
    return m_integerValued && info.minValue == 0.0f && info.maxValue == 1.0f;
}

void Knob::MouseDown(const CGPoint& p, unsigned long modifiers)
{
    // The edit begins before the press sets anything, so that the host sees
    // the default or the toggle inside the gesture.
    Control::MouseDown(p, modifiers);
    if (modifiers & kModifierCommand)
    {
        m_parameter.SetValue(nullptr, nullptr, m_parameter.ParameterInfo().defaultValue);
        SetValue(NormalisedFromParam(m_parameter));
    }
    else if (IsOnOff())
    {
        m_parameter.SetValue(nullptr, nullptr, 1.0f - m_parameter.GetValue());
        SetValue(NormalisedFromParam(m_parameter));
    }
    m_startX = static_cast<float>(p.x);
    m_startY = static_cast<float>(p.y);
    m_startValue = Value();
}

void Knob::MouseDrag(const CGPoint& p, unsigned long modifiers)
{
    float perPixel = (modifiers & kModifierShift) ? m_fineSensitivity : m_sensitivity;
    float n = clampUnit(m_startValue + (static_cast<float>(p.y) - m_startY) * perPixel);
    if (modifiers & kModifierOption)
        GetNormalisedAsIntegerValued(m_parameter, n);
    SetParamFromNormalised(m_parameter, n);
    SetValue(n);
}

// ---- Slider --------------------------------------------------------------------------------

Slider::Slider(Manager* manager, int index, float x, float y, float width, float height, Orientation orientation)
    : Control(manager, index), m_orientation(orientation)
{
    m_bounds = Bounds(x, y, 0, x + width, y + height, 0);
}

void Slider::MouseDown(const CGPoint& p, unsigned long modifiers)
{
    Control::MouseDown(p, modifiers); // before the default is set, as for knobs
    if (modifiers & kModifierCommand)
    {
        m_parameter.SetValue(nullptr, nullptr, m_parameter.ParameterInfo().defaultValue);
        SetValue(NormalisedFromParam(m_parameter));
    }
    m_startX = static_cast<float>(p.x);
    m_startY = static_cast<float>(p.y);
    m_startValue = Value();
    MouseDrag(p, modifiers);
}

void Slider::MouseDrag(const CGPoint& p, unsigned long modifiers)
{
    if (modifiers & kModifierCommand)
        return; // the default set on the press stays
    const bool horizontal = m_orientation == kHorizontal;
    float n;
    if (modifiers & kModifierShift)
        n = m_startValue +
            Knob::kFineSensitivity * (horizontal ? static_cast<float>(p.x) - m_startX : static_cast<float>(p.y) - m_startY);
    else
    {
        Bounds w;
        GetWorldBounds(w);
        float extent = horizontal ? w.maxX - w.minX : w.maxY - w.minY;
        float offset = horizontal ? static_cast<float>(p.x) - w.minX : static_cast<float>(p.y) - w.minY;
        n = extent > 0.0f ? offset / extent : 0.0f;
    }
    n = clampUnit(n);
    if (modifiers & kModifierOption)
    {
        const AudioUnitParameterInfo& info = m_parameter.ParameterInfo();
        float range = info.maxValue - info.minValue;
        n = range != 0.0f ? (std::floor(n * range + info.minValue + 0.5f) - info.minValue) / range : 0.0f;
    }
    SetParamFromNormalised(m_parameter, n);
    SetValue(n);
}

// ---- Button ------------------------------------------------------------------------------------

Button::Button(Manager* manager, const char* caption, Callback callback, void* userData, float x, float y, float width,
               float height, int helpId)
    : ControlBase(manager), m_caption(caption ? caption : ""), m_callback(callback), m_userData(userData),
      m_helpId(helpId)
{
    m_bounds = Bounds(x, y, 0, x + width, y + height, 0);
}

void Button::MouseUp(const CGPoint&, unsigned long)
{
    if (m_callback)
        m_callback(this, m_userData);
}

void Button::MouseEntered()
{
    m_manager->SetMouseOverParam(m_helpId, this);
}

void Button::MouseExited()
{
    if (m_manager->MouseOverId() == m_helpId)
        m_manager->SetMouseOverParam(-1, m_manager->TooltipElement());
}

void Button::CreateTrackingRegions()
{
    m_manager->CreateTrackingRegion(this, nullptr);
}

// ---- StatefulButton ------------------------------------------------------------------------------

StatefulButton::StatefulButton(Manager* manager, const char* caption, Callback callback, void* userData, float x,
                               float y, float width, float height, int helpId, Type type)
    : Button(manager, caption, callback, userData, x, y, width, height, helpId), m_state(type != kToggle),
      m_type(type)
{
}

void StatefulButton::MouseDown(const CGPoint&, unsigned long)
{
    if (m_type == kToggle)
        SetState(!GetState());
    else
        SetState(false);
    if (m_callback)
        m_callback(this, m_userData);
}

void StatefulButton::MouseUp(const CGPoint&, unsigned long)
{
    if (m_type == kMomentary)
        SetState(true);
}
} // namespace VL
