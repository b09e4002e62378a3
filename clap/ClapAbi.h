// ClapAbi.h - Orvotide's own declarations of the CLAP 1.x binary interface.
//
// Written by hand for this project. Only the binary facts (type names,
// member order and types, id strings and numeric values) follow CLAP 1.x;
// the wording and arrangement here are ours. Plain structs and function
// pointers only, so a C host can load what we export.
//
// Layouts are checked for x86_64 Linux at the bottom of this file.

#ifndef ORVOTIDE_CLAP_ABI_H
#define ORVOTIDE_CLAP_ABI_H

#include <cstddef>
#include <cstdint>

// Calling convention used by every function pointer in the interface.
// Only 32-bit Windows would care; Linux and macOS use the default.
#if defined(_WIN32) || defined(__CYGWIN__)
#define ORV_CLAP_CALL __cdecl
#else
#define ORV_CLAP_CALL
#endif

extern "C" {

// ==== Basic types and sizes ====

typedef uint32_t clap_id;
static constexpr clap_id CLAP_INVALID_ID = UINT32_MAX;

// Capacities (including the terminating zero) of fixed char arrays.
enum : uint32_t {
    CLAP_NAME_SIZE = 256,  // names shown to the user
    CLAP_PATH_SIZE = 1024, // slash-separated paths such as a param module
};

// Musical and wall-clock positions are 64-bit fixed point numbers with
// 31 fractional bits: value = round(x * factor).
typedef int64_t clap_beattime;
typedef int64_t clap_sectime;
static constexpr int64_t CLAP_BEATTIME_FACTOR = int64_t(1) << 31;
static constexpr int64_t CLAP_SECTIME_FACTOR = int64_t(1) << 31;

// ==== Version ====

typedef struct clap_version {
    uint32_t major;
    uint32_t minor;
    uint32_t revision;
} clap_version_t;

static constexpr uint32_t CLAP_VERSION_MAJOR = 1;
static constexpr uint32_t CLAP_VERSION_MINOR = 2;
static constexpr uint32_t CLAP_VERSION_REVISION = 1;
static constexpr clap_version_t CLAP_VERSION = {CLAP_VERSION_MAJOR, CLAP_VERSION_MINOR,
                                                CLAP_VERSION_REVISION};

// Every 1.x release shares one binary interface; 0.x was pre-release and
// never compatible.
static inline constexpr bool clap_version_is_compatible(const clap_version_t v)
{
    return v.major >= 1;
}

// ==== Streams (used by the state extension) ====

typedef struct clap_istream {
    void *ctx; // owned by whoever created the stream
    // Bytes read; 0 at end of data, -1 on error. May return fewer than asked.
    int64_t(ORV_CLAP_CALL *read)(const struct clap_istream *stream, void *buffer, uint64_t size);
} clap_istream_t;

typedef struct clap_ostream {
    void *ctx;
    // Bytes written; -1 on error. May write fewer than asked.
    int64_t(ORV_CLAP_CALL *write)(const struct clap_ostream *stream, const void *buffer,
                                  uint64_t size);
} clap_ostream_t;

// ==== Events ====

// Every event begins with this header. `size` is the byte size of the whole
// event (sizeof the concrete struct), so events can be copied with memcpy.
typedef struct clap_event_header {
    uint32_t size;
    uint32_t time;     // sample offset inside the current block
    uint16_t space_id; // CLAP_CORE_EVENT_SPACE_ID for everything below
    uint16_t type;     // one of CLAP_EVENT_* when space_id is the core space
    uint32_t flags;    // CLAP_EVENT_IS_LIVE / CLAP_EVENT_DONT_RECORD
} clap_event_header_t;

static constexpr uint16_t CLAP_CORE_EVENT_SPACE_ID = 0;

enum clap_event_flags : uint32_t {
    CLAP_EVENT_IS_LIVE = 1u << 0,     // caused by a person right now (key, knob)
    CLAP_EVENT_DONT_RECORD = 1u << 1, // host should not record it as automation
};

// Event type numbers in the core space.
enum : uint16_t {
    CLAP_EVENT_NOTE_ON = 0,
    CLAP_EVENT_NOTE_OFF = 1,
    CLAP_EVENT_NOTE_CHOKE = 2,
    CLAP_EVENT_NOTE_END = 3,        // plugin -> host: a voice has finished
    CLAP_EVENT_NOTE_EXPRESSION = 4,
    CLAP_EVENT_PARAM_VALUE = 5,
    CLAP_EVENT_PARAM_MOD = 6,
    CLAP_EVENT_PARAM_GESTURE_BEGIN = 7,
    CLAP_EVENT_PARAM_GESTURE_END = 8,
    CLAP_EVENT_TRANSPORT = 9,
    CLAP_EVENT_MIDI = 10,
    CLAP_EVENT_MIDI_SYSEX = 11,
    CLAP_EVENT_MIDI2 = 12,
};

// Note on / off / choke / end. Any of note_id, port_index, channel, key may
// be -1 meaning "any" (not allowed for port, channel, key on a note on).
typedef struct clap_event_note {
    clap_event_header_t header;
    int32_t note_id;    // host-chosen id, or -1
    int16_t port_index; // note port index
    int16_t channel;    // 0..15
    int16_t key;        // 0..127, 60 is middle C
    double velocity;    // 0..1
} clap_event_note_t;

enum : int32_t {
    CLAP_NOTE_EXPRESSION_VOLUME = 0,     // 0 < x <= 4, gain factor
    CLAP_NOTE_EXPRESSION_PAN = 1,        // 0 left, 0.5 centre, 1 right
    CLAP_NOTE_EXPRESSION_TUNING = 2,     // semitones, -120..+120
    CLAP_NOTE_EXPRESSION_VIBRATO = 3,    // 0..1
    CLAP_NOTE_EXPRESSION_EXPRESSION = 4, // 0..1
    CLAP_NOTE_EXPRESSION_BRIGHTNESS = 5, // 0..1
    CLAP_NOTE_EXPRESSION_PRESSURE = 6,   // 0..1
};
typedef int32_t clap_note_expression;

typedef struct clap_event_note_expression {
    clap_event_header_t header;
    clap_note_expression expression_id;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value; // absolute, not added to earlier expression events
} clap_event_note_expression_t;

// Parameter value change. Note the order: id first, then the cookie pointer.
typedef struct clap_event_param_value {
    clap_event_header_t header;
    clap_id param_id;
    void *cookie; // the cookie from clap_param_info, or null
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double value;
} clap_event_param_value_t;

// Parameter modulation; heard value is the plain value plus `amount`.
typedef struct clap_event_param_mod {
    clap_event_header_t header;
    clap_id param_id;
    void *cookie;
    int32_t note_id;
    int16_t port_index;
    int16_t channel;
    int16_t key;
    double amount;
} clap_event_param_mod_t;

// Start or end of a user edit on one parameter (type GESTURE_BEGIN / _END).
typedef struct clap_event_param_gesture {
    clap_event_header_t header;
    clap_id param_id;
} clap_event_param_gesture_t;

enum clap_transport_flags : uint32_t {
    CLAP_TRANSPORT_HAS_TEMPO = 1u << 0,
    CLAP_TRANSPORT_HAS_BEATS_TIMELINE = 1u << 1,
    CLAP_TRANSPORT_HAS_SECONDS_TIMELINE = 1u << 2,
    CLAP_TRANSPORT_HAS_TIME_SIGNATURE = 1u << 3,
    CLAP_TRANSPORT_IS_PLAYING = 1u << 4,
    CLAP_TRANSPORT_IS_RECORDING = 1u << 5,
    CLAP_TRANSPORT_IS_LOOP_ACTIVE = 1u << 6,
    CLAP_TRANSPORT_IS_WITHIN_PRE_ROLL = 1u << 7,
};

// Transport state. Beat and second positions are fixed point, see the
// factors at the top. Only fields whose HAS_ flag is set are meaningful.
typedef struct clap_event_transport {
    clap_event_header_t header;
    uint32_t flags; // clap_transport_flags
    clap_beattime song_pos_beats;
    clap_sectime song_pos_seconds;
    double tempo;     // beats per minute
    double tempo_inc; // tempo change per sample until the next transport event
    clap_beattime loop_start_beats;
    clap_beattime loop_end_beats;
    clap_sectime loop_start_seconds;
    clap_sectime loop_end_seconds;
    clap_beattime bar_start; // position where the current bar began
    int32_t bar_number;      // zero-based
    uint16_t tsig_num;
    uint16_t tsig_denom;
} clap_event_transport_t;

// One MIDI 1.0 channel message (status byte plus up to two data bytes).
typedef struct clap_event_midi {
    clap_event_header_t header;
    uint16_t port_index;
    uint8_t data[3];
} clap_event_midi_t;

// System exclusive data. The bytes are only valid during the call that
// delivers the event; copy them to keep them.
typedef struct clap_event_midi_sysex {
    clap_event_header_t header;
    uint16_t port_index;
    const uint8_t *buffer;
    uint32_t size;
} clap_event_midi_sysex_t;

// One MIDI 2.0 universal packet.
typedef struct clap_event_midi2 {
    clap_event_header_t header;
    uint16_t port_index;
    uint32_t data[4];
} clap_event_midi2_t;

// Events given to the plugin, sorted by time. The list owns them.
typedef struct clap_input_events {
    void *ctx;
    uint32_t(ORV_CLAP_CALL *size)(const struct clap_input_events *list);
    const clap_event_header_t *(ORV_CLAP_CALL *get)(const struct clap_input_events *list,
                                                     uint32_t index);
} clap_input_events_t;

// Events sent by the plugin, pushed in time order. The host copies each one;
// false means it could not be stored.
typedef struct clap_output_events {
    void *ctx;
    bool(ORV_CLAP_CALL *try_push)(const struct clap_output_events *list,
                                  const clap_event_header_t *event);
} clap_output_events_t;

// ==== Audio buffers and the process call ====

// One port's worth of channels. Exactly one of data32 / data64 is used.
// Bit n of constant_mask says channel n holds the same value in every sample.
typedef struct clap_audio_buffer {
    float **data32;
    double **data64;
    uint32_t channel_count;
    uint32_t latency;
    uint64_t constant_mask;
} clap_audio_buffer_t;

enum : int32_t {
    CLAP_PROCESS_ERROR = 0,                 // discard the output
    CLAP_PROCESS_CONTINUE = 1,              // keep calling process
    CLAP_PROCESS_CONTINUE_IF_NOT_QUIET = 2, // keep calling while output is audible
    CLAP_PROCESS_TAIL = 3,                  // decide from the tail extension
    CLAP_PROCESS_SLEEP = 4,                 // nothing to do until new input or events
};
typedef int32_t clap_process_status;

typedef struct clap_process {
    int64_t steady_time;   // running sample counter, or -1 if unknown
    uint32_t frames_count; // frames in this block
    const clap_event_transport_t *transport; // null when the host has no transport
    const clap_audio_buffer_t *audio_inputs;
    clap_audio_buffer_t *audio_outputs;
    uint32_t audio_inputs_count;
    uint32_t audio_outputs_count;
    const clap_input_events_t *in_events;
    const clap_output_events_t *out_events;
} clap_process_t;

// ==== Host ====

typedef struct clap_host {
    clap_version_t clap_version;
    void *host_data; // private to the host
    const char *name;
    const char *vendor;
    const char *url;
    const char *version;
    const void *(ORV_CLAP_CALL *get_extension)(const struct clap_host *host,
                                               const char *extension_id);
    void(ORV_CLAP_CALL *request_restart)(const struct clap_host *host);
    void(ORV_CLAP_CALL *request_process)(const struct clap_host *host);
    void(ORV_CLAP_CALL *request_callback)(const struct clap_host *host);
} clap_host_t;

// ==== Plugin descriptor, plugin instance, factory, entry point ====

// Common feature keywords for clap_plugin_descriptor::features.
static constexpr char CLAP_PLUGIN_FEATURE_INSTRUMENT[] = "instrument";
static constexpr char CLAP_PLUGIN_FEATURE_AUDIO_EFFECT[] = "audio-effect";
static constexpr char CLAP_PLUGIN_FEATURE_SYNTHESIZER[] = "synthesizer";
static constexpr char CLAP_PLUGIN_FEATURE_SAMPLER[] = "sampler";
static constexpr char CLAP_PLUGIN_FEATURE_MONO[] = "mono";
static constexpr char CLAP_PLUGIN_FEATURE_STEREO[] = "stereo";

typedef struct clap_plugin_descriptor {
    clap_version_t clap_version;
    const char *id;   // required, reverse-domain style
    const char *name; // required
    const char *vendor;
    const char *url;
    const char *manual_url;
    const char *support_url;
    const char *version;
    const char *description;
    const char *const *features; // array of strings ending with a null pointer
} clap_plugin_descriptor_t;

typedef struct clap_plugin {
    const clap_plugin_descriptor_t *desc;
    void *plugin_data; // private to the plugin
    bool(ORV_CLAP_CALL *init)(const struct clap_plugin *plugin);
    void(ORV_CLAP_CALL *destroy)(const struct clap_plugin *plugin);
    bool(ORV_CLAP_CALL *activate)(const struct clap_plugin *plugin, double sample_rate,
                                  uint32_t min_frames_count, uint32_t max_frames_count);
    void(ORV_CLAP_CALL *deactivate)(const struct clap_plugin *plugin);
    bool(ORV_CLAP_CALL *start_processing)(const struct clap_plugin *plugin);
    void(ORV_CLAP_CALL *stop_processing)(const struct clap_plugin *plugin);
    void(ORV_CLAP_CALL *reset)(const struct clap_plugin *plugin);
    clap_process_status(ORV_CLAP_CALL *process)(const struct clap_plugin *plugin,
                                                const clap_process_t *process);
    const void *(ORV_CLAP_CALL *get_extension)(const struct clap_plugin *plugin, const char *id);
    void(ORV_CLAP_CALL *on_main_thread)(const struct clap_plugin *plugin);
} clap_plugin_t;

static constexpr char CLAP_PLUGIN_FACTORY_ID[] = "clap.plugin-factory";

typedef struct clap_plugin_factory {
    uint32_t(ORV_CLAP_CALL *get_plugin_count)(const struct clap_plugin_factory *factory);
    const clap_plugin_descriptor_t *(ORV_CLAP_CALL *get_plugin_descriptor)(
        const struct clap_plugin_factory *factory, uint32_t index);
    const clap_plugin_t *(ORV_CLAP_CALL *create_plugin)(const struct clap_plugin_factory *factory,
                                                        const clap_host_t *host,
                                                        const char *plugin_id);
} clap_plugin_factory_t;

// The one symbol a .clap file exports, named `clap_entry`.
typedef struct clap_plugin_entry {
    clap_version_t clap_version;
    bool(ORV_CLAP_CALL *init)(const char *plugin_path);
    void(ORV_CLAP_CALL *deinit)(void);
    const void *(ORV_CLAP_CALL *get_factory)(const char *factory_id);
} clap_plugin_entry_t;

// Declared here so that the definition in a .cpp file gets C linkage and
// external linkage (a namespace-scope const would otherwise be file-local).
#if defined(__GNUC__) || defined(__clang__)
__attribute__((visibility("default")))
#endif
extern const clap_plugin_entry_t clap_entry;

// ==== Extension: audio ports ====

static constexpr char CLAP_EXT_AUDIO_PORTS[] = "clap.audio-ports";
static constexpr char CLAP_PORT_MONO[] = "mono";
static constexpr char CLAP_PORT_STEREO[] = "stereo";

enum : uint32_t {
    CLAP_AUDIO_PORT_IS_MAIN = 1u << 0,
    CLAP_AUDIO_PORT_SUPPORTS_64BITS = 1u << 1,
    CLAP_AUDIO_PORT_PREFERS_64BITS = 1u << 2,
    CLAP_AUDIO_PORT_REQUIRES_COMMON_SAMPLE_SIZE = 1u << 3,
};

typedef struct clap_audio_port_info {
    clap_id id;
    char name[CLAP_NAME_SIZE];
    uint32_t flags;
    uint32_t channel_count;
    const char *port_type; // CLAP_PORT_MONO, CLAP_PORT_STEREO, or null
    clap_id in_place_pair; // matching port for in-place use, or CLAP_INVALID_ID
} clap_audio_port_info_t;

typedef struct clap_plugin_audio_ports {
    uint32_t(ORV_CLAP_CALL *count)(const clap_plugin_t *plugin, bool is_input);
    bool(ORV_CLAP_CALL *get)(const clap_plugin_t *plugin, uint32_t index, bool is_input,
                             clap_audio_port_info_t *info);
} clap_plugin_audio_ports_t;

enum : uint32_t {
    CLAP_AUDIO_PORTS_RESCAN_NAMES = 1u << 0,
    CLAP_AUDIO_PORTS_RESCAN_FLAGS = 1u << 1,
    CLAP_AUDIO_PORTS_RESCAN_CHANNEL_COUNT = 1u << 2,
    CLAP_AUDIO_PORTS_RESCAN_PORT_TYPE = 1u << 3,
    CLAP_AUDIO_PORTS_RESCAN_IN_PLACE_PAIR = 1u << 4,
    CLAP_AUDIO_PORTS_RESCAN_LIST = 1u << 5,
};

typedef struct clap_host_audio_ports {
    bool(ORV_CLAP_CALL *is_rescan_flag_supported)(const clap_host_t *host, uint32_t flag);
    void(ORV_CLAP_CALL *rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_audio_ports_t;

// ==== Extension: note ports ====

static constexpr char CLAP_EXT_NOTE_PORTS[] = "clap.note-ports";

// Bit mask of the event formats a note port understands.
enum clap_note_dialect : uint32_t {
    CLAP_NOTE_DIALECT_CLAP = 1u << 0,     // clap_event_note / note_expression
    CLAP_NOTE_DIALECT_MIDI = 1u << 1,     // clap_event_midi
    CLAP_NOTE_DIALECT_MIDI_MPE = 1u << 2, // clap_event_midi with per-note channels
    CLAP_NOTE_DIALECT_MIDI2 = 1u << 3,    // clap_event_midi2
};

typedef struct clap_note_port_info {
    clap_id id;
    uint32_t supported_dialects; // mask of clap_note_dialect
    uint32_t preferred_dialect;  // a single clap_note_dialect bit
    char name[CLAP_NAME_SIZE];
} clap_note_port_info_t;

typedef struct clap_plugin_note_ports {
    uint32_t(ORV_CLAP_CALL *count)(const clap_plugin_t *plugin, bool is_input);
    bool(ORV_CLAP_CALL *get)(const clap_plugin_t *plugin, uint32_t index, bool is_input,
                             clap_note_port_info_t *info);
} clap_plugin_note_ports_t;

enum : uint32_t {
    CLAP_NOTE_PORTS_RESCAN_ALL = 1u << 0,
    CLAP_NOTE_PORTS_RESCAN_NAMES = 1u << 1,
};

typedef struct clap_host_note_ports {
    uint32_t(ORV_CLAP_CALL *supported_dialects)(const clap_host_t *host);
    void(ORV_CLAP_CALL *rescan)(const clap_host_t *host, uint32_t flags);
} clap_host_note_ports_t;

// ==== Extension: params ====

static constexpr char CLAP_EXT_PARAMS[] = "clap.params";

enum : uint32_t {
    CLAP_PARAM_IS_STEPPED = 1u << 0,
    CLAP_PARAM_IS_PERIODIC = 1u << 1,
    CLAP_PARAM_IS_HIDDEN = 1u << 2,
    CLAP_PARAM_IS_READONLY = 1u << 3,
    CLAP_PARAM_IS_BYPASS = 1u << 4,
    CLAP_PARAM_IS_AUTOMATABLE = 1u << 5,
    CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID = 1u << 6,
    CLAP_PARAM_IS_AUTOMATABLE_PER_KEY = 1u << 7,
    CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL = 1u << 8,
    CLAP_PARAM_IS_AUTOMATABLE_PER_PORT = 1u << 9,
    CLAP_PARAM_IS_MODULATABLE = 1u << 10,
    CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID = 1u << 11,
    CLAP_PARAM_IS_MODULATABLE_PER_KEY = 1u << 12,
    CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL = 1u << 13,
    CLAP_PARAM_IS_MODULATABLE_PER_PORT = 1u << 14,
    CLAP_PARAM_REQUIRES_PROCESS = 1u << 15,
    CLAP_PARAM_IS_ENUM = 1u << 16, // also set IS_STEPPED
};
typedef uint32_t clap_param_info_flags;

typedef struct clap_param_info {
    clap_id id; // stable across versions and sessions
    clap_param_info_flags flags;
    void *cookie;                 // plugin's own pointer, echoed back in events
    char name[CLAP_NAME_SIZE];    // e.g. "Cutoff"
    char module[CLAP_PATH_SIZE];  // e.g. "Filter/Main", may be empty
    double min_value;
    double max_value;
    double default_value;
} clap_param_info_t;

typedef struct clap_plugin_params {
    uint32_t(ORV_CLAP_CALL *count)(const clap_plugin_t *plugin);
    bool(ORV_CLAP_CALL *get_info)(const clap_plugin_t *plugin, uint32_t param_index,
                                  clap_param_info_t *param_info);
    bool(ORV_CLAP_CALL *get_value)(const clap_plugin_t *plugin, clap_id param_id,
                                   double *out_value);
    bool(ORV_CLAP_CALL *value_to_text)(const clap_plugin_t *plugin, clap_id param_id,
                                       double value, char *out_buffer,
                                       uint32_t out_buffer_capacity);
    bool(ORV_CLAP_CALL *text_to_value)(const clap_plugin_t *plugin, clap_id param_id,
                                       const char *param_value_text, double *out_value);
    // Handle parameter events outside process(); never concurrent with it.
    void(ORV_CLAP_CALL *flush)(const clap_plugin_t *plugin, const clap_input_events_t *in,
                               const clap_output_events_t *out);
} clap_plugin_params_t;

enum : uint32_t {
    CLAP_PARAM_RESCAN_VALUES = 1u << 0,
    CLAP_PARAM_RESCAN_TEXT = 1u << 1,
    CLAP_PARAM_RESCAN_INFO = 1u << 2,
    CLAP_PARAM_RESCAN_ALL = 1u << 3, // only while deactivated
};
typedef uint32_t clap_param_rescan_flags;

enum : uint32_t {
    CLAP_PARAM_CLEAR_ALL = 1u << 0,
    CLAP_PARAM_CLEAR_AUTOMATIONS = 1u << 1,
    CLAP_PARAM_CLEAR_MODULATIONS = 1u << 2,
};
typedef uint32_t clap_param_clear_flags;

typedef struct clap_host_params {
    void(ORV_CLAP_CALL *rescan)(const clap_host_t *host, clap_param_rescan_flags flags);
    void(ORV_CLAP_CALL *clear)(const clap_host_t *host, clap_id param_id,
                               clap_param_clear_flags flags);
    void(ORV_CLAP_CALL *request_flush)(const clap_host_t *host);
} clap_host_params_t;

// ==== Extension: state ====

static constexpr char CLAP_EXT_STATE[] = "clap.state";

typedef struct clap_plugin_state {
    bool(ORV_CLAP_CALL *save)(const clap_plugin_t *plugin, const clap_ostream_t *stream);
    bool(ORV_CLAP_CALL *load)(const clap_plugin_t *plugin, const clap_istream_t *stream);
} clap_plugin_state_t;

typedef struct clap_host_state {
    void(ORV_CLAP_CALL *mark_dirty)(const clap_host_t *host);
} clap_host_state_t;

// ==== Extension: gui ====

static constexpr char CLAP_EXT_GUI[] = "clap.gui";

static constexpr char CLAP_WINDOW_API_WIN32[] = "win32";
static constexpr char CLAP_WINDOW_API_COCOA[] = "cocoa";
static constexpr char CLAP_WINDOW_API_X11[] = "x11";
static constexpr char CLAP_WINDOW_API_WAYLAND[] = "wayland";

typedef void *clap_hwnd;
typedef void *clap_nsview;
typedef unsigned long clap_xwnd; // an X11 Window id

// A parent (or transient-for) window. Which union member is valid follows
// from `api`; on Linux we read `x11`.
typedef struct clap_window {
    const char *api;
    union {
        clap_nsview cocoa;
        clap_xwnd x11;
        clap_hwnd win32;
        void *ptr;
    };
} clap_window_t;

typedef struct clap_gui_resize_hints {
    bool can_resize_horizontally;
    bool can_resize_vertically;
    bool preserve_aspect_ratio;
    uint32_t aspect_ratio_width;
    uint32_t aspect_ratio_height;
} clap_gui_resize_hints_t;

typedef struct clap_plugin_gui {
    bool(ORV_CLAP_CALL *is_api_supported)(const clap_plugin_t *plugin, const char *api,
                                          bool is_floating);
    bool(ORV_CLAP_CALL *get_preferred_api)(const clap_plugin_t *plugin, const char **api,
                                           bool *is_floating);
    bool(ORV_CLAP_CALL *create)(const clap_plugin_t *plugin, const char *api, bool is_floating);
    void(ORV_CLAP_CALL *destroy)(const clap_plugin_t *plugin);
    bool(ORV_CLAP_CALL *set_scale)(const clap_plugin_t *plugin, double scale);
    bool(ORV_CLAP_CALL *get_size)(const clap_plugin_t *plugin, uint32_t *width, uint32_t *height);
    bool(ORV_CLAP_CALL *can_resize)(const clap_plugin_t *plugin);
    bool(ORV_CLAP_CALL *get_resize_hints)(const clap_plugin_t *plugin,
                                          clap_gui_resize_hints_t *hints);
    bool(ORV_CLAP_CALL *adjust_size)(const clap_plugin_t *plugin, uint32_t *width,
                                     uint32_t *height);
    bool(ORV_CLAP_CALL *set_size)(const clap_plugin_t *plugin, uint32_t width, uint32_t height);
    bool(ORV_CLAP_CALL *set_parent)(const clap_plugin_t *plugin, const clap_window_t *window);
    bool(ORV_CLAP_CALL *set_transient)(const clap_plugin_t *plugin, const clap_window_t *window);
    void(ORV_CLAP_CALL *suggest_title)(const clap_plugin_t *plugin, const char *title);
    bool(ORV_CLAP_CALL *show)(const clap_plugin_t *plugin);
    bool(ORV_CLAP_CALL *hide)(const clap_plugin_t *plugin);
} clap_plugin_gui_t;

typedef struct clap_host_gui {
    void(ORV_CLAP_CALL *resize_hints_changed)(const clap_host_t *host);
    bool(ORV_CLAP_CALL *request_resize)(const clap_host_t *host, uint32_t width, uint32_t height);
    bool(ORV_CLAP_CALL *request_show)(const clap_host_t *host);
    bool(ORV_CLAP_CALL *request_hide)(const clap_host_t *host);
    void(ORV_CLAP_CALL *closed)(const clap_host_t *host, bool was_destroyed);
} clap_host_gui_t;

// ==== Extension: latency ====

static constexpr char CLAP_EXT_LATENCY[] = "clap.latency";

typedef struct clap_plugin_latency {
    uint32_t(ORV_CLAP_CALL *get)(const clap_plugin_t *plugin); // in samples
} clap_plugin_latency_t;

typedef struct clap_host_latency {
    void(ORV_CLAP_CALL *changed)(const clap_host_t *host);
} clap_host_latency_t;

// ==== Extension: render mode ====

static constexpr char CLAP_EXT_RENDER[] = "clap.render";

enum : int32_t {
    CLAP_RENDER_REALTIME = 0,
    CLAP_RENDER_OFFLINE = 1, // no deadline; may use costlier processing
};
typedef int32_t clap_plugin_render_mode;

typedef struct clap_plugin_render {
    bool(ORV_CLAP_CALL *has_hard_realtime_requirement)(const clap_plugin_t *plugin);
    bool(ORV_CLAP_CALL *set)(const clap_plugin_t *plugin, clap_plugin_render_mode mode);
} clap_plugin_render_t;

// ==== Extension: thread check (host side only) ====

static constexpr char CLAP_EXT_THREAD_CHECK[] = "clap.thread-check";

typedef struct clap_host_thread_check {
    bool(ORV_CLAP_CALL *is_main_thread)(const clap_host_t *host);
    bool(ORV_CLAP_CALL *is_audio_thread)(const clap_host_t *host);
} clap_host_thread_check_t;

// ==== Extension: log (host side only) ====

static constexpr char CLAP_EXT_LOG[] = "clap.log";

enum : int32_t {
    CLAP_LOG_DEBUG = 0,
    CLAP_LOG_INFO = 1,
    CLAP_LOG_WARNING = 2,
    CLAP_LOG_ERROR = 3,
    CLAP_LOG_FATAL = 4,
    CLAP_LOG_HOST_MISBEHAVING = 5,
    CLAP_LOG_PLUGIN_MISBEHAVING = 6,
};
typedef int32_t clap_log_severity;

typedef struct clap_host_log {
    void(ORV_CLAP_CALL *log)(const clap_host_t *host, clap_log_severity severity,
                             const char *msg);
} clap_host_log_t;

// ==== Extension: voice info ====

static constexpr char CLAP_EXT_VOICE_INFO[] = "clap.voice-info";

enum : uint64_t {
    // Host may start several notes on the same key; note_id tells them apart.
    CLAP_VOICE_INFO_SUPPORTS_OVERLAPPING_NOTES = 1u << 0,
};

typedef struct clap_voice_info {
    uint32_t voice_count;    // voices the current patch may use (1 = mono)
    uint32_t voice_capacity; // voices allocated
    uint64_t flags;
} clap_voice_info_t;

typedef struct clap_plugin_voice_info {
    bool(ORV_CLAP_CALL *get)(const clap_plugin_t *plugin, clap_voice_info_t *info);
} clap_plugin_voice_info_t;

typedef struct clap_host_voice_info {
    void(ORV_CLAP_CALL *changed)(const clap_host_t *host);
} clap_host_voice_info_t;

// ==== Extension: timer support ====

static constexpr char CLAP_EXT_TIMER_SUPPORT[] = "clap.timer-support";

typedef struct clap_plugin_timer_support {
    void(ORV_CLAP_CALL *on_timer)(const clap_plugin_t *plugin, clap_id timer_id);
} clap_plugin_timer_support_t;

typedef struct clap_host_timer_support {
    bool(ORV_CLAP_CALL *register_timer)(const clap_host_t *host, uint32_t period_ms,
                                        clap_id *timer_id);
    bool(ORV_CLAP_CALL *unregister_timer)(const clap_host_t *host, clap_id timer_id);
} clap_host_timer_support_t;

// ==== Extension: POSIX file descriptor support ====

static constexpr char CLAP_EXT_POSIX_FD_SUPPORT[] = "clap.posix-fd-support";

enum : uint32_t {
    CLAP_POSIX_FD_READ = 1u << 0,
    CLAP_POSIX_FD_WRITE = 1u << 1,
    CLAP_POSIX_FD_ERROR = 1u << 2,
};
typedef uint32_t clap_posix_fd_flags_t;

typedef struct clap_plugin_posix_fd_support {
    // Level-triggered: called again while the condition still holds.
    void(ORV_CLAP_CALL *on_fd)(const clap_plugin_t *plugin, int fd, clap_posix_fd_flags_t flags);
} clap_plugin_posix_fd_support_t;

typedef struct clap_host_posix_fd_support {
    bool(ORV_CLAP_CALL *register_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
    bool(ORV_CLAP_CALL *modify_fd)(const clap_host_t *host, int fd, clap_posix_fd_flags_t flags);
    bool(ORV_CLAP_CALL *unregister_fd)(const clap_host_t *host, int fd);
} clap_host_posix_fd_support_t;

} // extern "C"

// ---------------------------------------------------------------------------
// Layout checks for x86_64 Linux (LP64). A failure here means a member was
// added, dropped, reordered or given the wrong type.
// ---------------------------------------------------------------------------

#if defined(__x86_64__) && defined(__linux__)

static_assert(sizeof(bool) == 1, "bool must be one byte");
static_assert(sizeof(clap_version_t) == 12, "clap_version_t");

static_assert(sizeof(clap_event_header_t) == 16 && alignof(clap_event_header_t) == 4,
              "event header");
static_assert(offsetof(clap_event_header_t, time) == 4, "event header");
static_assert(offsetof(clap_event_header_t, space_id) == 8, "event header");
static_assert(offsetof(clap_event_header_t, type) == 10, "event header");
static_assert(offsetof(clap_event_header_t, flags) == 12, "event header");

static_assert(sizeof(clap_event_note_t) == 40, "note event");
static_assert(offsetof(clap_event_note_t, note_id) == 16, "note event");
static_assert(offsetof(clap_event_note_t, port_index) == 20, "note event");
static_assert(offsetof(clap_event_note_t, channel) == 22, "note event");
static_assert(offsetof(clap_event_note_t, key) == 24, "note event");
static_assert(offsetof(clap_event_note_t, velocity) == 32, "note event");

static_assert(sizeof(clap_event_note_expression_t) == 40, "note expression event");
static_assert(offsetof(clap_event_note_expression_t, value) == 32, "note expression event");

static_assert(sizeof(clap_event_param_value_t) == 56, "param value event");
static_assert(offsetof(clap_event_param_value_t, param_id) == 16, "param value event");
static_assert(offsetof(clap_event_param_value_t, cookie) == 24, "param value event");
static_assert(offsetof(clap_event_param_value_t, note_id) == 32, "param value event");
static_assert(offsetof(clap_event_param_value_t, key) == 40, "param value event");
static_assert(offsetof(clap_event_param_value_t, value) == 48, "param value event");
static_assert(sizeof(clap_event_param_mod_t) == 56, "param mod event");
static_assert(offsetof(clap_event_param_mod_t, amount) == 48, "param mod event");
static_assert(sizeof(clap_event_param_gesture_t) == 20, "param gesture event");

static_assert(sizeof(clap_event_transport_t) == 104, "transport event");
static_assert(offsetof(clap_event_transport_t, flags) == 16, "transport event");
static_assert(offsetof(clap_event_transport_t, song_pos_beats) == 24, "transport event");
static_assert(offsetof(clap_event_transport_t, tempo) == 40, "transport event");
static_assert(offsetof(clap_event_transport_t, loop_start_beats) == 56, "transport event");
static_assert(offsetof(clap_event_transport_t, bar_start) == 88, "transport event");
static_assert(offsetof(clap_event_transport_t, bar_number) == 96, "transport event");
static_assert(offsetof(clap_event_transport_t, tsig_num) == 100, "transport event");
static_assert(offsetof(clap_event_transport_t, tsig_denom) == 102, "transport event");

static_assert(sizeof(clap_event_midi_t) == 24, "midi event");
static_assert(offsetof(clap_event_midi_t, port_index) == 16, "midi event");
static_assert(offsetof(clap_event_midi_t, data) == 18, "midi event");
static_assert(sizeof(clap_event_midi_sysex_t) == 40, "midi sysex event");
static_assert(offsetof(clap_event_midi_sysex_t, buffer) == 24, "midi sysex event");
static_assert(offsetof(clap_event_midi_sysex_t, size) == 32, "midi sysex event");
static_assert(sizeof(clap_event_midi2_t) == 36, "midi2 event");
static_assert(offsetof(clap_event_midi2_t, data) == 20, "midi2 event");

static_assert(sizeof(clap_audio_buffer_t) == 32, "audio buffer");
static_assert(offsetof(clap_audio_buffer_t, constant_mask) == 24, "audio buffer");

static_assert(sizeof(clap_process_t) == 64, "process");
static_assert(offsetof(clap_process_t, frames_count) == 8, "process");
static_assert(offsetof(clap_process_t, transport) == 16, "process");
static_assert(offsetof(clap_process_t, audio_inputs) == 24, "process");
static_assert(offsetof(clap_process_t, audio_outputs) == 32, "process");
static_assert(offsetof(clap_process_t, audio_inputs_count) == 40, "process");
static_assert(offsetof(clap_process_t, audio_outputs_count) == 44, "process");
static_assert(offsetof(clap_process_t, in_events) == 48, "process");
static_assert(offsetof(clap_process_t, out_events) == 56, "process");

static_assert(sizeof(clap_plugin_descriptor_t) == 88, "plugin descriptor");
static_assert(offsetof(clap_plugin_descriptor_t, id) == 16, "plugin descriptor");
static_assert(offsetof(clap_plugin_descriptor_t, description) == 72, "plugin descriptor");
static_assert(offsetof(clap_plugin_descriptor_t, features) == 80, "plugin descriptor");

static_assert(sizeof(clap_plugin_t) == 96, "plugin");
static_assert(offsetof(clap_plugin_t, reset) == 64, "plugin");
static_assert(offsetof(clap_plugin_t, on_main_thread) == 88, "plugin");
static_assert(sizeof(clap_host_t) == 88, "host");
static_assert(offsetof(clap_host_t, get_extension) == 56, "host");
static_assert(sizeof(clap_plugin_entry_t) == 40, "plugin entry");
static_assert(offsetof(clap_plugin_entry_t, init) == 16, "plugin entry");
static_assert(sizeof(clap_plugin_factory_t) == 24, "plugin factory");

static_assert(sizeof(clap_param_info_t) == 1320, "param info");
static_assert(offsetof(clap_param_info_t, cookie) == 8, "param info");
static_assert(offsetof(clap_param_info_t, name) == 16, "param info");
static_assert(offsetof(clap_param_info_t, module) == 272, "param info");
static_assert(offsetof(clap_param_info_t, min_value) == 1296, "param info");
static_assert(offsetof(clap_param_info_t, default_value) == 1312, "param info");

static_assert(sizeof(clap_audio_port_info_t) == 288, "audio port info");
static_assert(offsetof(clap_audio_port_info_t, name) == 4, "audio port info");
static_assert(offsetof(clap_audio_port_info_t, flags) == 260, "audio port info");
static_assert(offsetof(clap_audio_port_info_t, channel_count) == 264, "audio port info");
static_assert(offsetof(clap_audio_port_info_t, port_type) == 272, "audio port info");
static_assert(offsetof(clap_audio_port_info_t, in_place_pair) == 280, "audio port info");

static_assert(sizeof(clap_note_port_info_t) == 268, "note port info");
static_assert(sizeof(clap_voice_info_t) == 16, "voice info");
static_assert(sizeof(clap_window_t) == 16 && offsetof(clap_window_t, x11) == 8, "window");
static_assert(sizeof(clap_gui_resize_hints_t) == 12, "resize hints");
static_assert(sizeof(clap_plugin_gui_t) == 15 * sizeof(void *), "plugin gui");
static_assert(sizeof(clap_plugin_params_t) == 6 * sizeof(void *), "plugin params");

#endif

#endif // ORVOTIDE_CLAP_ABI_H
