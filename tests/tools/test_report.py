# SPDX-License-Identifier: GPL-3.0-or-later
"""extctrl report on a generated history with known drift (drift_history.py):
the CSV against what the generator put in, the filters, the HTML page, and
the page drawn by a headless browser.

    python3 test_report.py csv|safety|filters|html|browser
"""

import csv
import hashlib
import importlib.util
import io
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
from caltrim_harness import build_dir, run_in_group, scratch  # noqa: E402
import drift_history  # noqa: E402
import headless_browser  # noqa: E402
from drift_history import (INSTRUMENT, NOISY, OLD_CALIBRATOR, RESISTOR, STEADY,  # noqa: E402
                           STEP)

EXTCTRL = str(build_dir() / "bin" / "extctrl")
HEADER = ("calibrator,family,factor,kind,time,outcome,found,left,size,unit,days,driftPer30Days,"
          "flags,program,port,command,why,outsideChange,asFoundError,errorPer30Days,nominal,"
          "reading,percentOfSpec,operator,version")
# Sizes, days, rates and outside changes are written with 3 decimals.
TOLERANCE = 0.0006


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def report(*args, cwd):
    # The report is in UTC whatever the station's time zone: run it far from
    # UTC, where a local time would show.
    return run_in_group([EXTCTRL, "report", *args], 120, cwd=cwd,
                        env={**os.environ, "CALTRIM_HISTORY": "", "TZ": "Pacific/Chatham"})


def generated(work):
    return drift_history.scenario(work / "history.jsonl")


# ---- the CSV ------------------------------------------------------------------

def number(text):
    return None if text == "" else float(text)


def close(value, expected):
    if expected is None:
        return value is None
    return value is not None and abs(value - expected) <= TOLERANCE


def spreadsheet(text):
    """A text cell as the CSV writes it: one that a spreadsheet would run as
    a formula (a negative nominal too) starts with an apostrophe."""
    return "'" + text if text[:1] in ("=", "+", "-", "@") else text


def kind_of(factor):
    return ("count", "counts") if factor in drift_history.COUNT_FACTORS else ("gain", "ppm")


def compare_csv(text, series, label):
    """The CSV holds exactly the expected series' events: every event, in the
    order of the history, so each series' own events in their order."""
    lines = text.splitlines()
    check(lines and lines[0] == HEADER, f"{label}: header {lines[:1]}")
    rows = list(csv.DictReader(io.StringIO(text)))
    by_series = {}
    for r in rows:
        by_series.setdefault((r["calibrator"], r["family"], r["factor"]), []).append(r)
    want = {key: len(points) for key, points in series.items() if points}
    got = {key: len(found) for key, found in by_series.items()}
    check(got == want, f"{label}: events per series {got}, put in {want}")
    times = [r["time"] for r in rows]
    check(times == sorted(times), f"{label}: rows not in the history's order")
    problems = []
    for key, points in series.items():
        kind, unit = kind_of(key[2])
        for row, p in zip(by_series.get(key, []), points):
            where = f"{' · '.join(key)} at {p.time}"
            owed = {"time": p.time, "kind": kind, "unit": unit, "outcome": p.outcome,
                    "program": p.program, "port": p.port, "flags": "; ".join(p.flags),
                    "command": p.command, "why": p.why, "nominal": spreadsheet(p.nominal),
                    "reading": spreadsheet(p.reading), "operator": p.operator,
                    "version": p.version,
                    "percentOfSpec": "" if p.percent is None else str(p.percent)}
            problems += [f"{where}: {name} {row[name]!r}, owed {value!r}"
                         for name, value in owed.items() if row[name] != value]
            for name, value in (("found", p.found), ("left", p.left),
                                ("asFoundError", p.error)):
                if number(row[name]) != value:
                    problems.append(f"{where}: {name} {row[name]!r}, put in {value}")
            for name, value in (("size", p.size), ("days", p.days), ("driftPer30Days", p.drift),
                                ("outsideChange", p.outside), ("errorPer30Days", p.error_rate)):
                if not close(number(row[name]), value):
                    problems.append(f"{where}: {name} {row[name]!r}, owed {value}")
    check(not problems, f"{label}: {len(problems)} differences, the first:\n  " +
          "\n  ".join(problems[:8]))


def near(value, expected, within):
    return value is not None and abs(value - expected) <= within


