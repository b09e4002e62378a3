/* A stand-in for the ALSA sequencer (the snd_seq_* functions), loaded with
 * LD_PRELOAD into Qtractor by the CLAP test. Qtractor starts its engine only
 * when it can open the sequencer, and machines without a sound card (CI
 * machines, containers) have no /dev/snd/seq. Every handle is an object of
 * this library's own: ports are numbered, events written are dropped, none
 * is ever read, queue time follows the monotonic clock while the queue
 * runs, and enumeration finds no other client. ORVO_SEQ_TRACE=1 prints the
 * clients and ports made. Every sequencer function Qtractor imports is
 * here, so that none of the real library's functions gets one of these
 * handles.
 */
#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define FAKE_CLIENT_BASE 128

/* -1 means the environment has not been read yet; the first trace call reads it once. */
static int g_verbose = -1;
static void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void trace(const char *fmt, ...)
{
	if (g_verbose < 0) g_verbose = getenv("ORVO_SEQ_TRACE") != NULL;
	if (!g_verbose) return;
	va_list ap;
	va_start(ap, fmt);
	fputs("seq stand-in: ", stderr);
	vfprintf(stderr, fmt, ap);
	fputc('\n', stderr);
	va_end(ap);
}


/* ---- our own layouts for ALSA's opaque structs ---------------------- */
struct _snd_seq {
	/* Numbered from FAKE_CLIENT_BASE upward, one per open handle, across all threads. */
	int client;
	/* The number the next created port gets, so each handle's ports are 0, 1, 2 and so on. */
	int next_port;
	int pipefd[2];          /* read end is the poll descriptor; never written */
	char name[64];
	/* single queue state */
	int queue_allocated;
	int running;
	struct timespec t0;     /* start of current run */
	/* Stopped runs add to this, so CONTINUE resumes from where STOP left the queue time. */
	double elapsed;         /* seconds accumulated in earlier runs */
	/* Together with ppq and the skew ratio, this turns queue seconds into ticks in
	   snd_seq_get_queue_status. */
	unsigned int tempo_us;  /* microseconds per quarter */
	int ppq;
	unsigned int skew, skew_base;
};

struct _snd_seq_client_info { int client; char name[64]; };
struct _snd_seq_port_info {
	int client, port;
	unsigned int capability, type;
	int timestamping, timestamp_real, timestamp_queue;
	char name[64];
};
/* The setters store addresses here, but subscribing and unsubscribing never read them. */
struct _snd_seq_port_subscribe { snd_seq_addr_t sender, dest; };
struct _snd_seq_query_subscribe {
	snd_seq_addr_t root, addr; int type, index;
};
struct _snd_seq_queue_status { snd_seq_tick_time_t tick; snd_seq_real_time_t real; };
struct _snd_seq_queue_tempo { unsigned int tempo; int ppq; unsigned int skew, skew_base; };
struct _snd_seq_queue_timer { int type; snd_timer_id_t *id; };
struct _snd_seq_remove_events { unsigned int condition; int queue, channel, tag; };

/* Guards only g_next_client; each handle's own fields are not locked. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_next_client = FAKE_CLIENT_BASE;

/* ---- open / close / identity ---------------------------------------- */
int snd_seq_open(snd_seq_t **handle, const char *name, int streams, int mode)
{
	(void)streams; (void)mode;
	/* calloc leaves the handle with no ports made, no queue, a stopped queue and zero elapsed
	   time. */
	snd_seq_t *s = calloc(1, sizeof *s);
	if (!s) return -ENOMEM;
	/* Both pipe ends are non-blocking; on failure the handle is freed and the negative errno is
	   returned, as ALSA's functions do. */
	if (pipe2(s->pipefd, O_CLOEXEC | O_NONBLOCK) < 0) { free(s); return -errno; }
	pthread_mutex_lock(&g_lock);
	s->client = g_next_client++;
	pthread_mutex_unlock(&g_lock);
	/* A tempo of 500000 µs per quarter is 120 quarters a minute, and skew equal to skew_base makes
	   the skew ratio 1. */
	s->tempo_us = 500000; s->ppq = 96; s->skew = s->skew_base = 0x10000;
	/* The handle keeps this name until snd_seq_set_client_name replaces it. */
	snprintf(s->name, sizeof s->name, "client-%d", s->client);
	*handle = s;
	trace("snd_seq_open(%s) -> client %d", name ? name : "", s->client);
	return 0;
}
int snd_seq_close(snd_seq_t *s)
{
	if (!s) return -EINVAL;
	close(s->pipefd[0]); close(s->pipefd[1]);
	free(s);
	return 0;
}
int snd_seq_client_id(snd_seq_t *s)
{
	return s ? s->client : -EINVAL; }
