// orvo-host: a command-line VST 2.4, LV2 and CLAP host for the Orvotide
// plug-ins (an LV2 plug-in is named by its URI and found on LV2_PATH; a
// CLAP plug-in by its file, FILE.clap#ID for another than the first).
//   orvo-host info PLUGIN        identity, parameters and canDo answers
//   orvo-host render PLUGIN      runs the plug-in offline into a sound file
//   orvo-host levels FILE        length, peak and RMS of a sound file
//   orvo-host edit PLUGIN        the plug-in's editor in a window; screenshots
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lv2/Lv2Ports.h"
#include "tools/EditorHost.h"
#include "tools/HostEvents.h"
#include "tools/ClapHost.h"
#include "tools/Lv2Host.h"
#include "tools/ParamLookup.h"
#include "tools/PluginHost.h"
#include "tools/RenderSession.h"
#include "tools/SampleChunk.h"
#include "tools/SoundFile.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
// Each string is passed to the plug-in's canDo query in this order and its answer printed; the
// list is what info reports, not what this host supports.
const char* const kCanDoStrings[] = {
    "sendVstEvents",      "sendVstMidiEvent",    "receiveVstEvents", "receiveVstMidiEvent", "receiveVstTimeInfo",
    "offline",            "midiProgramNames",    "bypass",           "plugAsChannelInsert", "plugAsSend",
    "mixDryWet",          "noRealTime",          "multipass",        "metapass",            "1in1out",
    "1in2out",            "2in1out",             "2in2out",          "2in4out",             "4in2out",
    "4in4out",            "4in8out",             "8in4out",          "8in8out",             "sendVstTimeInfo",
    "midiSingleNoteTuningChange", "midiKeyBasedInstrumentControl",
};

// Maps the effGetPlugCategory answer to a name; an answer outside 0...11 prints "?".
const char* categoryName(VstIntPtr category)
{
    static const char* const kNames[] = {"Unknown",  "Effect",     "Synth",       "Analysis",
                                         "Mastering", "Spacializer", "RoomFx",      "SurroundFx",
                                         "Restoration", "OfflineProcess", "Shell", "Generator"};
    return category >= 0 && category < 12 ? kNames[category] : "?";
}

// Joins with single spaces the names of the listed flags that are set: effFlagsHasEditor and
// effFlagsCanReplacing together give "HasEditor CanReplacing". Bits not listed here get no name,
// but the raw value printed beside them still shows them.
std::string flagNames(VstInt32 flags)
{
    static const struct
    {
        VstInt32 bit;
        const char* name;
    } kFlags[] = {{effFlagsHasEditor, "HasEditor"},         {effFlagsCanReplacing, "CanReplacing"},
                  {effFlagsProgramChunks, "ProgramChunks"}, {effFlagsIsSynth, "IsSynth"},
                  {effFlagsNoSoundInStop, "NoSoundInStop"}, {effFlagsCanDoubleReplacing, "CanDoubleReplacing"}};
    std::string names;
    for (const auto& f : kFlags)
        if (flags & f.bit)
            names += (names.empty() ? "" : " ") + std::string(f.name);
    return names;
}

// An LV2 plug-in: what its description says, and that an instance starts.
int runLv2Info(const std::string& uri)
{
    // Start must succeed too, so info also shows whether an instance can be created at 44100 Hz
    // with 512-frame blocks.
    Lv2Host host;
    std::string error;
    if (!host.Find(uri, &error) || !host.Start(44100, 512, &error))
    {
        fprintf(stderr, "orvo-host: cannot load %s: %s\n", uri.c_str(), error.c_str());
        return 1;
    }
    // Indexed directly by p.kind, so these names must stay in the order of PortInfo's kind values.
    static const char* const kKinds[] = {"control in", "control out", "audio in", "audio out", "atom in",
                                         "atom out", "other"};
    printf("Plug-in:        %s\n", uri.c_str());
    printf("Name:           %s\n", host.Name().c_str());
    printf("Inputs/outputs: %d/%d\n", host.AudioInputs(), host.AudioOutputs());
    for (const std::string& feature : host.RequiredFeatures())
        printf("Requires:       %s\n", feature.c_str());
    printf("Ports:          %zu\n", host.Ports().size());
    printf("  %3s  %-11s %-9s %-26s %12s %12s %12s\n", "#", "kind", "symbol", "name", "minimum", "maximum",
           "default");
    for (const Lv2Host::PortInfo& p : host.Ports())
    {
        printf("  %3u  %-11s %-9s %-26s", p.index, kKinds[p.kind], p.symbol.c_str(), p.name.c_str());
        // Range and default are printed only for control ports; for other kinds the row ends after
        // the name.
        if (p.kind == Lv2Host::PortInfo::kControlIn || p.kind == Lv2Host::PortInfo::kControlOut)
            printf(" %12g %12g %12g%s", static_cast<double>(p.minimum), static_cast<double>(p.maximum),
                   static_cast<double>(p.defaultValue), p.freewheel ? "  (freewheeling)" : "");
        printf("\n");
    }
    return 0;
}

