// How the toolkit's controls reach the values they show, without knowing
// whose they are: a control describes itself by an index, shows a place in
// 0...1, and reports the start, the moves and the end of each gesture. The
// editor layer implements the port for its parameters; the manager owns
// it for the window's life.
//
// Threads: everything on the GUI thread, except Describe, Value, ToPlace
// and FormatValue, which the render task may call too.
#pragma once

namespace VL
{
class UIElement;

// What a control needs to know of the value behind an index.
struct ParameterSpec
{
    char name[52] = {};
    // The value's unit as the port's owner numbers it; the toolkit passes it
    // on to widgets that show it (a knob's colour) and never reads it.
    unsigned unit = 0;
    float minValue = 0;
    float maxValue = 0;
    float defaultValue = 0;
    // Only whole plain values: a control snaps to them.
    bool integerValued = false;
};

class ParameterPort
{
public:
    virtual ~ParameterPort() = default;

    // False for an index the port does not have.
    virtual bool Describe(int index, ParameterSpec& spec) const = 0;
    // The current plain value.
    virtual float Value(int index) const = 0;
    // A plain value's place in 0...1 and back.
    virtual float ToPlace(int index, float plain) const = 0;
    virtual float FromPlace(int index, float place) const = 0;
    // The current value as text, and its unit label (each 256 bytes at most).
    virtual void FormatValue(int index, char* text) const = 0;
    virtual void UnitLabel(int index, char* text) const = 0;

    // element's ParameterChange(index, plain) is called, on the GUI thread,
    // whenever the value changes from now on.
    virtual void Bind(int index, UIElement* element) = 0;
    // Hands the changes reported since the last call to the bound elements;
    // returns how many element calls that made.
    virtual int Deliver() = 0;
    // Tells every bound element its current value.
    virtual void DeliverAll() = 0;

    // A gesture of source on the value: it begins, moves the value (the
    // source shows the place itself and is not told again) and ends.
    virtual void BeginEdit(int index, UIElement* source) = 0;
    virtual void PerformEdit(int index, float plain) = 0;
    virtual void EndEdit(int index) = 0;
    // A gesture of the pointer is over: values may have changed.
    virtual void GestureEnded() = 0;
};
} // namespace VL
