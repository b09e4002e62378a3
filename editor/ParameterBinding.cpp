/*
 * Implements the toolkit's parameter port over the instance, with one CAAUParameter per index
 * supplying names, ranges and value conversions. Edits pass through BeginEdit, PerformEdit and
 * EndEdit to the unit. Changes queued on the listener reach bound elements only when Deliver or
 * DeliverAll runs them. BindingRelay forwards changes to one binding at a time and can detach it
 * without blocking Notify.
 */
#include "editor/ParameterBinding.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "gui/UIElement.h"
#include "plugin/ParameterValues.h"
#include "plugin/VmraAuBase.h"

ParameterBinding::ParameterBinding(VmraAuBase* unit)
    : m_unit(unit), m_listener(&ParameterBinding::Callback, this, kNumParams)
{
    // Builds one wrapper per index from 0 to kNumParams - 1, so Has accepts exactly that range.
    m_params.reserve(kNumParams);
    for (int i = 0; i < kNumParams; ++i)
        m_params.emplace_back(unit, i, 0, 0);
}

bool ParameterBinding::Describe(int index, VL::ParameterSpec& spec) const
{
    if (!Has(index))
        return false;
    const AudioUnitParameterInfo& info = m_params[static_cast<size_t>(index)].ParameterInfo();
    snprintf(spec.name, sizeof spec.name, "%s", info.name);
    spec.unit = info.unit;
    spec.minValue = info.minValue;
    spec.maxValue = info.maxValue;
    spec.defaultValue = info.defaultValue;
    // Unit types with whole-number steps are marked integer-valued; every other unit is treated as
    // continuous.
    switch (info.unit)
    {
    case kAudioUnitParameterUnit_Indexed:
    case kAudioUnitParameterUnit_Boolean:
    case kAudioUnitParameterUnit_MIDINoteNumber:
    case kAudioUnitParameterUnit_Beats:
        spec.integerValued = true;
        break;
    default:
        spec.integerValued = false;
        break;
    }
    return true;
}

float ParameterBinding::Value(int index) const
{
    if (!Has(index))
        return 0;
    // With no unit, the value comes from the static parameter table's default instead of the
    // wrapper.
    return m_unit ? m_params[static_cast<size_t>(index)].GetValue() : astParamInfos[index].defaultValue;
}

float ParameterBinding::ToPlace(int index, float plain) const
{
    // An out-of-range index yields 0 rather than failing.
    return Has(index) ? AUParameterValueToLinear(plain, &m_params[static_cast<size_t>(index)]) : 0;
}

float ParameterBinding::FromPlace(int index, float place) const
{
    return Has(index) ? AUParameterValueFromLinear(place, &m_params[static_cast<size_t>(index)]) : 0;
}

void ParameterBinding::FormatValue(int index, char* text) const
{
    // Clearing first leaves an empty string when there is no unit or the index is invalid.
    text[0] = 0;
    if (m_unit && Has(index))
        m_unit->GetParameterDisplay(index, text);
}

void ParameterBinding::UnitLabel(int index, char* text) const
{
    text[0] = 0;
    if (m_unit && Has(index))
        m_unit->GetParameterLabel(index, text);
}

void ParameterBinding::Bind(int index, VL::UIElement* element)
{
    m_listener.Add(index, element);
}

int ParameterBinding::Deliver()
{
    // Callback increments this for each element it updates, so the result counts only this pass.
    m_delivered = 0;
    m_listener.DoCallbacks();
    return m_delivered;
}

void ParameterBinding::DeliverAll()
{
    if (m_unit)
        m_listener.UpdateAll(m_unit);
}

void ParameterBinding::Callback(void* binding, void* element, long index, float value)
{
    auto* self = static_cast<ParameterBinding*>(binding);
    // The source of a gesture shows its own value already.
    if (element == self->m_source || !self->Has(static_cast<int>(index)))
        return;
    static_cast<VL::UIElement*>(element)->ParameterChange(static_cast<int>(index), value);
    ++self->m_delivered;
}

void ParameterBinding::BeginEdit(int index, VL::UIElement* source)
{
    // Recording the source before the gesture starts lets Callback skip it until EndEdit clears
    // it.
    m_source = source;
    if (m_unit)
        m_unit->BeginEdit(index);
}

void ParameterBinding::PerformEdit(int index, float plain)
{
    if (m_unit && Has(index))
        m_params[static_cast<size_t>(index)].SetValue(nullptr, nullptr, plain);
}

void ParameterBinding::EndEdit(int index)
{
    m_source = nullptr;
    if (m_unit)
        m_unit->EndEdit(index);
}

void ParameterBinding::GestureEnded()
{
    if (m_unit)
        m_unit->StateChanged();
}

void BindingRelay::Stop()
{
    // Clearing the pointer before the spin means any later Notify loads null, so once the
    // in-flight count reaches zero none can still reach the old binding.
    m_listening.store(nullptr, std::memory_order_seq_cst);
    while (m_notifying.load(std::memory_order_seq_cst) != 0)
        std::this_thread::yield();
}

void BindingRelay::Notify(int index, float plain)
{
    // Counting before the load, with sequentially consistent order, ensures Stop either sees this
    // hand-over or this call sees null.
    m_notifying.fetch_add(1, std::memory_order_seq_cst);
    if (ParameterBinding* binding = m_listening.load(std::memory_order_seq_cst))
        binding->Notify(index, plain);
    m_notifying.fetch_sub(1, std::memory_order_seq_cst);
}
