# SPDX-License-Identifier: GPL-3.0-or-later
"""extctrl report on a history made the way a station makes one: real runs
of trim-dc (10 V positive), trim-ac3 (1 V at 1 kHz, slot 7) and trim-2t
(1 kOhm two-wire) against the simulated calibrator on a pseudo-terminal,
one visit every 14 days from April to December. The simulator keeps its
factors between runs (--state and --save on one file), so every run finds
what the one before left; the host's reading drifts from visit to visit,
steps once, and a factor is changed between two visits by editing the
simulator's state, as a command by hand would. The runs happen now; each
history line is given its visit's time afterwards. Then the report's CSV
and page against the arithmetic below.

    python3 test_realistic_drift.py

How the readings are made: each factor has the value L(t) at which the
output is right at time t. With the factor F stored, the output, and so the
host's reading, is N * F / L(t); the program sets F = found * N / R, which is
L(t) again (to a count or two: the reading's 8 decimals, the program's
single-precision error and its whole number below). So as left follows L(t),
and the drift of as left is L's:

- DC, L rising DC_RATE = 25 ppm of unity per 30 days, 11.667 ppm a visit of
  14 days: sizes +11.667 ppm, drift +25.000 per 30 days. At STEP_VISIT the
  output steps 1500 ppm low as well: a size of 1500 + 11.667 = 1511.667 ppm,
  beyond the 1000 ppm threshold, a drift of 1511.667 / 14 * 30 = 3239.29 per
  30 days ("rate doubled": twice the median of 25 and more), and the host's
  error of -1509.4 ppm (1511.667 / 1.0015) of its 30 ppm tolerance,
  -5031 %: out of tolerance as found. Every other visit's error is -11.66 ppm
  of 30: -39 %.
  The trend over the 20 visits: the step is beyond the threshold, so the
  visits from it on are a level of their own and both levels share one
  slope: the least-squares slope of 25 * 14 k / 30 (+ 1500 from k = 10 on,
  taken out by the second level's intercept) against 14 k days, k = 0..19:
  +25.00 ppm per 30 days, its uncertainty next to nothing (the counts'
  rounding). One line through all twenty would have said 25 + 1500 * 50 /
  665 * 30 / 14 = +266.69. The interval: 18 visits at 39 % and the step's 5031 % over 19 * 14 =
  266 days, 80 / (5733 / 266) = 3.7 days.
- AC, L falling AC_RATE = 10 ppm per 30 days: sizes -4.667 ppm, drift
  -10.000 per 30 days, errors +4.67 ppm of 80: 6 %. Before OUTSIDE_VISIT the
  state's slot 7 is raised by 13422 counts (50 ppm of unity): that visit finds
  it +50.0 ppm other than left ("changed outside the record"), its output 50
  ppm high as well, so its size is -54.667 ppm and its error 54.65 ppm, 68 %;
  its drift, from as left to as left, stays -10.000. The trend -10.0 per 30
  days; the interval 80 / ((18 * 6 + 68) / 266) = 121 days.
- 2T, the resistor rising 2 ppm a visit from 1.000012 kOhm: the program
  sends the reading (1.000012k as 10000120 counts, 10 a ppm, or one less
  where its whole number falls below): sizes of 20 counts (give or take one),
  drift 20 / 14 * 30 = 42.86 counts per 30 days, far within the threshold of
  0.1 % of the factor (10000 counts). Errors of 2 ppm of 10 (a tenth more
  where the factor fell a count short): 20 %, the interval 80 / (20 / 14) =
  56 days.

The calibrator's suggested interval is the shortest, the DC's 4 days.
"""

import csv
import io
import json
import math
import os
import re
import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime, timedelta, timezone
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
from caltrim_harness import (Calibrator, build_dir, pack_record, run_in_group,  # noqa: E402
                             run_program, scratch)
from drift_history import UNITY, counts, ppm  # noqa: E402
from test_report import (check, columns, html5lib_module, spreadsheet, table_rows,  # noqa: E402
                         text_of)

