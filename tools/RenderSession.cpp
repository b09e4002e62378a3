/*
 * Renders a plug-in offline, block by block, through one of three host adapters. RenderAudio first
 * turns the MIDI and automation times into frames and sorts them. It then walks the render in
 * blocks: it fills the first two inputs from the source audio, applies every parameter change and
 * queues every MIDI message whose frame falls in the block, clears the outputs, runs the block and
 * copies the first two outputs out. Begin and End bracket the loop, and each adapter maps these
 * calls onto its host's own calls.
 */
#include "tools/RenderSession.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "xfadelooper/ParamInfo.h"

namespace
{
// Non-interleaved channel buffers of one block, with the pointer array
// processReplacing takes. Never fewer than two channels, so a plug-in that
// declares fewer still gets valid pointers.
struct BlockBuffers
{
    // Each channel holds blockSize zeroed floats, and a count of 0 or 1 still gives two channels.
    // The pointers are taken once the storage is built and stay valid because the outer vector is
    // not resized afterwards.
    BlockBuffers(int channels, int blockSize)
        : storage(static_cast<size_t>(std::max(channels, 2)), std::vector<float>(static_cast<size_t>(blockSize)))
    {
        for (std::vector<float>& channel : storage)
            pointers.push_back(channel.data());
    }
    // Zeroes only the first frames samples of each channel, so frames must not exceed the block
    // size given at construction.
    void Clear(size_t frames)
    {
        for (std::vector<float>& channel : storage)
            std::fill(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(frames), 0.0f);
    }

    std::vector<std::vector<float>> storage;
    std::vector<float*> pointers;
};

// Copies up to frames frames of source from start into a block channel,
// silence past the source's end.
void fill(float* block, const std::vector<float>& source, size_t start, size_t frames)
{
    // For a source of 100 frames, start 90 and frames 32, available is 10 and the other 22 samples
    // are zeroed; with start at or past 100, all 32 are zeroed.
    const size_t available = start < source.size() ? std::min(frames, source.size() - start) : 0;
    if (available)
        memcpy(block, source.data() + start, available * sizeof(float));
    std::fill(block + available, block + frames, 0.0f);
}
struct FramedMidi
{
    size_t frame;
    int rank;
    TimedMidi message;
};

struct FramedParam
{
    size_t frame;
    TimedParam change;
};

// A null list gives no events. Sorting by frame, then rank, puts messages on the same frame in
// rank order (rank 0 before rank 1), and stable_sort keeps the given order among equal frame and
// rank.
std::vector<FramedMidi> frameMidi(const std::vector<TimedMidi>* midi, int sampleRate)
{
    std::vector<FramedMidi> framed;
    if (!midi)
        return framed;
    for (const TimedMidi& m : *midi)
        framed.push_back({SecondsToFrame(m.seconds, sampleRate), m.rank, m});
    std::stable_sort(framed.begin(), framed.end(), [](const FramedMidi& a, const FramedMidi& b) {
        return a.frame != b.frame ? a.frame < b.frame : a.rank < b.rank;
    });
    return framed;
}

// Sorted by frame alone and stably, so among changes on the same frame the later one in the list
// is applied later and wins.
std::vector<FramedParam> frameAutomation(const std::vector<TimedParam>* automation, int sampleRate)
{
    std::vector<FramedParam> framed;
    if (!automation)
        return framed;
    for (const TimedParam& p : *automation)
        framed.push_back({SecondsToFrame(p.seconds, sampleRate), p});
    std::stable_sort(framed.begin(), framed.end(),
                     [](const FramedParam& a, const FramedParam& b) { return a.frame < b.frame; });
    return framed;
}

// A VstEvents list of the MIDI events of one block: the header with its
// pointer array, and the events it points at.
class BlockEvents
{
public:
    void Clear() { m_events.clear(); }
    void Add(const VstMidiEvent& event) { m_events.push_back(event); }
    bool Empty() const { return m_events.empty(); }

