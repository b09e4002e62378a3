/*
 * A small CLAP host for tools and tests. It loads a plug-in library with dlopen, picks a plug-in
 * from the factory, activates it, and runs process calls with queued events and an optional
 * transport; it also saves and loads state through chunked streams and opens the editor in an X11
 * window. Callbacks from the plug-in find their ClapHost through host_data. They record calls made
 * on the wrong thread as violations, and store the timers, file descriptors, log lines and
 * callback requests that IdleGui and Idle later serve. The main thread is the one that last called
 * Load; the audio thread is whichever thread is inside a ProcessScope. Calls go Load, Activate,
 * Process, and Unload undoes them in reverse.
 */
#include "tools/ClapHost.h"

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

namespace
{
// The thread running the plug-in's process call.
thread_local bool t_inProcess = false;

// While one of these is alive, the current thread counts as the audio thread for Expect,
// isMainThread and isAudioThread. It wraps process, start_processing and stop_processing.
struct ProcessScope
{
    ProcessScope() { t_inProcess = true; }
    ~ProcessScope() { t_inProcess = false; }
};

// Events handed to the plug-in, in the order of the pending list.
struct InputList
{
    // Holds pointers into each pending event's byte vector, so m_pending must not change while the
    // plug-in reads the list. This is why Process and Flush clear it only after the call.
    template <typename Pending> explicit InputList(const std::vector<Pending>& pending)
    {
        for (const Pending& p : pending)
            events.push_back(reinterpret_cast<const clap_event_header_t*>(p.event.data()));
    }
    std::vector<const clap_event_header_t*> events;
    // Called by the plug-in with list->ctx set to the InputList; get returns nullptr for an index
    // past the end.
    static uint32_t size(const clap_input_events_t* list)
    {
        return static_cast<uint32_t>(static_cast<const InputList*>(list->ctx)->events.size());
    }
    static const clap_event_header_t* get(const clap_input_events_t* list, uint32_t index)
    {
        const auto& events = static_cast<const InputList*>(list->ctx)->events;
        return index < events.size() ? events[index] : nullptr;
    }
};

// Copies each output event whole, using the size in its header, into the byte vectors behind ctx.
// A null event, or one smaller than a header, is refused with false.
bool pushOut(const clap_output_events_t* list, const clap_event_header_t* event)
{
    if (!event || event->size < sizeof(clap_event_header_t))
        return false;
    auto* out = static_cast<std::vector<std::vector<uint8_t>>*>(list->ctx);
    const auto* bytes = reinterpret_cast<const uint8_t*>(event);
    out->emplace_back(bytes, bytes + event->size);
    return true;
}

// bytes is the buffer, at is the read position, and chunk is the most bytes moved per call, never
// below 1.
struct Stream
{
    std::vector<uint8_t>* bytes;
    size_t at;
    size_t chunk;
};

// Appends at most chunk bytes and reports how many, so the plug-in must loop; with chunk 3 a write
// of 10 bytes returns 3.
int64_t streamWrite(const clap_ostream_t* stream, const void* data, uint64_t size)
{
    auto* s = static_cast<Stream*>(stream->ctx);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size, s->chunk));
    const auto* bytes = static_cast<const uint8_t*>(data);
    s->bytes->insert(s->bytes->end(), bytes, bytes + n);
    return static_cast<int64_t>(n);
}

int64_t streamRead(const clap_istream_t* stream, void* data, uint64_t size)
{
    auto* s = static_cast<Stream*>(stream->ctx);
    // Returns the smallest of the request, the chunk and what remains. With 10 bytes, at 8, chunk
    // 4 and a request of 100, it returns 2, and then 0 to mark the end.
    const size_t n = static_cast<size_t>(std::min<uint64_t>({size, s->chunk, s->bytes->size() - s->at}));
    if (n > 0)
        memcpy(data, s->bytes->data() + s->at, n);
    s->at += n;
    return static_cast<int64_t>(n);
}
} // namespace