EXTCTRL = str(build_dir() / "bin" / "extctrl")
INSTRUMENT = "K819 SN 300042"
DC = "DCV 10.0000V positive"
AC = "ACV 1.00000V slot 7 full scale"
TWO_WIRE = "2-wire <5k P"

FIRST = datetime(2025, 4, 1, 9, 0, tzinfo=timezone.utc)
VISITS = 20          # every 14 days: the last on 23 December
EVERY = timedelta(days=14)
# Each series' runs this long after the visit's start (one series a run).
OFFSET = {DC: timedelta(0), AC: timedelta(minutes=20), TWO_WIRE: timedelta(minutes=40)}

DC_START, DC_RATE, DC_SPEC = UNITY + 6000, 25.0, 30.0
STEP_VISIT, STEP_PPM = 10, 1500.0
AC_START, AC_RATE, AC_SPEC = 268500000, -10.0, 80.0
OUTSIDE_VISIT, OUTSIDE_COUNTS = 14, counts(50)
# The resistor, ppm above 1 kOhm at the first visit, and a visit's rise.
RESISTOR_START, RESISTOR_STEP, RESISTOR_SPEC = 12, 2, 10.0


def visit_time(visit, series):
    return FIRST + visit * EVERY + OFFSET[series]


def true_gain(start, rate, when, jump_ppm=0.0):
    """L(t): the factor at which the output is right."""
    days = (when - FIRST).total_seconds() / 86400
    return start + UNITY * 1e-6 * (rate * days / 30 + jump_ppm)


def dc_true(visit, when):
    return true_gain(DC_START, DC_RATE, when, STEP_PPM if visit >= STEP_VISIT else 0.0)


def ac_true(visit, when):
    return true_gain(AC_START, AC_RATE, when)


def percent_of_spec(nominal, reading, spec_ppm):
    """The host's error of the reading in whole percent of the
    tolerance."""
    percent = (reading - nominal) / abs(nominal) * 1e6 / spec_ppm * 100
    return int(math.copysign(math.floor(abs(percent) + 0.5), percent))


def state_value(path, table, key):
    """A factor of the simulator's state file ("7 = 268500000 0" gives the
    full scale)."""
    section = None
    for line in path.read_text().splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line.strip("[]")
        elif section == table and "=" in line and not line.startswith("#"):
            name, value = (part.strip() for part in line.split("=", 1))
            if name == key:
                return int(value.split()[0])
    raise AssertionError(f"no {key} in [{table}] of {path}")


def set_state_value(path, table, key, value):
    """Edits the state file as a person would: one factor's first number."""
    section, lines = None, []
    for line in path.read_text().splitlines():
        stripped = line.strip()
        if stripped.startswith("["):
            section = stripped.strip("[]")
        elif section == table and stripped.split("=")[0].strip() == key:
            rest = stripped.split("=", 1)[1].split()
            line = f"{key} = {' '.join([str(value)] + rest[1:])}"
        lines.append(line)
    path.write_text("\n".join(lines) + "\n")


