// Controls: elements bound to a value of the manager's ParameterPort. They
// show the value as its place n in [0, 1], turn mouse gestures into new
// values through the port's conversions, report the start, the moves and
// the end of every gesture to the port, and offer their index to the help
// line while the pointer is over them. Buttons call a function instead.
//
// Threads: construction, mouse and parameter-change calls on the GUI
// thread; the normalised value is read by the render task without a lock.
#pragma once

#include <atomic>
#include <string>

#include "gui/UIElement.h"
#include "gui/ParameterPort.h"

namespace VL
{
// A box in its parent's coordinates that takes clicks on it, edges
// included.
class ControlBase : public UIElement
{
public:
    explicit ControlBase(Manager* manager);

    void ExtendBounds(Bounds& b) const override;
    UIElement* HitTest(const CGPoint& p) override;

    // The whole plain value nearest to n's place in spec's range; n becomes
    // that value's place. Returns the plain value.
    static float GetNormalisedAsIntegerValued(const ParameterSpec& spec, float& n);

    bool IsIntegerValued() const { return m_integerValued; }
    const Bounds& Box() const { return m_bounds; }

protected:
    Bounds m_bounds;
    bool m_integerValued = false;
};

// A control bound to one parameter.
class Control : public ControlBase
{
public:
    // Throws std::out_of_range for an index outside the parameter table,
    // before anything is registered or read.
    Control(Manager* manager, int index);

    void MouseDown(const CGPoint& p, unsigned long modifiers) override;
    void MouseUp(const CGPoint& p, unsigned long modifiers) override;
    void MouseEntered() override;
    void MouseExited() override;
    // Reads the current value again from the port (the passed value is not
    // used) and keeps its place.
    void ParameterChange(int index, float plain) override;
    void CreateTrackingRegions() override;

    int Index() const { return m_index; }
    const ParameterSpec& Spec() const { return m_spec; }
    // The current value's place, as the port has it now.
    float PlaceNow() const;
    float Value() const { return m_value.load(std::memory_order_relaxed); }

    // The manager, or a throw when it has no port or index is not one of the
    // port's values.
    static Manager* Checked(Manager* manager, int index);

    // Stores the plain value for n (whole values for an integer-valued
    // control, n snapped to match; otherwise the port's conversion) through
    // the port, and shows n: a gesture's move.
    void PerformFromPlace(float n);
    // Stores a plain value through the port and shows its place.
    void PerformPlain(float plain);

protected:
    void SetValue(float n) { m_value.store(n, std::memory_order_relaxed); }

    ParameterPort* m_port;
    int m_index;
    ParameterSpec m_spec;
    std::atomic<float> m_value{0};
};

// Vertical dragging: 0.005 per pixel, 0.0005 with shift; command sets the
// default; an on/off knob toggles on every press; option snaps to whole
// plain values.
class Knob : public Control
{
public:
    static constexpr float kSensitivity = 0.005f;
    static constexpr float kFineSensitivity = 0.0005f;

    Knob(Manager* manager, int index, float x, float y, float size);

    void Render() const override {}
    void MouseDown(const CGPoint& p, unsigned long modifiers) override;
    void MouseDrag(const CGPoint& p, unsigned long modifiers) override;

    // Integer-valued with the range 0 to 1.
    bool IsOnOff() const;

protected:
    float m_startX = 0, m_startY = 0;
    float m_startValue = 0;
    float m_sensitivity = kSensitivity;
    float m_fineSensitivity = kFineSensitivity;
};

// A slider jumps to the click; shift drags relative and fine; command sets
// the default and keeps it while held; option snaps to whole plain values.
class Slider : public Control
{
public:
    enum Orientation
    {
        kVertical = 0,
        kHorizontal = 1,
    };

    Slider(Manager* manager, int index, float x, float y, float width, float height, Orientation orientation);

    void Render() const override {}
    void MouseDown(const CGPoint& p, unsigned long modifiers) override;
    void MouseDrag(const CGPoint& p, unsigned long modifiers) override;

    Orientation GetOrientation() const { return m_orientation; }

protected:
    Orientation m_orientation;
    float m_startX = 0, m_startY = 0;
    float m_startValue = 0;
};

// Calls its function at the end of every press that began on it, wherever
// the pointer is released. Never edits a parameter.
class Button : public ControlBase
{
public:
    typedef void (*Callback)(Button* button, void* userData);

    Button(Manager* manager, const char* caption, Callback callback, void* userData, float x, float y, float width,
           float height, int helpId);

    void Render() const override {}
    void MouseUp(const CGPoint& p, unsigned long modifiers) override;
    void MouseEntered() override;
    void MouseExited() override;
    void CreateTrackingRegions() override;

    const std::string& Caption() const { return m_caption; }
    int HelpId() const { return m_helpId; }

protected:
    std::string m_caption;
    Callback m_callback;
    void* m_userData;
    int m_helpId;
};

// A button with a state: a toggle flips it on press, a momentary button is
// off while pressed. The function is called on press, not on release.
class StatefulButton : public Button
{
public:
    enum Type
    {
        kMomentary = 0,
        kToggle = 1,
    };

    StatefulButton(Manager* manager, const char* caption, Callback callback, void* userData, float x, float y,
                   float width, float height, int helpId, Type type);

    void MouseDown(const CGPoint& p, unsigned long modifiers) override;
    void MouseUp(const CGPoint& p, unsigned long modifiers) override;

    bool GetState() const { return m_state.load(std::memory_order_relaxed); }
    void SetState(bool state) { m_state.store(state, std::memory_order_relaxed); }
    Type GetType() const { return m_type; }

protected:
    std::atomic<bool> m_state;
    Type m_type;
};
} // namespace VL
