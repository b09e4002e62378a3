// A real instrument instance with its own MIDI host, scripts written into
// temporary per-user and machine-wide support folders, and helpers to send
// host MIDI blocks and to evaluate Lua in the host's interpreter.
//
// Script callbacks run on the host's script thread; Send waits (bounded) until
// they have run, so a test reads their effects as if they ran in the call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "midi/OrvoLuaMIDIHelper.h"
#include "testsupport/VstUnit.h"
#include "testsupport/TempDir.h"
#include "plugin/DataToGui.h"

inline VstIntPtr midiTestHost(AEffect*, VstInt32 opcode, VstInt32, VstIntPtr, void*, float)
{
    return opcode == 1 ? 2400 : 0;
}

// One MIDI message as the host sends it.
struct Msg
{
    unsigned char status, data1, data2;
};

// Hands each message to a script host as the audio thread does.
template <class Host> void HandMessages(Host& host, const std::vector<Msg>& messages)
{
    for (const Msg& m : messages)
    {
        const unsigned char bytes[3] = {m.status, m.data1, m.data2};
        host.HandleMidiMessage(bytes);
    }
}

// A host event block over owned events.
class EventBlock
{
public:
    explicit EventBlock(const std::vector<Msg>& messages)
    {
        for (const Msg& m : messages)
        {
            VstMidiEvent e{};
            e.type = kVstMidiType;
            e.byteSize = sizeof(VstMidiEvent);
            e.midiData[0] = static_cast<char>(m.status);
            e.midiData[1] = static_cast<char>(m.data1);
            e.midiData[2] = static_cast<char>(m.data2);
            m_midi.push_back(e);
        }
        Rebuild();
    }
    // Sets the frame within the block at which event i acts.
    void SetFrame(size_t i, VstInt32 frame) { m_midi.at(i).deltaFrames = frame; }
    VstEvents* Events() { return reinterpret_cast<VstEvents*>(m_storage.data()); }

private:
    void Rebuild()
    {
        size_t slots = m_midi.size() < 2 ? 2 : m_midi.size();
        m_storage.assign(sizeof(VstEvents) + slots * sizeof(VstEvent*), 0);
        VstEvents* events = Events();
        events->numEvents = static_cast<VstInt32>(m_midi.size());
        for (size_t i = 0; i < m_midi.size(); ++i)
            events->events[i] = reinterpret_cast<VstEvent*>(&m_midi[i]);
    }
    std::vector<VstMidiEvent> m_midi;
    std::vector<unsigned char> m_storage;
};

class MidiHostFixture : public ::testing::Test
{
protected:
    // Bound of every wait for the script thread: generous, so that only a
    // thread that never gets there fails.
    static constexpr int kScriptWaitMs = 30000;

    TempDir userData, localData, config;
    ScopedEnv dataHome{"XDG_DATA_HOME", userData.Path()};
    ScopedEnv dataDirs{"XDG_DATA_DIRS", localData.Path() + ":/usr/share"};
    ScopedEnv configHome{"XDG_CONFIG_HOME", config.Path()};
    std::unique_ptr<VstSynth> unit;
    std::unique_ptr<OrvoLuaMIDIHelper> host;
    std::string initOutput;

    void SetUp() override
    {
        unit = std::make_unique<VstSynth>(midiTestHost);
        DrainQueue();
    }
    void TearDown() override
    {
        host.reset();
        unit.reset();
    }

    static std::string ScriptsFolder(const TempDir& domain)
    {
        std::string folder = domain.Path() + "/Velmora/Orvotide/Scripts";
        std::filesystem::create_directories(folder);
        return folder;
    }
    void UserScript(const std::string& name, const std::string& text)
    {
        WriteFile(ScriptsFolder(userData) + "/" + name, text);
    }
    void LocalScript(const std::string& name, const std::string& text)
    {
        WriteFile(ScriptsFolder(localData) + "/" + name, text);
    }

    // Makes the host and runs the scripts, keeping what they printed.
    void Start()
    {
        host = std::make_unique<OrvoLuaMIDIHelper>(unit.get(), unit->Engine());
        testing::internal::CaptureStdout();
        lua_State* L = host->LuaInit();
        initOutput = testing::internal::GetCapturedStdout();
        ASSERT_NE(L, nullptr);
    }

    // Sends a block and waits until the scripts have seen it; returns what
    // they printed meanwhile.
    std::string Send(const std::vector<Msg>& messages)
    {
        testing::internal::CaptureStdout();
        HandMessages(*host, messages);
        bool handled = host->WaitForMidiScripts(kScriptWaitMs);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(handled) << "the script thread did not get through the block";
        return out;
    }

    // Runs Lua code in the host's interpreter and returns its first result
    // converted with tostring (or "error: <message>").
    std::string Lua(const std::string& code)
    {
        VL::LuaLock lock(*host);
        lua_State* L = host->LuaInit();
        std::string result;
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 1, 0) != 0)
            result = std::string("error: ") + lua_tostring(L, -1);
        else
        {
            lua_getglobal(L, "tostring");
            lua_insert(L, -2);
            lua_call(L, 1, 1);
            result = lua_tostring(L, -1);
        }
        lua_pop(L, 1);
        return result;
    }

    // Messages that reached the engine's queue, as text ("on 60", "off 60",
    // "sustain 1", "alloff").
    std::vector<std::string> EngineMessages()
    {
        std::vector<std::string> seen;
        while (const NoteOnOffInfo* info = unit->Engine().Queue().Read())
        {
            switch (info->message)
            {
            case NoteOnOffInfo::kNoteOn:
                seen.push_back("on " + std::to_string(info->note));
                break;
            case NoteOnOffInfo::kNoteOff:
                seen.push_back("off " + std::to_string(info->note));
                break;
            case NoteOnOffInfo::kSustain:
                seen.push_back(std::string("sustain ") + (info->down ? "1" : "0"));
                break;
            case NoteOnOffInfo::kAllNotesOff:
                seen.push_back("alloff");
                break;
            default:
                seen.push_back("other");
                break;
            }
        }
        return seen;
    }
    void DrainQueue() { EngineMessages(); }

    bool Flag(VstSynth& u, int id) { return Observe(u.Engine().GetDataToGui()->guiBools[id]); }

    // Waits until the indicator flag is set; false after a generous bound.
    bool WaitForFlag(int id)
    {
        for (int i = 0; i < 2000; ++i)
        {
            if (Flag(*unit, id))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};
