#!/usr/bin/env python3
"""Seed inputs for tavo_state_fuzzer and tavo_preset_file_fuzzer: state blobs in the
framework's binary value-tree format, of every shape TAVO writes (the default state
byte for byte, changed values, other preset names, the flag set, a foreign root type, an extra
child, a value missing), stored values that are not finite numbers, and the hostile kinds the
pre-scan refuses (counts and lengths beyond the data, negative and oversized compressed
integers, deep nesting, too many properties or children), and large inputs up to the 1 MB cap.
tests/core checks that "state-default" equals the blob of a freshly
constructed processor, so the writer below stays the real format.

Usage: make_state_seeds.py OUTPUT_DIR     (fuzz/corpus-state and fuzz/corpus-preset hold its output)
"""

import math
import os
import struct
import sys


def compressed_int(value):
    """OutputStream::writeCompressedInt."""
    magnitude = -value if value < 0 else value
    data = b""
    while magnitude > 0:
        data += bytes([magnitude & 0xff])
        magnitude >>= 8
    head = len(data) | (0x80 if value < 0 else 0)
    return bytes([head]) + data


def string(text):
    return text.encode("utf-8") + b"\0"


# var::writeToStream
def v_double(x):
    return compressed_int(9) + b"\x04" + struct.pack("<d", x)


def v_bool(b):
    return compressed_int(1) + (b"\x02" if b else b"\x03")


def v_string(text):
    data = string(text)
    return compressed_int(len(data) + 1) + b"\x05" + data


def v_int(i):
    return compressed_int(5) + b"\x01" + struct.pack("<i", i)


def v_int64(i):
    return compressed_int(9) + b"\x06" + struct.pack("<q", i)


def v_binary(data):
    return compressed_int(len(data) + 1) + b"\x08" + data


def v_array(items):
    body = compressed_int(len(items)) + b"".join(items)
    return compressed_int(len(body) + 1) + b"\x07" + body


def tree(type_name, properties, children=()):
    """ValueTree::writeToStream: type, properties (name, value), children."""
    out = string(type_name) + compressed_int(len(properties))
    for name, value in properties:
        out += string(name) + value
    out += compressed_int(len(children))
    return out + b"".join(children)


# The parameter layout: ID and default. The parameter state keeps its children sorted by ID
# (byte order), whatever the order of the layout.
PARAMETERS = sorted([
    ("intrimKnob", 0.0), ("outtrimKnob", 0.0), ("drymixKnob", 100.0), ("driveKnob", 0.01),
    ("outPKnob", 0.0), ("lpKnob", 20000.0), ("hpKnob", 20.0), ("ultraButton", 0.0),
    ("powerButton", 1.0), ("AGButton", 1.0), ("CLButton", 0.0), ("OVDButton", 0.0),
    ("HPSButton", 0.0),
])


def f32(x):
    """The parameter state stores floats; the blob holds them widened to double."""
    return struct.unpack("<f", struct.pack("<f", x))[0]