    // Rebuilds the list in a buffer of VstIntPtr words: the header's words up to the events array,
    // then one pointer per event. Everything is zeroed first, so the header fields other than
    // numEvents are zero. The pointers address m_events, so the list is valid only until the next
    // Add or Clear.
    VstEvents* List()
    {
        const size_t header = offsetof(VstEvents, events) / sizeof(VstIntPtr);
        m_list.assign(header + m_events.size(), 0);
        VstEvents* list = reinterpret_cast<VstEvents*>(m_list.data());
        list->numEvents = static_cast<VstInt32>(m_events.size());
        VstEvent** pointers = reinterpret_cast<VstEvent**>(m_list.data() + header);
        for (size_t i = 0; i < m_events.size(); ++i)
            pointers[i] = reinterpret_cast<VstEvent*>(&m_events[i]);
        return list;
    }

private:
    std::vector<VstMidiEvent> m_events;
    std::vector<VstIntPtr> m_list;
};

class VstRenderTarget : public RenderTarget
{
public:
    explicit VstRenderTarget(PluginHost& host) : m_host(host) {}
    int NumInputs() const override { return m_host.Effect() ? m_host.Effect()->numInputs : 0; }
    int NumOutputs() const override { return m_host.Effect() ? m_host.Effect()->numOutputs : 0; }
    // effStartProcess comes first, then the transport is put at sample 0 and set playing, which
    // flags the playing change for the first block.
    void Begin() override
    {
        m_host.Dispatch(effStartProcess);
        m_host.SetTransport(0.0, true);
    }
    void End() override
    {
        m_host.SetTransport(m_host.TimeInfo().samplePos, false);
        m_host.Dispatch(effStopProcess);
    }
    // The VST target takes the 0...1 value; the LV2 and CLAP targets take the plain value.
    void Apply(const TimedParam& change) override { m_host.SetParameter(change.index, change.normalised); }
    void QueueMidi(int frame, const uint8_t* bytes, int length) override
    {
        // Zero-initialised, so a message shorter than three bytes leaves the rest zero; bytes past
        // the third are dropped.
        VstMidiEvent e{};
        e.type = kVstMidiType;
        e.byteSize = sizeof(VstMidiEvent);
        e.deltaFrames = frame;
        for (int i = 0; i < length && i < 3; ++i)
            e.midiData[i] = static_cast<char>(bytes[i]);
        m_events.Add(e);
    }
    void Process(float** inputs, float** outputs, int frames) override
    {
        // The queued events go to the plug-in just before the block and are cleared after it, so
        // they are not sent again. Host time moves on only after processing, so the block sees the
        // time of its own first frame.
        if (!m_events.Empty())
            m_host.Dispatch(effProcessEvents, 0, 0, m_events.List());
        m_events.Clear();
        m_host.Process(inputs, outputs, frames);
        m_host.AdvanceTime(frames);
    }

private:
    PluginHost& m_host;
    BlockEvents m_events;
};

class Lv2RenderTarget : public RenderTarget
{
public:
    explicit Lv2RenderTarget(Lv2Host& host) : m_host(host) {}
    int NumInputs() const override { return m_host.AudioInputs(); }
    int NumOutputs() const override { return m_host.AudioOutputs(); }
    void Begin() override { m_host.SetPlaying(true); }
    void End() override { m_host.SetPlaying(false); }
    void Apply(const TimedParam& change) override
    {
        // A change whose parameter has no port with that short label is dropped without notice.
        const int port = m_host.FindPort(ParamShortLabel(change.index));
        if (port >= 0)
            m_host.SetControl(static_cast<uint32_t>(port), change.plain);
    }
    void QueueMidi(int frame, const uint8_t* bytes, int length) override { m_host.QueueMidi(frame, bytes, length); }
    void Process(float** inputs, float** outputs, int frames) override
    {
        m_host.Run(inputs, outputs, static_cast<uint32_t>(frames));
    }

private:
    Lv2Host& m_host;
};

class ClapRenderTarget : public RenderTarget
{
public:
    explicit ClapRenderTarget(ClapHost& host) : m_host(host) {}
    int NumInputs() const override { return m_host.AudioInputs(); }
    int NumOutputs() const override { return m_host.AudioOutputs(); }
    void Begin() override { m_host.SetPlaying(true); }
    void End() override { m_host.SetPlaying(false); }
    void Apply(const TimedParam& change) override
    {
        m_host.QueueParam(0, static_cast<clap_id>(change.index), change.plain);
    }
    void QueueMidi(int frame, const uint8_t* bytes, int length) override
    {
        m_host.QueueMidi(static_cast<uint32_t>(frame), bytes, length);
    }
    void Process(float** inputs, float** outputs, int frames) override
    {
        m_host.Process(inputs, outputs, static_cast<uint32_t>(frames));
    }

private:
    ClapHost& m_host;
};
} // namespace

