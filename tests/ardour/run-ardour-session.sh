#!/usr/bin/env bash
# Ardour 7 loads both plug-ins in a headless session: its Lua session tool
# (ardour7-lua, Dummy backend) builds a session with OrvoVST on a MIDI track
# and OrvoEffVST on an audio track, saves it, reopens it and bounces both
# tracks offline (ardour-session.lua). Checked here:
#   - Ardour's VST scanner accepts both plug-ins;
#   - neither launch of Ardour crashes (a plug-in whose symbols bind to
#     Ardour's own Lua aborts it with "PANIC: unprotected error in call to
#     Lua API"), and each finishes within its time limit;
#   - the instrument, with its sample named in the chunk Ardour restores,
#     sounds where the MIDI region's two notes are and is silent between;
#   - the effect passes its input at the default Dry Level;
#   - the loop the effect recorded before the session was saved plays after
#     reopening (as a drone, with the dry signal off);
#   - the reopened plug-ins have the parameter values set before saving, and
#     the chunk Ardour saves again still names the sample.
# Offline bounces (Track:bounce_range) are used throughout: Ardour 7.3's
# headless master-bus export corrupts its own heap in many runs.
#
#   run-ardour-session.sh SYNTH.so EFFECT.so SAMPLE.wav
#   run-ardour-session.sh --lv2 BUNDLE.lv2 SAMPLE.wav
#
# With --lv2 the same session holds the LV2 plug-ins of the bundle: their
# sample is a property of the LV2 state Ardour keeps in the session, and the
# parameters go in their own units.
#
# Exits 77 (skipped) where Ardour 7 is not installed, or where
# ORVO_ARDOUR_SKIP gives a reason (sanitizer builds: their plug-ins cannot
# be loaded into an uninstrumented host). ARDOUR_LUA names another
# ardour7-lua. The work folder is removed on success and kept on failure.
set -euo pipefail

lv2=""
if [[ $1 == --lv2 ]]; then
  lv2=$(realpath "$2")
  sample_source=$3
else
  synth=$(realpath "$1")
  effect=$(realpath "$2")
  sample_source=$3
fi
here=$(cd "$(dirname "$0")" && pwd)
check="$here/session_check.py"
step_seconds=120

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

if [[ -n ${ORVO_ARDOUR_SKIP:-} ]]; then
  skip "$ORVO_ARDOUR_SKIP"
fi
lua_tool=${ARDOUR_LUA:-$(command -v ardour7-lua || true)}
[[ -n $lua_tool ]] || skip "ardour7-lua not found: install Debian's package ardour (Ardour 7) to run this test"
command -v python3 >/dev/null || fail "python3 is needed to read the session's files"

# Ardour's own VST scanner sits in its library folder, which the
# ardour7-lua wrapper names.
ardour_libdir=$(sed -n 's/^export ARDOUR_DLL_PATH=//p' "$lua_tool" 2>/dev/null | head -n 1)
ardour_libdir=${ardour_libdir:-/usr/lib/ardour7}
scanner="$ardour_libdir/ardour-vst-scanner"
[[ -x $scanner ]] || fail "Ardour's VST scanner is not at $scanner"

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-ardour.XXXXXX")
trap 'status=$?; if [[ $status -eq 0 ]]; then rm -rf "$work"; else echo "work folder kept: $work" >&2; fi' EXIT

# Ardour's configuration, plug-in cache and plug-in folder, all in the work
# folder: nothing of the user's is read or written.
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_CACHE_HOME="$work/home/.cache"
export XDG_DATA_HOME="$work/home/.local/share" LXVST_PATH="$work/plugins" LV2_PATH="$work/lv2"
unset VST_PATH VST_PLUGINS LXVST_PLUGINS
mkdir -p "$HOME" "$LXVST_PATH" "$LV2_PATH"
if [[ -n $lv2 ]]; then
  ln -s "$lv2" "$LV2_PATH/orvotide.lv2"
else
  ln -s "$synth" "$LXVST_PATH/OrvoVST.so"
  ln -s "$effect" "$LXVST_PATH/OrvoEffVST.so"
fi
sample="$work/sample.wav"
cp "$sample_source" "$sample"
session="$work/session"
state="$session/orvo.ardour"

# Runs one step with a time limit; on failure shows the end of its output
# and says what went wrong.
run_step() {
  local name=$1 log="$work/$1.log"
  shift
  local status=0
  timeout --kill-after=10 "$step_seconds" "$@" </dev/null >"$log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    echo "---- $name: last lines of its output ($log) ----" >&2
    tail -n 30 "$log" >&2
    if grep -q "PANIC" "$log"; then
      fail "$name: Ardour aborted with a Lua PANIC (exit $status): a plug-in's Lua calls went to Ardour's own Lua"
    elif [[ $status -eq 124 || $status -eq 137 ]]; then
      fail "$name: did not finish within $step_seconds s"
    elif [[ $status -gt 128 ]]; then
      fail "$name: crashed with signal $((status - 128))"
    fi
    fail "$name: failed (exit $status)"
  fi
}

