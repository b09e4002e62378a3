/*
 * Gives GUI controls a handle on each parameter and queues parameter changes from any thread for
 * delivery on the GUI thread. CAAUParameter copies its table entry when built, reads through the
 * owner's current program and writes through the owner's PerformEdit. Notify puts changes into a
 * lock-free ring with a sequence number per slot. When the ring is full it keeps only the last
 * value per parameter, with an order ticket. DoCallbacks drains the ring and then the overflow,
 * dropping any value older than one already delivered.
 */
#include "plugin/VmraListener.h"

#include <cstring>

#include "plugin/VmraAuBase.h"

// ---- CAAUParameter -----------------------------------------------------------

CAAUParameter::CAAUParameter() : AudioUnitParameter{nullptr, 0, 0, 0}, mParamInfo{}, mOwner(nullptr) {}

CAAUParameter::CAAUParameter(VmraAuBase* unit, long parameterID, int, int)
    : AudioUnitParameter{nullptr, static_cast<AudioUnitParameterID>(parameterID), 0, 0}, mParamInfo{}, mOwner(unit)
{
    // An unknown id keeps the zero-filled info: an empty name and a 0 to 0 range.
    if (!IsValidParamIndex(parameterID))
        return;
    const ParamInfo& info = astParamInfos[parameterID];
    strncpy(mParamInfo.name, info.name, sizeof(mParamInfo.name) - 1);
    mParamInfo.unit = info.unit;
    mParamInfo.minValue = info.min;
    mParamInfo.maxValue = info.max;
    mParamInfo.defaultValue = info.defaultValue;
}

float CAAUParameter::GetValue() const
{
    return mOwner->CurrentProgram()->GetParameter(static_cast<int>(mParameterID));
}

// The listener and object arguments are not used.
void CAAUParameter::SetValue(void*, void*, float value) const
{
    mOwner->PerformEdit(static_cast<int>(mParameterID), value);
}

// ---- VmraListener ----------------------------------------------------------------

VmraListener::VmraListener(Callback callback, void* refCon, int numParameters)
    : m_callback(callback), m_refCon(refCon), m_numParameters(numParameters > 0 ? numParameters : 0),
      m_elements(static_cast<size_t>(m_numParameters)), m_bound(new std::atomic<bool>[m_numParameters]),
      m_slots(new Slot[kPendingCapacity]), m_overflowValue(new std::atomic<float>[m_numParameters]),
      m_overflowTicket(new std::atomic<size_t>[m_numParameters]), m_delivered(static_cast<size_t>(m_numParameters), 0)
{
    static_assert((kPendingCapacity & (kPendingCapacity - 1)) == 0, "capacity must be a power of two");
    for (int i = 0; i < m_numParameters; ++i)
    {
        m_bound[i].store(false, std::memory_order_relaxed);
        m_overflowValue[i].store(0, std::memory_order_relaxed);
        m_overflowTicket[i].store(0, std::memory_order_relaxed);
    }
    // Slot i starts with sequence i, which makes it free for the writer at position i.
    for (size_t i = 0; i < kPendingCapacity; ++i)
        m_slots[i].sequence.store(i, std::memory_order_relaxed);
}

VmraListener::~VmraListener()
{
    delete[] m_bound;
}

void VmraListener::Add(long parameterID, void* element)
{
    if (parameterID < 0 || parameterID >= m_numParameters)
        return;
    if (IsValidParamIndex(parameterID))
    {
        const ParamInfo& info = astParamInfos[parameterID];
        // A range and default of all 0 mark a placeholder. It stays unbound, so Notify drops its
        // changes.
        if (info.min == 0 && info.max == 0 && info.defaultValue == 0)
            return;
    }
    m_elements[static_cast<size_t>(parameterID)].push_back(element);
    m_bound[parameterID].store(true, std::memory_order_release);
}