def check_scenario(history, series):
    """What the scenario is meant to show, from its parameters (the
    arithmetic in drift_history's introduction), so that a change to the
    generator that loses it is seen here rather than in a report that proves
    nothing. Drift per 30 days is exact up to a count at each end (0.0037 ppm
    over 24 days or more: under 0.01 per 30 days)."""
    steady = series[(INSTRUMENT, "dc", STEADY)]
    adjusted = [p for p in steady if p.outcome == "adjusted"]
    # The re-run: an adjustment of the visit of an adjustment.
    [rerun] = [p for p, before in zip(steady[1:], steady) if not p.visit_start and
               p.outcome == before.outcome == "adjusted"]
    after_rerun = next(p for p in adjusted if p.seconds > rerun.seconds)
    last = steady[-1]
    for p in adjusted[1:]:
        if p is rerun:
            continue
        # This visit's drift since the last adjustment, the visit after the
        # re-run 0.1 ppm less: per 30 days 20, and 0.1 ppm less over its days.
        less = 0.1 if p is after_rerun else 0
        check(near(p.drift, 20 - less * 30 / p.days, 0.01) and
              near(p.size, 20 * p.days / 30 - less, 0.01),
              f"steady at {p.time}: drift {p.drift}, size {p.size}")
    # The re-run minutes after an adjustment: a size of its own (+0.1 ppm),
    # the same visit, its drift the visit's and 0.1 ppm more; no flag.
    check(near(rerun.size, 0.1, 0.005) and
          near(rerun.drift, 20 + 0.1 * 30 / rerun.days, 0.01) and not rerun.flags,
          f"re-run {rerun}")
    check([p.outcome for p in steady].count("refused") == 1 and
          [p.outcome for p in steady].count("failed") == 2, "refusal and failures")
    # The as-found error: 20 ppm a month of 30 ppm, 2.22 % a day, in whole
    # percent (66.7 % per 30 days, up to 0.5 % of rounding over 24 days and
    # more: 0.7 % per 30 days); each visit's first run holds it, the refused
    # check after an adjustment does not.
    for p in steady:
        if not p.visit_start:
            check(p.error is None, f"steady at {p.time}: an error {p.error} inside a visit")
            continue
        d = (p.error_days if p.error_days is not None else 30)
        check(near(p.error, -20 * d / 30 / 30 * 100, 0.5), f"steady error at {p.time}: {p.error}")
        if p.error_rate is not None:
            check(near(p.error_rate, 66.67, 0.7), f"steady error rate at {p.time}")
    # Left out of the visit before, the last visit finds it two months off:
    # beyond its tolerance, the one visit out of tolerance.
    check(last.flags == ["out of tolerance as found"] and 56 < last.days < 66 and
          near(last.error, -20 * last.days / 30 / 30 * 100, 0.5) and last.error < -100,
          f"steady's last visit {last}")
    oot = [p for points in series.values() for p in points
           if "out of tolerance as found" in p.flags]
    check(oot == [last], f"out of tolerance: {oot}")
    check(all(p.flags == [] for p in steady if p is not last), "steady flags")

    noisy = series[(INSTRUMENT, "ac", NOISY)]
    check([p.flags for p in noisy[:2]] == [[], []] and
          all(p.flags == ["swings"] for p in noisy[2:]), f"swings {[p.flags for p in noisy]}")
    check(all(7 <= abs(p.size) <= 9 and 7 <= abs(p.error) <= 9 for p in noisy),
          "noisy sizes and errors of 7 to 9")

    step = series[(INSTRUMENT, "dc", STEP)]
    after = [p for p in step if p.time > history.step_time]
    check(len(after) == 9 and all(p.flags == ["rate doubled"] and near(p.drift, 40, 0.01)
                                  for p in after),
          "rate doubled at each adjustment after the step, at 40 per 30 days")
    [outside] = [p for p in step if p.outside is not None]
    # Set by hand 30 ppm low: 8053 counts; the month's 10 ppm and those 30
    # make its size, the drift stays 10.
    check(near(outside.outside, drift_history.ppm(drift_history.counts(-30)), 1e-9) and
          outside.flags == ["changed outside the record"] and near(outside.drift, 10, 0.01) and
          near(outside.size, 30 + 10 * outside.days / 30, 0.01) and
          abs(outside.error) < 100, f"outside change {outside}")
    check(all(near(p.drift, 10, 0.01) for p in step[1:] if p.time <= history.step_time),
          "10 per 30 days before the step")
    changed = [p for points in series.values() for p in points if p.outside is not None]
    check(changed == [outside], f"outside changes {changed}")

    # The resistor's 6 ppm a month in 1 ppm steps of 10 counts (less one
    # where the program's whole number falls below): no flag, its threshold
    # 0.1 % of 10000000.
    resistor = series[(INSTRUMENT, "rlc", RESISTOR)]
    check(all(p.found is None and p.flags == [] for p in resistor) and
          all(abs(p.size - 10 * round(p.size / 10)) <= 1 and 40 <= p.size <= 81
              for p in resistor[1:]), f"resistor {[p.size for p in resistor]}")

    # The old calibrator's step: -1500 ppm and the month's -5; lines without
    # as-found errors.
    old = series[(OLD_CALIBRATOR, "dc", STEADY)]
    beyond = [p for points in series.values() for p in points if "beyond threshold" in p.flags]
    check(len(beyond) == 1 and beyond[0] in old and
          near(beyond[0].size, -1500 - 5 * beyond[0].days / 30, 0.01), f"beyond {beyond}")
    check(all(p.error is None for p in old), "old lines with an as-found error")


