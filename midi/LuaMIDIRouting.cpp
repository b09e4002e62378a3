// The MIDI side of the script host: messages from the audio thread offered
// to the scripts through the queue, and handed to the scripts' callbacks on
// the script thread.
#include "midi/LuaMIDIHelper.h"

#include <chrono>

namespace VL
{
// ---- MIDI ------------------------------------------------------------------------------

void LuaMIDIHelper::CallRefs(const RefList& refs, int a, int b, int c, int count)
{
    // Functions registered by these very callbacks wait for the next message.
    size_t n = refs.size();
    // The count is read once, so the loop makes at most n calls, and it stops early once m_L is
    // null.
    for (size_t i = 0; i < n && m_L; ++i)
    {
        // Each call pushes the registered function, then a and b, and c only when count is 3; a
        // program change therefore reaches its callbacks as (channel, program).
        lua_rawgeti(m_L, LUA_REGISTRYINDEX, refs[i]);
        lua_pushinteger(m_L, a);
        lua_pushinteger(m_L, b);
        if (count == 3)
            lua_pushinteger(m_L, c);
        protectedPcall(count);
    }
}

void LuaMIDIHelper::Dispatch(Kind kind, int key, int a, int b, int c, int count)
{
    // Callbacks for every key of this kind run first, then those for this key alone: a note-on of
    // note 60 reaches the general note-on callbacks before those registered for 60.
    CallRefs(m_all[kind], a, b, c, count);
    auto found = m_keyed[kind].find(key);
    if (found != m_keyed[kind].end())
        CallRefs(found->second, a, b, c, count);
}

void LuaMIDIHelper::PostMidi(int status, int channel, unsigned char data1, unsigned char data2)
{
    if (!m_midiOpen.load(std::memory_order_acquire))
        return; // no scripts to offer it to
    // The channel's low four bits join the status, and the data bytes keep seven bits: 0x90 on
    // channel 2 gives 0x92, and a velocity of 200 becomes 72.
    const unsigned char bytes[3] = {static_cast<unsigned char>(status | (channel & 0x0F)),
                                    static_cast<unsigned char>(data1 & 0x7F), static_cast<unsigned char>(data2 & 0x7F)};
    // Only an accepted message wakes the script thread; a full queue counts the refusal itself.
    if (m_midiQueue.Write(bytes))
        WakeScriptThread();
}

// m_wakePending turns a burst of posts into one semaphore post; ScriptLoop clears it before
// draining, so anything written after that clear posts again.
void LuaMIDIHelper::WakeScriptThread()
{
    // sem_post neither locks nor waits; it enters the kernel only when the
    // script thread sleeps.
    if (!m_wakePending.exchange(true, std::memory_order_acq_rel))
        sem_post(&m_wake);
}

void LuaMIDIHelper::OfferToScripts(const unsigned char bytes[3])
{
    // Scripts see channels 1 to 16: status 0x92 gives channel 3.
    int channel = (bytes[0] & 0x0F) + 1;
    int data1 = bytes[1];
    int data2 = bytes[2];
    switch (bytes[0] & 0xF0)
    {
    case 0x90:
        Dispatch(kNoteOnKind, data1, channel, data1, data2, 3);
        break;
    case 0x80:
        Dispatch(kNoteOffKind, data1, channel, data1, data2, 3);
        break;
    case 0xA0:
        Dispatch(kPolyPressureKind, data1, channel, data1, data2, 3);
        break;
    case 0xB0:
        ScriptControlChange(channel - 1, static_cast<unsigned char>(data1), static_cast<unsigned char>(data2));
        break;
    case 0xC0:
        Dispatch(kProgramChangeKind, data1, channel, data1, 0, 2);
        break;
    case 0xD0:
        CallRefs(m_channelPressure, channel, data1, 0, 2);
        break;
    case 0xE0:
        // Two 7-bit bytes, LSB first, form a 14-bit value: lsb 0 and msb 64 give 8192.
        CallRefs(m_pitchWheel, channel, data2 * 128 + data1, 0, 2);
        break;
    default:
        break;
    }
}

// Each handler only queues the message and drops deltaFrames; the scripts see the message later,
// on the script thread.
void LuaMIDIHelper::HandleNoteOn(int channel, unsigned char note, unsigned char velocity, unsigned long)
{
    PostMidi(0x90, channel, note, velocity);
}

void LuaMIDIHelper::HandleNoteOff(int channel, unsigned char note, unsigned char velocity, unsigned long)
{
    PostMidi(0x80, channel, note, velocity);
}

void LuaMIDIHelper::HandlePolyPressure(int channel, unsigned char note, unsigned char pressure, unsigned long)
{
    PostMidi(0xA0, channel, note, pressure);
}

void LuaMIDIHelper::HandleProgramChange(int channel, unsigned char program)
{
    PostMidi(0xC0, channel, program, 0);
}

void LuaMIDIHelper::HandleChannelPressure(int channel, unsigned char pressure, unsigned long)
{
    PostMidi(0xD0, channel, pressure, 0);
}

void LuaMIDIHelper::HandlePitchWheel(int channel, unsigned char lsb, unsigned char msb, unsigned long)
{
    PostMidi(0xE0, channel, lsb, msb);
}

void LuaMIDIHelper::HandleControlChange(int channel, unsigned char controller, unsigned char value,
                                        unsigned long)
{
    PostMidi(0xB0, channel, controller, value);
}

void LuaMIDIHelper::ScriptControlChange(int channel, unsigned char controller, unsigned char value)
{
    // One parameter-number state for all channels, never cleared.
    switch (controller)
    {
    case 99:
        m_nrpnNumberMSB = value;
        break;
    case 98:
        m_nrpnNumberLSB = value;
        break;
    case 6:
        m_nrpnDataMSB = value;
        break;
    case 38:
        m_nrpnDataLSB = value;
        break;
    default:
        break;
    }
    // Data entry (6 or 38) dispatches the combined number and value from whatever bytes were
    // stored last: after 99 = 1, 98 = 2, 38 = 0 and 6 = 3, number is 130 and data 384.
    if (controller == 6 || controller == 38)
    {
        int number = m_nrpnNumberMSB * 128 + m_nrpnNumberLSB;
        int data = m_nrpnDataMSB * 128 + m_nrpnDataLSB;
        Dispatch(kNRPNKind, number, channel + 1, number, data, 3);
    }
    // Every controller, these four included, also reaches the CC callbacks keyed by its number.
    Dispatch(kCCKind, controller, channel + 1, controller, value, 3);
}

bool LuaMIDIHelper::WaitForMidiScripts(int timeoutMs)
{
    // The target is the count accepted so far; messages posted later, and refused ones, are not
    // waited for.
    int64_t target = m_midiQueue.Accepted();
    std::unique_lock<std::mutex> lock(m_drainLock);
    // A timeout of zero or less checks once without waiting; m_abort also ends the wait, and the
    // result tells whether the target was reached.
    m_midiDrained.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), [&] {
        return m_midiDone.load(std::memory_order_acquire) >= target || m_abort.load();
    });
    return m_midiDone.load(std::memory_order_acquire) >= target;
}

bool LuaMIDIHelper::isParameterUsed(int)
{
    return true;
}
} // namespace VL