std::unique_ptr<RenderTarget> VstTarget(PluginHost& host)
{
    return std::make_unique<VstRenderTarget>(host);
}

std::unique_ptr<RenderTarget> Lv2Target(Lv2Host& host)
{
    return std::make_unique<Lv2RenderTarget>(host);
}

std::unique_ptr<RenderTarget> ClapTarget(ClapHost& host)
{
    return std::make_unique<ClapRenderTarget>(host);
}

// The output is sized before any check, so a missing target or a block size below 1 returns
// session.frames frames that were never rendered into.
StereoAudio RenderAudio(const RenderSession& session)
{
    StereoAudio output;
    output.sampleRate = session.sampleRate;
    output.Resize(session.frames);
    RenderTarget* target = session.target;
    if (!target || session.blockSize < 1)
        return output;

    const size_t blockSize = static_cast<size_t>(session.blockSize);
    const int numInputs = target->NumInputs();
    const int numOutputs = target->NumOutputs();
    BlockBuffers inputs(numInputs, session.blockSize);
    BlockBuffers outputs(numOutputs, session.blockSize);
    // A mono plug-in's single output goes to both channels; its second buffer, which exists
    // because BlockBuffers holds at least two, is ignored.
    const bool monoOut = numOutputs == 1;
    const std::vector<FramedMidi> midi = frameMidi(session.midi, session.sampleRate);
    const std::vector<FramedParam> automation = frameAutomation(session.automation, session.sampleRate);
    size_t nextMidi = 0;
    size_t nextParam = 0;

    target->Begin();
    // With 1000 frames and a block size of 512, the blocks are frames 0...511 and then 512...999,
    // the second 488 long.
    for (size_t start = 0; start < session.frames; start += blockSize)
    {
        const size_t frames = std::min(blockSize, session.frames - start);
        // Only the first two inputs are fed. Any further inputs, and both of them when there is no
        // source, keep the zeros they were built with.
        if (session.input && numInputs > 0)
        {
            fill(inputs.pointers[0], session.input->left, start, frames);
            fill(inputs.pointers[1], session.input->right, start, frames);
        }
        const size_t end = start + frames;
        // Events already consumed lie before start, so testing against end alone selects this
        // block's events; any at or past session.frames are never reached.
        for (; nextParam < automation.size() && automation[nextParam].frame < end; ++nextParam)
            target->Apply(automation[nextParam].change);
        for (; nextMidi < midi.size() && midi[nextMidi].frame < end; ++nextMidi)
        {
            const TimedMidi& m = midi[nextMidi].message;
            // The offset inside the block: a message at frame 600, in the block starting at 512,
            // is queued at 88.
            target->QueueMidi(static_cast<int>(midi[nextMidi].frame - start), m.bytes, m.length);
        }
        // Cleared so a plug-in that leaves a channel untouched yields silence
        // there rather than the previous block.
        outputs.Clear(frames);
        target->Process(inputs.pointers.data(), outputs.pointers.data(), static_cast<int>(frames));
        // The first output always goes left; right takes output 1, or output 0 again for a mono
        // plug-in.
        memcpy(output.left.data() + start, outputs.pointers[0], frames * sizeof(float));
        memcpy(output.right.data() + start, outputs.pointers[monoOut ? 0 : 1], frames * sizeof(float));
    }
    target->End();
    return output;
}
