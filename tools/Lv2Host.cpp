/*
 * Wraps lilv to find an LV2 plug-in by URI, start it with URID map and unmap, log, options,
 * bounded-block and, when m_offerWorker is set, worker features, and run it one block at a time.
 * Find loads the world once and builds the port table; Start instantiates the plug-in, connects
 * control ports to m_controls and atom ports to fixed buffers, and activates it. Each Run writes a
 * time position and the queued MIDI and patch events into every atom input, runs the plug-in,
 * hands on worker answers and deferred jobs, then records patch:Set paths from atom outputs.
 * SaveState and RestoreState go through lilv state, using callbacks that read and write input
 * control values. The calls must come in order: Find, then Start, then Run, SetControl and the
 * Queue calls; Stop or the destructor frees the instance.
 */
#include "tools/Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace
{
// Byte size of each atom port buffer; the buffers are stored as uint64_t, 8192 elements, so the
// atom data is 8-byte aligned.
constexpr size_t kAtomBytes = 65536;

// Holds the class URIs used to classify ports, and only for as long as Find runs.
struct Nodes
{
    explicit Nodes(LilvWorld* world)
        : input(lilv_new_uri(world, LV2_CORE__InputPort)), output(lilv_new_uri(world, LV2_CORE__OutputPort)),
          audio(lilv_new_uri(world, LV2_CORE__AudioPort)), control(lilv_new_uri(world, LV2_CORE__ControlPort)),
          atom(lilv_new_uri(world, LV2_ATOM__AtomPort)), freewheel(lilv_new_uri(world, LV2_CORE__freeWheeling))
    {
    }
    ~Nodes()
    {
        for (LilvNode* n : {input, output, audio, control, atom, freewheel})
            lilv_node_free(n);
    }
    LilvNode *input, *output, *audio, *control, *atom, *freewheel;
};
} // namespace

// The feature structs point at members and at this, so the object must not move while an instance
// uses them.
Lv2Host::Lv2Host()
{
    m_map = {this, &Lv2Host::mapUri};
    m_unmap = {this, &Lv2Host::unmapUri};
    m_schedule = {this, &Lv2Host::scheduleWork};
    // This reserve sets the deferred job queue's fixed limit: scheduleWork refuses a job that does
    // not fit rather than let the vector grow.
    m_jobs.reserve(64 * 1024);
    m_log = {this, &Lv2Host::logPrintf, &Lv2Host::logVPrintf};
    m_mapFeature = {LV2_URID__map, &m_map};
    m_unmapFeature = {LV2_URID__unmap, &m_unmap};
    m_scheduleFeature = {LV2_WORKER__schedule, &m_schedule};
    m_logFeature = {LV2_LOG__log, &m_log};
    // This feature carries no data; it tells the plug-in that a block is never longer than the
    // maximum block length.
    m_boundedFeature = {LV2_BUF_SIZE__boundedBlockLength, nullptr};
}

Lv2Host::~Lv2Host()
{
    Stop();
    if (m_world)
        lilv_world_free(m_world);
}

// Tells a URI from a file path: "urn:x" and anything containing "://" count as URIs, while
// "/usr/lib/vst/a.so" does not.
bool Lv2Host::IsUri(const std::string& text)
{
    return text.find("://") != std::string::npos || text.compare(0, 4, "urn:") == 0;
}

// URIDs are 1-based positions in m_uris, so the first new URI gets 1 and the next gets 2, and 0 is
// never returned; asking again returns the same number.
LV2_URID Lv2Host::Map(const char* uri)
{
    std::lock_guard<std::mutex> lock(m_uridLock);
    auto found = m_urids.find(uri);
    if (found != m_urids.end())
        return found->second;
    m_uris.push_back(uri);
    const auto urid = static_cast<LV2_URID>(m_uris.size());
    m_urids.emplace(uri, urid);
    return urid;
}

const char* Lv2Host::Unmap(LV2_URID urid) const
{
    std::lock_guard<std::mutex> lock(m_uridLock);
    // An unknown URID, including 0, gives nullptr.
    return urid >= 1 && urid <= m_uris.size() ? m_uris[urid - 1].c_str() : nullptr;
}