def case_csv(work):
    """Every series, size, rate, flag, outcome, outside change and as-found
    error of the generated history; the damaged line named on stderr and
    skipped."""
    history = generated(work)
    series = history.series()
    check_scenario(history, series)

    result = report("--csv", str(history.path), cwd=work)
    check(result.returncode == 1, f"exit code {result.returncode}: {result.stderr}")
    [line] = history.damaged
    check(re.fullmatch(rf"extctrl: {re.escape(str(history.path))}, line {line} is damaged "
                       r"\(.+\); skipped\n", result.stderr), f"stderr: {result.stderr!r}")
    compare_csv(result.stdout, series, "csv")

    # A history merged from two stations, its lines out of time order, gives
    # the same rows: runs are taken in time order, not in the file's.
    lines = history.path.read_text(encoding="utf-8").splitlines(keepends=True)
    times = [re.search(r'"time":"([^"]*)"', line).group(1)
             for number, line in enumerate(lines, 1)
             if line.strip() and number not in history.damaged]
    check(len(set(times)) == len(times), "the generated runs share a time")
    half = len(lines) // 2
    merged = work / "merged.jsonl"
    merged.write_text("".join(lines[half:] + lines[:half][::-1]), encoding="utf-8")
    mixed = report("--csv", str(merged), cwd=work)
    check(mixed.returncode == 1 and mixed.stdout == result.stdout,
          "out of time order: the rows differ")

    # -o writes the same to a file, and nothing to standard output.
    out = work / "report.csv"
    written = report("--csv", "-o", str(out), str(history.path), cwd=work)
    check(written.returncode == 1 and written.stdout == "" and
          out.read_text(encoding="utf-8") == result.stdout, "-o FILE")


# ---- nothing lost, no failure reported as success -------------------------------

def case_safety(work):
    """The page never replaces its history; every failure to write is told
    and ends non-zero; a history that is no regular file is refused at once;
    blank lines and a byte-order mark are no damage, and of many damaged
    lines only the first hundred are named; CSV cells never run as formulas."""
    history = generated(work)
    kept = history.path.read_bytes()
    link = work / "same-history.jsonl"
    os.link(history.path, link)
    for output in (history.path, link):
        result = report("-o", str(output), str(history.path), cwd=work)
        check(result.returncode == 1 and "is the history" in result.stderr and
              history.path.read_bytes() == kept, f"-o {output.name}: {result.stderr!r}")

    for output in (work / "no-folder" / "page.html", work, Path("/dev/full")):
        result = report("-o", str(output), str(history.path), cwd=work)
        check(result.returncode == 1 and f"{output} not written: " in result.stderr,
              f"-o {output}: exit {result.returncode}, {result.stderr[-300:]!r}")
    with open("/dev/full", "w") as full:
        result = subprocess.run([EXTCTRL, "report", "--csv", str(history.path)], cwd=work,
                                stdout=full, stderr=subprocess.PIPE, text=True, timeout=120,
                                env={**os.environ, "CALTRIM_HISTORY": ""})
    check(result.returncode == 1 and "could not be written" in result.stderr,
          f"--csv > /dev/full: exit {result.returncode}, {result.stderr[-300:]!r}")

    fifo = work / "fifo.jsonl"
    os.mkfifo(fifo)
    for source in (fifo, Path("/dev/zero"), work):
        result = report("--csv", str(source), cwd=work)
        check(result.returncode == 1 and f"no history at {source}: " in result.stderr and
              result.stdout == "", f"history {source}: {result.stderr!r}")

    lines = kept.decode("utf-8").splitlines()
    good = [line for line in lines if line.startswith("{")]
    clean = work / "clean.jsonl"
    clean.write_bytes(b"\xef\xbb\xbf" + "\r\n\r\n  \r\n".join(good[:20]).encode() + b"\r\n\r\n")
    result = report("--csv", str(clean), cwd=work)
    check(result.returncode == 0 and result.stderr == "", f"BOM and blank lines: {result.stderr!r}")

    damaged = work / "damaged.jsonl"
    damaged.write_text("\n".join(good[:5] + ["{broken"] * 1000) + "\n", encoding="utf-8")
    result = report("-o", str(work / "damaged.html"), str(damaged), cwd=work)
    named = [line for line in result.stderr.splitlines() if "is damaged" in line]
    page = (work / "damaged.html").read_text(encoding="utf-8")
    check(result.returncode == 1 and len(named) == 100 and
          result.stderr.endswith(": 900 more damaged lines skipped\n") and
          page.count("; skipped.</li>") == 100 and "900 more damaged lines" in page,
          f"damaged lines: {len(named)} named, {result.stderr[-200:]!r}")

    # Times and factors no run of the suite can have are damage, not drift.
    odd = [json.loads(line) for line in good[:4]]
    odd[0]["time"] = "0001-01-01T00:00:00Z"
    odd[1]["time"] = "9999-12-31T23:59:59Z"
    odd[2]["factorsBefore"] = [{"slot": 0, "values": {"zero": 1e308}}]
    implausible = work / "implausible.jsonl"
    implausible.write_text("\n".join(json.dumps(r) for r in odd) + "\n", encoding="utf-8")
    result = report("-o", str(work / "implausible.html"), str(implausible), cwd=work)
    named = re.findall(r"line (\d) is damaged \((a time outside|a factor no calibrator)",
                       result.stderr)
    charted = (work / "implausible.html").read_text(encoding="utf-8").split("Damaged lines")[0]
    check(result.returncode == 1 and [n for n, _ in named] == ["1", "2", "3"] and
          "9999-" not in charted and "e+308" not in charted,
          f"implausible lines: {result.stderr!r}")

    # A calibrator's name is text from the station's settings: a spreadsheet
    # must show it, not run it.
    hostile = work / "hostile.jsonl"
    names = ["=HYPERLINK(\"http://x\")", "+1+1", "-2", "@SUM(A1)", "K\x1b[31m\x00SN"]
    runs = [json.loads(line) for line in good[:len(names)]]
    for run, name in zip(runs, names):
        run["instrument"] = name
    hostile.write_text("\n".join(json.dumps(r) for r in runs) + "\n", encoding="utf-8")
    result = report("--csv", str(hostile), cwd=work)
    rows = list(csv.DictReader(io.StringIO(result.stdout)))
    shown = {r["calibrator"] for r in rows}
    check(rows and shown <= {"'=HYPERLINK(\"http://x\")", "'+1+1", "'-2", "'@SUM(A1)",
                             "K\\x1B[31m\\x00SN"} and len(shown) == len(names),
          f"calibrators in the CSV: {shown}")
    check(all(re.fullmatch(r"-?[0-9.]*", r["found"]) for r in rows), "numbers stay numbers")