// host_data is set to this, which is how Self finds the host from each callback. The last four
// entries are the core callbacks.
ClapHost::ClapHost()
    : m_host{CLAP_VERSION,    this,           "orvo-host",      "Velmora",        "https://velmora.com", "1.0",
             &getExtension, &requestRestart, &requestProcess, &requestCallback}
{
}

ClapHost::~ClapHost()
{
    Unload();
}

bool ClapHost::IsClap(const std::string& text)
{
    // The text may be "path#id"; only the part before '#' is checked. "a.clap#x" passes, but
    // ".clap" alone does not, because it needs more than the five characters of the extension.
    const std::string file = text.substr(0, text.find('#'));
    return file.size() > 5 && file.compare(file.size() - 5, 5, ".clap") == 0;
}

ClapHost* ClapHost::Self(const clap_host_t* host)
{
    return host ? static_cast<ClapHost*>(host->host_data) : nullptr;
}

// error must point at a string, since every failure writes to it. Unload runs first, so loading
// again replaces the previous plug-in. The calling thread becomes the main thread for every later
// thread check.
bool ClapHost::Load(const std::string& text, std::string* error)
{
    Unload();
    m_mainThread = std::this_thread::get_id();
    const size_t hash = text.find('#');
    // Absolute, so that dlopen does not search the library folders for a
    // bare name, and the plug-in learns where it lives.
    std::error_code ignored;
    const std::string path = std::filesystem::absolute(text.substr(0, hash), ignored).string();
    // With no '#' the id is empty, and the first plug-in the factory lists is chosen.
    const std::string id = hash == std::string::npos ? "" : text.substr(hash + 1);
    m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_library)
    {
        *error = dlerror();
        return false;
    }
    m_entry = static_cast<const clap_plugin_entry_t*>(dlsym(m_library, "clap_entry"));
    if (!m_entry || !clap_version_is_compatible(m_entry->clap_version) || !m_entry->init(path.c_str()))
    {
        *error = m_entry ? "the library's entry refused to start" : "the library has no clap_entry";
        // m_entry is cleared before Unload so that deinit is not called for an entry that is
        // missing or whose init failed.
        m_entry = nullptr;
        Unload();
        return false;
    }
    const auto* factory = static_cast<const clap_plugin_factory_t*>(m_entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
    const clap_plugin_descriptor_t* chosen = nullptr;
    // The factory may be null, in which case nothing is chosen. The loop stops at the first match.
    for (uint32_t i = 0; factory && i < factory->get_plugin_count(factory) && !chosen; ++i)
    {
        const clap_plugin_descriptor_t* d = factory->get_plugin_descriptor(factory, i);
        if (d && (id.empty() || id == d->id))
            chosen = d;
    }
    if (!chosen)
    {
        *error = id.empty() ? "the library has no plug-in" : "the library has no plug-in " + id;
        Unload();
        return false;
    }
    m_plugin = factory->create_plugin(factory, &m_host, chosen->id);
    if (!m_plugin || !m_plugin->init(m_plugin))
    {
        *error = "the plug-in " + std::string(chosen->id) + " did not start";
        if (m_plugin)
            m_plugin->destroy(m_plugin);
        // Cleared after destroy so that Unload does not destroy the plug-in a second time.
        m_plugin = nullptr;
        Unload();
        return false;
    }
    return true;
}

void ClapHost::Unload()
{
    // Teardown runs in reverse of Load: close the editor, stop and deactivate, destroy, deinit,
    // and close the library last, because the plug-in's code lives in it. Each step checks its own
    // pointer, so repeated calls do nothing.
    CloseGui();
    if (m_plugin)
    {
        Deactivate();
        m_plugin->destroy(m_plugin);
        m_plugin = nullptr;
    }
    if (m_entry)
        m_entry->deinit();
    m_entry = nullptr;
    if (m_library)
        dlclose(m_library);
    m_library = nullptr;
}

