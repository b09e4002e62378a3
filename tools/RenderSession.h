// Offline rendering: runs a loaded, started plug-in over a stretch of audio
// in blocks, as a host's audio thread would, with the host transport moving
// along.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "tools/ClapHost.h"
#include "tools/HostEvents.h"
#include "tools/Lv2Host.h"
#include "tools/PluginHost.h"
#include "tools/SoundFile.h"

// What a render drives: a started plug-in behind one of the hosts.
class RenderTarget
{
public:
    virtual ~RenderTarget() = default;
    virtual int NumInputs() const = 0;
    virtual int NumOutputs() const = 0;
    // The transport starts and stops around the render.
    virtual void Begin() = 0;
    virtual void End() = 0;
    // Before the block that holds its frame.
    virtual void Apply(const TimedParam& change) = 0;
    // A message at a frame of the coming block.
    virtual void QueueMidi(int frame, const uint8_t* bytes, int length) = 0;
    // One block; the host's time moves on by its frames.
    virtual void Process(float** inputs, float** outputs, int frames) = 0;
};

// A VST 2.4 plug-in: setParameter in 0...1, effProcessEvents before each
// block, processReplacing.
std::unique_ptr<RenderTarget> VstTarget(PluginHost& host);
// An LV2 plug-in: control ports in plain values (found by the parameter's
// short label), MIDI on the control atom port, run.
std::unique_ptr<RenderTarget> Lv2Target(Lv2Host& host);
// A CLAP plug-in: parameter and MIDI events at their frames, the host's
// transport with each block.
std::unique_ptr<RenderTarget> ClapTarget(ClapHost& host);

struct RenderSession
{
    RenderTarget* target = nullptr; // loaded and started
    int sampleRate = 44100;     // the rate the plug-in was started at
    int blockSize = 512;        // frames per processReplacing call; the last may be shorter
    size_t frames = 0;          // length of the render
    // Fed to the plug-in's first two inputs; silence past its end and when
    // absent. Its rate is the caller's business.
    const StereoAudio* input = nullptr;
    // Sent with the block holding their frame, at their offset inside it,
    // in time order. Those at or past the end are not sent.
    const std::vector<TimedMidi>* midi = nullptr;
    // Applied before the block holding their frame, so
    // they take effect from that block's first frame; in time order, later
    // ones at the same time winning. Those at or past the end are not
    // applied.
    const std::vector<TimedParam>* automation = nullptr;
};

// Renders session.frames frames from the transport's start and returns the
// plug-in's first two outputs (a mono plug-in's output on both channels).
StereoAudio RenderAudio(const RenderSession& session);
