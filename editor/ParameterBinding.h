// The instance's parameters behind the toolkit's controls: describes them,
// converts between plain values and places, formats them, carries a
// control's gesture to the instance (and so to the host as automation), and
// hands changes reported on any thread to the bound elements on the GUI
// thread through a VmraListener. One per open window, owned by its manager.
#pragma once

#include <atomic>
#include <vector>

#include "gui/ParameterPort.h"
#include "plugin/VmraListener.h"

class ParameterBinding : public VL::ParameterPort
{
public:
    // unit may be null: the values are then the table's defaults and edits
    // go nowhere.
    explicit ParameterBinding(VmraAuBase* unit);

    bool Describe(int index, VL::ParameterSpec& spec) const override;
    float Value(int index) const override;
    float ToPlace(int index, float plain) const override;
    float FromPlace(int index, float place) const override;
    void FormatValue(int index, char* text) const override;
    void UnitLabel(int index, char* text) const override;

    void Bind(int index, VL::UIElement* element) override;
    int Deliver() override;
    void DeliverAll() override;

    void BeginEdit(int index, VL::UIElement* source) override;
    void PerformEdit(int index, float plain) override;
    void EndEdit(int index) override;
    void GestureEnded() override;

    // Any thread, the audio thread included: a parameter now holds plain.
    // Never blocks.
    void Notify(int index, float plain) { m_listener.Notify(index, plain); }
    VmraListener& Listener() { return m_listener; }

private:
    static void Callback(void* binding, void* element, long index, float value);
    bool Has(int index) const { return index >= 0 && index < static_cast<int>(m_params.size()); }

    VmraAuBase* m_unit;
    VmraListener m_listener;
    std::vector<CAAUParameter> m_params;
    VL::UIElement* m_source = nullptr; // of the gesture under way
    int m_delivered = 0;
};

// Hands the instance's parameter changes, which arrive on any thread (the
// audio thread included), to the binding of the open window, never
// blocking; Stop returns once no hand-over is under way, so that the
// window and its binding can go.
class BindingRelay
{
public:
    void Start(ParameterBinding* binding) { m_listening.store(binding, std::memory_order_release); }
    void Stop();
    void Notify(int index, float plain);

private:
    std::atomic<ParameterBinding*> m_listening{nullptr};
    std::atomic<int> m_notifying{0};
};