int ClapHost::Channels(bool input) const
{
    // Reports the channel count of the first port in that direction only. It returns 0 when there
    // is no audio-ports extension or no port.
    const auto* ports = Extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
    clap_audio_port_info_t info{};
    return ports && ports->count(m_plugin, input) > 0 && ports->get(m_plugin, 0, input, &info)
               ? static_cast<int>(info.channel_count)
               : 0;
}

bool ClapHost::Activate(double rate, uint32_t maxFrames)
{
    if (!m_plugin)
        return false;
    // Deactivating first lets a second Activate change the rate. Steady time and song position
    // restart at zero, so the transport counts from this activation.
    Deactivate();
    if (!m_plugin->activate(m_plugin, rate, 1, maxFrames))
        return false;
    m_active = true;
    m_rate = rate;
    m_steadyTime = 0;
    m_transport.song_pos_beats = 0;
    m_transport.song_pos_seconds = 0;
    return true;
}

void ClapHost::Deactivate()
{
    if (!m_active)
        return;
    if (m_processing)
    {
        // stop_processing is made from inside a ProcessScope because it belongs to the audio
        // thread. Processing is only started lazily by Process, which is what m_processing
        // records.
        ProcessScope audio;
        m_plugin->stop_processing(m_plugin);
        m_processing = false;
    }
    m_plugin->deactivate(m_plugin);
    m_active = false;
}

bool ClapHost::SetOffline(bool offline)
{
    const auto* render = Extension<clap_plugin_render_t>(CLAP_EXT_RENDER);
    return render && render->set(m_plugin, offline ? CLAP_RENDER_OFFLINE : CLAP_RENDER_REALTIME);
}

