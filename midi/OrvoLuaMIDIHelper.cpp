/*
 * Sends notes, note-offs and the pitch wheel straight to the engine. Controllers go both to the
 * engine and, through the base class's queue, to the scripts. Program changes and pressure are
 * left to the base class. It also answers parameter-use queries from the engine and reads and
 * writes the engine's eight GUI flags.
 */
#include "midi/OrvoLuaMIDIHelper.h"

#include "plugin/DataToGui.h"
#include "xfadelooper/VmraXFadeLooper.h"

OrvoLuaMIDIHelper::OrvoLuaMIDIHelper(VmraAuBase* plugIn, VmraXFadeLooper& engine, VL::VmraOscPort* osc)
    : VL::LuaMIDIHelper(plugIn, osc), m_engine(&engine)
{
}

OrvoLuaMIDIHelper::~OrvoLuaMIDIHelper()
{
    // No timer may reach the overrides below once this part is gone.
    LuaShutdown();
}

void OrvoLuaMIDIHelper::HandleNoteOn(int channel, unsigned char note, unsigned char velocity, unsigned long)
{
    m_engine->HandleNoteOn(channel, note, velocity);
}

void OrvoLuaMIDIHelper::HandleNoteOff(int channel, unsigned char note, unsigned char velocity, unsigned long)
{
    m_engine->HandleNoteOff(channel, note, velocity);
}

void OrvoLuaMIDIHelper::HandlePitchWheel(int channel, unsigned char lsb, unsigned char msb, unsigned long)
{
    m_engine->HandlePitchWheel(channel, lsb, msb);
}

void OrvoLuaMIDIHelper::HandleControlChange(int channel, unsigned char controller, unsigned char value,
                                            unsigned long deltaFrames)
{
    // The engine acts at this frame; the scripts, sustain and all-notes-off
    // included, see the controller on the script thread.
    m_engine->HandleControlChange(channel, controller, value);
    // The base call only queues the controller, so the engine acts on it at once and the scripts
    // see it later.
    VL::LuaMIDIHelper::HandleControlChange(channel, controller, value, deltaFrames);
}

bool OrvoLuaMIDIHelper::isParameterUsed(int index)
{
    return VmraXFadeLooper::IsParameterUsed(index);
}

void OrvoLuaMIDIHelper::setGUIBoolValue(int id, int value)
{
    // Ids outside 0 to 7 are ignored, and so is a call made before the engine has a DataToGui
    // record.
    if (id < 0 || id > 7)
        return;
    if (DataToGui* data = m_engine->GetDataToGui())
        Publish(data->guiBools[id], value != 0);
}

bool OrvoLuaMIDIHelper::getGUIBoolValue(int id) const
{
    if (id < 0 || id > 7)
        return false;
    const DataToGui* data = m_engine->GetDataToGui();
    return data && Observe(data->guiBools[id]);
}