def state(values=None, name="Default", modified=False, root="TAVO", extra=(), value_of=None):
    values = dict(values or {})
    children = []
    for pid, default in PARAMETERS:
        value = v_double(f32(values.get(pid, default))) if value_of is None else value_of(pid, values.get(pid, default))
        props = [("id", v_string(pid))]
        if value is not None:
            props.append(("value", value))
        children.append(tree("PARAM", props))
    children.extend(extra)
    return tree(root, [("Current_Selected_Preset", v_string(name)), ("Preset_Has_Been_Modified", v_bool(modified))], children)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {}

    # Shapes our writer makes.
    seeds["state-default"] = state()
    seeds["state-every-value-changed"] = state({
        "intrimKnob": -4.5, "outtrimKnob": 3.1, "drymixKnob": 37.125, "driveKnob": 0.8234,
        "outPKnob": -2.5003, "lpKnob": 9876.5, "hpKnob": 72.3, "ultraButton": 1.0,
        "powerButton": 1.0, "AGButton": 0.0, "CLButton": 1.0, "OVDButton": 1.0, "HPSButton": 1.0},
        name="Warm Bus", modified=True)
    seeds["state-power-off"] = state({"powerButton": 0.0, "driveKnob": 1.5}, name="Off")
    seeds["state-non-ascii-name"] = state({"driveKnob": 1.2}, name="Gr\u00fcn \u00e9t\u00e9 \u97f3")
    seeds["state-empty-name"] = state(name="")
    seeds["state-foreign-root"] = state({"OVDButton": 1.0}, root="SomethingElse")
    seeds["state-extra-child"] = state(extra=[tree("PARAM", [("id", v_string("futureKnob")), ("value", v_double(3.0))])])
    seeds["state-value-missing"] = state(value_of=lambda pid, v: None if pid == "hpKnob" else v_double(f32(v)))
    seeds["state-values-as-int-string-int64"] = state(
        value_of=lambda pid, v: v_int(int(v)) if pid.endswith("Button") else v_string(str(v)) if pid == "lpKnob" else v_int64(1) if pid == "driveKnob" else v_double(f32(v)))
    seeds["state-other-var-types"] = tree("TAVO", [("a", v_array([v_int(1), v_binary(b"xy"), v_array([])])),
                                                    ("b", compressed_int(1) + b"\x09"), ("c", compressed_int(0))])

    # Values that are not finite numbers.
    for pid in ("driveKnob", "outtrimKnob", "lpKnob", "hpKnob", "drymixKnob", "CLButton", "powerButton"):
        seeds["state-nan-" + pid] = state(value_of=lambda p, v, target=pid: v_double(math.nan) if p == target else v_double(f32(v)))
    seeds["state-infinities"] = state(value_of=lambda p, v: v_double(math.inf) if p == "driveKnob" else v_double(-math.inf) if p == "hpKnob" else v_double(1e300) if p == "lpKnob" else v_double(f32(v)))
    seeds["state-nan-string"] = state(value_of=lambda p, v: v_string("nan") if p == "intrimKnob" else v_double(f32(v)))

    # Hostile kinds: all refused by the pre-scan.
    seeds["hostile-property-count"] = string("TAVO") + compressed_int(0x7fffffff)
    seeds["hostile-array-count"] = string("TAVO") + compressed_int(1) + string("id") + compressed_int(2) + b"\x07" + compressed_int(0x7fffffff)
    seeds["hostile-child-count"] = string("TAVO") + compressed_int(0) + compressed_int(1 << 30)
    seeds["hostile-binary-length"] = string("TAVO") + compressed_int(1) + string("b") + compressed_int(0x7fffffff) + b"\x08"
    seeds["hostile-string-length"] = string("TAVO") + compressed_int(1) + string("s") + compressed_int(0x7ffffff0) + b"\x05abc"
    seeds["hostile-negative-count"] = string("TAVO") + compressed_int(-5) + compressed_int(0)
    seeds["hostile-int-min-count"] = string("TAVO") + b"\x84\x00\x00\x00\x80"
    seeds["hostile-five-byte-count"] = string("TAVO") + b"\x05\x01\x00\x00\x00\x00"
    deep = b""
    for _ in range(100):
        deep += string("A") + compressed_int(0) + compressed_int(1)
    seeds["hostile-deep-trees"] = deep
    nested = v_int(7)
    for _ in range(60):
        nested = v_array([nested])
    seeds["hostile-deep-arrays"] = tree("TAVO", [("x", nested)])
    whole = state({"driveKnob": 1.1, "CLButton": 1.0})
    seeds["hostile-cut-between-children"] = whole[: whole.index(b"PARAM", 200) - 0]
    seeds["hostile-array-cut-short"] = string("TAVO") + compressed_int(1) + string("x") + compressed_int(3) + b"\x07" + compressed_int(2) + compressed_int(0)

    # Large ones, up to the 1 MB cap (the fuzzers' -max_len, fuzz/state.options), so that
    # mutations start from inputs of that size: a real state carrying long text, and the
    # quadratic shapes the scan's bounds refuse.
    cap = 1 << 20
    padding = cap - len(state()) - 64
    seeds["state-large-preset-name"] = state(name="n" * padding)
    seeds["state-large-text-values"] = state(value_of=lambda p, v: v_string(str(v) + " " * (padding // 13)))
    seeds["state-large-binary-property"] = tree("TAVO", [("blob", v_binary(bytes(range(256)) * (padding // 256)))],
                                                [tree("PARAM", [("id", v_string("driveKnob")), ("value", v_double(1.2))])])
    names = []
    size = 0
    while size < cap - 1024:
        name = "p%x" % len(names)
        names.append((name, compressed_int(0)))
        size += len(name) + 2
    seeds["hostile-many-root-properties"] = tree("TAVO", names, [tree("PARAM", [("id", v_string("driveKnob")), ("value", v_double(1.2))])])
    child = tree("PARAM", [("id", v_string("driveKnob")), ("value", v_double(1.2))])
    seeds["hostile-many-duplicate-children"] = tree("TAVO", [], [child] * ((cap - 16) // len(child)))

    for name, data in seeds.items():
        assert len(data) <= cap, name
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
