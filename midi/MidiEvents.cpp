/*
 * Decodes one three-byte channel message into the matching MidiSink call. Data bytes are masked to
 * seven bits, and the channel is the 0-based low nibble of the status byte.
 */
#include "midi/MidiEvents.h"

void DispatchMidiMessage(const unsigned char bytes[3], MidiSink& sink)
{
    unsigned char status = bytes[0];
    unsigned char data1 = bytes[1] & 0x7F;
    unsigned char data2 = bytes[2] & 0x7F;
    int channel = status & 0x0F;
    // The high nibble picks the message type; a first byte below 0x80, or 0xF0 and above, falls to
    // default.
    switch (status & 0xF0)
    {
    case 0x80:
        sink.NoteOff(channel, data1, data2);
        break;
    case 0x90:
        if (data2 == 0)
            sink.NoteOff(channel, data1, 0);
        else
            sink.NoteOn(channel, data1, data2);
        break;
    case 0xA0:
        sink.PolyPressure(channel, data1, data2);
        break;
    case 0xB0:
        sink.ControlChange(channel, data1, data2);
        break;
    case 0xC0:
        sink.ProgramChange(channel, data1);
        break;
    case 0xD0:
        sink.ChannelPressure(channel, data1);
        break;
    case 0xE0:
        sink.PitchWheel(channel, data1, data2);
        break;
    default:
        break; // data bytes without a status, system messages
    }
}
