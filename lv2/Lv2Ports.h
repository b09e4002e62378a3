// The LV2 plug-ins' ports and names, shared by the plug-in binary and the
// generator of its Turtle description, so that every index agrees.
#pragma once

#include <cstdint>

#include "xfadelooper/ParamInfo.h"

namespace lv2ports
{
// One control input per parameter, at the parameter's own index, then:
constexpr uint32_t kControlIn = kNumParams; // atom sequence: MIDI, time:Position, patch:Set/Get
constexpr uint32_t kNotifyOut = kNumParams + 1; // atom sequence: patch:Set replies and notices
constexpr uint32_t kFreewheel = kNumParams + 2; // lv2:freeWheeling
constexpr uint32_t kOutLeft = kNumParams + 3;
constexpr uint32_t kOutRight = kNumParams + 4;
constexpr uint32_t kInLeft = kNumParams + 5; // the effect only
constexpr uint32_t kInRight = kNumParams + 6;

constexpr uint32_t PortCount(bool isEffect)
{
    return isEffect ? kInRight + 1 : kOutRight + 1;
}

#define ORVO_LV2_URI "https://velmora.com/plugins/orvotide"
constexpr const char* kInstrumentUri = ORVO_LV2_URI "#instrument";
constexpr const char* kEffectUri = ORVO_LV2_URI "#effect";
constexpr const char* kUiUri = ORVO_LV2_URI "#ui";
// The sample: a plug-in property set and read with patch:Set and
// patch:Get, stored in the state as a path.
constexpr const char* kSampleUri = ORVO_LV2_URI "#sample";
// The state's program: the 652-byte chunk of the VST 2.4 plug-ins.
constexpr const char* kProgramUri = ORVO_LV2_URI "#program";

// The binary inside the bundle: both plug-ins and the UI.
constexpr const char* kBinary = "orvotide.so";
} // namespace lv2ports