void ClapHost::QueueMidi(uint32_t frame, const uint8_t* bytes, int length)
{
    clap_event_midi_t e{};
    e.header = {sizeof e, frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
    // At most three bytes are copied; fewer leave the rest at zero.
    if (bytes && length > 0)
        memcpy(e.data, bytes, static_cast<size_t>(std::min(length, 3)));
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    m_pending.push_back({frame, std::vector<uint8_t>(b, b + sizeof e)});
}

void ClapHost::QueueNote(uint16_t type, uint32_t frame, int key, double velocity, int channel)
{
    clap_event_note_t e{};
    e.header = {sizeof e, frame, CLAP_CORE_EVENT_SPACE_ID, type, 0};
    // A note_id of -1 is CLAP's wildcard, meaning the event names no particular voice.
    e.note_id = -1;
    e.port_index = 0;
    e.channel = static_cast<int16_t>(channel);
    e.key = static_cast<int16_t>(key);
    e.velocity = velocity;
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    m_pending.push_back({frame, std::vector<uint8_t>(b, b + sizeof e)});
}

void ClapHost::QueueParam(uint32_t frame, clap_id id, double value)
{
    clap_event_param_value_t e{};
    e.header = {sizeof e, frame, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    e.param_id = id;
    e.note_id = -1;
    // Wildcards for port, channel and key make the value apply to the whole parameter rather than
    // to a single voice.
    e.port_index = e.channel = e.key = -1;
    e.value = value;
    const auto* b = reinterpret_cast<const uint8_t*>(&e);
    m_pending.push_back({frame, std::vector<uint8_t>(b, b + sizeof e)});
}

void ClapHost::SetTransport(double bpm, int numerator, int denominator, bool playing)
{
    m_hasTransport = true;
    m_transport.header = {sizeof m_transport, 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0};
    // Only the tempo and signature are set here. Process works out the song position from
    // m_steadyTime before every block.
    m_transport.flags = CLAP_TRANSPORT_HAS_TEMPO | CLAP_TRANSPORT_HAS_BEATS_TIMELINE |
                        CLAP_TRANSPORT_HAS_SECONDS_TIMELINE | CLAP_TRANSPORT_HAS_TIME_SIGNATURE |
                        (playing ? CLAP_TRANSPORT_IS_PLAYING : 0u);
    m_transport.tempo = bpm;
    m_transport.tsig_num = static_cast<uint16_t>(numerator);
    m_transport.tsig_denom = static_cast<uint16_t>(denominator);
}

clap_process_status ClapHost::Process(const float* const* inputs, float* const* outputs, uint32_t frames)
{
    if (!m_active)
        return CLAP_PROCESS_ERROR;
    // A stable sort keeps events on the same frame in queued order. A note-off and a note-on both
    // at frame 0 therefore stay as they were queued.
    std::stable_sort(m_pending.begin(), m_pending.end(),
                     [](const Pending& a, const Pending& b) { return a.frame < b.frame; });
    InputList list(m_pending);
    const clap_input_events_t in = {&list, &InputList::size, &InputList::get};
    m_outEvents.clear();
    const clap_output_events_t out = {&m_outEvents, &pushOut};

    const int numIn = AudioInputs(), numOut = AudioOutputs();
    // One buffer per direction with the first port's channel count. The cast is needed because the
    // CLAP buffer takes non-const float pointers.
    clap_audio_buffer_t inBuffer{const_cast<float**>(inputs), nullptr, static_cast<uint32_t>(numIn), 0, 0};
    clap_audio_buffer_t outBuffer{const_cast<float**>(outputs), nullptr, static_cast<uint32_t>(numOut), 0, 0};
    if (m_hasTransport)
    {
        // For example, 48000 frames at 48000 Hz and 120 bpm give 1 second and 2 beats, each scaled
        // to CLAP's fixed-point units.
        const double seconds = static_cast<double>(m_steadyTime) / m_rate;
        m_transport.song_pos_seconds = static_cast<clap_sectime>(std::llround(seconds * CLAP_SECTIME_FACTOR));
        m_transport.song_pos_beats =
            static_cast<clap_beattime>(std::llround(seconds * m_transport.tempo / 60.0 * CLAP_BEATTIME_FACTOR));
    }
    clap_process_t process{};
    process.steady_time = m_steadyTime;
    process.frames_count = frames;
    process.transport = m_hasTransport ? &m_transport : nullptr;
    process.audio_inputs = numIn > 0 ? &inBuffer : nullptr;
    process.audio_inputs_count = numIn > 0 ? 1 : 0;
    process.audio_outputs = numOut > 0 ? &outBuffer : nullptr;
    process.audio_outputs_count = numOut > 0 ? 1 : 0;
    process.in_events = &in;
    process.out_events = &out;

    clap_process_status status;
    {
        ProcessScope audio;
        // start_processing is called on the first block after activation, inside the scope. If it
        // returns false the next Process tries again.
        if (!m_processing)
            m_processing = m_plugin->start_processing(m_plugin);
        // The hook is told true just before process and false just after it.
        if (m_audioThreadHook)
            m_audioThreadHook(true);
        status = m_plugin->process(m_plugin, &process);
        if (m_audioThreadHook)
            m_audioThreadHook(false);
    }
    // Pending events are cleared only now, because the InputList pointed into them until process
    // returned.
    m_pending.clear();
    m_steadyTime += frames;
    return status;
}

void ClapHost::Flush()
{
    // Delivers pending parameter events outside process through params.flush. Without the params
    // extension it returns at once and leaves them queued.
    const auto* params = Extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
    if (!params)
        return;
    InputList list(m_pending);
    const clap_input_events_t in = {&list, &InputList::size, &InputList::get};
    m_outEvents.clear();
    const clap_output_events_t out = {&m_outEvents, &pushOut};
    params->flush(m_plugin, &in, &out);
    m_pending.clear();
}

void ClapHost::Idle()
{
    // The flag is read and cleared under the lock because requestCallback may set it from any
    // thread. Several requests before one Idle produce a single on_main_thread call, made outside
    // the lock.
    bool requested;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        requested = m_callbackRequested;
        m_callbackRequested = false;
    }
    if (requested && m_plugin)
        m_plugin->on_main_thread(m_plugin);
}

bool ClapHost::SaveState(std::vector<uint8_t>* bytes, size_t chunk)
{
    const auto* state = Extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    // The output is cleared even when the plug-in has no state extension. A chunk of 0 is treated
    // as 1.
    bytes->clear();
    Stream s{bytes, 0, std::max<size_t>(chunk, 1)};
    const clap_ostream_t stream = {&s, &streamWrite};
    return state && state->save(m_plugin, &stream);
}

bool ClapHost::LoadState(const std::vector<uint8_t>& bytes, size_t chunk)
{
    const auto* state = Extension<clap_plugin_state_t>(CLAP_EXT_STATE);
    // Reads from a copy, so the caller's vector is never touched.
    std::vector<uint8_t> copy = bytes;
    Stream s{&copy, 0, std::max<size_t>(chunk, 1)};
    const clap_istream_t stream = {&s, &streamRead};
    return state && state->load(m_plugin, &stream);
}

std::vector<std::string> ClapHost::Violations() const
{
    // Returns a copy taken under the lock, because callbacks may append from other threads.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_violations;
}

std::vector<std::string> ClapHost::LogLines() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_log;
}

