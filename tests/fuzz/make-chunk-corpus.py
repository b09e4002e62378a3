#!/usr/bin/env python3
"""Writes the chunk fuzz target's seed corpus into corpus-chunk/ beside this
script, from the chunk the built instrument gives with its defaults:

  tests/fuzz/make-chunk-corpus.py BUILD_DIR

valid.chunk        as the plug-in writes it (this machine's byte order)
byteswapped.chunk  the same from a machine of the other byte order
short.chunk        its first 100 bytes
long.chunk         followed by 16 bytes more than a chunk holds
hostile.chunk      values no host should store: NaN, infinities, 1e30, -3
name-unended.chunk a name and a path that fill their fields without a terminator
alternate.chunk    a ping-pong loop over 1 % of the sample without crossfade, its
                   root note 35 semitones under the notes played: the turns
                   overshoot the loop's ends
one-frame-loop.chunk  a loop one frame long, the widest pulse width and the
                   equal-power crossfade, five octaves under the notes played:
                   the heads run far past the crossfade
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

SIZE, NAME, PATH, VALUES, PARAMS = 652, 12, 44, 300, 88


def plugin_chunk(build_dir):
    with tempfile.TemporaryDirectory() as scratch:
        saved = os.path.join(scratch, "defaults.chunk")
        env = dict(os.environ, XDG_CONFIG_HOME=scratch, XDG_DATA_HOME=scratch,
                   XDG_DATA_DIRS=os.path.join(scratch, "none"))
        subprocess.run([os.path.join(build_dir, "orvo-host"), "render", os.path.join(build_dir, "OrvoVST.so"),
                        "-o", os.path.join(scratch, "out.wav"), "--seconds", "0.01", "--save-chunk", saved],
                       check=True, env=env, stdout=subprocess.DEVNULL)
        with open(saved, "rb") as f:
            chunk = bytearray(f.read())
    if len(chunk) != SIZE:
        sys.exit(f"the instrument's chunk has {len(chunk)} bytes, not {SIZE}")
    # The fuzz target puts the demo sample's path here; any path will do.
    chunk[PATH:PATH + 256] = b"orvotide-demo.wav".ljust(256, b"\0")
    return chunk


def swapped(chunk):
    out = bytearray(chunk)
    for offset in [0, 4, 8] + [VALUES + 4 * i for i in range(PARAMS)]:
        out[offset:offset + 4] = out[offset:offset + 4][::-1]
    return out


def with_values(chunk, values):
    out = bytearray(chunk)
    for index, value in values.items():
        out[VALUES + 4 * index:VALUES + 4 * index + 4] = struct.pack("<f", value)
    return out


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    chunk = plugin_chunk(sys.argv[1])
    if sys.byteorder != "little":
        sys.exit("written for a little-endian machine")
    hostile = with_values(chunk, {0: math.nan, 6: math.inf, 14: -math.inf, 15: 1e30, 16: -3.0, 29: 2.5,
                                  39: 1e30, 70: math.nan, 72: 1e30, 65: 1e30})
    unended = bytearray(chunk)
    unended[NAME:NAME + 32] = b"n" * 32
    unended[PATH:PATH + 256] = b"p" * 256
    alternate = with_values(chunk, {1: 25.0, 5: 0.01, 6: 0.0, 7: 0.0, 29: 2.0})
    one_frame = with_values(chunk, {1: 0.0, 4: 0.94, 5: 0.94, 7: 0.0, 33: 1.0, 70: 1.0})
    seeds = {
        "valid.chunk": chunk,
        "byteswapped.chunk": swapped(chunk),
        "short.chunk": chunk[:100],
        "long.chunk": chunk + bytes(range(16)),
        "hostile.chunk": hostile,
        "name-unended.chunk": unended,
        "alternate.chunk": alternate,
        "one-frame-loop.chunk": one_frame,
    }
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-chunk")
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        print(f"{name}: {len(data)} bytes")


if __name__ == "__main__":
    main()