class Station:
    """One program's folder: its record, the simulator's state, its history
    and the station's settings, which name the calibrator on COM1."""

    def __init__(self, work, name, calsim, state):
        self.folder = work / name
        self.folder.mkdir()
        self.calsim = calsim
        self.state = self.folder / "state.txt"
        self.state.write_text(state)
        self.history = self.folder / "history.jsonl"
        config = self.folder / "config" / "caltrim"
        config.mkdir(parents=True)
        (config / "caltrim.ini").write_text(f"[instruments]\nCOM1={INSTRUMENT}\n")
        runtime = self.folder / "runtime"
        runtime.mkdir(mode=0o700)
        self.env = {"CALTRIM_HISTORY": str(self.history), "HOME": str(self.folder / "home"),
                    "XDG_CONFIG_HOME": str(self.folder / "config"),
                    "XDG_CONFIG_DIRS": str(self.folder / "system"),
                    "XDG_RUNTIME_DIR": str(runtime), "CALTRIM_STATION": None}
        self.lines = []

    def run(self, program, record, when):
        """One run against the simulator, started on the state the last one
        saved; its history lines (its intent and its own) get the time
        `when`. Returns the commands the calibrator received."""
        (self.folder / "calsim.log").unlink(missing_ok=True)
        with Calibrator(self.folder, *self.calsim, "--state", str(self.state),
                        "--save", str(self.state)) as cal:
            # Every port the program might open is the simulator's.
            ports = {f"CALTRIM_COM{n}": cal.device for n in range(1, 10)}
            result = run_program(program, self.folder, record, "", cal.device, timeout=60,
                                 extra_env={**self.env, **ports})
            commands = cal.commands()
        check(result.code == 0, f"{program} at {when}: exit code {result.code}: "
              f"{result.stderr[-500:]}")
        lines = self.history.read_text(encoding="utf-8").splitlines()
        self.history.unlink()
        check(lines and "intent" not in json.loads(lines[-1]), f"{program}: lines {lines}")
        for line in lines:
            entry = json.loads(line)
            entry["time"] = when.strftime("%Y-%m-%dT%H:%M:%SZ")
            self.lines.append(json.dumps(entry, ensure_ascii=False, separators=(",", ":")))
        return commands


def volts(value):
    return f"{value:.8f}V"


def dc_visits(work):
    """trim-dc at 10 V: [(found, left, percent, reading)] a visit."""
    start = dc_true(0, visit_time(0, DC) - EVERY)
    station = Station(work, "dc", ["--function", "dc"], f"[dc]\npositive = {round(start)}\n")
    out = []
    for visit in range(VISITS):
        when = visit_time(visit, DC)
        found = state_value(station.state, "dc", "positive")
        reading = float(volts(10 * found / dc_true(visit, when))[:-1])
        percent = percent_of_spec(10.0, reading, DC_SPEC)
        record = pack_record(functionCode="DCV", nominal="10.0000V", range="10.0000V",
                             reading=volts(reading), percentOfSpec=percent, serialPort="COM1")
        commands = station.run("trim-dc", record, when)
        left = state_value(station.state, "dc", "positive")
        check(commands == ["T", "T", "Y", "Y", f"P{left}"], f"dc at {when}: {commands}")
        # As left is L(t) to a count or two.
        check(abs(left - dc_true(visit, when)) <= 2, f"dc at {when}: left {left}")
        out.append((found, left, percent, volts(reading)))
    return station.lines, out


def ac_visits(work):
    """trim-ac3 at 1 V, 1 kHz (slot 7): [(found, left, percent, reading)] a visit;
    the slot's factor raised by hand before OUTSIDE_VISIT."""
    start = ac_true(0, visit_time(0, AC) - EVERY)
    station = Station(work, "ac", ["--function", "ac3", "--firmware", "10.2", "--frequency",
                                   "1000", "--slot", "7"], f"[ac]\n7 = {round(start)} 0\n")
    out = []
    for visit in range(VISITS):
        when = visit_time(visit, AC)
        if visit == OUTSIDE_VISIT:
            before = state_value(station.state, "ac", "7")
            set_state_value(station.state, "ac", "7", before + OUTSIDE_COUNTS)
        found = state_value(station.state, "ac", "7")
        reading = float(volts(found / ac_true(visit, when))[:-1])
        percent = percent_of_spec(1.0, reading, AC_SPEC)
        record = pack_record(functionCode="ACV", frequency="1000Hz", nominal="1.00000V",
                             range="1.00000V", reading=volts(reading), percentOfSpec=percent,
                             rerunCountIn=2, serialPort="COM1")
        commands = station.run("trim-ac3", record, when)
        left = state_value(station.state, "ac", "7")
        check(commands == ["T", "T", "%", "%", "Y", "Y", f"P{left}"], f"ac at {when}: {commands}")
        check(abs(left - ac_true(visit, when)) <= 2, f"ac at {when}: left {left}")
        out.append((found, left, percent, volts(reading)))
    return station.lines, out