// A CLAP plug-in: its descriptor, ports and parameters, and that it starts.
int runClapInfo(const std::string& path)
{
    ClapHost host;
    std::string error;
    if (!host.Load(path, &error) || !host.Activate(44100, 512))
    {
        // Activate takes no error string, so an empty error means Load passed and activation
        // failed.
        fprintf(stderr, "orvo-host: cannot load %s: %s\n", path.c_str(), error.empty() ? "it did not activate" : error.c_str());
        return 1;
    }
    const clap_plugin_descriptor_t* d = host.Descriptor();
    printf("Plug-in:        %s\n", path.c_str());
    printf("Id:             %s\n", d->id);
    printf("Name:           %s\n", d->name);
    printf("Vendor:         %s\n", d->vendor ? d->vendor : "");
    printf("Version:        %s\n", d->version ? d->version : "");
    std::string features;
    // The features array ends with a null pointer; a null array gives an empty line.
    for (const char* const* f = d->features; f && *f; ++f)
        features += (features.empty() ? "" : " ") + std::string(*f);
    printf("Features:       %s\n", features.c_str());
    printf("Inputs/outputs: %d/%d\n", host.AudioInputs(), host.AudioOutputs());
    const auto* params = host.Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    // A plug-in without the params extension reports 0 parameters, and the loop below is then
    // never entered.
    const uint32_t count = params ? params->count(host.Plugin()) : 0;
    printf("Parameters:     %u\n", count);
    printf("  %3s  %-34s %12s %12s %12s  %s\n", "id", "name", "minimum", "maximum", "default", "flags");
    for (uint32_t i = 0; i < count; ++i)
    {
        clap_param_info_t info{};
        // An index whose info the plug-in refuses is skipped and gets no row.
        if (!params->get_info(host.Plugin(), i, &info))
            continue;
        std::string flags;
        const struct
        {
            uint32_t bit;
            const char* name;
        } kFlags[] = {{CLAP_PARAM_IS_STEPPED, "stepped"}, {CLAP_PARAM_IS_ENUM, "enum"},
                      {CLAP_PARAM_IS_AUTOMATABLE, "automatable"}, {CLAP_PARAM_IS_HIDDEN, "hidden"},
                      {CLAP_PARAM_IS_READONLY, "read-only"}};
        for (const auto& f : kFlags)
            if (info.flags & f.bit)
                flags += (flags.empty() ? "" : " ") + std::string(f.name);
        printf("  %3u  %-34s %12g %12g %12g  %s\n", info.id, info.name, info.min_value, info.max_value,
               info.default_value, flags.c_str());
    }
    return 0;
}

