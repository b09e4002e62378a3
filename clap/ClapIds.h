// The stable ids of the two plug-ins in Orvotide.clap.
#pragma once

namespace clapids
{
constexpr const char* kInstrument = "com.velmora.orvotide.instrument";
constexpr const char* kEffect = "com.velmora.orvotide.effect";
} // namespace clapids
