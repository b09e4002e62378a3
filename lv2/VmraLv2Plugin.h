// The LV2 adapter of the instrument and the effect: one instance of the
// format-free core behind an LV2 plug-in, and the core's VmraHost. Control
// ports carry plain values, read at the start of every run; MIDI, the host's
// time:Position and patch:Set/Get arrive on the control atom port, with
// replies on the notify port. Sample loads run on the host's worker when it
// offers one; the state is the program chunk and the sample path, mapped
// through state:mapPath.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <memory>

#include "lv2/Lv2Ports.h"
#include "plugin/VmraXFadeLooperPlugin.h"

class VmraLv2Plugin : public VmraHost
{
public:
    // Null when the host lacks urid:map, or the instance cannot be made.
    static VmraLv2Plugin* Create(bool isEffect, double rate, const LV2_Feature* const* features);
    ~VmraLv2Plugin() override;

    VmraXFadeLooperPlugin& Core() { return *m_core; }

    void Connect(uint32_t port, void* data);
    void Activate();
    void Run(uint32_t frames);

    LV2_State_Status Save(LV2_State_Store_Function store, LV2_State_Handle handle, const LV2_Feature* const* features);
    LV2_State_Status Restore(LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle,
                             const LV2_Feature* const* features);
    LV2_Worker_Status Work(LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle handle, uint32_t size,
                           const void* data);
    LV2_Worker_Status WorkResponse(uint32_t size, const void* data);

    // Where the editor's gestures go: the open UI writes them to the host's
    // control ports. GUI thread.
    class EditSink
    {
    public:
        virtual ~EditSink() = default;
        virtual void Touch(int index, bool grabbed) = 0;
        virtual void Write(int index, float plain) = 0;
        // The editor asks for a new size (a new scale): true when the host
        // agrees.
        virtual bool Resize(int width, int height) = 0;
    };
    void SetEditSink(EditSink* sink) { m_editSink = sink; }

    // VmraHost. An edit reaches the host as a touch and port writes of the
    // open UI; without one it stays the instance's own.
    void BeginEdit(int index) override
    {
        if (m_editSink)
            m_editSink->Touch(index, true);
    }
    void PerformEdit(int index, float plain) override
    {
        if (m_editSink)
            m_editSink->Write(index, plain);
    }
    void EndEdit(int index) override
    {
        if (m_editSink)
            m_editSink->Touch(index, false);
    }
    bool GetTransport(VmraTransport& transport) override;
    bool IsOffline() override { return m_freewheel; }
    bool RequestEditorSize(int width, int height) override
    {
        return m_editSink && m_editSink->Resize(width, height);
    }
    void StateChanged() override {}

private:
    // What the audio thread asks of the worker, and what it answers.
    struct WorkMessage
    {
        enum Kind : uint32_t
        {
            kRunLoads,  // read the requested sample
            kSetSample, // a patch:Set of the sample: path
            kTellSample // reply with the sample's path
        };
        uint32_t kind;
        char path[VmraProgramORVOv1::kPathSize];
    };

    VmraLv2Plugin(bool isEffect, double rate);
    static void SampleChanged(void* self, VmraAuBase*, unsigned long, unsigned long, unsigned long);
    bool Schedule(uint32_t kind, const char* path = nullptr, uint32_t length = 0);
    void ReadEvents();
    void ReadPosition(const LV2_Atom_Object* position);
    void ReadPatch(const LV2_Atom_Object* patch);
    void WriteReply();

    std::unique_ptr<VmraXFadeLooperPlugin> m_core;
    const bool m_isEffect;
    EditSink* m_editSink = nullptr;

    // Host features.
    LV2_URID_Map* m_map = nullptr;
    LV2_Worker_Schedule* m_worker = nullptr;
    struct Uris
    {
        LV2_URID atomPath, atomChunk, atomFloat, atomDouble, atomInt, atomLong, atomObject, atomBlank, atomUrid,
            midiEvent, timePosition, timeBeatsPerMinute, timeBeatsPerBar, timeBeatUnit, timeBar,
            timeBarBeat, timeSpeed, patchSet, patchGet, patchProperty, patchValue, sample, program;
    } m_uris{};
    LV2_Atom_Forge m_forge{};

    // Ports.
    const float* m_params[kNumParams] = {};
    const LV2_Atom_Sequence* m_control = nullptr;
    LV2_Atom_Sequence* m_notify = nullptr;
    const float* m_freewheelPort = nullptr;
    float* m_out[2] = {};
    const float* m_in[2] = {};
    // The value of each control port last handed to the core (NaN: none).
    float m_applied[kNumParams];

    // Audio thread.
    VmraTransport m_transport;
    bool m_transportKnown = false;
    bool m_freewheel = false;
    bool m_loadScheduled = false;
    bool m_replyPending = false;
    char m_replyPath[VmraProgramORVOv1::kPathSize] = {};
    // Set on any thread when the sample path changes; the next run asks the
    // worker for it and tells the host.
    std::atomic<bool> m_announceSample{false};
};