def two_wire_visits(work):
    """trim-2t at 1 kOhm: [(None, left, percent, reading)] a visit (the
    program reads no factor)."""
    station = Station(work, "2t", ["--function", "2w"],
                      f"[2w]\ntwowire = {10000000 + 10 * (RESISTOR_START - RESISTOR_STEP)}\n")
    out = []
    for visit in range(VISITS):
        when = visit_time(visit, TWO_WIRE)
        value = 1 + (RESISTOR_START + RESISTOR_STEP * visit) * 1e-6
        claimed = state_value(station.state, "2w", "twowire") / 1e7
        percent = percent_of_spec(claimed, value, RESISTOR_SPEC)
        record = pack_record(functionCode="OHMS", nominal="1k", reading=f"{value:.6f}k",
                             percentOfSpec=percent, rerunCountIn=2, serialPort="COM1")
        commands = station.run("trim-2t", record, when)
        left = state_value(station.state, "2w", "twowire")
        owed = 10000000 + 10 * (RESISTOR_START + RESISTOR_STEP * visit)
        check(commands == [f"P{left}"] and left in (owed, owed - 1),
              f"2t at {when}: {commands}, owed P{owed}")
        out.append((None, left, percent, f"{value:.6f}k"))
    return station.lines, out


def report(*args, cwd):
    return run_in_group([EXTCTRL, "report", *args], 120, cwd=cwd,
                        env={**os.environ, "CALTRIM_HISTORY": ""})


def near(value, owed, within):
    return value is not None and abs(value - owed) <= within


def number(text):
    return None if text == "" else float(text)


NOMINAL = {DC: "10.0000V", AC: "1.00000V", TWO_WIRE: "1k"}


def check_csv(text, visits, version):
    """Each series' rows against what the runs found and left and what the
    host's records said, and the drift of each by hand."""
    rows = list(csv.DictReader(io.StringIO(text)))
    by = {}
    for row in rows:
        check(row["calibrator"] == INSTRUMENT, f"calibrator {row['calibrator']!r}")
        by.setdefault(row["factor"], []).append(row)
    check({name: len(r) for name, r in by.items()} == {DC: VISITS, AC: VISITS, TWO_WIRE: VISITS},
          f"rows per series {({name: len(r) for name, r in by.items()})}")
    for name, owed in visits.items():
        unit = "counts" if name == TWO_WIRE else "ppm"
        for visit, (row, (found, left, percent, reading)) in enumerate(zip(by[name], owed)):
            where = f"{name}, visit {visit} ({row['time']})"
            check(row["time"] == visit_time(visit, name).strftime("%Y-%m-%dT%H:%M:%SZ") and
                  row["outcome"] == "adjusted" and row["unit"] == unit and
                  number(row["found"]) == found and number(row["left"]) == left and
                  number(row["asFoundError"]) == percent == int(row["percentOfSpec"]) and
                  row["nominal"] == NOMINAL[name] and row["reading"] == spreadsheet(reading) and
                  row["version"] == version, f"{where}: {row}")
            if visit == 0:
                check(row["days"] == row["driftPer30Days"] == row["errorPer30Days"] == "",
                      f"{where}: a rate at the first visit: {row}")
                continue
            check(near(number(row["days"]), 14, 0.0006) and
                  near(number(row["errorPer30Days"]), abs(percent) / 14 * 30, 0.0006),
                  f"{where}: days and error rate {row}")
    # DC: +25 per 30 days; the step's 1511.667 ppm beyond the threshold, its
    # rate doubled and out of tolerance as found; the rest unflagged, 39 %.
    for visit, row in enumerate(by[DC]):
        where = f"dc, visit {visit}: {row}"
        size, drift = number(row["size"]), number(row["driftPer30Days"])
        if visit == STEP_VISIT:
            check(near(size, 1511.667, 0.02) and near(drift, 1511.667 / 14 * 30, 0.05) and
                  row["flags"] == "beyond threshold; rate doubled; out of tolerance as found" and
                  number(row["asFoundError"]) < -5000, where)
            continue
        check(near(size, 11.667, 0.01) and row["flags"] == "" and row["asFoundError"] == "-39" and
              (visit == 0 or near(drift, 25.0, 0.02)), where)
    # AC: -10 per 30 days whatever was found; the outside change of +50 ppm.
    for visit, row in enumerate(by[AC]):
        where = f"ac, visit {visit}: {row}"
        drift = number(row["driftPer30Days"])
        check(visit == 0 or near(drift, -10.0, 0.02), where)
        if visit == OUTSIDE_VISIT:
            check(near(number(row["outsideChange"]), ppm(OUTSIDE_COUNTS), 0.0006) and
                  near(number(row["size"]), -4.667 - ppm(OUTSIDE_COUNTS), 0.02) and
                  row["flags"] == "changed outside the record" and row["asFoundError"] == "68",
                  where)
            continue
        check(near(number(row["size"]), -4.667, 0.02) and row["outsideChange"] == "" and
              row["flags"] == "" and row["asFoundError"] == "6", where)
    # 2T: 20 counts a visit (give or take the program's count), 42.86 per
    # 30 days, never flagged; no factor found, so no outside change.
    for visit, row in enumerate(by[TWO_WIRE][1:], 1):
        check(near(number(row["size"]), 20, 1) and
              near(number(row["driftPer30Days"]), 20 / 14 * 30, 30 / 14 + 0.001) and
              row["flags"] == "" and row["found"] == "" and
              row["asFoundError"] in ("20", "21"), f"2t, visit {visit}: {row}")


