// MIDI input and the voices: the producer side queues messages from any
// thread; the audio thread alone starts, stops and steals voices.
#include <cmath>

#include "plugin/VmraAuBase.h"
#include "xfadelooper/ParamInfo.h"
#include "xfadelooper/VmraXFadeLooper.h"

// ---- producers ------------------------------------------------------------------

void VmraXFadeLooper::HandleNoteOn(int, unsigned char note, unsigned char velocity)
{
    // Velocity is scaled to 0..1, so 127 gives 1.0 and 64 about 0.504. Masking with 0x7F keeps the
    // note within 0..127, the range the audio side uses to index per-note arrays.
    m_queue.Write(NoteOnOffInfo::kNoteOn, note & 0x7F, static_cast<float>(velocity) * (1.0f / 127.0f));
}

// Release velocity is ignored; a note off only names the key.
void VmraXFadeLooper::HandleNoteOff(int, unsigned char note, unsigned char)
{
    m_queue.Write(NoteOnOffInfo::kNoteOff, note & 0x7F, 0.0f);
}

void VmraXFadeLooper::HandleAllNotesOff(int)
{
    m_queue.Write(NoteOnOffInfo::kAllNotesOff, 0, 0.0f);
}

void VmraXFadeLooper::HandleAllSoundOff(int)
{
    m_queue.Write(NoteOnOffInfo::kAllSoundOff, 0, 0.0f);
}

// Controller 64 is the sustain pedal, down from value 64 upward. Controllers 123 (All Notes Off)
// and 126 (Mono Mode On) both become a queued all-notes-off. Other controllers are dropped.
void VmraXFadeLooper::HandleControlChange(int channel, unsigned char controller, unsigned char value)
{
    if (controller == 64)
        m_queue.Write(NoteOnOffInfo::kSustain, value > 63);
    else if (controller == 123 || controller == 126)
        HandleAllNotesOff(channel);
}

void VmraXFadeLooper::HandlePitchWheel(int, unsigned char lsb, unsigned char msb)
{
    // Joins the two 7-bit halves into a signed offset from centre. 0/0 gives -8192, 64/0 gives 0,
    // and 127/127 gives 8191.
    float wheel = static_cast<float>((msb & 0x7F) * 128 + (lsb & 0x7F) - 8192);
    // Bend bypasses the queue and is stored in semitone-range units. Full down gives exactly
    // -range; full up falls just short of +range.
    m_pitchBend.store(Param(kParam_PitchWheelRange) * wheel / 8192.0f, std::memory_order_relaxed);
}

// ---- the audio thread ----------------------------------------------------------------

void VmraXFadeLooper::ApplyQueuedMessages()
{
    // Drains every pending message in the order written, so a note on and its note off in the same
    // block are applied in sequence.
    while (const NoteOnOffInfo* info = m_queue.Read())
    {
        switch (info->message)
        {
        case NoteOnOffInfo::kNoteOn:
            // Drone -1 marks a voice played from a key, as opposed to one of the three drones.
            DoStartNote(info->note, info->velocity, -1);
            break;
        case NoteOnOffInfo::kNoteOff:
            DoStopNote(info->note, -1);
            break;
        case NoteOnOffInfo::kAllNotesOff:
            DoAllNotesOff();
            break;
        case NoteOnOffInfo::kAllSoundOff:
            DoAllSoundOff();
            break;
        case NoteOnOffInfo::kLoadSample:
            DoLoadSample(info);
            break;
        case NoteOnOffInfo::kSustain:
            DoSustain(info->down);
            break;
        }
    }
}