# ---- the filters --------------------------------------------------------------

def case_filters(work):
    """Each filter keeps exactly the runs it names; the series are derived
    from those runs alone (the first kept adjustment has no rate). Bad options
    are refused with exit code 2."""
    history = generated(work)
    runs = history.runs
    step = history.step_time
    step_day = step[:10]
    step_seconds = next(r.seconds for r in runs if r.time == step)
    day_after = next(r for r in runs if r.time[:10] > step_day).time[:10]
    # (options, the runs they keep, gain threshold in ppm[, the rules derived
    # with])
    cases = [
        (["--since", "2025-01-01"], lambda r: r.time >= "2025-01-01", 1000),
        # A date alone as --until takes in the whole day.
        (["--until", step_day], lambda r: r.time[:10] <= step_day, 1000),
        (["--since", day_after], lambda r: r.time[:10] >= day_after, 1000),
        # A time: from that second, up to and with that second.
        (["--since", step], lambda r: r.seconds >= step_seconds, 1000),
        (["--until", step], lambda r: r.seconds <= step_seconds, 1000),
        # A time without a zone is UTC too.
        (["--since", step.rstrip("Z")], lambda r: r.seconds >= step_seconds, 1000),
        (["--since", "2024-03-01", "--until", "2024-10-31T23:59:59Z"],
         lambda r: "2024-03-01" <= r.time[:10] <= "2024-10-31", 1000),
        (["--program", "trim-ac3"], lambda r: r.program == "trim-ac3", 1000),
        (["--port", "COM2"], lambda r: r.port == "COM2", 1000),
        (["--instrument", "sn 100001"], lambda r: r.calibrator == INSTRUMENT, 1000),
        (["--instrument", "TTYS1"], lambda r: r.calibrator == OLD_CALIBRATOR, 1000),
        (["--program", "trim-dc", "--port", "COM1", "--since", "2024-06-01"],
         lambda r: r.program == "trim-dc" and r.port == "COM1" and r.time >= "2024-06-01", 1000),
        (["--instrument", "no such calibrator"], lambda r: False, 1000),
        (["--threshold", "0.0021"], None, 21),
        # The resistor's adjustments of 40 to 80 counts, far within 0.1 % of
        # its value, beyond 25 counts.
        (["--count-threshold", "25"], None, 1000, {"count_threshold": 25}),
        # Every run a visit of its own: the re-run is a visit, and every run
        # gives its visit's as-found error (the refused check's 32767 %: out
        # of tolerance).
        (["--visit-hours", "0"], None, 1000, {"visit_seconds": 0}),
        (["--visit-hours", "1.5"], None, 1000, {"visit_seconds": 5400}),
        # A noise bound above the noisy point's 7 to 9 ppm: no swings.
        (["--noise", "9.5"], None, 1000, {"noise_ppm": 9.5}),
        (["--noise", "0"], None, 1000, {"noise_ppm": 0}),
    ]
    for options, keep, threshold, *rules in cases:
        label = " ".join(options)
        result = report("--csv", *options, str(history.path), cwd=work)
        check(result.returncode == 1 and "is damaged" in result.stderr,
              f"{label}: exit code {result.returncode}, {result.stderr!r}")
        series = history.series(keep, threshold, **(rules[0] if rules else {}))
        check(series or keep is not None, label)
        compare_csv(result.stdout, series, label)

    for options in (["--since", "2025-02-30"], ["--until", "yesterday"], ["--threshold", "0"],
                    ["--threshold", "ten"], ["--count-threshold", "-1"], ["--bogus"],
                    ["--recent", "0"], ["--recent", "1.5"], ["--visit-hours", "-1"],
                    ["--noise", "-0.1"], ["--count-noise", "nan"], ["--target", "0"],
                    ["--target", "101"]):
        result = report(*options, str(history.path), cwd=work)
        check(result.returncode == 2 and result.stdout == "" and result.stderr,
              f"{options}: exit code {result.returncode}, {result.stderr!r}")
    check(sorted(p.name for p in work.iterdir()) == ["history.jsonl"], "files left by a report")