# The file a bounce wrote for one channel (0 = left), from the RESULT lines
# of a step's output.
bounced() {
  local step=$1 what=$2 channel=$3 path
  path=$(awk -v w="$what" '$1 == "RESULT" && $2 == w { sub(/^RESULT [^ ]+ /, ""); print }' "$work/$step.log" |
    sed -n "$((channel + 1))p")
  [[ -n $path && -f $path ]] || fail "the $step step reported no file for $what channel $channel"
  echo "$path"
}

echo "Ardour: $lua_tool ($(timeout 30 "$lua_tool" --version 2>/dev/null </dev/null | head -n 1 || true))"

# Ardour's session tool reads plug-ins from the scan cache only (it never
# scans by itself); its scanner fills that cache. Ardour looks along
# LXVST_PATH while its configuration still has the default plug-in path.
# (LV2 plug-ins it finds through lilv on LV2_PATH by itself.)
format=""
if [[ -n $lv2 ]]; then
  format=lv2
else
  run_step scan env LD_LIBRARY_PATH="$ardour_libdir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    "$scanner" -f "$LXVST_PATH/OrvoVST.so" "$LXVST_PATH/OrvoEffVST.so"
  [[ $(grep -c "Found Plugin" "$work/scan.log") -eq 2 ]] ||
    fail "Ardour's VST scanner did not find both plug-ins (see $work/scan.log)"
fi
synth_uri="https://velmora.com/plugins/orvotide#instrument"
effect_uri="https://velmora.com/plugins/orvotide#effect"

run_step create "$lua_tool" "$here/ardour-session.lua" create "$session" $format
grep -q "^RESULT created" "$work/create.log" || fail "the create step stopped early (see $work/create.log)"
echo "created session with the instrument and the effect${lv2:+ (LV2)}"

# The state Ardour saved names no sample yet: write one in, as a user's
# session would have.
if [[ -n $lv2 ]]; then
  python3 "$check" set-lv2-sample "$session" "$synth_uri" "$sample"
else
  python3 "$check" set-sample "$state" 1447852134 "$sample"
fi

run_step render "$lua_tool" "$here/ardour-session.lua" render "$session" $format
grep -q "^RESULT rendered" "$work/render.log" || fail "the render step stopped early (see $work/render.log)"
echo "reopened the session and bounced both tracks"

# The instrument: the notes sound at 0-1 s and 3-4 s (a short release), and
# nothing sounds between or after them.
for channel in 0 1; do
  out=$(bounced render synth "$channel")
  python3 "$check" expect "$out" 0.1 0.9 loud -40
  python3 "$check" expect "$out" 1.4 2.8 quiet -60
  python3 "$check" expect "$out" 3.1 3.9 loud -40
  python3 "$check" expect "$out" 4.4 5.0 quiet -60
done
echo "instrument: notes heard at 0.1-0.9 s ($(python3 "$check" level "$(bounced render synth 0)" 0.1 0.9)), silence between"

# The effect: the mono sine goes to its first input; at the default Dry
# Level its first output is that sine.
tone=$(bounced create tone 0)
out=$(bounced render effect 0)
python3 "$check" expect "$out" 0.1 1.9 loud -50
python3 "$check" expect-like "$out" "$tone" 0.1 1.9 0.5
echo "effect: passes the sine ($(python3 "$check" level "$out" 0.1 1.9))"
out=$(bounced render loop 0)
python3 "$check" expect "$out" 0.1 1.9 loud -50
echo "effect: plays the loop it recorded before the session was saved ($(python3 "$check" level "$out" 0.1 1.9))"


# The state Ardour saved after reopening: the sample and the changed
# parameters, in the plug-ins' own units (Attack 0.05 s, Release 0.1 s,
# Crossfade 25 %), and the effect's recorded loop.
if [[ -n $lv2 ]]; then
  python3 "$check" expect-lv2-state "$session" "$synth_uri" "$sample" 7=0.05 9=0.1
  python3 "$check" expect-lv2-state "$session" "$effect_uri" - 6=25 loop
else
  python3 "$check" expect-chunk "$state" 1447852134 "$sample" 7=0.05 9=0.1
  python3 "$check" expect-chunk "$state" 1447852133 "" 6=25 loop
fi
echo "state kept through save and reopen"
