// Channel messages of three bytes on their way from the thread that receives
// host MIDI (the audio thread) to the thread that runs the scripts.
//
// Fixed capacity, filled in place, no lock: a writer never waits for the
// reader and never allocates. A full queue refuses the message and only
// counts it; the reader reports the count (printing is no business of the
// audio thread). Writers reserve slots with an atomic counter, so a second
// writer cannot corrupt the queue; with one writer the reservation succeeds
// at the first attempt. One thread reads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>

class MidiMessageQueue
{
public:
    static constexpr int kCapacity = 1024;

    // Slot i is free for the writer at position p when its sequence equals
    // p, and readable at position p when it equals p + 1.
    MidiMessageQueue()
    {
        for (int i = 0; i < kCapacity; ++i)
            m_slots[i].sequence.store(i, std::memory_order_relaxed);
    }
    MidiMessageQueue(const MidiMessageQueue&) = delete;
    MidiMessageQueue& operator=(const MidiMessageQueue&) = delete;

    // Appends a message; false (and one more dropped message) when full.
    bool Write(const unsigned char bytes[3])
    {
        int64_t pos = m_writePosition.load(std::memory_order_relaxed);
        for (;;)
        {
            Slot& slot = m_slots[pos & (kCapacity - 1)];
            int64_t sequence = slot.sequence.load(std::memory_order_acquire);
            if (sequence == pos)
            {
                // On failure pos holds the position another writer left.
                if (m_writePosition.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed))
                {
                    memcpy(slot.bytes, bytes, sizeof slot.bytes);
                    slot.sequence.store(pos + 1, std::memory_order_release);
                    return true;
                }
            }
            else if (sequence < pos)
            {
                m_dropped.fetch_add(1, std::memory_order_relaxed);
                return false;
            }
            else
                pos = m_writePosition.load(std::memory_order_relaxed);
        }
    }

    // Reader only: takes the oldest message; false when none waits.
    bool Read(unsigned char bytes[3])
    {
        Slot& slot = m_slots[m_readPosition & (kCapacity - 1)];
        if (slot.sequence.load(std::memory_order_acquire) != m_readPosition + 1)
            return false;
        memcpy(bytes, slot.bytes, sizeof slot.bytes);
        slot.sequence.store(m_readPosition + kCapacity, std::memory_order_release);
        ++m_readPosition;
        return true;
    }

    // Reader only: true when no written message waits.
    bool Empty() const
    {
        return m_slots[m_readPosition & (kCapacity - 1)].sequence.load(std::memory_order_acquire) !=
               m_readPosition + 1;
    }

    // Messages refused since the last call.
    uint32_t TakeDropped() { return m_dropped.exchange(0, std::memory_order_relaxed); }

    // Messages accepted so far (including ones a writer is still copying in).
    int64_t Accepted() const { return m_writePosition.load(std::memory_order_acquire); }

private:
    static_assert((kCapacity & (kCapacity - 1)) == 0, "the capacity must be a power of two");

    struct Slot
    {
        std::atomic<int64_t> sequence;
        unsigned char bytes[3];
    };

    Slot m_slots[kCapacity];
    std::atomic<int64_t> m_writePosition{0};
    int64_t m_readPosition = 0; // the reader's own
    std::atomic<uint32_t> m_dropped{0};
};