# ---- the HTML page ------------------------------------------------------------

def html5lib_module():
    try:
        import html5lib
    except ImportError:
        raise AssertionError("html5lib is missing: install python3-html5lib (scripts/deps.sh)")
    return html5lib


def text_of(element):
    return "".join(element.itertext()).strip()


def case_html(work):
    """A valid, self-contained HTML5 page: no script, nothing from the
    network, a section with well-formed SVG per series, and the summary the
    generation counts."""
    html5lib = html5lib_module()
    history = generated(work)
    series = history.series()
    recent_from = history.recent_from()
    page = work / "report.html"
    result = run_in_group([EXTCTRL, "report", "-o", str(page), str(history.path)], 120, cwd=work,
                          env={**os.environ, "CALTRIM_HISTORY": "", "TZ": "Pacific/Chatham",
                               "CALTRIM_STATION": "bench 3 \u00b7 A&B"})
    check(result.returncode == 1 and "is damaged" in result.stderr, result.stderr)
    text = page.read_text(encoding="utf-8")

    check(text.startswith("<!DOCTYPE html>"), text[:40])
    try:
        document = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(text)
    except Exception as error:  # html5lib's ParseError names the place
        raise AssertionError(f"not valid HTML5: {error}")
    check(re.search(r"<script", text, re.I) is None, "a script")
    # Document control: a policy that forbids every fetch and script, a title
    # and a heading that name the history by its absolute path and the lines
    # read.
    check("Content-Security-Policy\" content=\"default-src 'none';" in text, "no policy")
    first, last = history.runs[0].time[:10], history.runs[-1].time[:10]
    check(f"<title>Factor drift report: bench 3 \u00b7 A&amp;B, {first} to {last}</title>" in text,
          "the title names the station and the period")
    digest = hashlib.sha256(history.path.read_bytes()).hexdigest()
    lines = len(history.path.read_bytes().splitlines())
    check(re.search(rf"<code>{re.escape(str(history.path))}</code> \(SHA-256 <code>{digest}"
                    rf"</code>, {lines} lines read\)", text), "the heading's path, hash and lines")
    # Printed: a series' heading and charts on one page, every table open,
    # page numbers; a block to sign.
    check("@page" in text and "counter(pages)" in text and "break-inside: avoid" in text and
          "@media print" in text, "print styles")
    signoff = [d for d in document.iter("div") if d.get("class") == "signoff"]
    check(len(signoff) == 1 and [text_of(th) for th in signoff[0].iter("th")] ==
          ["Reviewed by", "Date", "Outcome", "Action", "Signature", "Remarks"], "sign-off block")
    # Lean and valid: every id once on the page, no group that holds nothing.
    ids = re.findall(r'\bid="([^"]*)"', text)
    check(len(ids) == len(set(ids)), f"ids repeated: {sorted({i for i in ids if ids.count(i) > 1})}")
    check(re.search(r"<g\b[^>]*>\s*</g>", text) is None, "an empty group")
    for found in re.finditer(r"https?://", text):
        check(re.search(r'\bxmlns(:\w+)?="$', text[max(0, found.start() - 40):found.start()]),
              f"a reference to the network: {text[found.start() - 60:found.end() + 40]!r}")
    # Links within the page and data within it only.
    check(re.search(r"""(src|href)\s*=\s*(?!["']?(#|data:))""", text) is None,
          "an outside resource")

    # One section per series, in key order, each with its charts: the
    # factor, the sizes against the threshold with the drift and the trend,
    # and the as-found errors where the lines hold them.
    sections = [e for e in document.findall(".//section") if e.get("class") == "series"]
    check(len(sections) == len(series), f"{len(sections)} sections, {len(series)} series")
    raw_sections = re.findall(r'<section class="series".*?</section>', text, re.S)
    check(len(raw_sections) == len(series), "sections in the text")
    for n, (section, raw, (key, points)) in enumerate(zip(sections, raw_sections, series.items()),
                                                      1):
        check(section.get("id") == f"series-{n}", f"section {n}: {section.attrib}")
        check(text_of(section.find(".//h3")) == " \u00b7 ".join(key), f"section {n} heading")
        svgs = re.findall(r"<svg\b.*?</svg>", raw, re.S)
        check(svgs, f"section {n}: no chart")
        for svg in svgs:
            try:
                ET.fromstring(svg)
            except ET.ParseError as error:
                raise AssertionError(f"section {n}: SVG not well-formed: {error}")
        rows = section.findall(".//table/tbody/tr")
        check(len(rows) == len(points), f"section {n}: {len(rows)} event rows, {len(points)}")
        # The control chart draws the threshold and, from two visits in the
        # recent window on, the trend: its legend names both.
        legend = " ".join(re.sub(r"<[^>]+>", " ", svg) for svg in svgs)
        unit = kind_of(key[2])[1]
        check(re.search(rf"threshold \u00b1[0-9.]+ {unit}", legend),
              f"section {n}: no threshold lines")
        owed = drift_history.trend(points, recent_from, key[2])
        check((owed is not None) == ("trend of as left, recent window: " in legend) and
              (owed is None or owed[1] is None or "k = 2 band" in legend),
              f"section {n}: the trend in the legend, owed {owed}")
        errors = any(p.error is not None for p in points)
        check(errors == ("tolerance \u00b1100 %" in legend), f"section {n}: error chart")
        # Flags of the recent window only, each named with since when.
        recent = [p for p in points if p.flags and p.seconds >= recent_from]
        flags_list = section.find(".//ul[@class='flags']")
        check((flags_list is not None) == bool(recent), f"section {n}: flags list")
        for name in {f for p in recent for f in p.flags}:
            since = min(p.time for p in recent if name in p.flags)[:10]
            count = sum(name in p.flags for p in recent)
            check(f"\u00d7{count} since {since}" in text_of(flags_list),
                  f"section {n}: {name} since {since}: {text_of(flags_list)!r}")

    check_attention(document, text, series)
    intervals = check_overview(document, history, series, recent_from)
    # By hand: the steady point's factor as left rises 20 ppm per 30 days
    # (to a count: the trend +20.00, its k = 2 uncertainty under 0.01); its
    # error 20 ppm of 30 per 30 days, 2.22 % a day, reaches 80 % in 36 days.
    # The resistor: 6 ppm of 10 counts per 30 days, 60 counts; 6 ppm of 25
    # is 24 % per 30 days, 80 % in 100 days. The noisy point's errors of 7 to
    # 9 % a month, 80 % in about 300 days; its trend near 0. The negative
    # gain's trend lies between its two rates.
    trends = {key[2]: drift_history.trend(points, recent_from, key[2])
              for key, points in series.items() if key[0] == INSTRUMENT}
    check(abs(trends[STEADY][0] - 20) < 0.01 and trends[STEADY][1] < 0.01 and
          abs(trends[RESISTOR][0] - 60) < 1 and abs(trends[NOISY][0]) < 1 and
          10 < trends[STEP][0] < 40, f"trends {trends}")
    check(abs(intervals[(INSTRUMENT, "dc", STEADY)] - 36) < 0.5 and
          abs(intervals[(INSTRUMENT, "rlc", RESISTOR)] - 100) < 5 and
          abs(intervals[(INSTRUMENT, "ac", NOISY)] - 300) < 30, f"intervals {intervals}")
    # --target 40: half the share, half the days (the steady point's 18).
    result = report("--target", "40", "-o", str(page), str(history.path), cwd=work)
    check(result.returncode == 1, result.stderr)
    halved = check_overview(html5lib.HTMLParser(namespaceHTMLElements=False).parse(
        page.read_text(encoding="utf-8")), history, series, recent_from, 40)
    check(abs(halved[(INSTRUMENT, "dc", STEADY)] - 18) < 0.25, f"--target 40: {halved}")

    summary = [t for t in document.iter("table") if t.get("class") == "summary"]
    check(len(summary) == 1, "one summary table")
    got = {}
    for row in summary[0].findall("./tbody/tr"):
        cells = [text_of(c) for c in row]
        got[(cells[0], cells[1])] = [int(c) for c in cells[2:]]
    check(got == {k: v for k, v in history.summary().items()},
          f"summary\n got {got}\nwant {history.summary()}")

    damaged = [text_of(li) for ul in document.iter("ul") if ul.get("class") == "damaged"
               for li in ul]
    check(len(damaged) == 1 and damaged[0].startswith(f"Line {history.damaged[0]}:"),
          f"damaged lines {damaged}")


