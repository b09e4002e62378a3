#!/usr/bin/env bash
# Builds one libFuzzer target and runs it: first every file of its seed
# corpus once, then fuzzing for a while from a copy of that corpus.
#
#   tests/fuzz/run-fuzz.sh TARGET CORPUS_DIR BUILD_DIR SECONDS SEED [--netns] [--runs N] [-- FLAG...]
#
# TARGET      the CMake target and executable (fuzz_sample_file, fuzz_osc_packet, fuzz_chunk)
# CORPUS_DIR  the seed inputs, one per file; never written to
# BUILD_DIR   a clang build configured here with -DORVO_FUZZ=ON (shared by the targets)
# SECONDS     how long to fuzz after the replay; 0 replays only
# SEED        libFuzzer's -seed: a fixed number repeats the same run, 0 picks one
# --netns     runs the target in a network namespace of its own with only a
#             loopback interface (for targets that send where their input says;
#             needs root or unprivileged user namespaces)
# --runs N    also stops after N inputs: with a fixed SEED this makes the run
#             the same on any machine, however fast; SECONDS then only bounds
#             a machine far slower than expected
# -- FLAG...  further libFuzzer flags (-max_len=..., -close_fd_mask=...)
#
# Exits non-zero if the build fails, a corpus file crashes, or fuzzing finds a
# crash, leak, sanitizer report, time-out or out-of-memory; the input is left
# in BUILD_DIR/TARGET-work/artifacts/ and named in the output.
# ORVO_SOURCE_DIR overrides the CMake source folder (default: the repo root);
# JOBS sets the build's parallelism (default: nproc).
set -euo pipefail

usage() {
  echo "usage: $0 TARGET CORPUS_DIR BUILD_DIR SECONDS SEED [--netns] [--runs N] [-- FLAG...]" >&2
  exit 2
}
[[ $# -ge 5 ]] || usage
target=$1 corpus=$2 build_dir=$3 seconds=$4 seed=$5
shift 5
[[ $target =~ ^[A-Za-z0-9_]+$ && $seconds =~ ^[0-9]+$ && $seed =~ ^[0-9]+$ ]] || usage
[[ -d $corpus ]] || { echo "$0: no corpus folder $corpus" >&2; exit 2; }
netns=0
runs=
extra=()
while [[ $# -gt 0 ]]; do
  case $1 in
    --netns) netns=1; shift ;;
    --runs) [[ $# -ge 2 && $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) usage ;;
  esac
done

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=${ORVO_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
corpus=$(cd "$corpus" && pwd)

cmake -S "$source_dir" -B "$build_dir" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVO_FUZZ=ON >/dev/null
cmake --build "$build_dir" --target "$target" -j"${JOBS:-$(nproc)}"
build_dir=$(cd "$build_dir" && pwd)
exe=$build_dir/$target

work=$build_dir/$target-work
rm -rf "$work"
mkdir -p "$work/artifacts" "$work/corpus"

isolate=()
if [[ $netns -eq 1 ]]; then
  if [[ $(id -u) -eq 0 ]]; then
    isolate=(unshare --net)
  else
    isolate=(unshare --user --map-root-user --net)
  fi
  if ! "${isolate[@]}" true 2>/dev/null; then
    echo "$0: cannot make a network namespace (unshare --net); not fuzzing $target" >&2
    exit 1
  fi
  isolate+=(sh -c 'ip link set lo up 2>/dev/null || ifconfig lo up 2>/dev/null; exec "$@"' fuzz)
fi

# -rss_limit_mb also bounds single allocations: the code under test must
# refuse, not attempt, anything near that size.
common=(-timeout=10 -rss_limit_mb=2048 -artifact_prefix="$work/artifacts/" "${extra[@]}")

# What went wrong, from the log: the last input started and the report.
fail() {
  local log=$1 what=$2 status=$3
  grep -E -A 120 '^(==[0-9]+==ERROR|SUMMARY|.*deadly signal|ALARM|.*-timeout|.*out-of-memory)' "$log" |
    grep -v -E '^ +0x[0-9a-f]+:|^(Shadow byte| +[A-Z][a-z].*: +[0-9a-f ]+$)' | head -n 80 >&2 || tail -n 40 "$log" >&2
  echo "$target: $what (status $status); log $log" >&2
  grep -E '^Running: ' "$log" | tail -n 1 | sed 's/^Running: /input: /' >&2 || true
  if [[ -n $(ls -A "$work/artifacts") ]]; then
    echo "inputs kept:" >&2
    ls -l "$work/artifacts" >&2
  fi
  exit 1
}

# Every seed input once: libFuzzer runs files given by name one at a time
# and stops at the first that fails.
mapfile -d '' seeds < <(find "$corpus" -type f -print0 | sort -z)
[[ ${#seeds[@]} -gt 0 ]] || { echo "$0: corpus $corpus is empty" >&2; exit 2; }
status=0
"${isolate[@]}" "$exe" "${common[@]}" "${seeds[@]}" >"$work/replay.log" 2>&1 || status=$?
if [[ $status -ne 0 || -n $(ls -A "$work/artifacts") ]]; then
  fail "$work/replay.log" "a corpus input failed" "$status"
fi
echo "$target: all ${#seeds[@]} corpus inputs ran clean"

[[ $seconds -gt 0 ]] || exit 0
cp -r "$corpus/." "$work/corpus/"
limits=(-max_total_time="$seconds")
[[ -n $runs ]] && limits+=(-runs="$runs")
status=0
"${isolate[@]}" "$exe" "${common[@]}" "${limits[@]}" -seed="$seed" -print_final_stats=1 \
  "$work/corpus" >"$work/fuzz.log" 2>&1 || status=$?
if [[ $status -ne 0 || -n $(ls -A "$work/artifacts") ]]; then
  fail "$work/fuzz.log" "fuzzing found a failure" "$status"
fi
done_line=$(grep -E '^Done [0-9]+ runs' "$work/fuzz.log" | tail -n 1)
used_seed=$(sed -n 's/^INFO: Seed: \([0-9]*\).*/\1/p' "$work/fuzz.log" | head -n 1)
echo "$target: no failure; ${done_line:-fuzzing ended} from seed ${used_seed:-$seed}; log in $work/fuzz.log"
