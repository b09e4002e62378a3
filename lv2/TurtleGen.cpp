// orvo-lv2-turtle BUNDLE_DIR: writes the bundle's manifest.ttl and the two
// plug-ins' descriptions from the parameter table, so that the ports the
// host reads are the ports the binary has.
#include <cmath>
#include <cstdio>
#include <string>

#include "lv2/Lv2Ports.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// Writes the bundle's manifest.ttl, instrument.ttl and effect.ttl into the directory named on the
// command line, taking every port's index from the parameter table and the lv2ports constants that
// Connect in VmraLv2Plugin.cpp also uses. writeManifest names both plug-ins and the X11 UI and
// points each plug-in at its own description file. writePlugin writes the shared prefixes, the
// sample parameter and the plug-in's features, then one control port per parameter through
// writeParameterPort. It follows with the atom, freewheel and audio ports. Ports are joined with
// ",\n" and the last one ends the statement with " .".
const char* kPrefixes = "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
                        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
                        "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
                        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                        "@prefix midi: <http://lv2plug.in/ns/ext/midi#> .\n"
                        "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
                        "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
                        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
                        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
                        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
                        "@prefix rsz: <http://lv2plug.in/ns/ext/resize-port#> .\n"
                        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
                        "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
                        "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
                        "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
                        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n"
                        "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n\n";

// A Turtle string literal.
std::string quoted(const char* text)
{
    // Only a double quote and a backslash get a backslash before them, so a"b becomes "a\"b" with
    // its surrounding quotes.
    std::string out = "\"";
    for (const char* p = text; *p; ++p)
    {
        if (*p == '"' || *p == '\\')
            out += '\\';
        out += *p;
    }
    return out + "\"";
}

// A number as Turtle reads it: always with a decimal point, so that it is a
// decimal and not an integer.
std::string number(float value)
{
    char text[64];
    // Nine significant digits are enough to give back the same float. 440 prints as "440" and
    // becomes "440.0", while 0.5 or 1e-05 already read as non-integers and are left alone.
    snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    if (s.find_first_of(".eE") == std::string::npos)
        s += ".0";
    return s;
}

const char* unitFor(AudioUnitParameterUnit unit)
{
    // A unit with no case here yields nullptr, and writeParameterPort then writes no units:unit
    // line for that port.
    switch (unit)
    {
    case kAudioUnitParameterUnit_Seconds: return "units:s";
    case kAudioUnitParameterUnit_Milliseconds: return "units:ms";
    case kAudioUnitParameterUnit_Hertz: return "units:hz";
    case kAudioUnitParameterUnit_Cents: return "units:cent";
    case kAudioUnitParameterUnit_Percent: return "units:pc";
    case kAudioUnitParameterUnit_Decibels: return "units:db";
    case kAudioUnitParameterUnit_BPM: return "units:bpm";
    case kAudioUnitParameterUnit_RelativeSemiTones: return "units:semitone12TET";
    case kAudioUnitParameterUnit_MIDINoteNumber: return "units:midiNote";
    case kAudioUnitParameterUnit_Beats: return "units:beat";
    default: return nullptr;
    }
}