// A URI is tested first, then the .clap form; anything else is loaded as a VST 2.4 shared object.
int runInfo(const std::string& path)
{
    if (Lv2Host::IsUri(path))
        return runLv2Info(path);
    if (ClapHost::IsClap(path))
        return runClapInfo(path);
    PluginHost host;
    std::string error;
    if (!host.Load(path, &error))
    {
        fprintf(stderr, "orvo-host: cannot load %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    AEffect* e = host.Effect();
    VstIntPtr vendorVersion = host.Dispatch(effGetVendorVersion);
    VstIntPtr category = host.Dispatch(effGetPlugCategory);
    void* chunk = nullptr;
    // The chunk is asked for only to print its size.
    VstIntPtr chunkSize = host.Dispatch(effGetChunk, 0, 0, &chunk);

    printf("Plug-in:        %s\n", path.c_str());
    printf("Effect name:    %s\n", host.GetString(effGetEffectName).c_str());
    printf("Vendor:         %s\n", host.GetString(effGetVendorString).c_str());
    printf("Product:        %s\n", host.GetString(effGetProductString).c_str());
    // The vendor version is printed as three numbers: the bits from 16 up, then the next byte,
    // then the lowest byte, so 0x00010203 prints 1.2.3.
    printf("Vendor version: 0x%08lX (%ld.%ld.%ld)\n", static_cast<long>(vendorVersion),
           static_cast<long>(vendorVersion >> 16), static_cast<long>((vendorVersion >> 8) & 0xFF),
           static_cast<long>(vendorVersion & 0xFF));
    printf("Unique ID:      %s (0x%08X)\n", FourCCText(e->uniqueID).c_str(), static_cast<unsigned>(e->uniqueID));
    printf("Category:       %ld (%s)\n", static_cast<long>(category), categoryName(category));
    printf("Flags:          0x%X (%s)\n", static_cast<unsigned>(e->flags), flagNames(e->flags).c_str());
    printf("Inputs/outputs: %d/%d\n", e->numInputs, e->numOutputs);
    printf("VST version:    %ld\n", static_cast<long>(host.Dispatch(effGetVstVersion)));
    printf("Programs:       %d\n", e->numPrograms);
    for (int i = 0; i < e->numPrograms; ++i)
    {
        char name[256] = {0};
        host.Dispatch(effGetProgramNameIndexed, i, 0, name);
        // The current program is asked for again on every row, and the row that matches it is
        // marked.
        printf("  %d \"%s\"%s\n", i, name, host.Dispatch(effGetProgram) == i ? " (current)" : "");
    }
    printf("Chunk size:     %ld\n", static_cast<long>(chunkSize));
    for (int i = 0; i < e->numOutputs; ++i)
    {
        VstPinProperties pin{};
        if (host.Dispatch(effGetOutputProperties, i, 0, &pin))
            printf("Output %d:       \"%s\" flags 0x%X\n", i, pin.label, static_cast<unsigned>(pin.flags));
    }
    printf("Parameters:     %d\n", e->numParams);
    printf("  %3s  %-26s %-8s %-8s %-16s %s\n", "#", "name", "short", "label", "display", "value");
    for (int i = 0; i < e->numParams; ++i)
    {
        // The full name where the plug-in gives parameter properties.
        VstParameterProperties properties{};
        // Only an answer of exactly 1 counts as having properties. The last byte of both labels is
        // forced to NUL, so a label the plug-in filled to the end still prints as a terminated
        // string.
        bool hasProperties = host.Dispatch(effGetParameterProperties, i, 0, &properties) == 1;
        properties.label[sizeof(properties.label) - 1] = 0;
        properties.shortLabel[sizeof(properties.shortLabel) - 1] = 0;
        // Without properties, the name comes from effGetParamName and the short column stays
        // empty.
        std::string name = hasProperties ? properties.label : host.GetString(effGetParamName, i);
        printf("  %3d  %-26s %-8s %-8s %-16s %.6f\n", i, name.c_str(), hasProperties ? properties.shortLabel : "",
               host.GetString(effGetParamLabel, i).c_str(), host.GetString(effGetParamDisplay, i).c_str(),
               static_cast<double>(host.GetParameter(i)));
    }
    printf("canDo:\n");
    for (const char* text : kCanDoStrings)
        printf("  %-30s %ld\n", text, static_cast<long>(host.CanDo(text)));
    return 0;
}

// Exit status of render: the request itself is wrong (arguments, or the
// files they name), or the work failed.
constexpr int kExitFailure = 1;
// 2 is also what main returns for a command line the parser refuses.
constexpr int kExitBadRequest = 2;

// Used only when neither --rate nor an input gives the rate.
constexpr int kDefaultRate = 44100;
constexpr double kDefaultSeconds = 2.0;
// Renders are held in memory before they are written.
constexpr size_t kMaxFrames = size_t(1) << 27;

// The render subcommand's options as parsed. A zero rate or length means "not given" and is
// resolved in runRender; everything else is checked there too.
struct RenderOptions
{
    std::string plugin;
    std::string input;
    std::string output;
    int rate = 0; // 0: from the input, else kDefaultRate
    int block = 512;
    double seconds = 0.0; // 0: the input's length, else kDefaultSeconds
    std::vector<std::string> sets;
    std::string chunk;
    std::string saveChunk;
    std::string project;
    std::string midiFile;
    std::vector<std::string> notes;
    std::vector<std::string> automate;
    double tempo = 120.0;
    std::string timeSig = "4/4";
    std::string sample;
    std::string saveBuffer;
};


// "N/D": N 1...64 beats of 1/D notes, D a power of two 1...64.
bool parseTimeSignature(const std::string& text, int* numerator, int* denominator)
{
    int n = 0;
    int d = 0;
    char tail = 0;
    // Exactly two conversions are required. A character after the denominator makes sscanf return
    // 3, so "3/4x" is refused; spaces around the slash are allowed.
    if (sscanf(text.c_str(), " %d / %d %c", &n, &d, &tail) != 2)
        return false;
    // d & (d - 1) is zero only for powers of two: 8 & 7 is 0, while 6 & 5 is 4.
    if (n < 1 || n > 64 || d < 1 || d > 64 || (d & (d - 1)) != 0)
        return false;
    *numerator = n;
    *denominator = d;
    return true;
}

// %g keeps messages short: 72000 prints as 72000, and 0.00001 as 1e-05.
std::string formatNumber(double value)
{
    char text[32];
    snprintf(text, sizeof(text), "%g", value);
    return text;
}

// Prints the message to stderr and hands back the status, so a caller can return fail(...) in one
// line.
int fail(int status, const std::string& message)
{
    fprintf(stderr, "orvo-host: %s\n", message.c_str());
    return status;
}

// Whole files as bytes. On failure errno tells why.
bool readWholeFile(const std::string& path, std::vector<char>* bytes)
{
    // A read error is told apart from end of file by ferror. errno is saved before fclose and
    // restored, so the caller's strerror reports the read failure and not anything fclose did.
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return false;
    bytes->clear();
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    const bool ok = !ferror(file);
    const int why = errno;
    fclose(file);
    errno = why;
    return ok;
}

bool writeWholeFile(const std::string& path, const std::vector<char>& bytes)
{
    // A short write or a failed fclose, where buffered data is flushed, removes the partial file;
    // errno is then restored to its value after fwrite.
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int why = errno;
    ok = (fclose(file) == 0) && ok;
    if (!ok)
    {
        remove(path.c_str());
        errno = why;
    }
    return ok;
}

// Runs in this order: check every argument and input file, load the plug-in, prepare it for its
// kind of host, apply the --set values, render, then save the chunk and buffer, write the output
// and print the levels.
int runRender(const RenderOptions& o)
{
    // Everything that can be wrong with the request is found before the
    // plug-in renders, so a refused request leaves no output behind.
    std::string error;
    // The output's extension is checked before anything is loaded, so an unsupported format is
    // refused with status 2.
    if (!OutputFormatForPath(o.output, &error))
        return fail(kExitBadRequest, error);

    std::vector<ParamAssignment> assignments;
    for (const std::string& text : o.sets)
    {
        ParamAssignment a;
        if (!ParseParamAssignment(text, &a, &error))
            return fail(kExitBadRequest, "--set \"" + text + "\": " + error);
        // A warning does not refuse the request; the assignment is still used.
        const std::string warning = ParamAssignmentWarning(a);
        if (!warning.empty())
            fprintf(stderr, "orvo-host: warning: --set \"%s\": %s\n", text.c_str(), warning.c_str());
        assignments.push_back(a);
    }

    int sigNumerator = 4;
    int sigDenominator = 4;
    if (!parseTimeSignature(o.timeSig, &sigNumerator, &sigDenominator))
        return fail(kExitBadRequest, "--time-sig \"" + o.timeSig + "\": expected N/D with N 1...64 and D a power of "
                                     "two 1...64, e.g. 3/4");

    std::vector<TimedMidi> midi;
    // The MIDI file's events come first, and every --notes list is appended to the same vector;
    // their order does not matter because RenderAudio sorts by frame.
    if (!o.midiFile.empty() && !LoadMidiFile(o.midiFile, &midi, &error))
        return fail(kExitBadRequest, "--midi: " + error);
    for (const std::string& text : o.notes)
        if (!ParseNoteList(text, &midi, &error))
            return fail(kExitBadRequest, "--notes: " + error);

    std::vector<TimedParam> automation;
    for (const std::string& text : o.automate)
    {
        TimedParam p;
        if (!ParseTimedParam(text, &p, &error))
            return fail(kExitBadRequest, "--automate \"" + text + "\": " + error);
        // The timed change is copied into an assignment only to run the same warning check as
        // --set.
        ParamAssignment a;
        a.index = p.index;
        a.plain = p.plain;
        a.normalised = p.normalised;
        const std::string warning = ParamAssignmentWarning(a);
        if (!warning.empty())
            fprintf(stderr, "orvo-host: warning: --automate \"%s\": %s\n", text.c_str(), warning.c_str());
        automation.push_back(p);
    }

    std::string samplePath;
    if (!o.sample.empty())
    {
        // The sample is read here only to prove it is a readable sound file before anything is
        // loaded; its audio is discarded.
        StereoAudio probe;
        if (!ReadStereoFile(o.sample, &probe, &error))
            return fail(kExitBadRequest, "--sample: " + error);
        if (!ResolveSamplePath(o.sample, &samplePath, &error))
            return fail(kExitBadRequest, "--sample: " + error);
    }

    std::vector<char> chunk;
    if (!o.chunk.empty())
    {
        if (!readWholeFile(o.chunk, &chunk))
            return fail(kExitBadRequest, "cannot read chunk file " + o.chunk + ": " + strerror(errno));
        // An empty chunk file is refused, so a non-empty chunk further down always means --chunk
        // was given.
        if (chunk.empty())
            return fail(kExitBadRequest, "chunk file " + o.chunk + " is empty");
    }

    // A URI names an LV2 plug-in (found on LV2_PATH), a .clap file a CLAP
    // plug-in, anything else a VST 2.4 shared object.
    const bool lv2 = Lv2Host::IsUri(o.plugin);
    // A URI wins over the .clap test, so a path is treated as CLAP only when it is not a URI.
    const bool clap = !lv2 && ClapHost::IsClap(o.plugin);
    // Chunks, saved chunks and buffer saves all go through VST dispatcher calls, so for the other
    // two kinds they are refused before anything is loaded.
    if ((lv2 || clap) && (!o.chunk.empty() || !o.saveChunk.empty() || !o.saveBuffer.empty()))
        return fail(kExitBadRequest, "--chunk, --save-chunk and --save-buffer are for VST 2.4 plug-ins; " + o.plugin +
                                         (lv2 ? " is an LV2 plug-in" : " is a CLAP plug-in"));
    // All three hosts are constructed, but only the one chosen by lv2 and clap is loaded and used.
    PluginHost host;
    Lv2Host lv2host;
    ClapHost claphost;
    if (lv2 ? !lv2host.Find(o.plugin, &error) : clap ? !claphost.Load(o.plugin, &error) : !host.Load(o.plugin, &error))
        return fail(kExitFailure, "cannot load " + o.plugin + ": " + error);
    const int numInputs = lv2 ? lv2host.AudioInputs() : clap ? claphost.AudioInputs() : host.Effect()->numInputs;

    StereoAudio input;
    const bool hasInput = !o.input.empty();
    if (hasInput)
    {
        // A plug-in with no audio inputs refuses -i with status 2.
        if (numInputs == 0)
            return fail(kExitBadRequest, o.plugin + " is an instrument with no audio inputs; -i/--input is not " +
                                             "allowed (use --seconds for the length)");
        if (!ReadStereoFile(o.input, &input, &error))
            return fail(kExitBadRequest, error);
        // A --rate that differs from the input's rate is refused rather than resampled; with no
        // --rate, the input's rate is taken.
        if (o.rate && input.sampleRate != o.rate)
            return fail(kExitBadRequest, "input " + o.input + " is at " + std::to_string(input.sampleRate) +
                                             " Hz but --rate is " + std::to_string(o.rate) +
                                             " Hz; orvo-host does not resample");
    }
    const int rate = o.rate ? o.rate : hasInput ? input.sampleRate : kDefaultRate;
    // With an input and no --seconds, the length is the input's frame count. Otherwise it is
    // seconds times rate, rounded: 1.5 s at 48000 Hz gives 72000 frames, and with neither input
    // nor --seconds, 2 s at 44100 Hz gives 88200.
    const double wanted = (hasInput && o.seconds <= 0.0)
                              ? static_cast<double>(input.Frames())
                              : std::round((o.seconds > 0.0 ? o.seconds : kDefaultSeconds) * rate);
    // kMaxFrames is 2^27, or 134217728 frames, about 50 minutes at 44100 Hz.
    if (wanted > static_cast<double>(kMaxFrames))
        return fail(kExitBadRequest, "a render of " + formatNumber(wanted) + " frames is too long (at most " +
                                         std::to_string(kMaxFrames) + ")");
    // A positive --seconds can still round to zero frames: 0.00001 s at 44100 Hz is 0.441 frames,
    // which rounds to 0 and is refused.
    if (o.seconds > 0.0 && wanted < 1.0)
        return fail(kExitBadRequest, "--seconds " + formatNumber(o.seconds) + " is less than one frame at " +
                                         std::to_string(rate) + " Hz");
    const size_t frames = static_cast<size_t>(wanted);
    // These changes are still passed on; RenderAudio never reaches them, so they are only
    // reported.
    for (const TimedParam& p : automation)
        if (SecondsToFrame(p.seconds, rate) >= frames)
            fprintf(stderr, "orvo-host: warning: --automate of %s at %g s is past the end of the render; ignored\n",
                    DescribeParam(p.index).c_str(), p.seconds);

    std::unique_ptr<RenderTarget> target;
    if (lv2)
    {
        // Offline: the worker runs at once, and the plug-in may wait for it.
        lv2host.SetTempo(o.tempo, sigNumerator, sigDenominator);
        if (!lv2host.Start(static_cast<float>(rate), o.block, &error))
            return fail(kExitFailure, o.plugin + ": " + error);
        lv2host.SetFreewheel(true);
        if (!samplePath.empty())
            lv2host.QueueSetPath(lv2ports::kSampleUri, samplePath);
        target = Lv2Target(lv2host);
    }
    else if (clap)
    {
        // Offline: a block waits for the sample asked for before it.
        if (!claphost.Activate(rate, static_cast<uint32_t>(o.block)))
            return fail(kExitFailure, o.plugin + ": it did not activate");
        claphost.SetOffline(true);
        claphost.SetTransport(o.tempo, sigNumerator, sigDenominator, false);
        if (!samplePath.empty())
        {
            // The program alone: a recorded loop would play instead of the file.
            std::vector<uint8_t> state;
            // The state is saved, cut to the program bytes, given the path and loaded back, and a
            // failure at any step stops the render with status 1. A state shorter than the program
            // keeps its size, and PutSamplePath refuses it when it cannot hold the path.
            const bool saved = claphost.SaveState(&state);
            state.resize(std::min(state.size(), kProgramChunkBytes));
            if (!saved || !PutSamplePath(state.data(), state.size(), samplePath) || !claphost.LoadState(state))
                return fail(kExitFailure, o.plugin + ": its state did not take the sample path");
        }
        target = ClapTarget(claphost);
    }
    else
    {
        // Tempo and signature go into the host time and are flagged valid, so the plug-in reads
        // them through audioMasterGetTime.
        VstTimeInfo& time = host.TimeInfo();
        time.tempo = o.tempo;
        time.timeSigNumerator = sigNumerator;
        time.timeSigDenominator = sigDenominator;
        time.flags |= kVstTempoValid | kVstTimeSigValid;
        host.Start(static_cast<float>(rate), o.block);
        host.SetOffline(true);
        // An empty --project leaves the folder empty, and the host then answers nothing to
        // audioMasterGetDirectory.
        host.SetProjectFolder(o.project);
        if (!o.chunk.empty())
        {
            std::error_code ec;
            host.SetChunkFile(std::filesystem::absolute(o.chunk, ec).string());
        }
        // A refused chunk (any answer other than 1) only warns, and the render goes on.
        if (!chunk.empty() &&
            host.Dispatch(effSetChunk, 0, static_cast<VstIntPtr>(chunk.size()), chunk.data()) != 1)
            fprintf(stderr, "orvo-host: warning: %s refused the chunk\n", o.plugin.c_str());
        // The sample is written after --chunk, so it replaces the sample path that the chunk
        // carried.
        if (!samplePath.empty() && !SetSampleThroughChunk(host, samplePath, &error))
            return fail(kExitFailure, o.plugin + ": " + error);
        // An offline render starts once every sound named so far is loaded,
        // so that it is the same on every run.
        if ((!chunk.empty() || !samplePath.empty()) &&
            host.Dispatch(effVendorSpecific, kWaitForLoadsSelector, 10000) != 1)
            fprintf(stderr, "orvo-host: warning: %s was still loading its sample after 10 s\n", o.plugin.c_str());
        target = VstTarget(host);
    }
    // The --set values go through the target after the chunk and sample, so they override what
    // those restored. The VST target uses each value's normalised form; the others use its plain
    // form.
    for (const ParamAssignment& a : assignments)
    {
        TimedParam change;
        change.index = a.index;
        change.plain = a.plain;
        change.normalised = a.normalised;
        target->Apply(change);
    }

    RenderSession session;
    session.target = target.get();
    session.sampleRate = rate;
    session.blockSize = o.block;
    session.frames = frames;
    session.input = hasInput ? &input : nullptr;
    session.midi = &midi;
    session.automation = &automation;
    const StereoAudio output = RenderAudio(session);

    // The chunk is read after the render, so it holds the state the render left. Only the VST host
    // is asked, which holds because --save-chunk was refused earlier for LV2 and CLAP.
    std::vector<char> savedChunk;
    if (!o.saveChunk.empty())
    {
        void* data = nullptr;
        const VstIntPtr size = host.Dispatch(effGetChunk, 0, 0, &data);
        if (size <= 0 || !data)
            return fail(kExitFailure, o.plugin + " gave no chunk to save");
        savedChunk.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    }

    // The plug-in writes the buffer file itself; when it answers anything other than 1, whatever
    // it wrote is removed.
    if (!o.saveBuffer.empty() &&
        host.Dispatch(effVendorSpecific, kSaveBufferSelector, 0, const_cast<char*>(o.saveBuffer.c_str())) != 1)
    {
        remove(o.saveBuffer.c_str());
        return fail(kExitFailure, o.plugin + " could not save its buffer to " + o.saveBuffer);
    }

    if (!WriteStereoFile(o.output, output, &error))
    {
        // A failed output write also removes the buffer file already saved.
        if (!o.saveBuffer.empty())
            remove(o.saveBuffer.c_str());
        return fail(kExitFailure, error);
    }
    // The chunk file is written last; if that fails, the output and buffer files already written
    // stay.
    if (!o.saveChunk.empty() && !writeWholeFile(o.saveChunk, savedChunk))
        return fail(kExitFailure, "cannot write chunk file " + o.saveChunk + ": " + strerror(errno));

    const AudioLevels levels = MeasureLevels(output);
    printf("%zu frames, %.6f s at %d Hz, peak %.2f dBFS (%.6f), RMS %.2f dBFS (%.6f)\n", output.Frames(),
           static_cast<double>(output.Frames()) / rate, rate, LinearToDbfs(levels.peak),
           static_cast<double>(levels.peak), LinearToDbfs(levels.rms), levels.rms);
    return 0;
}
// Levels of a sound file, or of the part from a time on.
int runLevels(const std::string& path, double from)
{
    StereoAudio audio;
    std::string error;
    if (!ReadStereoFile(path, &audio, &error))
        return fail(kExitBadRequest, error);
    const size_t total = audio.Frames();
    // A --from past the end is clamped to the file's length and measures an empty part: 5 s into a
    // 3 s file gives start equal to total.
    const size_t start = std::min(SecondsToFrame(from, audio.sampleRate), total);
    StereoAudio part;
    part.sampleRate = audio.sampleRate;
    part.left.assign(audio.left.begin() + static_cast<std::ptrdiff_t>(start), audio.left.end());
    part.right.assign(audio.right.begin() + static_cast<std::ptrdiff_t>(start), audio.right.end());
    const AudioLevels levels = MeasureLevels(part);
    printf("%zu frames, %.6f s at %d Hz, peak %.2f dBFS (%.6f), RMS %.2f dBFS (%.6f)\n", part.Frames(),
           static_cast<double>(part.Frames()) / audio.sampleRate, audio.sampleRate, LinearToDbfs(levels.peak),
           static_cast<double>(levels.peak), LinearToDbfs(levels.rms), levels.rms);
    return 0;
}
} // namespace

// Ends a serve run early on Ctrl-C or a termination request.
std::atomic<bool> g_stopServing{false};

// Only sets the atomic flag, which the serve loop checks before each block.
void stopServing(int)
{
    g_stopServing = true;
}

// Runs a plug-in in real time: silent blocks at the host rate for the given
// time, so its timers run, its scripts print and its OSC server answers.
int runServe(const std::string& plugin, double seconds, int rate, int block, const std::vector<std::string>& sets)
{
    std::string error;
    std::vector<ParamAssignment> assignments;
    for (const std::string& text : sets)
    {
        ParamAssignment a;
        if (!ParseParamAssignment(text, &a, &error))
            return fail(kExitBadRequest, "--set \"" + text + "\": " + error);
        assignments.push_back(a);
    }
    // What scripts print shows up as it happens.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Only the VST 2.4 host is used; serve has no LV2 or CLAP path.
    PluginHost host;
    if (!host.Load(plugin, &error))
        return fail(kExitFailure, "cannot load " + plugin + ": " + error);
    host.Start(static_cast<float>(rate), block);
    // serve applies each value's normalised form directly, without the warning check that render
    // makes.
    for (const ParamAssignment& a : assignments)
        host.SetParameter(a.index, a.normalised);

    // The handlers are installed after loading and starting, so an interrupt before this point
    // ends the program the default way.
    signal(SIGINT, stopServing);
    signal(SIGTERM, stopServing);
    // The inputs stay silent throughout; the outputs are overwritten on each block.
    std::vector<float> silenceL(static_cast<size_t>(block)), silenceR(static_cast<size_t>(block));
    std::vector<float> outL(static_cast<size_t>(block)), outR(static_cast<size_t>(block));
    float* inputs[2] = {silenceL.data(), silenceR.data()};
    float* outputs[2] = {outL.data(), outR.data()};
    // One block's duration: 512 frames at 44100 Hz is about 11.6 ms.
    const auto period = std::chrono::duration<double>(static_cast<double>(block) / rate);
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(seconds));
    // next moves on by whole periods from start, so the loop sleeps to fixed deadlines and a slow
    // block does not push back every later one; when the loop is behind, sleep_until returns at
    // once.
    auto next = start;
    // Stops at the deadline or on a signal, checked once per block.
    while (!g_stopServing && std::chrono::steady_clock::now() < end)
    {
        host.Process(inputs, outputs, block);
        host.AdvanceTime(block);
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
        std::this_thread::sleep_until(next);
    }
    host.Unload();
    return 0;
}

