#!/usr/bin/env python3
"""Checks for run-ardour-session.sh, on the files an Ardour session writes.

  session_check.py set-sample SESSION UNIQUE_ID SAMPLE
      Writes SAMPLE's path into the program chunk that SESSION (an .ardour
      file) holds for the plug-in with UNIQUE_ID. The rest of the file is
      left byte for byte as Ardour wrote it.
  session_check.py expect-chunk SESSION UNIQUE_ID SAMPLE [INDEX=VALUE ...]
      Fails unless that chunk names SAMPLE and holds the given normalised
      parameter values.
  session_check.py set-lv2-sample SESSION_DIR PLUGIN_URI SAMPLE
      Adds SAMPLE as the sample property to the newest LV2 state Ardour
      saved in SESSION_DIR for the plug-in PLUGIN_URI.
  session_check.py expect-lv2-state SESSION_DIR PLUGIN_URI SAMPLE [INDEX=VALUE ...]
      Fails unless that state's sample property names SAMPLE's file (where
      the host linked or copied it; - for no sample) and its program holds
      the given values in the parameters' own units.
  session_check.py level FILE FROM TO
      Prints the RMS and peak (dBFS) of a sound file between two times (s).
  session_check.py expect FILE FROM TO loud|quiet DB
      loud: fails unless the RMS between the times is above DB dBFS.
      quiet: fails unless the peak between the times is below DB dBFS.
  session_check.py expect-like FILE REFERENCE FROM TO DB
      Fails unless the RMS of FILE between the times is within DB dB of the
      RMS of REFERENCE there.

Sound files: WAV, 16/24/32-bit integer or 32/64-bit float, any channels.
"""
import base64
import glob
import math
import os
import re
import struct
import sys

# The program chunk: three 32-bit words, a 32-byte name, the 256-byte sample
# path, then one 32-bit float per parameter, in the writer's byte order. The
# effect's recorded loop may follow it: a 40-byte header whose first word is
# 'ORVL', then FLAC.
CHUNK_SIZE = 652
LOOP_TAG = 0x4F52564C  # 'ORVL'
LOOP_HEADER = 40
CHUNK_MAGIC = 0x766D7261  # 'vmra'
PATH_OFFSET = 44
PATH_SIZE = 256
VALUES_OFFSET = 300


class CheckFailed(Exception):
    pass


def chunk_span(text, unique_id):
    """Start and end of the base64 text of the plug-in's <chunk> element."""
    proc = re.search(r'<Processor\s[^>]*\bunique-id="%s"[^>]*>' % re.escape(unique_id), text)
    if not proc:
        raise CheckFailed("the session has no processor with unique-id %s" % unique_id)
    end_of_proc = text.find("</Processor>", proc.end())
    chunk = re.compile(r"<chunk[^>]*>([A-Za-z0-9+/=\s]*)</chunk>").search(text, proc.end(), end_of_proc)
    if not chunk:
        raise CheckFailed("the processor with unique-id %s has no <chunk> in the session" % unique_id)
    return chunk.start(1), chunk.end(1)


def read_chunk(text, unique_id):
    start, end = chunk_span(text, unique_id)
    data = bytearray(base64.b64decode("".join(text[start:end].split())))
    if len(data) < CHUNK_SIZE:
        raise CheckFailed("chunk of %s has %d bytes, expected at least %d" % (unique_id, len(data), CHUNK_SIZE))
    if struct.unpack("<I", data[:4])[0] == CHUNK_MAGIC:
        order = "<"
    elif struct.unpack(">I", data[:4])[0] == CHUNK_MAGIC:
        order = ">"
    else:
        raise CheckFailed("chunk of %s does not start with the program magic" % unique_id)
    return data, order, start, end