def check_page(text, visits):
    """At the top the one visit out of tolerance (the DC step) and the one
    change outside the record (the AC slot); the overview's trends, last
    errors and intervals; the calibrator's suggested interval."""
    html5lib = html5lib_module()
    document = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False).parse(text)
    check(text.index('<section id="out-of-tolerance">') <
          text.index('<section id="outside-changes">') < text.index("<h2>Worst first</h2>"),
          "the attention sections are not at the top")
    sections = {e.get("id"): e for e in document.iter("section")}
    stamp = (visit_time(STEP_VISIT, DC)).strftime("%Y-%m-%d %H:%M")
    _, _, step_error, step_reading = visits[DC][STEP_VISIT]
    check(columns(table_rows(sections["out-of-tolerance"].find(".//table")), "Time (UTC)",
                  "Calibrator \u00b7 family \u00b7 factor", "Nominal", "Reading",
                  "As-found error (% of spec)", "Program", "Outcome") ==
          [[stamp, f"{INSTRUMENT} \u00b7 dc \u00b7 {DC}", "10.0000V", step_reading,
            f"{step_error} %", "trim-dc", "adjusted"]],
          f"out of tolerance: {text_of(sections['out-of-tolerance'])}")
    stamp = (visit_time(OUTSIDE_VISIT, AC)).strftime("%Y-%m-%d %H:%M")
    check(columns(table_rows(sections["outside-changes"].find(".//table")), "Time (UTC)",
                  "Calibrator \u00b7 family \u00b7 factor", "As found", "Change since last left",
                  "Program") ==
          [[stamp, f"{INSTRUMENT} \u00b7 ac \u00b7 {AC}", str(visits[AC][OUTSIDE_VISIT][0]),
            "+50.0 ppm", "trim-ac3"]], f"outside: {text_of(sections['outside-changes'])}")

    [table] = [t for t in document.iter("table") if t.get("class") == "overview"]
    rows = {row["Calibrator \u00b7 family \u00b7 factor"].split(" \u00b7 ")[-1]:
            [row[name] for name in ("Status", "Calibrator \u00b7 family \u00b7 factor",
                                    "Last adjusted (UTC)", "Last as found",
                                    "Drift of as left per 30 days, recent window (k = 2)",
                                    "Threshold", "Days until the threshold",
                                    "As found at the last visit (% of spec)",
                                    "Interval the data support (days)")]
            for row in table_rows(table)}

    def interval(name):
        errors = [abs(percent) for _, _, percent, _ in visits[name][1:]]
        return 80 / (sum(errors) / (14 * len(errors)))

    # (trend, its k = 2 uncertainty, the unit, the standing, the last error)
    # by hand (the introduction); the intervals from the errors put in.
    owed = {DC: (25.0, 0.0, "ppm", "watch", "-39 %"),
            AC: (-10.0, 0.0, "ppm", "watch", "6 %"),
            TWO_WIRE: (20 / 14 * 30, None, "counts", "ok", f"{visits[TWO_WIRE][-1][2]} %")}
    # The resistor's counts given or taken move its slope by tenths.
    within = {DC: 0.06, AC: 0.06, TWO_WIRE: 0.5}
    check(abs(interval(DC) - 3.7) < 0.05 and abs(interval(AC) - 121) < 0.5 and
          abs(interval(TWO_WIRE) - 56) < 3, "the intervals by hand")
    for name, (slope, u, unit, standing, error) in owed.items():
        row = rows[name]
        got = re.fullmatch(rf"([+-][0-9.]+) \u00b1 ([0-9.]+) {unit}", row[4])
        check(row[0] == standing and got and abs(float(got.group(1)) - slope) <= within[name] and
              (u is None or abs(float(got.group(2)) - u) <= 0.06) and row[7] == error and
              abs(float(row[8]) - interval(name)) <= 0.5, f"{name}: {row}")
    # 1000 ppm at 25 ppm per 30 days from the DC's last adjustment, 40
    # minutes before the newest run: 1200 days.
    check(abs(float(rows[DC][6]) - 1000 / owed[DC][0] * 30) <= 1, f"days {rows[DC][6]}")
    [table] = [t for t in document.iter("table") if t.get("class") == "intervals"]
    check(columns(table_rows(table), "Calibrator", "Interval (days)", "Set by",
                  "Series with a rate") ==
          [[INSTRUMENT, f"{interval(DC):.0f}", f"dc \u00b7 {DC}", "3 of 3"]],
          f"suggested intervals {table_rows(table)}")


