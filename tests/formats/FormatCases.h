// One table of cases that every way of running the product must render
// alike: the plug-in formats through orvo-host, and the standalone
// application on JACK.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/tools/HostTestSupport.h"

struct FormatCase
{
    const char* label;
    bool effect;
    const char* notes;
    std::vector<std::string> sets;
    // Sounds from the instance's start rather than from the first note (a
    // drone): a live instance plays it from wherever it has got to.
    bool soundsFromStart = false;
};

// Values survive a VST 2.4 host's 0...1 range unchanged (the formats test
// checks), so that every format gets the same plain values.
//
// Between them the cases pass through every stage: the loop with its
// crossfade, the envelopes, the morphing filter with its LFO, pitch LFO,
// pulse width with its LFO, hard sync with detune and its LFO (each LFO
// starting with the phrase, so that the notes sound the same however long
// the instance ran before), saturation, drones, recording and the dry
// signal.
const FormatCase kCases[] = {
    {"InstrumentPlain", false, "60@0:0.4,64@0.1:0.5,48@0.3:0.3", {"Attack=0.01", "Release=0.0625"}},
    {"InstrumentEveryStage",
     false,
     "60@0:0.6,64@0.05:0.5,67@0.1:0.4,36@0.2:0.5,72@0.35:0.3",
     {"Filter Type=1.5", "Filter Q=0.5", "Filter Env Amount=2", "Saturation On/Off=1", "Saturation Amount=4",
      "Saturation Shape=2", "Filter LFO Amount=1.5", "Filter LFO Speed=3", "Pitch LFO Amount=50",
      "Pitch LFO Speed=6", "Pulse Width=0.3", "Pulse Width LFO Amount=0.5", "Pulse Width LFO Speed=0.5",
      "Hard Sync Cycles=4", "Hard Sync Detune=300", "Sync Detune LFO Amount=200", "Sync Detune LFO Speed=1",
      "Crossfade=50", "Crossfade Type=1", "Filter LFO Retrigger=1", "Pitch LFO Retrigger=1",
      "Pulse Width LFO Retrigger=1", "Sync Detune LFO Retrigger=1"}},
    {"InstrumentDrone", false, "", {"Drone 0 On/Off=1", "Drone 0 Note=57", "Drone 0 Volume=0.7"}, true},
    {"EffectRecording",
     true,
     "60@0.2:0.3,67@0.3:0.2",
     {"Record=1", "Dry Level=0.8", "Filter Type=0.5", "Saturation On/Off=1"}},
};

inline void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.label;
}

// What the cases play, at orvo_host_test::kRate: the instrument's sample,
// the effect's input, and how long the instrument's cases last.
inline orvo_host_test::Channels CaseSample()
{
    return {orvo_host_test::sine(220.0, 0.5, 30000), orvo_host_test::sine(330.0, 0.4, 30000)};
}
inline orvo_host_test::Channels CaseInput()
{
    return {orvo_host_test::sine(440.0, 0.5, 26460), orvo_host_test::sine(550.0, 0.3, 26460)};
}
constexpr double kCaseSeconds = 0.6;
