// Decoding of MIDI channel messages into calls of a sink.
#pragma once


// What the decoded messages are handed to.
class MidiSink
{
public:
    virtual ~MidiSink() = default;
    virtual void NoteOn(int channel, unsigned char note, unsigned char velocity) = 0;
    virtual void NoteOff(int channel, unsigned char note, unsigned char velocity) = 0;
    virtual void ControlChange(int channel, unsigned char controller, unsigned char value) = 0;
    virtual void PitchWheel(int channel, unsigned char lsb, unsigned char msb) = 0;
    virtual void ProgramChange(int, unsigned char) {}
    virtual void ChannelPressure(int, unsigned char) {}
    virtual void PolyPressure(int, unsigned char, unsigned char) {}
};

// Hands one channel message (status and two data bytes) to the sink. A
// note-on with velocity 0 is a note-off; bytes that are not a channel status
// are skipped.
void DispatchMidiMessage(const unsigned char bytes[3], MidiSink& sink);