// Static trampoline that the plug-in calls through the map feature; the handle is the host set in
// the constructor.
LV2_URID Lv2Host::mapUri(LV2_URID_Map_Handle handle, const char* uri)
{
    return static_cast<Lv2Host*>(handle)->Map(uri);
}

const char* Lv2Host::unmapUri(LV2_URID_Unmap_Handle handle, LV2_URID urid)
{
    return static_cast<Lv2Host*>(handle)->Unmap(urid);
}

// vsnprintf cuts a message at 1023 characters but returns the full length. Only error and warning
// messages are kept and echoed; other kinds are dropped, though their length is still returned.
int Lv2Host::logVPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, va_list args)
{
    auto* self = static_cast<Lv2Host*>(handle);
    char text[1024];
    const int n = vsnprintf(text, sizeof text, format, args);
    const char* kind = self->Unmap(type);
    if (kind && (strcmp(kind, LV2_LOG__Error) == 0 || strcmp(kind, LV2_LOG__Warning) == 0))
    {
        self->m_logLines.push_back(text);
        fprintf(stderr, "%s", text);
    }
    return n;
}

// Variadic entry point of the log feature, forwarding to logVPrintf.
int Lv2Host::logPrintf(LV2_Log_Handle handle, LV2_URID type, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const int n = logVPrintf(handle, type, format, args);
    va_end(args);
    return n;
}

// ---- finding and starting --------------------------------------------------------

bool Lv2Host::Find(const std::string& uri, std::string* error)
{
    // Any running instance is stopped first because m_plugin is about to change; the world is
    // loaded only on the first call and reused after that.
    Stop();
    if (!m_world)
    {
        m_world = lilv_world_new();
        // lilv takes a relative folder on LV2_PATH for a URI and fails on it
        // (this version crashes): the folders are given to it absolute.
        if (const char* path = getenv("LV2_PATH"))
        {
            std::string absolute;
            std::string rest = path;
            // Splits LV2_PATH on ':', so "lv2:/usr/lib/lv2" becomes "<cwd>/lv2:/usr/lib/lv2";
            // empty entries from "::" are skipped, and a folder that cannot be made absolute is
            // kept as given.
            for (size_t end; !rest.empty(); rest = end == std::string::npos ? "" : rest.substr(end + 1))
            {
                end = rest.find(':');
                std::string folder = rest.substr(0, end);
                if (folder.empty())
                    continue;
                std::error_code ignored;
                const std::filesystem::path full = std::filesystem::absolute(folder, ignored);
                absolute += (absolute.empty() ? "" : ":") + (full.empty() ? folder : full.string());
            }
            LilvNode* option = lilv_new_string(m_world, absolute.c_str());
            lilv_world_set_option(m_world, LILV_OPTION_LV2_PATH, option);
            lilv_node_free(option);
        }
        lilv_world_load_all(m_world);
    }
    LilvNode* node = lilv_new_uri(m_world, uri.c_str());
    m_plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(m_world), node);
    lilv_node_free(node);
    if (!m_plugin)
    {
        if (error)
            *error = "no LV2 plug-in " + uri + " on LV2_PATH";
        return false;
    }
    const uint32_t count = lilv_plugin_get_num_ports(m_plugin);
    std::vector<float> minimum(count), maximum(count), defaults(count);
    // Ranges come back as NaN wherever the plug-in declares none; the checks below depend on that.
    lilv_plugin_get_port_ranges_float(m_plugin, minimum.data(), maximum.data(), defaults.data());
    Nodes nodes(m_world);
    // The freewheel port is the input designated lv2:freeWheeling, or null if there is none.
    const LilvPort* freewheel = lilv_plugin_get_port_by_designation(m_plugin, nodes.input, nodes.freewheel);
    m_ports.clear();
    for (uint32_t i = 0; i < count; ++i)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index(m_plugin, i);
        PortInfo info;
        info.index = i;
        info.symbol = lilv_node_as_string(lilv_port_get_symbol(m_plugin, port));
        LilvNode* name = lilv_port_get_name(m_plugin, port);
        info.name = name ? lilv_node_as_string(name) : "";
        lilv_node_free(name);
        const bool input = lilv_port_is_a(m_plugin, port, nodes.input);
        // A port that is none of these three types keeps whatever kind PortInfo starts with.
        if (lilv_port_is_a(m_plugin, port, nodes.control))
            info.kind = input ? PortInfo::kControlIn : PortInfo::kControlOut;
        else if (lilv_port_is_a(m_plugin, port, nodes.audio))
            info.kind = input ? PortInfo::kAudioIn : PortInfo::kAudioOut;
        else if (lilv_port_is_a(m_plugin, port, nodes.atom))
            info.kind = input ? PortInfo::kAtomIn : PortInfo::kAtomOut;
        // Missing bounds default to 0 and 1, and a missing default falls back to the minimum; a
        // port declaring only a maximum of 10 gets the range 0..10 with default 0.
        info.minimum = std::isnan(minimum[i]) ? 0 : minimum[i];
        info.maximum = std::isnan(maximum[i]) ? 1 : maximum[i];
        info.defaultValue = std::isnan(defaults[i]) ? info.minimum : defaults[i];
        info.freewheel = port == freewheel;
        m_ports.push_back(info);
    }
    return true;
}

