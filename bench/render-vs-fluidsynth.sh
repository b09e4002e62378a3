#!/usr/bin/env bash
# Renders the same Standard MIDI File - 32 notes held - through the
# instrument and through FluidSynth (General MIDI sound font), at 48 kHz, and
# compares the times, in two cases: the instrument's default settings, and
# every stage on (filter, saturation, the filter, pitch and pulse-width
# LFOs, pulse width, hard sync with its detune LFO, equal-power crossfade).
# Goals: ours at least 3 times as fast as FluidSynth with the defaults and at
# least twice as fast with every stage on.
#
#   bench/render-vs-fluidsynth.sh BUILD_DIR
#
# Each side renders the file twice, for a short and a long time (10 s and
# 70 s by default). The long render's times give the ratio of whole
# processes; the difference between the long and the short render is the
# rendering alone, start-up (loading the plug-in and its sound, or the sound
# font) excluded, which gives the second ratio and our cost per
# voice-sample.
#
# BUILD_DIR is a configured build of this project (e.g. build/release); the
# instrument, orvo-host and the bench helper orvo_render_bench are built there
# when missing. FluidSynth, its sound font and sox are installed with apt-get
# when missing (as root, or through sudo).
#
# Our side renders with `orvo-host render OrvoVST.so --midi ... --sample ...`
# when orvo-host has those options, else in-process with orvo_render_bench
# (the same engine code, driven through processEvents/processReplacing as a
# host does). Both sides write their output file.
#
# Environment:
#   RUNS=3            timed runs of each render (taken in turn; medians are shown)
#   SHORT=10 LONG=70  the two lengths in seconds
#   SOUNDFONT=...     another .sf2 for FluidSynth
#   FLUID_OPTS="-R 0 -C 0"  FluidSynth options; reverb and chorus are off by
#                     default, so that both sides do voice rendering only
#   PROGRAM=19        General MIDI program of the notes (0-based; 19 Church
#                     Organ, which sustains for as long as a key is held)
#   KEEP=1            keep the work folder (MIDI files, sound, renders)
set -euo pipefail

