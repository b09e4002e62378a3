#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it may not use: the
# layers of ARCHITECTURE.md, each allowed the layers below it. The link
# targets enforce the same for symbols; this catches headers too.
set -euo pipefail
cd "$(dirname "$0")/.."

layer_of() {
  case "$1" in
    platform/*) echo platform ;;
    xfadelooper/ParamInfo.* | plugin/ParameterValues.* | plugin/AUTypes.h) echo params ;;
    plugin/VmraXFadeLooperPlugin.* | plugin/VmraXFadeLooperSynth.* | plugin/VmraXFadeLooperEffect.*) echo instance ;;
    plugin/*) echo core ;;
    xfadelooper/*) echo engine ;;
    midi/*) echo scripting ;;
    osc/*) echo osc ;;
    gui/*) echo gui ;;
    widgets/*) echo widgets ;;
    editor/*) echo editor ;;
    vst/*) echo vst ;;
    lv2/*) echo lv2 ;;
    clap/*) echo clap ;;
    standalone/*) echo standalone ;;
    *) echo "" ;;
  esac
}

allowed() {
  case "$1" in
    platform) echo "platform" ;;
    params) echo "platform params" ;;
    core) echo "platform params core" ;;
    engine) echo "platform params core engine" ;;
    scripting) echo "platform params core engine scripting" ;;
    osc) echo "platform params core engine osc" ;;
    instance) echo "platform params core engine scripting osc instance" ;;
    gui) echo "platform gui" ;;
    widgets) echo "platform params core gui widgets" ;;
    editor) echo "platform params core engine scripting osc instance gui widgets editor" ;;
    vst) echo "platform params core engine scripting osc instance gui widgets editor vst" ;;
    lv2) echo "platform params core engine scripting osc instance gui widgets editor lv2" ;;
    clap) echo "platform params core engine scripting osc instance gui widgets editor clap" ;;
    standalone) echo "platform params core engine scripting osc instance gui widgets editor standalone" ;;
  esac
}

failures=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  [ -n "$from" ] || continue
  ok=" $(allowed "$from") "
  while IFS= read -r header; do
    to=$(layer_of "$header")
    [ -n "$to" ] || continue
    if [[ "$ok" != *" $to "* ]]; then
      echo "$file ($from) includes $header ($to)"
      failures=$((failures + 1))
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find platform plugin xfadelooper midi osc gui widgets editor vst lv2 clap standalone -name '*.h' -o -name '*.cpp' | sort)

if [ "$failures" -ne 0 ]; then
  echo "$failures includes point up a layer"
  exit 1
fi
echo "every include points down"