std::string Lv2Host::Name() const
{
    if (!m_plugin)
        return "";
    LilvNode* name = lilv_plugin_get_name(m_plugin);
    std::string text = name ? lilv_node_as_string(name) : "";
    lilv_node_free(name);
    return text;
}

std::vector<std::string> Lv2Host::RequiredFeatures() const
{
    std::vector<std::string> out;
    if (!m_plugin)
        return out;
    LilvNodes* features = lilv_plugin_get_required_features(m_plugin);
    LILV_FOREACH(nodes, i, features)
    out.push_back(lilv_node_as_uri(lilv_nodes_get(features, i)));
    lilv_nodes_free(features);
    return out;
}

int Lv2Host::AudioInputs() const
{
    return static_cast<int>(std::count_if(m_ports.begin(), m_ports.end(),
                                          [](const PortInfo& p) { return p.kind == PortInfo::kAudioIn; }));
}

int Lv2Host::AudioOutputs() const
{
    return static_cast<int>(std::count_if(m_ports.begin(), m_ports.end(),
                                          [](const PortInfo& p) { return p.kind == PortInfo::kAudioOut; }));
}

// Builds the null-terminated list lilv expects. The options feature is only meaningful after Start
// has filled m_options.
std::vector<const LV2_Feature*> Lv2Host::Features()
{
    std::vector<const LV2_Feature*> features = {&m_mapFeature, &m_unmapFeature, &m_logFeature, &m_optionsFeature,
                                                &m_boundedFeature};
    if (m_offerWorker)
        features.push_back(&m_scheduleFeature);
    features.push_back(nullptr);
    return features;
}

bool Lv2Host::Start(float sampleRate, int maxBlock, std::string* error)
{
    if (!m_plugin)
    {
        if (error)
            *error = "no plug-in found";
        return false;
    }
    Stop();
    m_rate = sampleRate;
    // Maximum and nominal block lengths both take the given size, clamped to at least 1, so 0
    // becomes 1.
    m_maxBlock = m_nominalBlock = std::max(1, maxBlock);
    const LV2_URID atomInt = Map(LV2_ATOM__Int);
    // Each option points at a member int, so the plug-in reads the host's own values; the zeroed
    // entry ends the array.
    m_options = {
        {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t), atomInt, &m_minBlock},
        {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t), atomInt, &m_maxBlock},
        {LV2_OPTIONS_INSTANCE, 0, Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t), atomInt, &m_nominalBlock},
        {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
    };
    m_optionsFeature = {LV2_OPTIONS__options, m_options.data()};
    // The forge must be set up before writeControlSequence uses it in Run.
    lv2_atom_forge_init(&m_forge, &m_map);
    const std::vector<const LV2_Feature*> features = Features();
    m_instance = lilv_plugin_instantiate(m_plugin, sampleRate, features.data());
    if (!m_instance)
    {
        if (error)
            *error = "the plug-in refused to start";
        return false;
    }
    // This is null when the plug-in has no worker interface, and scheduleWork then fails every
    // request.
    m_worker = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(m_instance, LV2_WORKER__interface));
    // Both vectors are indexed by port index, so entries for other port kinds go unused; they must
    // not be resized later because the plug-in keeps pointers into them.
    m_controls.assign(m_ports.size(), 0.0f);
    m_atomBuffers.assign(m_ports.size(), {});
    for (const PortInfo& p : m_ports)
    {
        if (p.kind == PortInfo::kControlIn || p.kind == PortInfo::kControlOut)
        {
            // Freewheel starts off whatever its default is; SetFreewheel switches it.
            m_controls[p.index] = p.freewheel ? 0.0f : p.defaultValue;
            lilv_instance_connect_port(m_instance, p.index, &m_controls[p.index]);
        }
        else if (p.kind == PortInfo::kAtomIn || p.kind == PortInfo::kAtomOut)
        {
            m_atomBuffers[p.index].assign(kAtomBytes / sizeof(uint64_t), 0);
            lilv_instance_connect_port(m_instance, p.index, m_atomBuffers[p.index].data());
        }
    }
    m_frame = 0;
    lilv_instance_activate(m_instance);
    return true;
}