int snd_seq_set_client_name(snd_seq_t *s, const char *name)
{
	if (s && name) snprintf(s->name, sizeof s->name, "%s", name);
	return 0;
}
/* Each handle offers exactly one descriptor, the pipe's read end, whatever events are asked for. */
int snd_seq_poll_descriptors_count(snd_seq_t *s, short events)
{
	(void)s; (void)events; return 1; }
int snd_seq_poll_descriptors(snd_seq_t *s, struct pollfd *pfds, unsigned int space, short events)
{
	if (!s || space < 1) return 0;
	pfds[0].fd = s->pipefd[0];
	/* Nothing writes to the pipe, so polling never reports input and callers never try to read
	   events. */
	pfds[0].events = events & POLLIN;   /* never readable, never writable-blocking */
	pfds[0].revents = 0;
	return 1;
}

/* ---- ports ----------------------------------------------------------- */
int snd_seq_create_simple_port(snd_seq_t *s, const char *name, unsigned int caps, unsigned int type)
{
	(void)caps; (void)type;
	/* Capabilities and type are ignored, and each call gets the next number. */
	int p = s->next_port++;
	trace("create_simple_port(%s) -> %d:%d", name ? name : "", s->client, p);
	return p;
}
/* Nothing is freed, and a deleted port's number is not given out again. */
int snd_seq_delete_simple_port(snd_seq_t *s, int port)
{
	(void)s; (void)port; return 0; }
int snd_seq_get_port_info(snd_seq_t *s, int port, snd_seq_port_info_t *info)
{
	/* The record is zeroed first, so capability and type read as 0 and the name is generated from
	   the port number. */
	memset(info, 0, sizeof *info);
	info->client = s->client; info->port = port;
	snprintf(info->name, sizeof info->name, "port-%d", port);
	return 0;
}
int snd_seq_set_port_info(snd_seq_t *s, int port, snd_seq_port_info_t *info)
{
	(void)s; (void)port; (void)info; return 0; }
/* Every lookup of another client's port fails, so a port lookup by address finds nothing. */
int snd_seq_get_any_port_info(snd_seq_t *s, int client, int port, snd_seq_port_info_t *info)
{
	(void)s; (void)client; (void)port; (void)info; return -ENOENT; }
int snd_seq_get_any_client_info(snd_seq_t *s, int client, snd_seq_client_info_t *info)
{
	/* Only the handle's own client can be looked up, under its current name. */
	if (s && client == s->client) {
		info->client = client; snprintf(info->name, sizeof info->name, "%s", s->name);
		return 0;
	}
	return -ENOENT;
}
/* Enumeration ends at once, so a client scan finds no other client. */
int snd_seq_query_next_client(snd_seq_t *s, snd_seq_client_info_t *info)
{
	(void)s; (void)info; return -ENOENT; }
int snd_seq_query_next_port(snd_seq_t *s, snd_seq_port_info_t *info)
{
	(void)s; (void)info; return -ENOENT; }
/* With no subscribers reported, nothing connected to a port is ever found. */
int snd_seq_query_port_subscribers(snd_seq_t *s, snd_seq_query_subscribe_t *q)
{
	(void)s; (void)q; return -ENOENT; }
int snd_seq_subscribe_port(snd_seq_t *s, snd_seq_port_subscribe_t *sub)
{
	(void)s; (void)sub; return 0; }
int snd_seq_unsubscribe_port(snd_seq_t *s, snd_seq_port_subscribe_t *sub)
{
	(void)s; (void)sub; return 0; }

/* info accessors */
size_t snd_seq_client_info_sizeof(void)
{
	/* Callers allocate the opaque records with these sizes, so each must match the layouts above. */
	return sizeof(struct _snd_seq_client_info); }
int snd_seq_client_info_get_client(const snd_seq_client_info_t *i)
{
	return i->client; }
const char *snd_seq_client_info_get_name(snd_seq_client_info_t *i) {
	return i->name; }
void snd_seq_client_info_set_client(snd_seq_client_info_t *i, int c)
{
	i->client = c; }

size_t snd_seq_port_info_sizeof(void)
{
	return sizeof(struct _snd_seq_port_info); }
unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t *i)
{
	return i->capability; }
const char *snd_seq_port_info_get_name(const snd_seq_port_info_t *i) {
	return i->name; }
int snd_seq_port_info_get_port(const snd_seq_port_info_t *i)
{
	return i->port; }
void snd_seq_port_info_set_client(snd_seq_port_info_t *i, int c)
{
	i->client = c; }