// The amp envelope rises from 0 to the velocity, then falls to velocity times Sustain. For
// example, velocity 0.5 with Sustain 0.6 holds at 0.3. The filter envelope ignores velocity and
// always peaks at 1.
void VmraXFadeLooper::StartEnvelopes(Note& voice)
{
    float sr = HostSampleRate();
    Note::Envelope& amp = voice.ampEnv;
    amp.peak = voice.velocity;
    amp.stage = Note::Envelope::kAttack;
    amp.sustainStage = Note::Envelope::kSustain;
    amp.level = 0;
    amp.stages[Note::Envelope::kAttack].Setup(Param(kParam_Attack), Param(kParam_AttackShape), 0, amp.peak, sr);
    amp.stages[Note::Envelope::kDecay].Setup(Param(kParam_Decay), Param(kParam_DecayShape), amp.peak,
                                             amp.peak * Param(kParam_Sustain), sr);
    Note::Envelope& filter = voice.filterEnv;
    filter.peak = 1;
    filter.stage = Note::Envelope::kAttack;
    filter.sustainStage = Note::Envelope::kSustain;
    filter.level = 0;
    filter.stages[Note::Envelope::kAttack].Setup(Param(kParam_FilterEnvAttack), Param(kParam_FilterEnvAttackShape), 0,
                                                 1, sr);
    filter.stages[Note::Envelope::kDecay].Setup(Param(kParam_FilterEnvDecay), Param(kParam_FilterEnvDecayShape), 1,
                                                Param(kParam_FilterEnvSustain), sr);
}

void VmraXFadeLooper::DoStartNote(int note, float velocity, int drone)
{
    // With no sample loaded the note is ignored, which also keeps the fmod below from dividing by
    // zero.
    if (m_bufferFrames == 0)
        return;
    note &= 0x7F;
    // Restarting the same key or drone first releases its old voice. That voice fades on while a
    // new one is allocated.
    for (int i = 0; i < m_numNotes; ++i)
        if (m_notes[i].note == note && m_notes[i].drone == drone)
            DoStopNote(note, drone);

    // found can only be true if the key is still listed as held after the restart above, for
    // instance when a drone sits on a held key. In that case no LFO phase is reset.
    bool found = false;
    for (int i = 0; i < m_numHeldNotes; ++i)
        if (m_heldNotes[i] == note)
            found = true;
    if (!found)
    {
        // The shared LFO phases live in m_notes[0].
        if (m_numHeldNotes == 0)
        {
            // First key of a phrase: shared LFOs with Retrigger start over.
            Note& shared = m_notes[0];
            if (Param(kParam_FilterLFORetrigger) != 0 && Param(kParam_FilterLFOMono) != 0)
                shared.filterLfoPhase = 0;
            if (Param(kParam_PitchLFORetrigger) != 0 && Param(kParam_PitchLFOMono) != 0)
                shared.pitchLfoPhase = 0;
            if (Param(kParam_PulseWidthLFORetrigger) != 0 && Param(kParam_PulseWidthLFOMono) != 0)
                shared.pwmLfoPhase = 0;
            if (Param(kParam_SyncDetuneLFORetrigger) != 0)
                m_syncLfoPhase = 0;
            m_syncLfoRamp = 0;
        }
        // Drones never enter the held list, and the list is capped at 128 entries.
        if (drone < 0 && m_numHeldNotes < 128)
            m_heldNotes[m_numHeldNotes++] = static_cast<signed char>(note);
    }

    int slot;
    if (m_numNotes < kMaxNotes)
        slot = m_numNotes++;
    else
    {
        // Steal the quietest played voice; drones are never stolen.
        slot = 0;
        // Any played voice beats this start value. On equal levels the lowest index wins.
        float quietest = 1000000.0f;
        for (int i = 0; i < m_numNotes; ++i)
            if (m_notes[i].drone < 0 && m_notes[i].ampEnv.level < quietest)
            {
                quietest = m_notes[i].ampEnv.level;
                slot = i;
            }
    }

    // The start is a fraction of the buffer; for example, 0.25 of 48000 frames is 12000.
    double start = static_cast<double>(Param(kParam_StartOffset) * m_bufferFrames);
    double position = start;
    // The modes are: 0 start; 1 shared position; 2 this key's own position; 3 shared if the same
    // key as last, else start; 4 shared if a different key, else start.
    switch (static_cast<int>(Param(kParam_PlayPositionMemory)))
    {
    case 1:
        position = m_globalPlayPos;
        break;
    case 2:
        position = m_notePlayPos[note];
        break;
    case 3:
        position = note == m_lastNote ? m_globalPlayPos : start;
        break;
    case 4:
        position = note != m_lastNote ? m_globalPlayPos : start;
        break;
    default:
        break;
    }
    // A negative remembered position falls back to the start. NaN fails the next test and becomes
    // 0.
    if (position < 0)
        position = start;
    if (!(position >= 0))
        position = 0;
    // Wraps into the buffer; for example, 50000 in a 48000-frame buffer becomes 2000.
    if (position >= m_bufferFrames)
        position = std::fmod(position, static_cast<double>(m_bufferFrames));
    m_lastNote = note;

    Note& voice = m_notes[slot];
    voice.note = note;
    voice.position = position;
    voice.partnerPosition = position;
    voice.noLoopFade = 0;
    voice.velocity = velocity;
    for (float& state : voice.filterState)
        state = 0;
    // Loop mode 1 starts playing backwards.
    voice.direction = static_cast<int>(Param(kParam_LoopMode)) == 1 ? -1.0f : 1.0f;
    voice.danger = false;
    voice.refTonePhase = 0;
    voice.filterLfoRamp = voice.pitchLfoRamp = voice.pwmLfoRamp = 0;
    // Frequency is in cycles per sample. Note 69 at 44100 Hz gives 440/44100, about 0.00998, and
    // each 12 notes doubles it.
    voice.frequency = std::exp2((static_cast<float>(note) - 69.0f) / 12.0f) * 440.0f / HostSampleRate();
    voice.drone = drone;
    // Each drone's parameters are laid out three apart, so drone 2 reads the Drone0Volume index
    // plus 6.
    voice.droneVolume = drone >= 0 ? Param(kParam_Drone0Volume + 3 * drone) : 0.0f;
    voice.blockRemaining = 0;
    voice.blockOffset = 0;
    // Per-voice LFO phases restart only for a newly held key and only when that LFO is not mono.
    if (!found)
    {
        if (Param(kParam_FilterLFORetrigger) != 0 && Param(kParam_FilterLFOMono) == 0)
            voice.filterLfoPhase = 0;
        if (Param(kParam_PitchLFORetrigger) != 0 && Param(kParam_PitchLFOMono) == 0)
            voice.pitchLfoPhase = 0;
        if (Param(kParam_PulseWidthLFORetrigger) != 0 && Param(kParam_PulseWidthLFOMono) == 0)
            voice.pwmLfoPhase = 0;
    }
    StartEnvelopes(voice);
}