void Lv2Host::Stop()
{
    // Deactivate comes before free; pending worker answers are dropped because they belong to the
    // freed instance.
    if (!m_instance)
        return;
    lilv_instance_deactivate(m_instance);
    lilv_instance_free(m_instance);
    m_instance = nullptr;
    m_worker = nullptr;
    m_responses.clear();
}

void Lv2Host::SetControl(uint32_t index, float value)
{
    // Only input controls are written; output controls belong to the plug-in.
    if (index < m_ports.size() && m_ports[index].kind == PortInfo::kControlIn && index < m_controls.size())
        m_controls[index] = value;
}

float Lv2Host::Control(uint32_t index) const
{
    return index < m_controls.size() ? m_controls[index] : 0.0f;
}

int Lv2Host::FindPort(const std::string& symbol) const
{
    for (const PortInfo& p : m_ports)
        if (p.symbol == symbol)
            return static_cast<int>(p.index);
    return -1;
}

void Lv2Host::SetFreewheel(bool on)
{
    for (const PortInfo& p : m_ports)
        if (p.freewheel && p.index < m_controls.size())
            m_controls[p.index] = on ? 1.0f : 0.0f;
}

void Lv2Host::SetTempo(double bpm, int beatsPerBar, int beatUnit)
{
    m_bpm = bpm;
    m_beatsPerBar = beatsPerBar;
    m_beatUnit = beatUnit;
}

// ---- runs -------------------------------------------------------------------------

void Lv2Host::QueueMidi(int frame, const uint8_t* bytes, int length)
{
    // Keeps at most the first three bytes of the message, so longer messages are cut.
    m_pending.push_back({frame, std::vector<uint8_t>(bytes, bytes + std::max(0, std::min(length, 3))), "", ""});
}

void Lv2Host::QueueSetPath(const std::string& property, const std::string& path)
{
    // A non-empty path marks a patch:Set, delivered at frame 0 of the next run.
    m_pending.push_back({0, {}, property, path});
}

void Lv2Host::QueueGet(const std::string& property)
{
    // The empty path is what makes writeControlSequence forge a patch:Get.
    m_pending.push_back({0, {}, property, ""});
}