// ---- what the plug-in calls ---------------------------------------------------------

void ClapHost::Expect(Thread thread, const char* call)
{
    // kMain needs the loading thread outside process, while kAnyButAudio only needs to be outside
    // process. A request_resize made inside process is recorded as "request_resize on the audio
    // thread".
    const bool main = std::this_thread::get_id() == m_mainThread;
    const bool ok = thread == Thread::kAny || (thread == Thread::kMain && main && !t_inProcess) ||
                    (thread == Thread::kAnyButAudio && !t_inProcess);
    if (!ok)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_violations.push_back(std::string(call) + (t_inProcess ? " on the audio thread" : " off the main thread"));
    }
}

const void* ClapHost::getExtension(const clap_host_t* host, const char* id)
{
    // The tables are static and shared by every ClapHost; each callback reaches its own host
    // through host_data.
    static const clap_host_log_t logExtension = {&log};
    static const clap_host_thread_check_t threadCheck = {&isMainThread, &isAudioThread};
    static const clap_host_params_t params = {&rescan, &clear, &requestFlush};
    static const clap_host_state_t state = {&markDirty};
    static const clap_host_timer_support_t timers = {&registerTimer, &unregisterTimer};
    static const clap_host_posix_fd_support_t fds = {&registerFd, &modifyFd, &unregisterFd};
    static const clap_host_gui_t gui = {&resizeHintsChanged, &requestResize, &requestShow, &requestHide, &guiClosed};
    ClapHost* self = Self(host);
    if (!self || !id)
        return nullptr;
    // Timer and fd support are offered only when the matching flag is set, so a plug-in can be run
    // without them. Unknown ids get nullptr.
    if (strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0)
        return self->m_offerTimers ? &timers : nullptr;
    if (strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)
        return self->m_offerFds ? &fds : nullptr;
    if (strcmp(id, CLAP_EXT_LOG) == 0)
        return &logExtension;
    if (strcmp(id, CLAP_EXT_THREAD_CHECK) == 0)
        return &threadCheck;
    if (strcmp(id, CLAP_EXT_PARAMS) == 0)
        return &params;
    if (strcmp(id, CLAP_EXT_STATE) == 0)
        return &state;
    if (strcmp(id, CLAP_EXT_GUI) == 0)
        return &gui;
    return nullptr;
}

void ClapHost::resizeHintsChanged(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kAnyButAudio, "resize_hints_changed");
}

