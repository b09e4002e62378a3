// Messages into the audio thread: notes, pedal, all-notes-off and decoded
// sample files. Any number of threads write; only the audio thread reads.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "xfadelooper/TAUBuffer.h"

// A sound made ready for the audio thread by the loading thread: decoded
// buffers and their overview. The audio thread swaps the buffers with its
// own and hands this object back, holding the old ones, to be freed
// elsewhere.
struct LoadedSample
{
    static constexpr int kOverviewFloats = 256 * 4;

    TAUBuffer<float> play;
    TAUBuffer<float> record; // effect only
    float overview[kOverviewFloats];
    uint64_t frames = 0;          // frames of sound in play
    int capacityFrames = 0;       // frames play and record hold (effect)
    double sampleRate = 0;        // the sound's own rate
    bool resize = false;          // the same sound in buffers for a new host rate
    bool recorded = false;        // a recorded loop restored from a state
};

struct NoteOnOffInfo
{
    enum Message : int32_t
    {
        kNoteOn = 0,
        kNoteOff = 1,
        kAllNotesOff = 2,
        kAllSoundOff = 3,
        kLoadSample = 4,
        kSustain = 5,
    };

    Message message = kNoteOn;
    union
    {
        int note;
        bool down;
        LoadedSample* sample; // owned by the message
    };
    float velocity = 0;

    NoteOnOffInfo() : sample(nullptr) {}
};

// A ring of 64 messages. The reader keeps the slot it was last given until
// its next Read, so at most 63 messages wait unread; one more is refused with
// the overflow line. A writer on the audio thread (the thread that last
// called MarkAudioThread) never prints: its overflow lines are printed by
// the next writer on another thread, or when the queue is destroyed. Writers reserve slots with an atomic counter, so several
// threads may write at once and none of them ever waits for the reader.
class NoteOnOffQueue
{
public:
    static constexpr int kSlots = 64;

    // Names the calling thread as the audio thread, until another calls.
    void MarkAudioThread() { m_audioThread.store(pthread_self(), std::memory_order_relaxed); }

    NoteOnOffQueue();
    ~NoteOnOffQueue();
    NoteOnOffQueue(const NoteOnOffQueue&) = delete;
    NoteOnOffQueue& operator=(const NoteOnOffQueue&) = delete;

    bool Write(NoteOnOffInfo::Message message, int note, float velocity);
    bool Write(NoteOnOffInfo::Message message, bool down);
    // Takes ownership of sample only when it returns true.
    bool Write(NoteOnOffInfo::Message message, LoadedSample* sample);

    // The next message, or null when none waits. Valid until the next Read.
    const NoteOnOffInfo* Read();

    // Frees the data of messages nobody will read (on destruction).
    void Drain();

private:
    struct Slot
    {
        std::atomic<int64_t> sequence;
        NoteOnOffInfo info;
    };

    // Copies the message into a free slot; false (and the overflow line)
    // when the queue is full.
    bool Post(const NoteOnOffInfo& info);

    Slot m_slots[kSlots];
    std::atomic<int64_t> m_writePosition{0};
    int64_t m_readPosition = 0; // next position to read
    int64_t m_heldPosition = -1; // slot handed out by the last Read
    std::atomic<uint32_t> m_unreportedOverflows{0};
    std::atomic<pthread_t> m_audioThread{};

    bool OnAudioThread() const { return pthread_equal(pthread_self(), m_audioThread.load(std::memory_order_relaxed)); }

    void ReportOverflows();
};