void snd_seq_port_info_set_port(snd_seq_port_info_t *i, int p)
{
	i->port = p; }
void snd_seq_port_info_set_timestamping(snd_seq_port_info_t *i, int e)
{
	i->timestamping = e; }
void snd_seq_port_info_set_timestamp_real(snd_seq_port_info_t *i, int e)
{
	i->timestamp_real = e; }
void snd_seq_port_info_set_timestamp_queue(snd_seq_port_info_t *i, int q)
{
	i->timestamp_queue = q; }

size_t snd_seq_port_subscribe_sizeof(void)
{
	return sizeof(struct _snd_seq_port_subscribe); }
void snd_seq_port_subscribe_set_sender(snd_seq_port_subscribe_t *i, const snd_seq_addr_t *a)
{
	i->sender = *a; }
void snd_seq_port_subscribe_set_dest(snd_seq_port_subscribe_t *i, const snd_seq_addr_t *a)
{
	i->dest = *a; }

size_t snd_seq_query_subscribe_sizeof(void)
{
	return sizeof(struct _snd_seq_query_subscribe); }
const snd_seq_addr_t *snd_seq_query_subscribe_get_addr(const snd_seq_query_subscribe_t *i) {
	return &i->addr; }
int snd_seq_query_subscribe_get_index(const snd_seq_query_subscribe_t *i)
{
	return i->index; }
void snd_seq_query_subscribe_set_index(snd_seq_query_subscribe_t *i, int n)
{
	i->index = n; }
void snd_seq_query_subscribe_set_root(snd_seq_query_subscribe_t *i, const snd_seq_addr_t *a)
{
	i->root = *a; }
void snd_seq_query_subscribe_set_type(snd_seq_query_subscribe_t *i, snd_seq_query_subs_type_t t)
{
	i->type = t; }

/* ---- queue ------------------------------------------------------------ */
static double now_s(void)
{
	struct timespec ts; clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec * 1e-9;
}
static double queue_seconds(snd_seq_t *s)
{
	double t = s->elapsed;
	/* While running, the time since the current start is added to what earlier runs piled up. */
	if (s->running) t += now_s() - (s->t0.tv_sec + s->t0.tv_nsec * 1e-9);
	return t;
}
int snd_seq_alloc_queue(snd_seq_t *s)
{
	/* Always queue 0, whatever was allocated before, and q is ignored by the queue calls below. */
	s->queue_allocated = 1; return 0; }
int snd_seq_free_queue(snd_seq_t *s, int q)
{
	(void)q; s->queue_allocated = 0; return 0; }
int snd_seq_control_queue(snd_seq_t *s, int q, int type, int value, snd_seq_event_t *ev)
{
	(void)q; (void)value; (void)ev;
	switch (type) {
	case SND_SEQ_EVENT_START:
		/* START resets the queue time; CONTINUE keeps it. Three seconds run, a STOP, a CONTINUE
		   and two more seconds read as 5 seconds. */
		s->elapsed = 0; s->running = 1; clock_gettime(CLOCK_MONOTONIC, &s->t0); break;
	case SND_SEQ_EVENT_CONTINUE:
		if (!s->running) { s->running = 1; clock_gettime(CLOCK_MONOTONIC, &s->t0); } break;
	case SND_SEQ_EVENT_STOP:
		/* STOP folds the current run into elapsed before clearing running, so the time stops
		   advancing. */
		if (s->running) { s->elapsed = queue_seconds(s); s->running = 0; } break;
	default: break;
	}
	return 0;
}
size_t snd_seq_queue_status_sizeof(void)
{
	return sizeof(struct _snd_seq_queue_status); }
int snd_seq_get_queue_status(snd_seq_t *s, int q, snd_seq_queue_status_t *st)
{
	(void)q;
	double t = queue_seconds(s);
	/* Quarters elapsed times ppq times skew ratio: 2 s at 500000 µs per quarter is 4 quarters, and
	   with ppq 96 and ratio 1 that is 384 ticks. */
	double ticks = t * 1e6 / s->tempo_us * s->ppq * ((double)s->skew / s->skew_base);
	st->tick = (snd_seq_tick_time_t)ticks;
	st->real.tv_sec = (unsigned int)t;
	/* The fractional second becomes nanoseconds: 2.25 s gives 2 seconds and 250000000 nanoseconds. */
	st->real.tv_nsec = (unsigned int)((t - (unsigned int)t) * 1e9);
	return 0;
}
snd_seq_tick_time_t snd_seq_queue_status_get_tick_time(const snd_seq_queue_status_t *st)
{
	return st->tick; }

size_t snd_seq_queue_tempo_sizeof(void)
{
	return sizeof(struct _snd_seq_queue_tempo); }