void VmraListener::Notify(long parameterID, float value)
{
    if (parameterID < 0 || parameterID >= m_numParameters || !m_bound[parameterID].load(std::memory_order_acquire))
        return;
    const size_t mask = kPendingCapacity - 1;
    size_t position = m_writeIndex.load(std::memory_order_relaxed);
    for (;;)
    {
        Slot& slot = m_slots[position & mask];
        size_t sequence = slot.sequence.load(std::memory_order_acquire);
        // 0 means the slot is free for this position. Negative means the reader has not yet freed
        // it from one lap ago, so the ring is full. Positive means another writer already took the
        // position. E.g. at position 1024, with slot 0 still unread, its sequence is 1, giving
        // -1023.
        long difference = static_cast<long>(sequence) - static_cast<long>(position);
        if (difference == 0)
        {
            // On failure the weak exchange reloads position and the loop tries again.
            if (m_writeIndex.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
            {
                slot.parameterID = parameterID;
                slot.value = value;
                // Publishing position + 1 tells the reader the slot is filled.
                slot.sequence.store(position + 1, std::memory_order_release);
                return;
            }
        }
        else if (difference < 0)
        {
            // Full: keep the latest value of this parameter for the next idle.
            m_overflowValue[parameterID].store(value, std::memory_order_relaxed);
            // Ordered after every change that took a slot before this
            // position and before the one that takes it next: 2p vs 2p + 1.
            m_overflowTicket[parameterID].store(2 * position + 1, std::memory_order_release);
            m_anyOverflow.store(true, std::memory_order_release);
            return;
        }
        else
            position = m_writeIndex.load(std::memory_order_relaxed);
    }
}

void VmraListener::Deliver(long parameterID, float value)
{
    for (void* element : m_elements[static_cast<size_t>(parameterID)])
        m_callback(m_refCon, element, parameterID, value);
}

void VmraListener::DeliverIfNewer(long parameterID, float value, size_t ticket)
{
    size_t& delivered = m_delivered[static_cast<size_t>(parameterID)];
    if (ticket + 1 <= delivered)
        return;
    delivered = ticket + 1;
    Deliver(parameterID, value);
}

void VmraListener::DoCallbacks()
{
    const size_t mask = kPendingCapacity - 1;
    for (;;)
    {
        Slot& slot = m_slots[m_readIndex & mask];
        size_t sequence = slot.sequence.load(std::memory_order_acquire);
        // A slot is ready when its sequence is the read position + 1. Otherwise the ring is empty
        // or its next writer has not finished.
        if (sequence != m_readIndex + 1)
            break;
        long parameterID = slot.parameterID;
        float value = slot.value;
        // A ring change at position p gets ticket 2p + 1, and an overflow at position p gets 2p.
        // The overflow therefore sorts after change p - 1 and before change p.
        size_t ticket = 2 * m_readIndex + 1;
        // Frees the slot for the writer one lap ahead before delivering, so callbacks never hold
        // writers back.
        slot.sequence.store(m_readIndex + kPendingCapacity, std::memory_order_release);
        ++m_readIndex;
        DeliverIfNewer(parameterID, value, ticket);
    }
    if (m_anyOverflow.exchange(false, std::memory_order_acq_rel))
        for (long i = 0; i < m_numParameters; ++i)
        {
            size_t ticket = m_overflowTicket[i].exchange(0, std::memory_order_acq_rel);
            if (ticket != 0)
                DeliverIfNewer(i, m_overflowValue[i].load(std::memory_order_relaxed), ticket - 1);
        }
}

int VmraListener::UpdateAll(VmraAuBase* unit)
{
    // Always returns kNumParams, but delivers only ids below both it and the listener's parameter
    // count.
    int count = kNumParams;
    for (int i = 0; i < count && i < m_numParameters; ++i)
        if (!m_elements[static_cast<size_t>(i)].empty())
            Deliver(i, unit->CurrentProgram()->GetParameter(i));
    return count;
}
