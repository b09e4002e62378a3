#!/usr/bin/env bash
# Screenshots of both plug-ins' editors for the README, as orvo-host edit
# shows them with a sample playing: docs/editor-instrument.png and
# docs/editor-effect.png.
#   tools/make-screenshots.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
display=$("$root/tools/start-xvfb.sh")
[ -n "$display" ] || { echo "make-screenshots: no X server" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A two-second chord that swells and fades, to show in the waveform.
python3 - "$work/chord.wav" <<'PY'
import math, struct, sys, wave
rate, n = 44100, 88200
out = wave.open(sys.argv[1], "wb")
out.setnchannels(2)
out.setsampwidth(2)
out.setframerate(rate)
frames = bytearray()
for i in range(n):
    t = i / rate
    env = math.exp(-1.2 * t) * (1 - math.exp(-40 * t)) * 0.8
    for phase in (0.0, 0.3):
        v = sum(math.sin(2 * math.pi * f * t + phase) for f in (220.0, 277.18, 329.63)) / 3 * env
        frames += struct.pack("<h", int(v * 32767))
out.writeframes(bytes(frames))
out.close()
PY
mkdir -p "$root/docs"
export XDG_CONFIG_HOME=$work/config
for plugin in OrvoVST:instrument OrvoEffVST:effect; do
  DISPLAY=$display "$build/orvo-host" edit "$build/${plugin%%:*}.so" --sample "$work/chord.wav" --note 60 \
    --after-ms 1200 --screenshot "$root/docs/editor-${plugin##*:}.png"
done