int snd_seq_get_queue_tempo(snd_seq_t *s, int q, snd_seq_queue_tempo_t *t)
{
	(void)q;
	t->tempo = s->tempo_us; t->ppq = s->ppq; t->skew = s->skew; t->skew_base = s->skew_base;
	return 0;
}
int snd_seq_set_queue_tempo(snd_seq_t *s, int q, snd_seq_queue_tempo_t *t)
{
	(void)q;
	/* keep tick continuity: fold elapsed time at old rate is not needed for a stand-in */
	if (t->tempo) s->tempo_us = t->tempo;
	/* Zero or negative fields leave the current value in place, so a record with only ppq set
	   changes only ppq; ticks are then worked out from the whole queue time at the new rate. */
	if (t->ppq > 0) s->ppq = t->ppq;
	if (t->skew) s->skew = t->skew;
	if (t->skew_base) s->skew_base = t->skew_base;
	return 0;
}
unsigned int snd_seq_queue_tempo_get_skew(const snd_seq_queue_tempo_t *t)
{
	/* A record whose skew was never set reads as 0x10000, the same as the base default, which
	   keeps the ratio at 1. */
	return t->skew ? t->skew : 0x10000; }
unsigned int snd_seq_queue_tempo_get_skew_base(const snd_seq_queue_tempo_t *t)
{
	return t->skew_base ? t->skew_base : 0x10000; }
void snd_seq_queue_tempo_set_ppq(snd_seq_queue_tempo_t *t, int ppq)
{
	t->ppq = ppq; }
void snd_seq_queue_tempo_set_skew(snd_seq_queue_tempo_t *t, unsigned int v)
{
	t->skew = v; }
void snd_seq_queue_tempo_set_tempo(snd_seq_queue_tempo_t *t, unsigned int v)
{
	t->tempo = v; }

size_t snd_seq_queue_timer_sizeof(void)
{
	return sizeof(struct _snd_seq_queue_timer); }
/* The timer choice is accepted and ignored; queue time always follows the monotonic clock. */
int snd_seq_set_queue_timer(snd_seq_t *s, int q, snd_seq_queue_timer_t *t)
{
	(void)s; (void)q; (void)t; return 0; }
void snd_seq_queue_timer_set_type(snd_seq_queue_timer_t *t, snd_seq_queue_timer_type_t type)
{
	t->type = type; }
void snd_seq_queue_timer_set_id(snd_seq_queue_timer_t *t, const snd_timer_id_t *id)
{
	(void)t; (void)id; }

/* ---- events ----------------------------------------------------------- */
int snd_seq_event_output(snd_seq_t *s, snd_seq_event_t *ev)
{
	(void)s; (void)ev; return 0; }
/* Output events are accepted and dropped, and success is reported. */
int snd_seq_event_output_direct(snd_seq_t *s, snd_seq_event_t *ev)
{
	(void)s; (void)ev; return 0; }
int snd_seq_drain_output(snd_seq_t *s)
{
	(void)s; return 0; }
int snd_seq_drop_output(snd_seq_t *s)
{
	(void)s; return 0; }
int snd_seq_drop_input(snd_seq_t *s)
{
	(void)s; return 0; }
/* Input always reports that nothing is waiting, with a null event. */
int snd_seq_event_input(snd_seq_t *s, snd_seq_event_t **ev)
{
	(void)s; if (ev) *ev = NULL; return -EAGAIN; }
int snd_seq_event_input_pending(snd_seq_t *s, int fetch)
{
	(void)s; (void)fetch; return 0; }
int snd_seq_free_event(snd_seq_event_t *ev)
{
	(void)ev; return 0; }

size_t snd_seq_remove_events_sizeof(void)
{
	return sizeof(struct _snd_seq_remove_events); }
/* Nothing is queued, so there is nothing to remove; the setters below only record the fields. */
int snd_seq_remove_events(snd_seq_t *s, snd_seq_remove_events_t *r)
{
	(void)s; (void)r; return 0; }
void snd_seq_remove_events_set_condition(snd_seq_remove_events_t *r, unsigned int c)
{
	r->condition = c; }
void snd_seq_remove_events_set_queue(snd_seq_remove_events_t *r, int q)
{
	r->queue = q; }
void snd_seq_remove_events_set_channel(snd_seq_remove_events_t *r, int c)
{
	r->channel = c; }
void snd_seq_remove_events_set_tag(snd_seq_remove_events_t *r, int t)
{
	r->tag = t; }
void snd_seq_remove_events_set_time(snd_seq_remove_events_t *r, const snd_seq_timestamp_t *t)
{
	(void)r; (void)t; }