def check_values(data, values, what):
    """The program's parameter values ("INDEX=VALUE"), and "loop" for a
    recorded loop after it (without it, the state must be the program alone)."""
    order = "<" if struct.unpack("<I", data[:4])[0] == CHUNK_MAGIC else ">"
    wants_loop = "loop" in values
    if not wants_loop and len(data) != CHUNK_SIZE:
        raise CheckFailed("%s has %d bytes, expected the %d of the program alone" % (what, len(data), CHUNK_SIZE))
    if wants_loop and (len(data) <= CHUNK_SIZE + LOOP_HEADER or
                       struct.unpack_from(order + "I", data, CHUNK_SIZE)[0] != LOOP_TAG):
        raise CheckFailed("%s holds no recorded loop after its program (%d bytes)" % (what, len(data)))
    for item in values:
        if item == "loop":
            continue
        index, value = item.split("=")
        got = struct.unpack_from(order + "f", data, VALUES_OFFSET + 4 * int(index))[0]
        if abs(got - float(value)) > 1e-4:
            raise CheckFailed("%s holds %g for parameter %s, expected %s" % (what, got, index, value))


def set_sample(session, unique_id, sample):
    with open(session, encoding="utf-8") as f:
        text = f.read()
    data, _, start, end = read_chunk(text, unique_id)
    path = sample.encode("utf-8")
    if len(path) >= PATH_SIZE:
        raise CheckFailed("sample path %s is longer than %d bytes" % (sample, PATH_SIZE - 1))
    data[PATH_OFFSET:PATH_OFFSET + PATH_SIZE] = path + bytes(PATH_SIZE - len(path))
    text = text[:start] + base64.b64encode(bytes(data)).decode("ascii") + text[end:]
    with open(session, "w", encoding="utf-8") as f:
        f.write(text)


def expect_chunk(session, unique_id, sample, values):
    with open(session, encoding="utf-8") as f:
        data, order, _, _ = read_chunk(f.read(), unique_id)
    path = bytes(data[PATH_OFFSET:PATH_OFFSET + PATH_SIZE]).split(b"\0", 1)[0].decode("utf-8", "replace")
    if path != sample:
        raise CheckFailed("chunk of %s names sample '%s', expected '%s'" % (unique_id, path, sample))
    check_values(data, values, "the chunk of %s" % unique_id)


LV2_SAMPLE = "https://velmora.com/plugins/orvotide#sample"
LV2_PROGRAM = "https://velmora.com/plugins/orvotide#program"