if [ $# -ne 1 ] || [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
  [ $# -eq 1 ] && exit 0 || exit 2
fi

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
runs="${RUNS:-3}"
short="${SHORT:-10}"
long="${LONG:-70}"
program="${PROGRAM:-19}"
notes=32
rate=48000
block=512
fluid_opts=(${FLUID_OPTS--R 0 -C 0})

say() { printf '%s\n' "$*"; }
die() { printf 'render-vs-fluidsynth: %s\n' "$*" >&2; exit 1; }

awk -v s="$short" -v l="$long" 'BEGIN{exit !(s > 0 && l > s)}' || die "SHORT and LONG must be positive, LONG the longer"

# The settings of the every-stage case, as NAME=VALUE for --set.
every_stage=(
  "Filter Type=1.5" "Filter Q=0.5" "Filter Env Amount=2"
  "Saturation On/Off=1" "Saturation Amount=4" "Saturation Shape=2"
  "Filter LFO Amount=1.5" "Filter LFO Speed=3"
  "Pitch LFO Amount=50" "Pitch LFO Speed=5"
  "Pulse Width=0.3" "Pulse Width LFO Amount=0.5" "Pulse Width LFO Speed=2"
  "Hard Sync Cycles=4" "Hard Sync Detune=300" "Sync Detune LFO Amount=200" "Sync Detune LFO Speed=1"
  "Crossfade=50" "Crossfade Type=1"
)

# ---- packages -------------------------------------------------------------------

default_soundfont() {
  for f in /usr/share/sounds/sf2/FluidR3_GM.sf2 /usr/share/sounds/sf2/default-GM.sf2; do
    [ -f "$f" ] && { echo "$f"; return 0; }
  done
  return 1
}

missing=()
command -v fluidsynth >/dev/null 2>&1 || missing+=(fluidsynth)
[ -n "${SOUNDFONT:-}" ] || default_soundfont >/dev/null || missing+=(fluid-soundfont-gm)
command -v soxi >/dev/null 2>&1 || missing+=(sox)
command -v python3 >/dev/null 2>&1 || missing+=(python3)
if [ ${#missing[@]} -gt 0 ]; then
  say "Installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null 2>&1; then sudo=(sudo -n); else
    die "need root or sudo to install ${missing[*]}"
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
soundfont="${SOUNDFONT:-$(default_soundfont)}" || die "no General MIDI sound font found"
[ -f "$soundfont" ] || die "sound font $soundfont not found"

# ---- our binaries -----------------------------------------------------------------

plugin="$build/OrvoVST.so"
host="$build/orvo-host"
helper="$build/bench/orvo_render_bench"
targets=()
[ -f "$plugin" ] || targets+=(OrvoVST)
[ -x "$host" ] || targets+=(orvo-host)
[ -x "$helper" ] || targets+=(orvo_render_bench)
if [ ${#targets[@]} -gt 0 ]; then
  say "Building: ${targets[*]}"
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}" >/dev/null
fi

# ours CASE MIDI OUT SECONDS
if "$host" render --help 2>/dev/null | grep -q -- '--midi' &&
   "$host" render --help 2>/dev/null | grep -q -- '--sample'; then
  ours_name="orvo-host render $(basename "$plugin") --midi"
  ours() {
    local sets=()
    if [ "$1" = every ]; then for s in "${every_stage[@]}"; do sets+=(--set "$s"); done; fi
    "$host" render "$plugin" --midi "$2" --sample "$sound" -o "$3" --rate $rate --block $block --seconds "$4" \
      ${sets[@]+"${sets[@]}"}
  }
else
  ours_name="orvo_render_bench (in-process; orvo-host render has no --midi yet)"
  ours() {
    local sets=()
    if [ "$1" = every ]; then for s in "${every_stage[@]}"; do sets+=(--set "$s"); done; fi
    "$helper" --midi "$2" --sample "$sound" -o "$3" --rate $rate --block $block --seconds "$4" ${sets[@]+"${sets[@]}"}
  }
fi
fluid() { fluidsynth -ni -q "${fluid_opts[@]}" -r $rate -T wav -F "$3" "$soundfont" "$2"; }
ours_defaults() { ours defaults "$@"; }
ours_every() { ours every "$@"; }
fluid_side() { fluid none "$@"; }

# ---- inputs -------------------------------------------------------------------------

work="$(mktemp -d "${TMPDIR:-/tmp}/orvo-vs-fluid-XXXXXX")"
if [ "${KEEP:-0}" = 1 ]; then say "Work folder: $work"; else trap 'rm -rf "$work"' EXIT; fi
export XDG_CONFIG_HOME="$work/config" # keep the user's preferences out of it
mkdir -p "$XDG_CONFIG_HOME"

sound="$work/sound.wav"
for t in "$short" "$long" 1; do
  python3 "$here/make-held-notes-midi.py" "$work/held-${t}s.mid" --notes $notes --seconds "$t" --program "$program"
done
"$helper" --make-sound "$sound"

# ---- timing ------------------------------------------------------------------------

# timed NAME FUNCTION SECONDS: renders the file held for SECONDS once,
# appends "wall cpu" to $work/NAME.times; its own output goes to
# $work/NAME.log and the sound to $work/NAME.wav.
timed() {
  local name="$1" fn="$2" t="$3" start end
  local TIMEFORMAT='%3U %3S'
  start=$(date +%s.%N)
  { time "$fn" "$work/held-${t}s.mid" "$work/$name.wav" "$t" >>"$work/$name.log" 2>&1; } 2>"$work/cpu.tmp" ||
    { cat "$work/$name.log" >&2; die "$name failed"; }
  end=$(date +%s.%N)
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN{printf "%.3f", b - a}') $(awk '{print $1 + $2}' "$work/cpu.tmp")" \
    >>"$work/$name.times"
}

median() { sort -n | awk '{v[NR]=$1} END{if (NR % 2) print v[(NR+1)/2]; else printf "%.3f\n", (v[NR/2]+v[NR/2+1])/2}'; }
# figure NAME COLUMN: the median of a column (1 wall, 2 cpu) of NAME's runs.
figure() { awk -v c="$2" '{print $c}' "$work/$1.times" | median; }

# Duration of a sound file, and whether it still sounds just before t.
duration() { soxi -D "$1" 2>/dev/null; }
rms_before() { sox "$1" -n trim "$(awk -v t="$2" 'BEGIN{print t - 1}')" 0.9 stat 2>&1 | awk '/RMS +amplitude/{print $3}'; }

sides=(defaults every fluid)
declare -A fn=([defaults]=ours_defaults [every]=ours_every [fluid]=fluid_side)

say "Ours:       $ours_name"
say "FluidSynth: $(fluidsynth --version 2>/dev/null | head -1 | sed 's/.*version //'), $(basename "$soundfont"), program $program, options: ${fluid_opts[*]:-(none)}"
say "Every stage: ${every_stage[*]}"
say "Rendering $notes notes held for $short s and for $long s at $rate Hz, $runs runs each, taken in turn ..."

# A warm-up of each (disk cache, sound font), not counted.
for side in "${sides[@]}"; do timed "warmup-$side" "${fn[$side]}" 1; done
for _ in $(seq "$runs"); do
  for t in "$long" "$short"; do
    for side in "${sides[@]}"; do timed "$side-$t" "${fn[$side]}" "$t"; done
  done
done

# ---- checks ------------------------------------------------------------------------

ok=1
for side in "${sides[@]}"; do
  f="$work/$side-$long.wav"
  d=$(duration "$f")
  r=$(rms_before "$f" "$long")
  if ! awk -v d="$d" -v t="$long" 'BEGIN{exit !(d >= t - 0.001)}'; then
    say "CHECK FAILED: $side rendered $d s, less than $long s"; ok=0
  fi
  if ! awk -v r="$r" 'BEGIN{exit !(r > 0.0001)}'; then
    say "CHECK FAILED: $side is silent in the last second before $long s (RMS $r)"; ok=0
  fi
done

# ---- figures -----------------------------------------------------------------------

say ""
printf '%-10s %9s %9s %9s %9s %9s %9s  %s\n' "" "wall ${long}s" "cpu ${long}s" "wall ${short}s" "cpu ${short}s" \
  "wall diff" "cpu diff" "wall of every ${long} s run"
for side in "${sides[@]}"; do
  wl=$(figure "$side-$long" 1); cl=$(figure "$side-$long" 2)
  ws=$(figure "$side-$short" 1); cs=$(figure "$side-$short" 2)
  printf '%-10s %9s %9s %9s %9s %9.3f %9.3f  %s\n' "$side" "$wl" "$cl" "$ws" "$cs" \
    "$(awk -v a="$wl" -v b="$ws" 'BEGIN{print a - b}')" "$(awk -v a="$cl" -v b="$cs" 'BEGIN{print a - b}')" \
    "$(awk '{printf "%s ", $1}' "$work/$side-$long.times")"
done
say "(FluidSynth's file runs on past the note-offs: it always adds 2 s of silence at the end.)"
say ""

# ratio A B COLUMN MODE: FluidSynth's figure over ours, for whole processes
# (the long render) or without start-up (long minus short).
ratio() {
  local side="$1" col="$2" mode="$3"
  awk -v fl="$(figure "fluid-$long" "$col")" -v fs="$(figure "fluid-$short" "$col")" \
      -v ol="$(figure "$side-$long" "$col")" -v os="$(figure "$side-$short" "$col")" -v m="$mode" \
    'BEGIN{ if (m == "whole") { a = fl; b = ol } else { a = fl - fs; b = ol - os }
            if (b > 0) printf "%.2f", a / b; else print "n/a" }'
}
ns_per_voice_sample() {
  awk -v l="$(figure "$1-$long" 2)" -v s="$(figure "$1-$short" 2)" -v n=$notes -v r=$rate -v dl="$long" -v ds="$short" \
    'BEGIN{ printf "%.2f", (l - s) * 1e9 / (n * r * (dl - ds)) }'
}

met=1
report() {
  local side="$1" label="$2" goal="$3"
  local whole_wall whole_cpu net_wall net_cpu verdict
  whole_wall=$(ratio "$side" 1 whole); whole_cpu=$(ratio "$side" 2 whole)
  net_wall=$(ratio "$side" 1 net); net_cpu=$(ratio "$side" 2 net)
  say "$label: FluidSynth / ours, whole processes: wall $whole_wall, cpu $whole_cpu;" \
    "start-up excluded: wall $net_wall, cpu $net_cpu  (ours $(ns_per_voice_sample "$side") ns per voice-sample of CPU," \
    "FluidSynth $(ns_per_voice_sample fluid) ns per note-sample)"
  if awk -v a="$whole_wall" -v b="$net_wall" -v g="$goal" 'BEGIN{exit !(a >= g && b >= g)}'; then
    verdict=MET
  else
    verdict="NOT MET"; met=0
  fi
  say "  Goal (at least ${goal}x, whole processes and start-up excluded, wall time): $verdict"
}
report defaults "Defaults" 3
report every "Every stage" 2

# Only a failed check (a render too short or silent) is an error; a missed
# goal is a result.
[ "$ok" = 1 ]