void Lv2Host::writeControlSequence(uint32_t frames)
{
    for (const PortInfo& p : m_ports)
    {
        if (p.kind == PortInfo::kAtomOut)
        {
            // An output sequence starts as empty space of the buffer's size.
            auto* atom = reinterpret_cast<LV2_Atom*>(m_atomBuffers[p.index].data());
            // The plug-in reads an output's size as the space it may fill: 65536 minus the 8-byte
            // atom header.
            atom->size = static_cast<uint32_t>(kAtomBytes - sizeof(LV2_Atom));
            atom->type = Map(LV2_ATOM__Chunk);
            continue;
        }
        if (p.kind != PortInfo::kAtomIn)
            continue;
        lv2_atom_forge_set_buffer(&m_forge, reinterpret_cast<uint8_t*>(m_atomBuffers[p.index].data()), kAtomBytes);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&m_forge, &sequence, 0);

        // Where the run starts, in the host's time.
        const double beats = m_frame / m_rate * m_bpm / 60.0 * m_beatUnit / 4.0;
        const double bar = std::floor(beats / m_beatsPerBar);
        LV2_Atom_Forge_Frame position;
        lv2_atom_forge_frame_time(&m_forge, 0);
        lv2_atom_forge_object(&m_forge, &position, 0, Map(LV2_TIME__Position));
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__frame));
        lv2_atom_forge_long(&m_forge, static_cast<int64_t>(m_frame));
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__speed));
        lv2_atom_forge_float(&m_forge, m_playing ? 1.0f : 0.0f);
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float(&m_forge, static_cast<float>(m_bpm));
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__beatsPerBar));
        lv2_atom_forge_float(&m_forge, static_cast<float>(m_beatsPerBar));
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__beatUnit));
        lv2_atom_forge_int(&m_forge, m_beatUnit);
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__bar));
        lv2_atom_forge_long(&m_forge, static_cast<int64_t>(bar));
        lv2_atom_forge_key(&m_forge, Map(LV2_TIME__barBeat));
        lv2_atom_forge_float(&m_forge, static_cast<float>(beats - bar * m_beatsPerBar));
        lv2_atom_forge_pop(&m_forge, &position);

        // Sequence events must be in non-decreasing time; the stable sort keeps queue order among
        // events on the same frame.
        std::stable_sort(m_pending.begin(), m_pending.end(),
                         [](const Pending& a, const Pending& b) { return a.frame < b.frame; });
        for (const Pending& e : m_pending)
        {
            // Frames are clamped to the run, so frame 700 in a 512-frame run lands on 511 and a
            // negative frame on 0.
            lv2_atom_forge_frame_time(&m_forge, std::min<int64_t>(std::max(e.frame, 0), frames ? frames - 1 : 0));
            if (!e.midi.empty())
            {
                lv2_atom_forge_atom(&m_forge, static_cast<uint32_t>(e.midi.size()), Map(LV2_MIDI__MidiEvent));
                lv2_atom_forge_write(&m_forge, e.midi.data(), static_cast<uint32_t>(e.midi.size()));
                continue;
            }
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&m_forge, &object, 0, Map(e.path.empty() ? LV2_PATCH__Get : LV2_PATCH__Set));
            lv2_atom_forge_key(&m_forge, Map(LV2_PATCH__property));
            lv2_atom_forge_urid(&m_forge, Map(e.property.c_str()));
            if (!e.path.empty())
            {
                lv2_atom_forge_key(&m_forge, Map(LV2_PATCH__value));
                lv2_atom_forge_path(&m_forge, e.path.c_str(), static_cast<uint32_t>(e.path.size()));
            }
            lv2_atom_forge_pop(&m_forge, &object);
        }
        lv2_atom_forge_pop(&m_forge, &sequence);
    }
    // Cleared only after every atom input is written, so each atom input gets all queued events,
    // and they are dropped if there is no atom input.
    m_pending.clear();
}

