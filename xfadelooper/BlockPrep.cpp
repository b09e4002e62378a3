// The start of every audio block: queued messages, drones, the voices' share
// of the block, LFOs, host time and the record length.
#include <algorithm>
#include <cmath>

#include "plugin/VmraAuBase.h"
#include "xfadelooper/ParamInfo.h"
#include "xfadelooper/VmraXFadeLooper.h"

float VmraXFadeLooper::HostSampleRate() const
{
    return m_base->SampleRate();
}

// Returns false for an empty block without touching any state. Otherwise each step below runs once
// per block, in this order, before the voices render.
bool VmraXFadeLooper::PrepareToRender(unsigned long n)
{
    if (n == 0)
        return false;
    // Runs first, so the drones, LFOs and record length below read whatever it changes.
    ApplyQueuedMessages();
    UpdateDrones();
    for (int i = 0; i < m_numNotes; ++i)
    {
        m_notes[i].blockRemaining = static_cast<uint32_t>(n);
        m_notes[i].blockOffset = 0;
    }
    // The block's length in seconds; for example, 512 samples at 48000 Hz give about 0.0107 s.
    AdvanceLfos(static_cast<float>(n) / HostSampleRate());
    ReadHostTime();
    if (m_isEffect)
        UpdateRecordLength();
    RefreshOverviewStep();
    Publish(m_dataToGui.bufferFrames, m_bufferFrames);
    Publish(m_dataToGui.bufferSampleRate, m_bufferSampleRate);
    if (m_bufferChanged)
    {
        m_bufferChanged = false;
        AnnounceBufferChange();
    }
    return true;
}

namespace
{
// Subtracting the floor keeps the phase in 0 ... 1 for either sign of speed, so -0.2 becomes 0.8.
// The ramp rises by dt / delay per call, up to 1. The delay's floor of 0.000001 turns a zero delay
// into an immediate full ramp rather than a division by zero. A 0.5 s delay with 0.01 s blocks
// reaches 1 after 50 blocks.
void advance(float& phase, float& ramp, float dt, float speed, float delay)
{
    float x = phase + dt * speed;
    phase = x - std::floor(x);
    ramp = std::min(ramp + dt / std::max(delay, 0.000001f), 1.0f);
}
} // namespace

void VmraXFadeLooper::AdvanceLfos(float dt)
{
    struct Lfo
    {
        int speed, delay, mono;
        float Note::*phase;
        float Note::*ramp;
    };
    static const Lfo kLfos[] = {
        {kParam_FilterLFOSpeed, kParam_FilterLFODelay, kParam_FilterLFOMono, &Note::filterLfoPhase,
         &Note::filterLfoRamp},
        {kParam_PitchLFOSpeed, kParam_PitchLFODelay, kParam_PitchLFOMono, &Note::pitchLfoPhase, &Note::pitchLfoRamp},
        {kParam_PulseWidthLFOSpeed, kParam_PulseWidthLFODelay, kParam_PulseWidthLFOMono, &Note::pwmLfoPhase,
         &Note::pwmLfoRamp},
    };
    for (const Lfo& lfo : kLfos)
    {
        // A mono LFO advances only note 0's phase and ramp.
        int count = Param(lfo.mono) != 0 ? 1 : m_numNotes;
        float speed = Param(lfo.speed), delay = Param(lfo.delay);
        for (int i = 0; i < count; ++i)
            advance(m_notes[i].*lfo.phase, m_notes[i].*lfo.ramp, dt, speed, delay);
    }
    advance(m_syncLfoPhase, m_syncLfoRamp, dt, Param(kParam_SyncDetuneLFOSpeed), Param(kParam_SyncDetuneLFODelay));
}

void VmraXFadeLooper::ReadHostTime()
{
    // 120 and 4/4 stand whenever there is no host, no transport, or a field not marked valid. The
    // values are published every block either way.
    double tempo = 120.0;
    float numerator = 4.0f;
    int32_t denominator = 4;
    VmraTransport time;
    if (VmraHost* host = m_base->Host(); host && host->GetTransport(time))
    {
        if (time.tempoValid)
            tempo = time.tempo;
        if (time.signatureValid)
        {
            numerator = static_cast<float>(time.signatureNumerator);
            denominator = time.signatureDenominator;
        }
    }
    Publish(m_dataToGui.tempo, tempo);
    Publish(m_dataToGui.timeSigNumerator, numerator);
    Publish(m_dataToGui.timeSigDenominator, denominator);
}

void VmraXFadeLooper::UpdateRecordLength()
{
    int useBeats = static_cast<int>(Param(kParam_UseBeats));
    double tempo = Observe(m_dataToGui.tempo);
    double seconds;
    // A whole note lasts 240 / tempo seconds (160 / tempo for triplets), scaled by 2^-divisor and
    // the beat count. For example, divisor 2 and 4 beats at 120 give 0.25 · 4 · 240 / 120 = 2 s.
    if (useBeats >= 2 && tempo != 0)
        seconds = std::exp2(-static_cast<double>(Param(kParam_BeatDivisor))) * Param(kParam_Beats) *
                  (Param(kParam_Triplet) != 0 ? 160.0 : 240.0) / tempo;
    else
        seconds = Param(kParam_BufferSize);
    // Modes 1 and 3 stretch the length so that the loop between start and end, less the
    // crossfade's share, lasts that long. Start 0.25, end 0.75 and no crossfade double it.
    if (useBeats == 1 || useBeats == 3)
        seconds /= static_cast<double>((Param(kParam_LoopEnd) - Param(kParam_LoopStart)) *
                                       (1.0f - 0.005f * Param(kParam_Crossfade)));
    double frames = std::min(static_cast<double>(HostSampleRate()) * seconds, static_cast<double>(m_maxBufferFrames));
    // NaN (a zero or negative tempo, an empty loop) ends up as the capacity.
    if (std::isnan(frames))
        frames = m_maxBufferFrames;
    // The min above caps an infinite length at the capacity; here a zero or negative length
    // becomes one frame.
    frames = std::max(frames, 1.0);
    float newFrames = static_cast<float>(frames);
    if (newFrames != m_bufferFrames)
    {
        m_bufferFrames = newFrames;
        StartOverviewRefresh();
        AnnounceBufferChange();
    }
}