bool ClapHost::requestResize(const clap_host_t* host, uint32_t width, uint32_t height)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "request_resize");
    // The size is recorded, and the answer the plug-in gets comes from m_agreeToResize.
    self->m_resizeRequest = {static_cast<int>(width), static_cast<int>(height)};
    return self->m_agreeToResize;
}

bool ClapHost::requestShow(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kMain, "request_show");
    // Show and hide requests are always declined.
    return false;
}

bool ClapHost::requestHide(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kMain, "request_hide");
    return false;
}

void ClapHost::guiClosed(const clap_host_t* host, bool)
{
    Self(host)->Expect(Thread::kMain, "closed");
}

void ClapHost::requestRestart(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kAny, "request_restart");
}

void ClapHost::requestProcess(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kAny, "request_process");
}

void ClapHost::requestCallback(const clap_host_t* host)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kAny, "request_callback");
    // The flag set here is served by the next Idle or IdleGui.
    std::lock_guard<std::mutex> lock(self->m_lock);
    self->m_callbackRequested = true;
}

void ClapHost::log(const clap_host_t* host, clap_log_severity, const char* message)
{
    ClapHost* self = Self(host);
    std::lock_guard<std::mutex> lock(self->m_lock);
    // The severity is not kept, a null message is stored as an empty line, and there is no thread
    // check.
    self->m_log.push_back(message ? message : "");
}

bool ClapHost::isMainThread(const clap_host_t* host)
{
    // The same test that Expect applies for kMain.
    return std::this_thread::get_id() == Self(host)->m_mainThread && !t_inProcess;
}

bool ClapHost::isAudioThread(const clap_host_t*)
{
    return t_inProcess;
}

void ClapHost::rescan(const clap_host_t* host, clap_param_rescan_flags)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "params.rescan");
    // m_rescans counts calls so they can be checked later.
    ++self->m_rescans;
}

void ClapHost::clear(const clap_host_t* host, clap_id, clap_param_clear_flags)
{
    Self(host)->Expect(Thread::kMain, "params.clear");
}

void ClapHost::requestFlush(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kAnyButAudio, "params.request_flush");
}

void ClapHost::markDirty(const clap_host_t* host)
{
    Self(host)->Expect(Thread::kMain, "state.mark_dirty");
}

bool ClapHost::registerTimer(const clap_host_t* host, uint32_t period, clap_id* id)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "timer_support.register_timer");
    // A null id is refused before an id is used up. Ids then increase from m_nextTimer, a period
    // of 0 becomes 1 ms, and the first firing comes one period after registration.
    if (!id)
        return false;
    *id = self->m_nextTimer++;
    const uint32_t ms = std::max<uint32_t>(period, 1);
    self->m_timers.push_back({*id, ms, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)});
    return true;
}

bool ClapHost::unregisterTimer(const clap_host_t* host, clap_id id)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "timer_support.unregister_timer");
    auto& timers = self->m_timers;
    const size_t before = timers.size();
    timers.erase(std::remove_if(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; }),
                 timers.end());
    // Returns true only when at least one timer with that id was removed.
    return timers.size() != before;
}

bool ClapHost::registerFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "posix_fd_support.register_fd");
    if (fd < 0)
        return false;
    // Duplicates are not merged, so registering one fd twice adds two entries.
    self->m_fds.emplace_back(fd, flags);
    return true;
}

bool ClapHost::modifyFd(const clap_host_t* host, int fd, clap_posix_fd_flags_t flags)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "posix_fd_support.modify_fd");
    // Only the first entry for the fd is changed.
    for (auto& entry : self->m_fds)
        if (entry.first == fd)
        {
            entry.second = flags;
            return true;
        }
    return false;
}