int main(int argc, char** argv)
{
    CLI::App app{"orvo-host: a command-line VST 2.4 host for the Orvotide plug-ins"};
    // Exactly one subcommand is required; with none, or with two, the parser refuses the command
    // line.
    app.require_subcommand(1);

    std::string infoPath;
    CLI::App* info = app.add_subcommand("info", "Print a plug-in's identity, parameters and canDo answers");
    info->add_option("plugin", infoPath, "Plug-in shared object (.so), an LV2 plug-in's URI, or a .clap file")
        ->required();

    std::string levelsPath;
    double levelsFrom = 0.0;
    CLI::App* levels = app.add_subcommand("levels", "Print length, peak and RMS of a sound file, or of its part "
                                                    "from --from on");
    levels->add_option("file", levelsPath, "Sound file")->required();
    levels->add_option("--from", levelsFrom, "Measures from this time on, in seconds")
        ->type_name("S")
        ->check(CLI::NonNegativeNumber);

    RenderOptions render;
    CLI::App* renderCommand = app.add_subcommand("render", "Run a plug-in offline over audio into a sound file");
    renderCommand->add_option("plugin", render.plugin, "Plug-in shared object (.so), an LV2 plug-in's URI, or a .clap file")
        ->required()
        ->type_name("PLUGIN.so");
    renderCommand->add_option("-i,--input", render.input,
                              "Input sound file (effects only); mono feeds both inputs, of more channels the "
                              "first two are used")
        ->type_name("FILE");
    renderCommand->add_option("-o,--output", render.output, "Output file: .wav (32-bit float), .aiff/.aif or .flac "
                                                            "(24-bit), stereo")
        ->required()
        ->type_name("FILE");
    // The range check keeps 0 off the command line, so a rate of 0 in RenderOptions always means
    // --rate was not given.
    renderCommand->add_option("--rate", render.rate, "Sample rate in Hz (default: the input's, else 44100)")
        ->type_name("HZ")
        ->check(CLI::Range(1, 768000));
    renderCommand->add_option("--block", render.block, "Frames per processing block, 1...8192")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(1, 8192));
    // Only positive values pass, so seconds 0 in RenderOptions always means --seconds was not
    // given.
    renderCommand->add_option("--seconds", render.seconds,
                              "Length in seconds (default: the input's length, else 2); the input is cut or "
                              "padded with silence")
        ->type_name("S")
        ->check(CLI::PositiveNumber);
    renderCommand->add_option("--set", render.sets,
                              "NAME=VALUE or INDEX=VALUE: sets a parameter (full name as 'info' lists it, "
                              "case-sensitive, or index 0..." +
                                  std::to_string(kNumParams - 1) +
                                  ") to a value in its own unit; repeatable, applied in order after --chunk")
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");
    renderCommand->add_option("--chunk", render.chunk, "Loads a saved chunk (effSetChunk) before the --set values")
        ->type_name("FILE");
    renderCommand->add_option("--project", render.project,
                              "The host's project folder (audioMasterGetDirectory), where a chunk's missing sample "
                              "is looked for first");
    renderCommand->add_option("--save-chunk", render.saveChunk, "Writes the plug-in's chunk (effGetChunk) after "
                                                                "rendering")
        ->type_name("FILE");
    renderCommand->add_option("--midi", render.midiFile,
                              "Plays a Standard MIDI File (format 0 or 1, all tracks and channels) from the "
                              "start; its tempo changes place the events")
        ->type_name("FILE.mid");
    renderCommand->add_option("--notes", render.notes,
                              "Plays notes: comma-separated NOTE[vVEL]@START:LENGTH, e.g. "
                              "\"60@0:1.5,64v90@0.5:1,67@1:2\" (MIDI note 0...127, velocity 1...127, default " +
                                  std::to_string(kDefaultNoteVelocity) +
                                  ", START and LENGTH in seconds); channel 1; repeatable, and mixes with --midi")
        ->allow_extra_args(false)
        ->type_name("LIST");
    renderCommand->add_option("--automate", render.automate,
                              "NAME@SECONDS=VALUE: sets a parameter (named as for --set) to a value in its own "
                              "unit at a time; applied before the block holding that time, so it takes effect "
                              "from that block's first frame (use --block for finer steps); repeatable")
        ->allow_extra_args(false)
        ->type_name("NAME@S=VALUE");
    renderCommand->add_option("--tempo", render.tempo, "Host tempo in beats per minute, as the plug-in sees it")
        ->type_name("BPM")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 999.0));
    renderCommand->add_option("--time-sig", render.timeSig, "Host time signature N/D, as the plug-in sees it")
        ->type_name("N/D")
        ->capture_default_str();
    renderCommand->add_option("--sample", render.sample,
                              "Loads a sound file as the plug-in's sample (through its program chunk, after "
                              "--chunk and before the --set values); it plays from the first block")
        ->type_name("FILE");
    renderCommand->add_option("--save-buffer", render.saveBuffer,
                              "Writes the plug-in's loop buffer after rendering, as a 24-bit stereo AIFF")
        ->type_name("FILE");
    renderCommand->footer("MIDI events reach the plug-in through effProcessEvents before the block that holds "
                          "them, at their frame inside it.\n"
                          "Prints frames, seconds, peak and RMS of the output. Exit status: 0 done, 1 the plug-in "
                          "or an output file failed, 2 invalid arguments or input files (no output is written).");

    std::string servePlugin;
    double serveSeconds = 10.0;
    int serveRate = 44100;
    int serveBlock = 512;
    std::vector<std::string> serveSets;
    CLI::App* serve = app.add_subcommand("serve", "Run a plug-in in real time on silent blocks, so its script timers "
                                                  "run and its OSC server answers; prints what scripts print");
    // serve loads only VST 2.4 shared objects, unlike the other plug-in subcommands.
    serve->add_option("plugin", servePlugin, "Plug-in shared object (.so)")->required()->type_name("PLUGIN.so");
    serve->add_option("--seconds", serveSeconds, "How long to run")
        ->type_name("S")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    serve->add_option("--rate", serveRate, "Sample rate in Hz")
        ->capture_default_str()
        ->check(CLI::Range(1, 768000));
    serve->add_option("--block", serveBlock, "Frames per block, 1...8192")
        ->capture_default_str()
        ->check(CLI::Range(1, 8192));
    serve->add_option("--set", serveSets,
                      "NAME=VALUE or INDEX=VALUE, as for render (e.g. \"OSC Port Offset=5\"); repeatable")
        ->allow_extra_args(false)
        ->type_name("NAME=VALUE");

    EditOptions edit;
    CLI::App* editCommand = app.add_subcommand("edit", "Open a plug-in's editor in a window as a host does, until "
                                                       "the window is closed, or save a screenshot and exit");
    editCommand->add_option("plugin", edit.plugin, "Plug-in shared object (.so), an LV2 plug-in's URI, or a .clap file")
        ->required()
        ->type_name("PLUGIN");
    editCommand->add_option("--screenshot", edit.screenshot, "Saves what the editor draws as a PNG file and exits")
        ->type_name("FILE.png");
    editCommand->add_option("--after-ms", edit.afterMs,
                            "How long the editor draws before the screenshot (at least until its first frame)")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(0, 600000));
    editCommand->add_option("--sample", edit.sample, "Sound file the plug-in plays, given through its program chunk")
        ->type_name("FILE");
    editCommand->add_option("--note", edit.note, "MIDI note held while the editor is open (-1: none)")
        ->type_name("N")
        ->capture_default_str()
        ->check(CLI::Range(-1, 127));

    try
    {
        app.parse(argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        // Help and version requests exit 0; every other refusal is a bad
        // request.
        app.exit(e);
        // app.exit prints the help text or the parse error before the status is chosen.
        return e.get_exit_code() == 0 ? 0 : kExitBadRequest;
    }
    // Only one subcommand can have been parsed, so these checks pick it; the final return 0 is
    // reached only when none of them matched.
    if (info->parsed())
        return runInfo(infoPath);
    if (levels->parsed())
        return runLevels(levelsPath, levelsFrom);
    if (renderCommand->parsed())
        return runRender(render);
    if (serve->parsed())
        return runServe(servePlugin, serveSeconds, serveRate, serveBlock, serveSets);
    if (editCommand->parsed())
        return RunEdit(edit);
    return 0;
}