void Lv2Host::Run(const float* const* inputs, float* const* outputs, uint32_t frames)
{
    if (!m_instance)
        return;
    writeControlSequence(frames);
    // Unconnected inputs read this silence and unconnected outputs write to the scratch, which is
    // then discarded; the k-th audio port of each direction takes inputs[k] or outputs[k].
    std::vector<float> silence(frames, 0.0f);
    std::vector<float> scratch(frames, 0.0f);
    int in = 0;
    int out = 0;
    for (const PortInfo& p : m_ports)
    {
        if (p.kind == PortInfo::kAudioIn)
        {
            const float* data = inputs && inputs[in] ? inputs[in] : silence.data();
            lilv_instance_connect_port(m_instance, p.index, const_cast<float*>(data));
            ++in;
        }
        else if (p.kind == PortInfo::kAudioOut)
        {
            float* data = outputs && outputs[out] ? outputs[out] : scratch.data();
            lilv_instance_connect_port(m_instance, p.index, data);
            ++out;
        }
    }
    LV2_Handle handle = lilv_instance_get_handle(m_instance);
    // The hook is called with true before the plug-in's run and answer handling, and with false
    // after.
    if (m_audioThreadHook)
        m_audioThreadHook(true);
    lilv_instance_run(m_instance, frames);
    // Answers that come while they are handed on wait for the next run.
    const size_t answered = m_responses.size();
    // The worker's answers, as a host hands them on after the run.
    for (size_t i = 0; i < answered && m_worker && m_worker->work_response; ++i)
        m_worker->work_response(handle, static_cast<uint32_t>(m_responses[i].size()), m_responses[i].data());
    if (m_worker && m_worker->end_run)
        m_worker->end_run(handle);
    if (m_audioThreadHook)
        m_audioThreadHook(false);
    // Only the answers handed on above are erased; any added meanwhile stay queued.
    m_responses.erase(m_responses.begin(), m_responses.begin() + static_cast<std::ptrdiff_t>(answered));
    // Deferred jobs, as a real-time host's worker thread runs them.
    std::vector<uint8_t> jobs = m_jobs;
    m_jobs.clear();
    // Each job is a native 4-byte size followed by that many bytes; the loop stops once fewer than
    // 4 bytes remain. Copying the queue and clearing it first sends anything scheduled meanwhile
    // to the next run, and these jobs' answers are handed on after that run.
    for (size_t at = 0; at + sizeof(uint32_t) <= jobs.size();)
    {
        uint32_t size = 0;
        memcpy(&size, jobs.data() + at, sizeof size);
        at += sizeof size;
        if (m_worker && m_worker->work)
            m_worker->work(handle, &Lv2Host::respond, this, size, jobs.data() + at);
        at += size;
    }
    // Notifications are read before m_frame advances, so the time position of the next run starts
    // where this one ended.
    readNotifications();
    m_frame += frames;
}