// Reuses the stage just below sustain as the release segment. It starts from the current level, so
// releasing mid-attack causes no jump.
void VmraXFadeLooper::ReleaseVoice(Note& voice)
{
    float sr = HostSampleRate();
    Note::Envelope& amp = voice.ampEnv;
    amp.stage = amp.sustainStage - 1;
    amp.stages[amp.stage].Setup(Param(kParam_Release), Param(kParam_ReleaseShape), amp.level, 0, sr);
    Note::Envelope& filter = voice.filterEnv;
    filter.stage = filter.sustainStage - 1;
    filter.stages[filter.stage].Setup(Param(kParam_FilterEnvRelease), Param(kParam_FilterEnvReleaseShape),
                                      filter.level, 0, sr, 5.0f);
}

// A played key leaves the held list even while the pedal is down, so DoSustain can later tell
// which keys are up.
void VmraXFadeLooper::DoStopNote(int note, int drone)
{
    if (drone < 0)
    {
        for (int i = 0; i < m_numHeldNotes; ++i)
            if (m_heldNotes[i] == note)
            {
                // Swap-with-last removal, so the held order is not kept.
                m_heldNotes[i] = m_heldNotes[--m_numHeldNotes];
                break;
            }
        if (m_sustain)
            return;
    }
    for (int i = 0; i < m_numNotes; ++i)
    {
        Note& voice = m_notes[i];
        // Voices whose stage is below sustainStage are skipped. This includes voices already put
        // into release.
        if (voice.note == note && voice.drone == drone && voice.ampEnv.stage >= voice.ampEnv.sustainStage)
            ReleaseVoice(voice);
    }
}