bool ClapHost::unregisterFd(const clap_host_t* host, int fd)
{
    ClapHost* self = Self(host);
    self->Expect(Thread::kMain, "posix_fd_support.unregister_fd");
    auto& fds = self->m_fds;
    const size_t before = fds.size();
    // Removes every entry for the fd.
    fds.erase(std::remove_if(fds.begin(), fds.end(), [fd](const auto& e) { return e.first == fd; }), fds.end());
    return fds.size() != before;
}

// ---- the editor ---------------------------------------------------------------------

bool ClapHost::OpenGui(unsigned long parent, double scale, uint32_t* width, uint32_t* height, std::string* error)
{
    const auto* gui = Extension<clap_plugin_gui_t>(CLAP_EXT_GUI);
    // The editor is embedded in an X11 window rather than floating. The order is create,
    // set_scale, get_size, set_parent and then show.
    if (!gui || !gui->is_api_supported(m_plugin, CLAP_WINDOW_API_X11, false))
    {
        *error = "it has no X11 editor";
        return false;
    }
    if (!gui->create(m_plugin, CLAP_WINDOW_API_X11, false))
    {
        *error = "its editor was not made";
        return false;
    }
    gui->set_scale(m_plugin, scale);
    clap_window_t window{};
    window.api = CLAP_WINDOW_API_X11;
    window.x11 = parent;
    if (!gui->get_size(m_plugin, width, height) || !gui->set_parent(m_plugin, &window))
    {
        // The editor is destroyed after create succeeded but sizing or parenting failed, so that
        // no half-open editor remains.
        gui->destroy(m_plugin);
        *error = "its editor did not open in the window";
        return false;
    }
    gui->show(m_plugin);
    m_guiOpen = true;
    return true;
}

void ClapHost::IdleGui()
{
    const auto now = std::chrono::steady_clock::now();
    const auto* timerSupport = Extension<clap_plugin_timer_support_t>(CLAP_EXT_TIMER_SUPPORT);
    // A copy: a timer may unregister timers.
    const std::vector<Timer> timers = m_timers;
    for (const Timer& t : timers)
        if (now >= t.due && timerSupport)
        {
            // The live entry is rescheduled from now before on_timer, so a timer that is late does
            // not catch up. A 10 ms timer served 25 ms late fires once, and one unregistered
            // inside on_timer is not touched afterwards.
            for (Timer& live : m_timers)
                if (live.id == t.id)
                    live.due = now + std::chrono::milliseconds(t.periodMs);
            timerSupport->on_timer(m_plugin, t.id);
        }
    const auto* fdSupport = Extension<clap_plugin_posix_fd_support_t>(CLAP_EXT_POSIX_FD_SUPPORT);
    const auto fds = m_fds;
    for (const auto& [fd, flags] : fds)
    {
        // The poll uses a zero timeout, so idling never blocks. Hang-up and error results are both
        // reported to the plug-in as CLAP_POSIX_FD_ERROR.
        pollfd p{fd, static_cast<short>(((flags & CLAP_POSIX_FD_READ) ? POLLIN : 0) |
                                        ((flags & CLAP_POSIX_FD_WRITE) ? POLLOUT : 0)),
                 0};
        if (fdSupport && poll(&p, 1, 0) > 0)
            fdSupport->on_fd(m_plugin, fd,
                             ((p.revents & POLLIN) ? CLAP_POSIX_FD_READ : 0u) |
                                 ((p.revents & POLLOUT) ? CLAP_POSIX_FD_WRITE : 0u) |
                                 ((p.revents & (POLLERR | POLLHUP)) ? CLAP_POSIX_FD_ERROR : 0u));
    }
    // Pending main-thread callbacks are served after timers and fds.
    Idle();
}

void ClapHost::CloseGui()
{
    if (!m_guiOpen)
        return;
    // Hides before destroying, and does nothing when no editor was opened.
    if (const auto* gui = Extension<clap_plugin_gui_t>(CLAP_EXT_GUI))
    {
        gui->hide(m_plugin);
        gui->destroy(m_plugin);
    }
    m_guiOpen = false;
}
