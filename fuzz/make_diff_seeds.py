#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes the seeds of the differential fuzz targets (fuzz/*_diff_fuzz.cpp)
into fuzz/corpus/<target>/: a clean run and, per damage kind, a run whose
fault strikes the reply the program computes from, for every family, with
runs that change or drop a byte of a query asked twice (the identity, the
frequency; for the tester the version, the download and the reading), and
that in every reply layout of the simulated calibrator the family reads
(the seeds of the standard layout are named by their kind alone, the others
"<layout>-<kind>"). The families that read the "Y" dump get the same seeds
with its fields in each other style on the standard layout ("<style>-<kind>")
and a clean run in each style on the other layouts
("<layout>-<style>-clean").

The byte layout follows the targets' decoding: each target's header names its
leading bytes (the first one the reply layout and the field style, but for
dmm_diff, whose meter is no calibrator); the faults are decoded by
decodeLineFaults (fuzz/faulted_line.h).

    python3 fuzz/make_diff_seeds.py
"""

from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"

# Damage kinds by the number an input gives them (kDamageOfKind in
# fuzz/faulted_line.h): the first ten, the port gone, then those added since.
KINDS = ["nul", "cronly", "junkbefore", "junkafter", "repeated", "cut", "cutrestlate",
         "split", "late", "lost", "gone", "splitpasttimeout", "flipped", "dropped"]

UNITY = 268435456

# The reply layouts in the order replyLayout (fuzz/faulted_line.h) reads them.
LAYOUTS = ["standard", "compact", "loose", "unterminated"]
# What every family reads; "unterminated" only trim-ac3.
READ_LAYOUTS = LAYOUTS[:3]
# The field styles of the "Y" dump in the order fieldStyle reads them.
STYLES = ["right", "left", "zeros", "decimal"]


def lead(layout, style="right", unterminated_read=False):
    """The first byte: the layout, and the style as its quotient by the
    number of layouts the program reads."""
    layouts = len(LAYOUTS) if unterminated_read else len(READ_LAYOUTS)
    return bytes([LAYOUTS.index(layout) + STYLES.index(style) * layouts])


def field(value, typical):
    """fieldValue's five bytes for `value` within 1000 of `typical`."""
    raw = value - typical + 1000
    assert 0 <= raw <= 2000
    return bytes([1]) + raw.to_bytes(4, "little")


def record(reading=0):
    """writeTestPointRecord's bytes after the point: reading, mode, percent,
    rerun count, and an odd byte that keeps every field valid."""
    return bytes([reading, 1, 3, 2, 1])