def lv2_state(session_dir, uri):
    """The newest state.ttl Ardour saved for the plug-in, and its text."""
    found = []
    for path in glob.glob(os.path.join(session_dir, "plugins", "*", "state*", "state.ttl")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        if "<%s>" % uri in text:
            number = int(re.sub(r"\D", "", os.path.basename(os.path.dirname(path))) or 0)
            found.append((number, os.path.getmtime(path), path, text))
    if not found:
        raise CheckFailed("the session has no LV2 state of %s" % uri)
    found.sort()
    return found[-1][2], found[-1][3]


def set_lv2_sample(session_dir, uri, sample):
    path, text = lv2_state(session_dir, uri)
    at = text.find("state:state [")
    if at < 0:
        raise CheckFailed("%s holds no plug-in state" % path)
    at += len("state:state [")
    text = text[:at] + "\n\t\t<%s> <file://%s> ;" % (LV2_SAMPLE, sample) + text[at:]
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def expect_lv2_state(session_dir, uri, sample, values):
    path, text = lv2_state(session_dir, uri)
    named = re.search(r"<%s>\s+<([^>]*)>" % re.escape(LV2_SAMPLE), text)
    if sample == "-":
        if named:
            raise CheckFailed("%s names sample %s, expected none" % (path, named.group(1)))
    elif not named:
        raise CheckFailed("%s names no sample" % path)
    else:
        target = named.group(1)
        target = target[7:] if target.startswith("file://") else os.path.join(os.path.dirname(path), target)
        if not os.path.exists(target) or not os.path.samefile(target, sample):
            raise CheckFailed("%s names sample %s, which is not %s" % (path, target, sample))
    program = re.search(r'<%s>\s+"""([A-Za-z0-9+/=\s]*)"""' % re.escape(LV2_PROGRAM), text)
    if not program:
        raise CheckFailed("%s holds no program" % path)
    data = base64.b64decode("".join(program.group(1).split()))
    if len(data) < CHUNK_SIZE:
        raise CheckFailed("the program in %s has %d bytes, expected at least %d" % (path, len(data), CHUNK_SIZE))
    check_values(data, values, "the program in %s" % path)


def read_wav(path):
    """(sample rate, list of frames as tuples of floats in -1...1)."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw[:4] != b"RIFF" or raw[8:12] != b"WAVE":
        raise CheckFailed("%s is not a WAV file" % path)
    fmt = None
    data = None
    pos = 12
    while pos + 8 <= len(raw):
        cid, size = raw[pos:pos + 4], struct.unpack("<I", raw[pos + 4:pos + 8])[0]
        body = raw[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = body
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    if fmt is None or data is None:
        raise CheckFailed("%s has no fmt or data chunk" % path)
    tag, channels, rate = struct.unpack("<HHI", fmt[:8])
    bits = struct.unpack("<H", fmt[14:16])[0]
    if tag == 0xFFFE:
        tag = struct.unpack("<H", fmt[24:26])[0]
    width = bits // 8
    count = len(data) // width
    if tag == 3 and bits in (32, 64):
        samples = struct.unpack("<%d%s" % (count, "f" if bits == 32 else "d"), data[:count * width])
    elif tag == 1 and bits in (16, 32):
        scale = float(1 << (bits - 1))
        samples = [s / scale for s in struct.unpack("<%d%s" % (count, "h" if bits == 16 else "i"),
                                                    data[:count * width])]
    elif tag == 1 and bits == 24:
        samples = [int.from_bytes(data[i:i + 3], "little", signed=True) / float(1 << 23)
                   for i in range(0, count * 3, 3)]
    else:
        raise CheckFailed("%s: unsupported WAV format %d with %d bits" % (path, tag, bits))
    frames = [samples[i:i + channels] for i in range(0, len(samples) - channels + 1, channels)]
    return rate, frames


def to_db(x):
    return 20 * math.log10(x) if x > 0 else float("-inf")


def level(path, start, end):
    """(RMS dBFS, peak dBFS) over all channels between two times."""
    rate, frames = read_wav(path)
    first, last = int(start * rate), min(int(end * rate), len(frames))
    if last - first < rate // 100:
        raise CheckFailed("%s is %.3f s long: nothing between %g and %g s" % (path, len(frames) / rate, start, end))
    values = [v for frame in frames[first:last] for v in frame]
    rms = math.sqrt(sum(v * v for v in values) / len(values))
    return to_db(rms), to_db(max(abs(v) for v in values))


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "set-sample":
        set_sample(*args)
    elif command == "expect-chunk":
        expect_chunk(args[0], args[1], args[2], args[3:])
    elif command == "set-lv2-sample":
        set_lv2_sample(*args)
    elif command == "expect-lv2-state":
        expect_lv2_state(args[0], args[1], args[2], args[3:])
    elif command == "level":
        rms, peak = level(args[0], float(args[1]), float(args[2]))
        print("RMS %.2f dBFS, peak %.2f dBFS" % (rms, peak))
    elif command == "expect":
        path, start, end, kind, limit = args[0], float(args[1]), float(args[2]), args[3], float(args[4])
        rms, peak = level(path, start, end)
        if kind == "loud" and not rms > limit:
            raise CheckFailed("%s between %g and %g s: RMS %.2f dBFS, expected sound above %g dBFS"
                              % (path, start, end, rms, limit))
        if kind == "quiet" and not peak < limit:
            raise CheckFailed("%s between %g and %g s: peak %.2f dBFS, expected silence below %g dBFS"
                              % (path, start, end, peak, limit))
    elif command == "expect-like":
        path, reference, start, end, tolerance = args[0], args[1], float(args[2]), float(args[3]), float(args[4])
        rms = level(path, start, end)[0]
        expected = level(reference, start, end)[0]
        if not abs(rms - expected) <= tolerance:
            raise CheckFailed("%s between %g and %g s: RMS %.2f dBFS, expected %.2f dBFS (%s) within %g dB"
                              % (path, start, end, rms, expected, reference, tolerance))
    else:
        raise CheckFailed("unknown command %s" % command)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except CheckFailed as e:
        print("FAIL: %s" % e, file=sys.stderr)
        sys.exit(1)