void writeParameterPort(FILE* f, int index)
{
    // The caller walks index from 0 to kNumParams - 1, so each entry of the parameter table
    // becomes exactly one port.
    const ParamInfo& info = astParamInfos[index];
    const bool used = IsParameterUsed(index);
    // Placeholders keep their index (and so the order of the others) but
    // are hidden; a range of 0...1 spares hosts a division by nothing.
    const float max = used ? info.max : 1.0f;
    // The port's lv2:index is the parameter's own index, which is what lets Connect treat every
    // port below kNumParams as a parameter.
    fprintf(f, "    [\n        a lv2:InputPort, lv2:ControlPort ;\n");
    fprintf(f, "        lv2:index %d ;\n        lv2:symbol \"%s\" ;\n        lv2:name %s ;\n", index,
            ParamShortLabel(index), quoted(used ? info.name : "Unused").c_str());
    // An unused parameter still takes its default and minimum from the table; only its maximum is
    // replaced.
    fprintf(f, "        lv2:default %s ;\n        lv2:minimum %s ;\n        lv2:maximum %s",
            number(info.defaultValue).c_str(), number(info.min).c_str(), number(max).c_str());
    if (const char* unit = unitFor(info.unit))
        fprintf(f, " ;\n        units:unit %s", unit);
    std::string properties;
    // Joins properties with ", ". An unused boolean parameter, for example, gets "pprops:notOnGUI,
    // lv2:toggled".
    auto add = [&](const char* property) { properties += properties.empty() ? property : std::string(", ") + property; };
    if (!used)
        add("pprops:notOnGUI");
    // Boolean comes first, so a stepped boolean is marked toggled and not integer.
    if (info.unit == kAudioUnitParameterUnit_Boolean)
        add("lv2:toggled");
    else if (IsParamStepped(index))
        add("lv2:integer");
    // Logarithmic is only claimed for a frequency whose range stays above zero, where a log scale
    // is defined.
    if (info.unit == kAudioUnitParameterUnit_Hertz && info.min > 0)
        add("pprops:logarithmic");
    CFArrayRef strings = nullptr;
    // The strings are only used when the call returns 0 and gives a non-null array; in every other
    // case strings is not read or released.
    const bool listed = info.unit == kAudioUnitParameterUnit_Indexed &&
                        GetParameterValueStrings(0, static_cast<unsigned long>(index), &strings) == 0 && strings;
    if (listed)
        add("lv2:enumeration");
    if (!properties.empty())
        fprintf(f, " ;\n        lv2:portProperty %s", properties.c_str());
    if (listed)
    {
        const long count = CFArrayGetCount(strings);
        // The list is indexed by the plain value itself.
        for (long i = 0; i < count; ++i)
        {
            // The list index is the plain value, so entries outside min...max are skipped. With
            // min 1, max 3 and five strings, only points 1, 2 and 3 are written.
            if (static_cast<float>(i) < info.min || static_cast<float>(i) > info.max)
                continue;
            char text[128] = {};
            // Each label is held in a 128-byte buffer before it is quoted.
            CFStringGetCString(CFArrayGetValueAtIndex(strings, i), text, sizeof text);
            fprintf(f, " ;\n        lv2:scalePoint [ rdfs:label %s ; rdf:value %s ]", quoted(text).c_str(),
                    number(static_cast<float>(i)).c_str());
        }
        // Released only in the listed branch, where the array was obtained.
        CFRelease(strings);
    }
    // Closes the port's node with no separator; the caller adds ",\n" or " ." depending on what
    // follows.
    fprintf(f, " ;\n    ]");
}

void writeAudioPort(FILE* f, uint32_t index, bool input, const char* symbol, const char* name)
{
    // The symbol and name are written as given, not through quoted, so callers pass fixed
    // literals.
    fprintf(f, "    [\n        a lv2:%s, lv2:AudioPort ;\n        lv2:index %u ;\n        lv2:symbol \"%s\" ;\n"
               "        lv2:name \"%s\" ;\n    ]",
            input ? "InputPort" : "OutputPort", index, symbol, name);
}