def fault(kind, letters, letter=None, nth=0, at=0, count=1, time=0, junk=b""):
    """One fault's bytes; `time` is the delay's byte, or for "flipped" the
    pick of the byte put in (flippedByte: below 0xC0 a digit becomes the
    digit 1 + time % 9 above it)."""
    if kind == "gone":
        return bytes([KINDS.index(kind), nth, at])  # op, from write (1 + at % 16)
    target = 0 if letter is None else 1 + letters.index(letter)
    out = bytes([KINDS.index(kind), target, nth, at % 256, at // 256, count, time])
    if kind in ("junkbefore", "junkafter"):
        out += junk + b"\0"
    return out


# A fault of every kind on the reply named, with parameters that damage it.
def every_kind(letters, letter, nth=0):
    return {
        "nul": fault("nul", letters, letter, nth, at=5, count=1),
        "cronly": fault("cronly", letters, letter, nth),
        "junkbefore": fault("junkbefore", letters, letter, nth, junk=b"\x13 7"),
        "junkafter": fault("junkafter", letters, letter, nth, junk=b"\xff12\r\n"),
        "repeated": fault("repeated", letters, letter, nth),
        "cut": fault("cut", letters, letter, nth, at=20),
        "cutrestlate": fault("cutrestlate", letters, letter, nth, at=11, time=60),
        "split": fault("split", letters, letter, nth, at=0, count=2, time=200),
        "late": fault("late", letters, letter, nth, time=120),
        "lost": fault("lost", letters, letter, nth),
        "gone": fault("gone", letters, nth=4, at=2),  # reads fail from the 3rd write
        # the rest 2.7 s after the first 11 characters
        "splitpasttimeout": fault("splitpasttimeout", letters, letter, nth, at=11, time=20),
        # the sixth byte: a digit of the first number in most replies
        "flipped": fault("flipped", letters, letter, nth, at=5, time=1),
        "dropped": fault("dropped", letters, letter, nth, at=5),
    }


def identity_faults(letters, query="T"):
    """The first byte of the firmware in the second identity another digit
    (or character), and the second byte of the first one dropped."""
    return {
        "identity-flipped": fault("flipped", letters, query, 2, at=0, time=0),
        "identity-dropped": fault("dropped", letters, query, 1, at=1),
    }


def write(target, seeds):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def write_layouts(target, make, layouts=READ_LAYOUTS, styles=STYLES[:1]):
    """The seeds `make(layout, style)` gives (each led by its first byte): all
    of them in the right-aligned style on every layout and in every style on
    the standard layout, the clean run alone in the other styles on the
    other layouts."""
    seeds = {}
    for layout in layouts:
        for style in styles:
            prefix = "" if layout == "standard" else layout + "-"
            prefix += "" if style == "right" else style + "-"
            every = style == "right" or layout == "standard"
            seeds.update({prefix + name: data for name, data in make(layout, style).items()
                          if every or name == "clean"})
    write(target, seeds)


def k615_fields(function):
    defaults = {"dc": [UNITY, UNITY, 0, 0], "osclevel": [0, 0, 0, UNITY],
                "oscref": [UNITY, 0, 0, 0], "ohmsyn": [0, 0, 0, UNITY],
                "power": [UNITY, UNITY, 0, 0], "2w": [10000000, 10000000, 30000000, 0],
                "4w": [10000000, 10000000, 30000000, 0],
                "farad": [10000000, 0, 0, 0], "henry": [10000000, 0, 0, 0],
                "thermo": [10000000, 0, 0, 0]}[function]
    # Near the defaults, a little off so the adjustment has work to do.
    return b"".join(field(v + 300, v) for v in defaults)


def ac(layout, style):
    letters = "TYX%PZ"
    # Only trim-ac3 (build 0) reads unterminated replies.
    ac3_only = layout == "unterminated"
    seeds = {}
    for i, (kind, f) in enumerate(every_kind(letters, "Y", nth=1).items()):
        build = 0 if ac3_only else i % 3
        # trim-ac3 at 10.2 and 1000 Hz, trim-ac at 7.50 and 1000 Hz, trim-acx at 9.50.
        firmware = [6, 1, 4][build]
        point = 1 if kind in ("cut", "split") else 0  # a zero point, a full-scale one
        front = lead(layout, style, build == 0) + bytes([build, 0, firmware, 6]) + field(
            UNITY + 500, UNITY) + field(7, 0)
        seeds[f"{kind}"] = front + bytes([point]) + record(3) + bytes([0]) + f
    seeds["clean"] = lead(layout, style, True) + bytes([0, 0, 6, 6]) + field(
        UNITY, UNITY) + field(0, 0) + bytes([0]) + record(3) + bytes([0])
    # trim-ac at 7.50 asks "X" (trim-ac3 asks "%").
    query, build = ("%", 0) if ac3_only else ("X", 1)
    frequency_front = lead(layout, style, build == 0) + bytes([build, 0, 1, 6]) + field(
        UNITY, UNITY) + field(0, 0) + bytes([0]) + record(3) + bytes([0])
    seeds["frequency-cut"] = frequency_front + fault("cut", letters, query, 1, at=13)
    # A digit of the frequency changed in the first reply, dropped in the second.
    seeds["frequency-flipped"] = frequency_front + fault("flipped", letters, query, 1, at=13)
    seeds["frequency-dropped"] = frequency_front + fault("dropped", letters, query, 2, at=13)
    for kind, f in identity_faults(letters).items():
        seeds[kind] = seeds["clean"] + f
    return seeds


def gain_family(layout, style, functions, points, letter="Y"):
    letters = "TYPNZ"
    first = lead(layout, style)
    seeds = {}
    for i, (kind, f) in enumerate(every_kind(letters, letter, nth=2).items()):
        build = i % len(functions)
        front = first + bytes([build, 0, 5]) + k615_fields(functions[build])
        seeds[kind] = front + bytes([points[i % len(points)]]) + record(3) + bytes([0]) + f
    seeds["clean"] = first + bytes([0, 0, 5]) + k615_fields(functions[0]) + bytes(
        [points[0]]) + record(3) + bytes([0])
    for kind, f in identity_faults(letters).items():
        seeds[kind] = seeds["clean"] + f
    return seeds


def dc(layout, style):
    seeds = gain_family(layout, style, ["dc", "osclevel", "oscref"], [0, 2, 1])
    # The zero point with the second "Y" reply cut.
    seeds["zero-cut"] = lead(layout, style) + bytes([0, 0, 5]) + k615_fields("dc") + bytes(
        [2]) + record(3) + bytes([0]) + fault("cut", "TYPNZ", "Y", 2, at=30)
    return seeds


def syn(layout, style):
    return gain_family(layout, style, ["ohmsyn", "power"], [0, 1, 2])


def rlc(layout, style):
    functions = ["2w", "2w", "2w", "2w", "farad", "henry", "thermo"]
    letters = "TYPNZ"
    seeds = {}
    for i, (kind, f) in enumerate(every_kind(letters, None).items()):
        build = i % 7
        front = lead(layout, style) + bytes([build, 0, 5]) + k615_fields(functions[build])
        seeds[kind] = front + bytes([0]) + record(3) + bytes([0]) + f
    seeds["clean"] = lead(layout, style) + bytes([0, 0, 5]) + k615_fields("2w") + bytes(
        [0]) + record(3) + bytes([0])
    for kind, f in identity_faults(letters).items():
        seeds[kind] = seeds["clean"] + f
    return seeds


def operator(typed=1, confirmations=1):
    """decidedOperator's bytes: the typical text number `typed` (not a
    multiple of 8: those read a typed text from the input), confirmed."""
    assert typed % 8 != 0
    return bytes([typed, confirmations - 1] + [1] * confirmations + [0])


def manual(layout, style):
    letters = "YP"
    functions = ["2w", "2w", "4w", "farad", "henry", "thermo", "2w", "farad"]
    seeds = {}
    for i, kind in enumerate(every_kind(letters, "Y")):
        readback = i % 2
        kind_index = i % 8
        letter = "Y" if readback else "P"
        f = every_kind(letters, letter, nth=1)[kind]
        front = lead(layout, style) + bytes([readback, 0, 5, kind_index]) + k615_fields(
            functions[kind_index])
        seeds[kind] = front + record(3) + operator(1 + kind_index % 7, 2) + bytes([0]) + f
    seeds["clean"] = lead(layout, style) + bytes([0, 0, 5, 4]) + k615_fields(
        "henry") + record(3) + operator(1, 1) + bytes([0])
    return seeds


def tester(layout, style):
    # The E367 sends no "Y" dump: its target reads no field style.
    assert style == "right"
    letters = "VTUZF"
    first = lead(layout)
    seeds = {}
    for i, kind in enumerate(every_kind(letters, "V")):
        program = i % 3
        letter = "T" if program == 2 else ("Z" if i % 2 else "V")
        f = every_kind(letters, letter, nth=1)[kind]
        # firmware 4.30, slot 42, a measured loop value, EBR 0.05 (or a peek of Loop)
        front = first + bytes([program, 0, 2, 41, 1, 0 if program != 2 else 2])
        seeds[kind] = front + bytes([0]) + record(3) + bytes([1]) + operator(
            1, 2) + bytes([0]) + f
    seeds["clean"] = first + bytes([0, 0, 2, 41, 1, 0, 0]) + record(3) + bytes([1]) + operator(
        1, 1) + bytes([0])
    seeds["download-cut"] = first + bytes([0, 0, 2, 41, 1, 13, 0]) + record(3) + bytes(
        [1]) + operator(1, 1) + bytes([0]) + fault("cut", letters, "U", 1, at=300)

    def run(program, line, factor_file=1, boxes=0):
        return first + bytes([program, 0, 2, 41, 1, line, 0]) + record(3) + bytes(
            [factor_file]) + operator(1, 2) + bytes([boxes])

    # A byte changed or dropped in one of the two replies that must agree: the
    # version (4.30 read as 3.30 scales a resistance in thousandths), a factor
    # of the download (slot 1's 2001 read as 2002 or 200, into a factor file
    # that is not there yet, or over the one there: box answers 3 say Yes to
    # overwriting it), iepeek's reading (51200 as 52200 or 5200).
    ebr, download, loop = 0, 13, 2
    seeds.update({
        "version-flipped": run(0, ebr) + fault("flipped", letters, "V", 1, at=0, time=8),
        "version-dropped": run(0, ebr) + fault("dropped", letters, "V", 2, at=1),
        "keyin-version-flipped": run(1, ebr) + fault("flipped", letters, "V", 2, at=0, time=8),
        "download-flipped": run(0, download, 0) + fault("flipped", letters, "U", 1, at=8),
        "download-dropped": run(0, download, 0) + fault("dropped", letters, "U", 2, at=8),
        "download-over-file-flipped": run(0, download, 1, 3) + fault(
            "flipped", letters, "U", 2, at=8),
        "peek-version-flipped": run(2, loop) + fault("flipped", letters, "V", 2, at=0, time=8),
        "reading-flipped": run(2, loop) + fault("flipped", letters, "T", 1, at=3),
        "reading-dropped": run(2, loop) + fault("dropped", letters, "T", 2, at=3),
    })
    return seeds


def dmm():
    seeds = {}
    for i, (kind, f) in enumerate(every_kind("", None).items()):
        seeds[kind] = bytes([i % 8]) + record(3) + bytes([5, 0]) + f
    seeds["clean"] = bytes([0]) + record(3) + bytes([5, 0])
    write("dmm_diff", seeds)


if __name__ == "__main__":
    write_layouts("ac_diff", ac, LAYOUTS, STYLES)
    for target, make in (("dc_diff", dc), ("syn_diff", syn), ("manual_diff", manual)):
        write_layouts(target, make, styles=STYLES)
    # Neither reads the "Y" dump.
    for target, make in (("rlc_diff", rlc), ("tester_diff", tester)):
        write_layouts(target, make)
    dmm()