STANDINGS = ["act", "watch", "no recent adjustment", "ok"]


def page_time(history_time):
    """A history time as the page writes it: "2025-12-13 08:30"."""
    return history_time[:16].replace("T", " ")


def table_rows(table):
    """Each row of a table as {heading: text}."""
    headings = [text_of(th) for th in table.findall("./thead/tr/th")]
    return [dict(zip(headings, (text_of(c) for c in row.findall("td"))))
            for row in table.findall("./tbody/tr")]


def columns(rows, *names):
    """The named columns of table_rows' rows, as lists."""
    return [[row.get(name) for name in names] for row in rows]


def check_attention(document, text, series):
    """Before the overview, the events a lab assesses first: the one visit
    found out of tolerance (the steady point's last, two months after its
    adjustment) and the one factor changed outside the record (the negative
    gain, 30 ppm)."""
    check(text.index('<section id="out-of-tolerance">') <
          text.index('<section id="outside-changes">') < text.index("<h2>Worst first</h2>"),
          "the attention sections are not at the top")
    sections = {e.get("id"): e for e in document.iter("section")}
    title = {key: " \u00b7 ".join(key) for key in series}
    oot = [(key, p) for key, points in series.items() for p in points
           if "out of tolerance as found" in p.flags]
    check(text_of(sections["out-of-tolerance"].find("h2")) == "Out of tolerance as found" and
          columns(table_rows(sections["out-of-tolerance"].find(".//table")), "Time (UTC)",
                  "Calibrator \u00b7 family \u00b7 factor", "Nominal", "Reading",
                  "As-found error (% of spec)", "Program", "Outcome") ==
          [[page_time(p.time), title[key], p.nominal, p.reading, f"{p.error:.0f} %", p.program,
            p.outcome] for key, p in oot],
          f"out of tolerance: {text_of(sections['out-of-tolerance'])}")
    [(key, p)] = oot
    check(key[2] == STEADY and p.error < -100, "the out-of-tolerance visit")
    outside = [(key, p) for key, points in series.items() for p in points
               if p.outside is not None]
    check(text_of(sections["outside-changes"].find("h2")) == "Changed outside the record" and
          columns(table_rows(sections["outside-changes"].find(".//table")), "Time (UTC)",
                  "Calibrator \u00b7 family \u00b7 factor", "As found", "Change since last left",
                  "Program") ==
          [[page_time(p.time), title[key], f"{p.found:.0f}", f"{p.outside:+.1f} ppm", p.program]
           for key, p in outside], f"outside changes: {text_of(sections['outside-changes'])}")
    [(key, p)] = outside
    check(key[2] == STEP and f"{p.outside:+.1f}" == "-30.0", "the outside change")


