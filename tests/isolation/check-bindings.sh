#!/usr/bin/env bash
# Runs the foreign-Lua host with the dynamic linker reporting every symbol
# binding, and fails if any symbol the plug-ins use was bound to the host
# executable (which exports its own Lua) instead of a library the plug-ins
# name themselves.
#
#   check-bindings.sh HOST_EXECUTABLE
set -euo pipefail
host=$1
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
LD_DEBUG=bindings LD_DEBUG_OUTPUT="$log/bindings" "$host" --gtest_brief=1 >/dev/null
name=$(basename "$host")
# Lines read: "binding file <from> [0] to <to> [0]: normal symbol `name' [VERSION]".
# The C library's own variables (stdout, ...) live in the executable as copy
# relocations under their GLIBC version: those are the C library's.
bad=$(cat "$log"/bindings.* | grep -E "binding file [^ ]*Orvo(Eff)?VST\.so \[[0-9]+\] to [^ ]*/$name \[" |
      grep -v "\[GLIBC_[0-9.]*\]\$" || true)
seen=$(cat "$log"/bindings.* | grep -cE "binding file [^ ]*Orvo(Eff)?VST\.so " || true)
if [[ $seen -eq 0 ]]; then
  echo "no binding of the plug-ins was reported" >&2
  exit 1
fi
if [[ -n $bad ]]; then
  echo "plug-in symbols bound to the host executable:" >&2
  echo "$bad" | head -20 >&2
  exit 1
fi
echo "$seen bindings of the plug-ins, none to the host executable"