def main():
    work = scratch("caltrim-report-realistic-")
    # The three programs' visits side by side: each series waits only on its
    # own simulator state.
    with ThreadPoolExecutor(3) as pool:
        futures = {name: pool.submit(make, work)
                   for name, make in ((DC, dc_visits), (AC, ac_visits),
                                      (TWO_WIRE, two_wire_visits))}
        made = {name: future.result() for name, future in futures.items()}
    lines = [line for name in made for line in made[name][0]]
    visits = {name: made[name][1] for name in made}
    # The station's one history, in time order (a line's intent before it).
    lines.sort(key=lambda line: json.loads(line)["time"])
    history = work / "history.jsonl"
    history.write_text("".join(line + "\n" for line in lines), encoding="utf-8")

    result = report("--csv", str(history), cwd=work)
    check(result.returncode == 0 and result.stderr == "", f"--csv: {result.stderr}")
    version = run_in_group([EXTCTRL, "--version"], 60).stdout.split()[-1]
    check_csv(result.stdout, visits, version)
    page = work / "report.html"
    result = report("-o", str(page), str(history), cwd=work)
    check(result.returncode == 0 and result.stderr == "", f"page: {result.stderr}")
    check_page(page.read_text(encoding="utf-8"), visits)
    shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    # html5lib comes from the system's packages; a Python of its own (a
    # version manager's) may not see them.
    if sys.executable != "/usr/bin/python3" and Path("/usr/bin/python3").exists():
        import importlib.util
        if importlib.util.find_spec("html5lib") is None:
            os.execv("/usr/bin/python3", ["/usr/bin/python3", __file__, *sys.argv[1:]])
    main()