// Records, for each property, the path from the last patch:Set in any atom output whose property
// is a URID and whose value is a Path; later events overwrite earlier ones.
void Lv2Host::readNotifications()
{
    const LV2_URID set = Map(LV2_PATCH__Set);
    const LV2_URID property = Map(LV2_PATCH__property);
    const LV2_URID value = Map(LV2_PATCH__value);
    const LV2_URID path = Map(LV2_ATOM__Path);
    const LV2_URID urid = Map(LV2_ATOM__URID);
    for (const PortInfo& p : m_ports)
    {
        if (p.kind != PortInfo::kAtomOut)
            continue;
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*>(m_atomBuffers[p.index].data());
        // Skips a sequence whose size claims more than the buffer holds, so the walk stays inside
        // it.
        if (sequence->atom.size > kAtomBytes - sizeof(LV2_Atom))
            continue;
        LV2_ATOM_SEQUENCE_FOREACH(sequence, event)
        {
            if (event->body.type != Map(LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
            if (object->body.otype != set)
                continue;
            const LV2_Atom* key = nullptr;
            const LV2_Atom* data = nullptr;
            lv2_atom_object_get(object, property, &key, value, &data, 0);
            if (key && key->type == urid && data && data->type == path)
                if (const char* name = Unmap(reinterpret_cast<const LV2_Atom_URID*>(key)->body))
                    m_lastSet[name] = static_cast<const char*>(LV2_ATOM_BODY_CONST(data));
        }
    }
}

std::string Lv2Host::LastSetPath(const std::string& property) const
{
    auto found = m_lastSet.find(property);
    // Returns an empty string for a property that has never been reported.
    return found == m_lastSet.end() ? "" : found->second;
}

// ---- the worker, at once -----------------------------------------------------------

LV2_Worker_Status Lv2Host::scheduleWork(LV2_Worker_Schedule_Handle handle, uint32_t size, const void* data)
{
    // Fails when nothing is running or the plug-in has no work method.
    auto* self = static_cast<Lv2Host*>(handle);
    if (!self->m_instance || !self->m_worker || !self->m_worker->work)
        return LV2_WORKER_ERR_UNKNOWN;
    // Deferred jobs wait in m_jobs for the end of Run; otherwise work runs at once, inside the
    // caller, and its answers are still held until after a run.
    if (self->m_deferWork)
    {
        std::vector<uint8_t>& jobs = self->m_jobs;
        // A job takes 4 size bytes plus its data, so 100 bytes needs 104. The check is against
        // capacity so the insert never reallocates.
        if (jobs.capacity() - jobs.size() < sizeof size + size)
            return LV2_WORKER_ERR_NO_SPACE;
        const auto* bytes = static_cast<const uint8_t*>(data);
        const auto* sizeBytes = reinterpret_cast<const uint8_t*>(&size);
        jobs.insert(jobs.end(), sizeBytes, sizeBytes + sizeof size);
        jobs.insert(jobs.end(), bytes, bytes + size);
        return LV2_WORKER_SUCCESS;
    }
    return self->m_worker->work(lilv_instance_get_handle(self->m_instance), &Lv2Host::respond, self, size, data);
}

LV2_Worker_Status Lv2Host::respond(LV2_Worker_Respond_Handle handle, uint32_t size, const void* data)
{
    auto* self = static_cast<Lv2Host*>(handle);
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The answer is copied, because the plug-in's data is only borrowed for this call.
    self->m_responses.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

// ---- state -------------------------------------------------------------------------

const void* Lv2Host::portValue(const char* symbol, void* user, uint32_t* size, uint32_t* type)
{
    // Only non-freewheel input controls go into a saved state, each as one float.
    auto* self = static_cast<Lv2Host*>(user);
    const int index = self->FindPort(symbol);
    if (index < 0 || self->m_ports[static_cast<size_t>(index)].kind != PortInfo::kControlIn ||
        self->m_ports[static_cast<size_t>(index)].freewheel)
    {
        *size = 0;
        *type = 0;
        return nullptr;
    }
    *size = sizeof(float);
    *type = self->Map(LV2_ATOM__Float);
    return &self->m_controls[static_cast<size_t>(index)];
}

void Lv2Host::setPortValue(const char* symbol, void* user, const void* value, uint32_t size, uint32_t type)
{
    auto* self = static_cast<Lv2Host*>(user);
    const int index = self->FindPort(symbol);
    // Only float values are accepted, and SetControl further limits them to input controls.
    if (index >= 0 && size == sizeof(float) && type == self->Map(LV2_ATOM__Float))
        self->SetControl(static_cast<uint32_t>(index), *static_cast<const float*>(value));
}

bool Lv2Host::SaveState(const std::string& dir, std::string* error)
{
    if (!m_instance)
    {
        if (error)
            *error = "the plug-in is not running";
        return false;
    }
    // The worker feature is offered here only when m_offerWorker is set, as at instantiation.
    const std::vector<const LV2_Feature*> features = Features();
    // As hosts do: files outside the folder are linked into it (lilv
    // without a link folder would replace such a file with a link to
    // itself, losing it).
    LilvState* state = lilv_state_new_from_instance(m_plugin, m_instance, &m_map, nullptr, dir.c_str(), dir.c_str(),
                                                    dir.c_str(), &Lv2Host::portValue, this,
                                                    LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    if (!state)
    {
        if (error)
            *error = "the plug-in gave no state";
        return false;
    }
    // Writes state.ttl into dir; any nonzero status counts as failure.
    const int status = lilv_state_save(m_world, &m_map, &m_unmap, state, nullptr, dir.c_str(), "state.ttl");
    lilv_state_free(state);
    if (status != 0 && error)
        *error = "cannot write the state into " + dir;
    return status == 0;
}

bool Lv2Host::RestoreState(const std::string& file, std::string* error)
{
    if (!m_instance)
    {
        if (error)
            *error = "the plug-in is not running";
        return false;
    }
    // The file is a state file such as the state.ttl that SaveState writes.
    LilvState* state = lilv_state_new_from_file(m_world, &m_map, nullptr, file.c_str());
    if (!state)
    {
        if (error)
            *error = "cannot read a state from " + file;
        return false;
    }
    const std::vector<const LV2_Feature*> features = Features();
    // Flags are 0, and port values come back through setPortValue.
    lilv_state_restore(state, m_instance, &Lv2Host::setPortValue, this, 0, features.data());
    lilv_state_free(state);
    return true;
}