def check_overview(document, history, series, recent_from, target=drift_history.TARGET_PERCENT):
    """Worst first: one row per series, linked to its section, ranked by
    standing; the trend, the days until the threshold, the last as-found
    error and the interval the recent window's runs give; then the shortest
    interval of each calibrator."""
    [table] = [t for t in document.iter("table") if t.get("class") == "overview"]
    rows = table.findall("./tbody/tr")
    check(len(rows) == len(series), f"overview: {len(rows)} rows, {len(series)} series")
    keys = list(series)
    seen, ranks, intervals = set(), [], {}
    newest = max(r.seconds for r in history.runs)
    for row, named in zip(rows, table_rows(table)):
        cells = row.findall("td")
        link = cells[1].find("a")
        index = int(link.get("href").removeprefix("#series-"))
        key = keys[index - 1]
        points = series[key]
        check(text_of(link) == " \u00b7 ".join(key), f"overview: row {text_of(link)} links {index}")
        seen.add(key)
        standing = text_of(cells[0])
        check(standing in STANDINGS and standing.replace(" recent adjustment", "recent")
              .replace(" ", "") in cells[0].get("class"), f"{key}: status {standing!r}")
        ranks.append(STANDINGS.index(standing))
        unit = kind_of(key[2])[1]
        last_left = [p.left for p in points if p.left is not None][-1]
        threshold = drift_history.threshold_of(key[2], last_left)
        shown = named["Threshold"]
        check(shown.startswith("\u00b1") and shown.endswith(f" {unit}") and
              abs(float(shown[1:].split()[0]) - threshold) < 0.001,
              f"{key}: threshold {shown!r}, owed {threshold}")
        # The last visit's as-found error as the host gave it.
        errors = [p.error for p in points if p.error is not None]
        shown = named["As found at the last visit (% of spec)"]
        check(shown == (f"{errors[-1]:.0f} %" if errors else ""), f"{key}: last error {shown!r}")
        days, visits = drift_history.interval(points, recent_from, target)
        shown = named["Interval the data support (days)"]
        intervals[key] = days
        check(abs(float(shown) - days) <= 0.5 if days is not None else
              shown == "too few visits" and visits < drift_history.INTERVAL_VISITS,
              f"{key}: interval {shown!r}, owed {days} from {visits} visits")
        owed = drift_history.trend(points, recent_from, key[2])
        shown = named["Drift of as left per 30 days, recent window (k = 2)"]
        if owed is None:
            check(shown == "", f"{key}: a trend {shown!r} from too few visits")
            continue
        slope, u, _ = owed
        got = re.fullmatch(rf"([+-][0-9.]+)(?: \u00b1 ([0-9.]+))? {unit}", shown)
        check(got and abs(float(got.group(1)) - slope) <= 0.051 and
              (u is None) == (got.group(2) is None) and
              (u is None or abs(float(got.group(2)) - u) <= 0.051),
              f"{key}: trend {shown!r}, owed {slope:+.2f} \u00b1 {u}")
        last = max(p.seconds for p in points if p.outcome == "adjusted")
        days = threshold / abs(slope) * 30 - (newest - last) / 86400
        shown = named["Days until the threshold"]
        check(shown == "over 3650" if days > 3650 else
              abs(float(shown.split()[0]) - days) <= max(1, abs(days) * 0.01),
              f"{key}: days until the threshold {shown!r}, owed {days:.0f}")
    check(seen == set(series) and ranks == sorted(ranks), f"overview order {ranks}")
    status = {keys[int(r.findall("td")[1].find("a").get("href")[8:]) - 1]: text_of(r[0])
              for r in rows}
    # The steady point was found out of tolerance at its last visit; the
    # old calibrator was last adjusted two years before the newest run; the
    # step, the outside change and the noisy point are flagged in the recent
    # window; the resistor is well within its threshold.
    check(status == {(INSTRUMENT, "dc", STEADY): "act",
                     (OLD_CALIBRATOR, "dc", STEADY): "no recent adjustment",
                     (INSTRUMENT, "dc", STEP): "watch", (INSTRUMENT, "ac", NOISY): "watch",
                     (INSTRUMENT, "rlc", RESISTOR): "ok"}, f"standings {status}")

    # Per calibrator the shortest interval of its series: the K819's is the
    # steady point's; the old calibrator's lines hold no errors.
    [table] = [t for t in document.iter("table") if t.get("class") == "intervals"]
    shortest = min((k for k in intervals if k[0] == INSTRUMENT and intervals[k] is not None),
                   key=intervals.get)
    check(shortest == (INSTRUMENT, "dc", STEADY), f"shortest {shortest}")
    rows = columns(table_rows(table), "Calibrator", "Interval (days)", "Set by",
                   "Series with a rate")
    check(len(rows) == 2 and rows[0] == [OLD_CALIBRATOR, "too few visits", "", "0 of 1"] and
          rows[1][0] == INSTRUMENT and abs(float(rows[1][1]) - intervals[shortest]) <= 0.5 and
          rows[1][2:] == [f"dc \u00b7 {STEADY}", "4 of 4"], f"suggested intervals {rows}")
    return intervals