bool writePlugin(const std::string& path, bool isEffect)
{
    // Opening with "w" replaces any existing file.
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fputs(kPrefixes, f);
    // Declares the sample property that patch:writable names below; ReadPatch expects its value as
    // an atom:Path.
    fprintf(f, "<%s>\n    a lv2:Parameter ;\n    rdfs:label \"Sample\" ;\n    rdfs:range atom:Path .\n\n",
            lv2ports::kSampleUri);
    // The instrument carries lv2:InstrumentPlugin in addition to lv2:Plugin; the effect is a plain
    // plug-in.
    fprintf(f, "<%s>\n    a %s ;\n", isEffect ? lv2ports::kEffectUri : lv2ports::kInstrumentUri,
            isEffect ? "lv2:Plugin" : "lv2:Plugin, lv2:InstrumentPlugin");
    fprintf(f, "    doap:name \"%s\" ;\n", isEffect ? "Orvotide Effect" : "Orvotide");
    fprintf(f, "    doap:maintainer [ foaf:name \"Velmora\" ] ;\n");
    fprintf(f, "    lv2:minorVersion 1 ;\n    lv2:microVersion 4 ;\n");
    fprintf(f, "    lv2:requiredFeature urid:map ;\n");
    fprintf(f, "    lv2:optionalFeature lv2:hardRTCapable, work:schedule, state:mapPath, state:freePath, "
               "opts:options ;\n");
    fprintf(f, "    lv2:extensionData state:interface, work:interface ;\n");
    fprintf(f, "    patch:writable <%s> ;\n", lv2ports::kSampleUri);
    fprintf(f, "    ui:ui <%s> ;\n", lv2ports::kUiUri);
    fprintf(f, "    lv2:port\n");
    // Every parameter port is followed by ",\n", because the atom, freewheel and audio ports
    // always follow.
    for (int i = 0; i < kNumParams; ++i)
    {
        writeParameterPort(f, i);
        fputs(",\n", f);
    }
    // Announces the three kinds of event ReadEvents acts on: MIDI, time position and patch
    // messages.
    fprintf(f, "    [\n        a lv2:InputPort, atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
               "        atom:supports midi:MidiEvent, time:Position, patch:Message ;\n"
               "        lv2:designation lv2:control ;\n        lv2:index %u ;\n        lv2:symbol \"control\" ;\n"
               "        lv2:name \"Control\" ;\n    ],\n",
            lv2ports::kControlIn);
    // Asks the host for a notify buffer of at least 8192 bytes, room for the patch:Set reply that
    // WriteReply forges with the sample path.
    fprintf(f, "    [\n        a lv2:OutputPort, atom:AtomPort ;\n        atom:bufferType atom:Sequence ;\n"
               "        atom:supports patch:Message ;\n        lv2:designation lv2:control ;\n"
               "        lv2:index %u ;\n        lv2:symbol \"notify\" ;\n        lv2:name \"Notify\" ;\n"
               "        rsz:minimumSize 8192 ;\n    ],\n",
            lv2ports::kNotifyOut);
    // Run treats a value above 0.5 on this port as freewheeling.
    fprintf(f, "    [\n        a lv2:InputPort, lv2:ControlPort ;\n        lv2:index %u ;\n"
               "        lv2:symbol \"freewheel\" ;\n        lv2:name \"Freewheel\" ;\n"
               "        lv2:default 0.0 ;\n        lv2:minimum 0.0 ;\n        lv2:maximum 1.0 ;\n"
               "        lv2:designation lv2:freeWheeling ;\n"
               "        lv2:portProperty lv2:toggled, pprops:notOnGUI ;\n    ],\n",
            lv2ports::kFreewheel);
    writeAudioPort(f, lv2ports::kOutLeft, false, "out_l", "Output Left");
    fputs(",\n", f);
    writeAudioPort(f, lv2ports::kOutRight, false, "out_r", "Output Right");
    // Only the effect gets input ports; Connect ignores them on the instrument.
    if (isEffect)
    {
        fputs(",\n", f);
        writeAudioPort(f, lv2ports::kInLeft, true, "in_l", "Input Left");
        fputs(",\n", f);
        writeAudioPort(f, lv2ports::kInRight, true, "in_r", "Input Right");
    }
    fputs(" .\n", f);
    // The fclose result is returned so that a write error that shows up when buffered output is
    // flushed still fails the run.
    return fclose(f) == 0;
}

bool writeManifest(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fputs("@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
          "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
          "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n\n",
          f);
    // Both plug-ins live in the same binary, and each points at the description file that main
    // writes for it.
    for (bool effect : {false, true})
        fprintf(f, "<%s>\n    a lv2:Plugin ;\n    lv2:binary <%s> ;\n    rdfs:seeAlso <%s> .\n\n",
                effect ? lv2ports::kEffectUri : lv2ports::kInstrumentUri, lv2ports::kBinary,
                effect ? "effect.ttl" : "instrument.ttl");
    // The editor reaches the plug-in instance: a host that cannot give it
    // uses its own controls.
    fprintf(f, "<%s>\n    a ui:X11UI ;\n    ui:binary <%s> ;\n"
               "    lv2:requiredFeature <http://lv2plug.in/ns/ext/instance-access>, ui:idleInterface, ui:parent ;\n"
               "    lv2:optionalFeature ui:resize, ui:touch, ui:noUserResize ;\n"
               "    lv2:extensionData ui:idleInterface .\n",
            lv2ports::kUiUri, lv2ports::kBinary);
    return fclose(f) == 0;
}
} // namespace

// Exits 2 on wrong usage, 1 when any file cannot be written, and 0 otherwise.
int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: orvo-lv2-turtle BUNDLE_DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Short-circuit order: manifest, then instrument, then effect. The first failure stops the
    // rest, and files already written stay as they are.
    if (!writeManifest(dir + "/manifest.ttl") || !writePlugin(dir + "/instrument.ttl", false) ||
        !writePlugin(dir + "/effect.ttl", true))
    {
        fprintf(stderr, "orvo-lv2-turtle: cannot write into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
