#!/usr/bin/env bash
# Fuzzes the sample-file reader from the seed corpus beside this script: the
# corpus replayed, then SECONDS of fuzzing from SEED (default 0: a random
# one). See tests/fuzz/run-fuzz.sh, which does the work.
#
#   tests/samplefile/run-fuzz.sh BUILD_DIR SECONDS [SEED]
set -euo pipefail

if [[ $# -lt 2 || $# -gt 3 ]]; then
  echo "usage: $0 BUILD_DIR SECONDS [SEED]" >&2
  exit 2
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exec "$here/../fuzz/run-fuzz.sh" fuzz_sample_file "$here/corpus" "$1" "$2" "${3:-0}"