# ---- the page in a browser ----------------------------------------------------

def png_pixels(data):
    """(width, height, channels, rows) of an 8-bit RGB or RGBA PNG, decoded
    with zlib alone."""
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    at, idat, header = 8, [], None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"PNG form {header}")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, row = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(channels, stride):
                row[i] = (row[i] + row[i - channels]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, previous))
        elif kind == 3:
            for i in range(stride):
                left = row[i - channels] if i >= channels else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(stride):
                a = row[i - channels] if i >= channels else 0
                b = previous[i]
                c = previous[i - channels] if i >= channels else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(row)
        previous = row
    return width, height, channels, rows


def case_browser(work):
    """The page as a browser draws it is not blank: more than one colour and
    a fair share of pixels that are not white."""
    if headless_browser.chromium() is None:
        print("SKIP browser: chromium is not installed (scripts/deps.sh installs it)")
        return
    history = generated(work)
    page = work / "report.html"
    result = report("-o", str(page), str(history.path), cwd=work)
    check(result.returncode == 1, result.stderr)
    picture = work / "report.png"
    try:
        headless_browser.screenshot(page, picture, work)
    except RuntimeError as error:
        raise AssertionError(str(error))
    width, height, channels, rows = png_pixels(picture.read_bytes())
    check((width, height) == (1280, 2000), f"picture of {width}x{height}")
    colours, marked = set(), 0
    for row in rows:
        pixels = zip(*(row[c::channels] for c in range(3)))
        for pixel in pixels:
            if pixel != (255, 255, 255):
                marked += 1
                if len(colours) < 1000:
                    colours.add(pixel)
    share = marked / (width * height)
    print(f"browser: {len(colours)}{'+' if len(colours) >= 1000 else ''} colours besides white, "
          f"{share:.1%} of the pixels")
    check(len(colours) > 1, "one colour")
    check(share > 0.03, f"only {share:.2%} of the pixels are not white")


if __name__ == "__main__":
    # html5lib comes from the system's packages; a Python of its own (a
    # version manager's) may not see them.
    if sys.argv[1] == "html" and sys.executable != "/usr/bin/python3":
        if importlib.util.find_spec("html5lib") is None and Path("/usr/bin/python3").exists():
            os.execv("/usr/bin/python3", ["/usr/bin/python3", __file__, *sys.argv[1:]])
    folder = scratch(f"caltrim-report-{sys.argv[1]}-")
    globals()["case_" + sys.argv[1]](folder)
    shutil.rmtree(folder, ignore_errors=True)
    print("ok")