void VmraXFadeLooper::DoSustain(bool down)
{
    // A repeated pedal value changes nothing. Pressing the pedal only records the state.
    if (down == m_sustain)
        return;
    m_sustain = down;
    if (down)
        return;
    // On lift, each played voice whose key is no longer held is released. DoStopNote now passes
    // the m_sustain check because the flag is already false.
    for (int i = 0; i < m_numNotes; ++i)
    {
        const Note& voice = m_notes[i];
        if (voice.drone >= 0)
            continue;
        bool held = false;
        for (int h = 0; h < m_numHeldNotes; ++h)
            if (m_heldNotes[h] == voice.note)
                held = true;
        if (!held)
            DoStopNote(voice.note, -1);
    }
}

// With the pedal down, played keys leave the held list but are released only when the pedal lifts.
// A drone marked -1 is started afresh by UpdateDrones if it is still switched on.
void VmraXFadeLooper::DoAllNotesOff()
{
    for (int i = 0; i < m_numNotes; ++i)
    {
        int drone = m_notes[i].drone;
        DoStopNote(m_notes[i].note, drone);
        if (drone >= 0)
            m_droneNotes[drone] = -1;
    }
}

void VmraXFadeLooper::DoAllSoundOff()
{
    // Voices are dropped at once with no release.
    m_numNotes = 0;
    m_numHeldNotes = 0;
    m_sustain = false;
}

void VmraXFadeLooper::UpdateDrones()
{
    for (int i = 0; i < 3; ++i)
    {
        bool on = Param(kParam_Drone0OnOff + 3 * i) != 0;
        if (on)
        {
            int n = static_cast<int>(Param(kParam_Drone0Note + 3 * i)) & 0x7F;
            // Work is done only when the on-state or note changes. A drone that is not sounding
            // starts at full velocity.
            if (n != m_droneNotes[i])
            {
                if (m_droneNotes[i] < 0)
                    DoStartNote(n, 1.0f, i);
                else
                {
                    // Retune the drone's sounding voice in place, without a
                    // new attack. An earlier voice of the drone already in its
                    // release keeps its pitch, as a released key does; the
                    // sounding one takes the note so that switching the drone
                    // off finds and releases it.
                    for (int v = 0; v < m_numNotes; ++v)
                    {
                        Note& voice = m_notes[v];
                        if (voice.drone == i && voice.ampEnv.stage >= voice.ampEnv.sustainStage)
                        {
                            voice.note = n;
                            voice.frequency =
                                std::exp2((static_cast<float>(n) - 69.0f) / 12.0f) * 440.0f / HostSampleRate();
                        }
                    }
                }
                m_droneNotes[i] = n;
            }
        }
        else if (m_droneNotes[i] >= 0)
        {
            // Switching a drone off releases its voice and marks it as not sounding.
            DoStopNote(m_droneNotes[i], i);
            m_droneNotes[i] = -1;
        }
        // Every voice of the drone follows its Volume: the one sounding and
        // any earlier one still releasing.
        if (m_droneNotes[i] >= 0)
            for (int v = 0; v < m_numNotes; ++v)
                if (m_notes[v].drone == i)
                    m_notes[v].droneVolume = Param(kParam_Drone0Volume + 3 * i);
    }
}

void VmraXFadeLooper::RemoveFinishedVoices()
{
    // Swap-with-last removal. The index is not advanced after a swap, so the voice moved in is
    // checked too.
    for (int i = 0; i < m_numNotes;)
    {
        if (m_notes[i].ampEnv.stage == Note::Envelope::kFinished)
            m_notes[i] = m_notes[--m_numNotes];
        else
            ++i;
    }
}
