/*
 * Implements the hit boxes, the parameter binding and the mouse gestures of knobs, sliders and
 * buttons. A Control checks its index against the manager's port before its base is built, copies
 * the spec and binds itself to the manager, so later changes come back through ParameterChange,
 * which rereads the port. A gesture runs MouseDown, which starts the edit with the manager, then
 * MouseDrag calls that work out a place n, clamp it, may snap it and store it through
 * PerformFromPlace, then MouseUp, which ends the edit. Buttons never touch the port and only call
 * their function.
 */
#include "gui/Controls.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "gui/Manager.h"
#include "platform/WindowEvent.h"

namespace VL
{
namespace
{
float clampUnit(float n)
{
    // Any NaN fails this test and gives 0; otherwise n is capped at 1, so clampUnit(1.3) is 1 and
    // clampUnit(-0.2) is 0.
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
    // Every comparison is inclusive, so a point on an edge of the box counts as a hit.
    return p.x >= m_bounds.minX && p.x <= m_bounds.maxX && p.y >= m_bounds.minY && p.y <= m_bounds.maxY ? this
                                                                                                      : nullptr;
}

float ControlBase::GetNormalisedAsIntegerValued(const ParameterSpec& spec, float& n)
{
    float range = spec.maxValue - spec.minValue;
    // Rounds to the nearest whole plain value: with range 0 to 4 and n 0.6, 4 * 0.6 + 0 + 0.5 is
    // 2.9, which floors to 2.
    float v = std::floor(range * n + spec.minValue + 0.5f);
    // n is moved onto the snapped value's place (2 of 4 gives 0.5); an empty range gives 0 instead
    // of dividing by zero.
    n = range != 0.0f ? (v - spec.minValue) / range : 0.0f;
    return v;
}

// ---- Control -------------------------------------------------------------------------

Manager* Control::Checked(Manager* manager, int index)
{
    // Checked runs inside the initialiser list before ControlBase is built, so a bad manager or
    // index throws before anything is constructed or bound.
    if (!manager)
        throw std::invalid_argument("a control needs a manager");
    ParameterSpec spec;
    if (!manager->Port() || !manager->Port()->Describe(index, spec))
    {
        char text[96];
        snprintf(text, sizeof text, "parameter index %d is not one of the window's values", index);
        throw std::out_of_range(text);
    }
    return manager;
}

Control::Control(Manager* manager, int index)
    : ControlBase(Checked(manager, index)), m_port(manager->Port()), m_index(index)
{
    // Describe already succeeded in Checked, so the spec is always filled here.
    m_port->Describe(index, m_spec);
    m_integerValued = m_spec.integerValued;
    // From now on the manager can route this index's changes to ParameterChange.
    manager->Bind(index, this);
}

float Control::PlaceNow() const
{
    // The place comes from the port's current plain value, not from the cached m_value.
    return m_port->ToPlace(m_index, m_port->Value(m_index));
}

void Control::PerformFromPlace(float n)
{
    // An integer-valued control snaps n and stores the whole value, so the shown place matches
    // what was stored.
    float value = m_integerValued ? GetNormalisedAsIntegerValued(m_spec, n) : m_port->FromPlace(m_index, n);
    m_port->PerformEdit(m_index, value);
    SetValue(n);
}

void Control::PerformPlain(float plain)
{
    m_port->PerformEdit(m_index, plain);
    // Shows the place the port reports after the edit rather than one worked out here.
    SetValue(PlaceNow());
}

void Control::MouseDown(const CGPoint&, unsigned long)
{
    // Tells the manager an edit of this index has begun; MouseUp ends it.
    m_manager->SetEditingParam(Index(), this);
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
    // Clears the help line only if it still shows this index, so an exit that arrives after
    // another element's entry leaves that element's help in place.
    if (m_manager->MouseOverId() == Index())
        m_manager->SetMouseOverParam(-1, m_manager->TooltipElement());
}

void Control::ParameterChange(int, float)
{
    // The passed value is ignored; the port is read again.
    SetValue(PlaceNow());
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
    // An on/off control is a whole-valued 0 to 1 parameter, which a press toggles instead of the
    // drag setting it.
    return m_integerValued && m_spec.minValue == 0.0f && m_spec.maxValue == 1.0f;
}

void Knob::MouseDown(const CGPoint& p, unsigned long modifiers)
{
    // The edit begins before the press sets anything, so that the host sees
    // the default or the toggle inside the gesture.
    Control::MouseDown(p, modifiers);
    // Command restores the default; otherwise an on/off knob flips its stored value, 0 to 1 or 1
    // to 0.
    if (modifiers & kModifierCommand)
        PerformPlain(m_spec.defaultValue);
    else if (IsOnOff())
        PerformPlain(1.0f - m_port->Value(m_index));
    // The origin is taken after any press edit, so a drag continues from the default or toggled
    // value.
    m_startX = static_cast<float>(p.x);
    m_startY = static_cast<float>(p.y);
    m_startValue = Value();
}

void Knob::MouseDrag(const CGPoint& p, unsigned long modifiers)
{
    float perPixel = (modifiers & kModifierShift) ? m_fineSensitivity : m_sensitivity;
    // Relative to the press: from 0.5, a pointer 40 pixels further in y gives 0.5 + 40 * 0.005 =
    // 0.7, or 0.52 with shift.
    float n = clampUnit(m_startValue + (static_cast<float>(p.y) - m_startY) * perPixel);
    if (modifiers & kModifierOption)
        GetNormalisedAsIntegerValued(m_spec, n);
    PerformFromPlace(n);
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
        PerformPlain(m_spec.defaultValue);
    m_startX = static_cast<float>(p.x);
    m_startY = static_cast<float>(p.y);
    m_startValue = Value();
    // Running a drag at once makes the slider jump to the clicked point.
    MouseDrag(p, modifiers);
}

void Slider::MouseDrag(const CGPoint& p, unsigned long modifiers)
{
    // While command is held the default set on the press is kept.
    if (modifiers & kModifierCommand)
        return; // the default set on the press stays
    const bool horizontal = m_orientation == kHorizontal;
    float n;
    // Shift moves relative to the press point, scaled by the knob's fine step.
    if (modifiers & kModifierShift)
        n = m_startValue +
            Knob::kFineSensitivity * (horizontal ? static_cast<float>(p.x) - m_startX : static_cast<float>(p.y) - m_startY);
    else
    {
        Bounds w;
        // World bounds are used so the pointer compares with the slider's box on screen: a slider
        // 100 wide at minX 20 clicked at x 45 gives n 0.25.
        GetWorldBounds(w);
        float extent = horizontal ? w.maxX - w.minX : w.maxY - w.minY;
        float offset = horizontal ? static_cast<float>(p.x) - w.minX : static_cast<float>(p.y) - w.minY;
        // A box with no extent gives 0 instead of dividing by zero.
        n = extent > 0.0f ? offset / extent : 0.0f;
    }
    n = clampUnit(n);
    if (modifiers & kModifierOption)
        GetNormalisedAsIntegerValued(m_spec, n);
    PerformFromPlace(n);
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
    // Called on release without checking where the pointer is; a null function is skipped.
    if (m_callback)
        m_callback(this, m_userData);
}

void Button::MouseEntered()
{
    // Buttons offer their help id, not a parameter index, to the help line.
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
    // The constructor starts a momentary button on and a toggle off; a press flips a toggle and
    // turns a momentary button off until MouseUp turns it on.
    if (m_type == kToggle)
        SetState(!GetState());
    else
        SetState(false);
    // The function runs on the press, so it sees the state already changed.
    if (m_callback)
        m_callback(this, m_userData);
}

void StatefulButton::MouseUp(const CGPoint&, unsigned long)
{
    if (m_type == kMomentary)
        SetState(true);
}
} // namespace VL
