# SPDX-License-Identifier: GPL-3.0-or-later
"""An adjustment history with known drift, line for line as the programs
write it, for the drift report's tests, its benchmark and the guide's
picture.

    python3 drift_history.py OUT.jsonl [--runs N] [--seed S]

Without --runs it writes the scenario below and prints what it put in; with
--runs N it writes N ordinary runs, streamed to the file (for timing).

The instrument behaves as a real one. A stored factor is a number in the
calibrator's memory: between visits it does not move, so every run finds the
factor its series' last run left. What drifts is the output. Each factor
has a "true" value L(t), the factor at which the output is right at time t;
with the factor F stored the output is N * F / L(t), so the host reads

    R = N * found / L(t),   error e = found / L(t) - 1,

and writes that error into the record as `percentOfSpec`, the error in whole
percent of the test point's tolerance (SPEC_PPM). The program sets
F = found * N / R, which is L(t): the factor as left follows L(t), and its
movement from visit to visit is the drift. The lines hold the commands the
programs compute from these readings (their arithmetic: E = (R - N) / R * 100
in single precision, F = found - found * E / 100, the whole number below).

The scenario: about two years of monthly visits (the 13th to the 17th, 24 to
35 days apart) to one K819 on COM1 (named "K819 SN 100001" by the station),
with an older calibrator on COM2 before the station named its instruments:

- "DCV 10.0000V positive" (STEADY): L(t) rises STEADY_RATE = 20 ppm of unity
  per 30 days. Every visit finds the output low by 20 ppm * days / 30 and
  raises the factor by as much: sizes of +16 to +23.3 ppm, drift +20.0 per
  30 days at every visit, the trend +20.0. Its error grows 20 / 30 ppm a
  day, of a 30 ppm tolerance 2.22 % a day (at most 78 % after 35 days):
  the interval the data support is 80 / 2.22 = 36 days. The host leaves the
  point out of the visit SKIP_VISIT, so that the next visit finds it two
  months (56 to 65 days) after its last adjustment: 37 to 43 ppm low, 124 %
  to 144 % of its tolerance: "out of tolerance as found", the scenario's
  one such visit, at the series' last (the overview's "act").
  At RERUN_VISIT the host runs the point again minutes after its adjustment:
  its reading 0.1 ppm low (the meter's noise), the factor raised by that
  (a size of +0.1 ppm, the same visit, its drift about 20.1 per 30 days; the
  next visit's drift is 0.1 ppm less over its days, about 19.9).
  At REFUSAL_VISIT the host checks the point again after its adjustment with
  the operator's lead slipped to the wrong terminal: 11.2 V, refused (band
  exceeded); not the visit's first run, so not its as-found error.
  A failed dump ("Y" not accepted) at DUMP_FAILURE_VISIT and a factor
  command lost to a port error at PORT_ERROR_VISIT come before the visit's
  adjustment: failed events, and the visit's as-found error is theirs (the
  same reading).
- "DCV 10.0000V negative" (STEP): L(t) rises 10 ppm per 30 days, 40 from
  the visit STEP_VISIT's adjustment on: "rate doubled" at each of the nine
  adjustments after it (40 is at least twice the median of the rates, 10,
  while the tens are the more). Before OUTSIDE_VISIT someone set the factor
  by hand OUTSIDE_PPM = -30 ppm below what the last run left: that visit
  finds it 8053 counts (-30.0 ppm) other than left, "changed outside the
  record"; its output is low by those 30 ppm and the month's 10, so the size
  is 30 + 10 = +40 ppm while the drift, from as left to as left, stays 10
  per 30 days (the factor as left is where the output is right, whatever
  the factor was found at). Tolerance 70 ppm: no visit beyond it (40 ppm
  per 30 days over 35 days is 47 ppm, 67 %; the outside change's visit about
  40 ppm, 58 %).
- "ACV 1.00000V slot 7 full scale" (NOISY, trim-ac3): L(t) stands still but
  the host's reading is noisy, alternately 3.5 to 4.5 ppm high and low, and
  each adjustment follows the noise: sizes of 7 to 9 ppm of alternating
  sign, "swings" from the third on, drift rates alternating about +-8 per
  30 days, the trend near 0. Its errors of about 8 ppm of a 100 ppm
  tolerance, 8 % a visit of about 30 days, do not grow with the days;
  the rate of the window is all the same about 8 % per 30 days: an interval
  of about 300 days.
- "2-wire <5k P" (RESISTOR, trim-2t, a count factor): the 1 kOhm resistor's
  value rises RESISTOR_RATE = 6 ppm per 30 days; the program sends the
  reading itself (10 counts a ppm, a factor near 10000000) and reads no
  factor before. Sizes of about 60 counts are far within the count
  factors' threshold, 0.1 % of the factor's own value (10000 counts), though
  beyond the 20 counts that any count factor's threshold is at least.
  Tolerance 25 ppm: 24 % per 30 days, an interval of 100 days.
- On COM2 (lines without an instrument field, device /dev/ttyS1, written
  before the lines kept the whole record: their test points hold five fields
  and no percentOfSpec) the positive gain's L(t) falls 5 ppm per 30 days, and
  at BEYOND_VISIT its output steps 0.15 % high: an adjustment of -1500 ppm
  less the month's drift, "beyond threshold". No as-found errors.
- at NOT_WRITTEN_VISIT the AC run cannot write its record (the calibrator took
  the factor all the same), and a damaged line follows DAMAGED_AFTER_VISIT.

For the calibrator K819 SN 100001 the shortest interval is STEADY's 36 days.

`scenario(path)` returns a `History`: every run put in, from which the
expected series (sizes, days, drift rates, flags, outside changes, as-found
errors), the trends, the intervals, the summary counts and the damaged lines
are derived, for the whole file or for the runs a filter keeps.
"""

import argparse
import calendar
import json
import math
import random
import statistics
import struct
import sys
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from pathlib import Path

UNITY = 268435456
# Gain adjustments beyond this many ppm of unity are flagged by default;
# count factors beyond this share of their own value, and never below
# COUNT_THRESHOLD_FLOOR counts (ten times the count noise bound).
GAIN_THRESHOLD_PPM = 1000.0
COUNT_SHARE = GAIN_THRESHOLD_PPM / 1e6
COUNT_THRESHOLD_FLOOR = 20.0
# The host's error beyond this share of the tolerance is out of
# tolerance; the interval lets it reach TARGET_PERCENT.
TOLERANCE_PERCENT = 100
TARGET_PERCENT = 80.0
# Fewer visits giving an error rate give no interval.
INTERVAL_VISITS = 3

INSTRUMENT = "K819 SN 100001"
OLD_CALIBRATOR = "COM2 (/dev/ttyS1)"
STEADY = "DCV 10.0000V positive"
STEP = "DCV 10.0000V negative"
NOISY = "ACV 1.00000V slot 7 full scale"
RESISTOR = "2-wire <5k P"
FIRMWARE = "10.2"
# The suite's version and the operator the K819's lines name (the old
# calibrator's lines were written before they named either).
VERSION, OPERATOR, STATION = "6.4.0", "tech2", "bench 4"
IDENTITY = f"{FIRMWARE} K615/K819 MULTIFUNCTION CALIBRATOR SN 100001\r\n*0\r\n"
OK_REPLY = "*0\r\n"
REFUSAL = "band exceeded: >10% HIGH!"
PORT_FAILURE = "Input/output error"
WRITE_FAILURE = "Permission denied"

# The factors whose adjustments are told in counts; all others are gains.
COUNT_FACTORS = {RESISTOR}

# Drift put in: ppm of unity per 30 days (the resistor: ppm of its value).
STEADY_RATE = 20.0
STEP_RATE_BEFORE, STEP_RATE_AFTER = 10.0, 40.0
RESISTOR_RATE = 6.0
OLD_RATE = -5.0
# Each test point's tolerance, ppm.
SPEC_PPM = {STEADY: 30.0, STEP: 70.0, NOISY: 100.0, RESISTOR: 25.0}
# The negative gain drifts at the higher rate from this visit's adjustment on.
STEP_VISIT = 14
VISITS = 24
OLD_VISITS = 6
# The old calibrator's output steps 0.15 % high at this visit.
BEYOND_VISIT = 2
BEYOND_PPM = 1500.0
# Visits with something else going on.
REFUSAL_VISIT, DUMP_FAILURE_VISIT, PORT_ERROR_VISIT, NOT_WRITTEN_VISIT = 4, 7, 11, 16
# The steady point is re-run minutes after its adjustment at this visit.
RERUN_VISIT = 9
RERUN_PPM = 0.1
# The steady point is left out of this visit (the one before the last).
SKIP_VISIT = 22
# The negative gain is set by hand before this visit.
OUTSIDE_VISIT = 13
OUTSIDE_PPM = -30.0
# The damaged line is written after this visit's lines.
DAMAGED_AFTER_VISIT = 12


def counts(ppm: float) -> int:
    """A change of a gain factor in ppm of unity, in whole counts."""
    return round(ppm * UNITY / 1e6)


def ppm(change: float) -> float:
    return change / UNITY * 1e6


def in_unit(factor_name: str, change: float) -> float:
    """A change of a factor as the report tells it: gains in ppm of unity,
    count factors in counts."""
    return change if factor_name in COUNT_FACTORS else ppm(change)


def history_time(moment: datetime) -> str:
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def single(value: float) -> float:
    """`value` rounded to single precision, as the programs hold E."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def gain_left(found: int, nominal: float, reading: float) -> int:
    """The gain factor a DC or AC program sends for `found` at this reading."""
    e = single((reading - nominal) / reading * 100)
    return math.floor(found - found * e / 100)


def percent_of_spec(nominal: float, reading: float, spec_ppm: float) -> int:
    """The host's error of the reading in whole percent of the test point's
    tolerance (half away from zero)."""
    percent = (reading - nominal) / abs(nominal) * 1e6 / spec_ppm * 100
    return int(math.copysign(math.floor(abs(percent) + 0.5), percent))


# ---- one history line, as the programs write it ------------------------------

def exchange(command, reply, outcome="OK", attempts=1):
    return {"command": command, "outcome": outcome, "reply": reply, "attempts": attempts}


def dc_dump(positive, negative, zero):
    return f"{positive:>9}{negative:>11}{zero:>11}{0:>11}\r\n" + OK_REPLY


def ac_dump(slot, full_scale):
    rows = [f"{UNITY:>9}{0:>11}{0:>11}  "]
    for row in range(1, 41):
        second = UNITY if row <= 20 else 0
        rows.append(f"{full_scale if row == slot else UNITY:>9}{second:>11}")
    return "\r\n".join(rows) + "\r\n" + OK_REPLY


def test_point(function, nominal, range_, reading, frequency="", percent=0, rerun=0,
               port="COM1"):
    """Every field of the record as the program read it, in the order the
    history writes them: the test point, then the rest."""
    return {"functionCode": function, "nominal": nominal, "range": range_, "reading": reading,
            "frequency": frequency, "text5": "", "text6": "", "text7": "",
            "percentOfSpec": percent, "mode": "", "resultText": "", "rerunCountIn": rerun,
            "text13": " " * 20, "restartFlag": 0, "rerunCountOut": 0, "serialPort": port}


def old_test_point(nominal, reading):
    """A test point as lines held it before they kept the whole record."""
    return {"functionCode": "DCV", "nominal": nominal, "range": "10.0000V", "reading": reading,
            "frequency": ""}


def line_text(when, program, port, device, instrument, point, factors_before, commands,
              boxes=(), verdict=None, notes=(), exit_code=0, run=None):
    """One history line. `instrument` None leaves the field out, as lines
    written before the station named its instruments do; `run` None leaves
    out the run's name, the version, the operator and the station, as lines
    before them had none."""
    line = {"time": history_time(when), "program": program}
    if run is not None:
        line.update({"version": VERSION, "operator": OPERATOR, "station": STATION})
    line["port"] = port
    if run is not None:
        line["run"] = run
    line["device"] = device
    if instrument is not None:
        line["instrument"] = instrument
    line.update({
        "firmware": FIRMWARE if any(c["command"] == "T" for c in commands) else "",
        "testPoint": point,
        "factorsBefore": factors_before,
        "commands": commands,
        "entered": [],
        "boxes": list(boxes),
        "verdict": verdict or {"restartFlag": -1, "rerunCountOut": 0,
                               "resultText": " " * 20, "written": True},
        "notes": [{"key": k, "value": v} for k, v in notes],
        "exitCode": exit_code,
    })
    return json.dumps(line, ensure_ascii=False, separators=(",", ":"))


def volts(value: float) -> str:
    """A reading as the host's meter gives it: 8 decimals of a volt."""
    return f"{value:.8f}V"


# ---- what was put in ---------------------------------------------------------

@dataclass
class Event:
    """One event of a factor series as put in."""
    key: tuple            # (calibrator, family, factor)
    outcome: str          # adjusted, refused, failed
    found: float = None
    left: float = None
    command: str = ""
    why: str = ""


@dataclass
class Run:
    """One run (one line) as put in."""
    line: int
    time: str
    seconds: int
    program: str
    port: str
    calibrator: str
    events: list = field(default_factory=list)
    refused: str = ""          # the refusal's kind, if any
    failed_query: bool = False
    port_error: bool = False
    not_written: bool = False
    percent: int = None        # the line's percentOfSpec, if it holds one
    nominal: str = ""          # its test point's nominal and reading
    reading: str = ""
    named: bool = False        # it names its version and operator


@dataclass
class Point:
    """One event of a series with what the report derives from it."""
    time: str
    outcome: str
    found: float
    left: float
    size: float
    days: float
    drift: float
    flags: list
    program: str
    port: str
    command: str
    why: str
    seconds: int = 0
    visit_start: bool = False
    outside: float = None      # as found less as last left, when other
    error: float = None        # the visit's as-found error, % of spec
    error_rate: float = None   # its magnitude per 30 days since the visit before
    error_days: float = None   # the days since that visit's last adjustment
    nominal: str = ""          # the line's test point
    reading: str = ""
    percent: int = None
    operator: str = ""
    version: str = ""


# Events of one series within this many seconds of a visit's first are that
# visit; sizes within NOISE_PPM (COUNT_NOISE) never swing; flags, trends and
# intervals look at the RECENT_MONTHS up to the newest run.
VISIT_SECONDS = 8 * 3600
NOISE_PPM = 5.0
COUNT_NOISE = 2.0
RECENT_MONTHS = 12


def threshold_of(factor_name, value, threshold_ppm=GAIN_THRESHOLD_PPM, count_threshold=None):
    """A series' threshold in its unit at its factor's value `value`."""
    if factor_name not in COUNT_FACTORS:
        return threshold_ppm
    if count_threshold is not None:
        return count_threshold
    if value is None:
        return None
    return max(abs(value) * threshold_ppm / 1e6, COUNT_THRESHOLD_FLOOR)


def derive(events, threshold_ppm=GAIN_THRESHOLD_PPM, visit_seconds=VISIT_SECONDS,
           noise_ppm=NOISE_PPM, count_threshold=None):
    """Sizes, days, drift rates, flags, outside changes and as-found errors
    of one series' events, given in time order as (run, event) pairs.

    A visit starts with an event more than visit_seconds after the first of
    the visit before. Drift is this adjustment's as left less the last as
    left of the visits before this one, per 30 days of the days since that
    one; the as-found error is the first of a visit's lines that holds one."""
    points, rates = [], []
    last_left = None                      # the factor as last left
    earlier_left = earlier_time = None    # the last as left of the visits before
    visit_left = visit_left_time = None   # this visit's last as left
    visit_start = None
    visit_rated = error_taken = False
    last_sign = alternating = 0
    for run, e in events:
        name = e.key[2]
        noise = COUNT_NOISE if name in COUNT_FACTORS else noise_ppm
        size = days = drift = outside = error = error_rate = error_days = None
        flags = []
        starts = visit_start is None or run.seconds - visit_start > visit_seconds
        if starts:
            if visit_left is not None:
                earlier_left, earlier_time = visit_left, visit_left_time
            visit_left = None
            visit_start = run.seconds
            visit_rated = error_taken = False
        if not error_taken and run.percent is not None:
            error_taken = True
            error = float(run.percent)
            if abs(error) > TOLERANCE_PERCENT:
                flags.append("out of tolerance as found")
            if earlier_left is not None and run.seconds > earlier_time:
                error_days = (run.seconds - earlier_time) / 86400
                error_rate = abs(error) / error_days * 30
        if e.found is not None and last_left is not None and abs(e.found - last_left) >= 0.5:
            outside = in_unit(name, e.found - last_left)
            flags.append("changed outside the record")
        if e.outcome == "adjusted":
            start = e.found if e.found is not None else last_left
            if start is not None:
                size = in_unit(name, e.left - start)
            if earlier_left is not None and run.seconds > earlier_time:
                days = (run.seconds - earlier_time) / 86400
                drift = in_unit(name, e.left - earlier_left) / days * 30
            if drift is not None:
                # A re-run's rate replaces its visit's, judged against the
                # visits before.
                if visit_rated:
                    rates.pop()
                if len(rates) >= 3:
                    median = statistics.median(rates)
                    if median > 0 and abs(drift) >= 2 * median:
                        flags.append("rate doubled")
                rates.append(abs(drift))
                visit_rated = True
            if size is not None:
                threshold = threshold_of(name, start, threshold_ppm, count_threshold)
                if threshold is not None and abs(size) > threshold:
                    flags.append("beyond threshold")
                sign = (size > noise) - (size < -noise)
                alternating = alternating + 1 if sign != 0 and sign == -last_sign else 1
                if sign == 0:
                    alternating = 0
                last_sign = sign
                if alternating >= 3:
                    flags.append("swings")
            last_left = e.left
            visit_left, visit_left_time = e.left, run.seconds
        order = ["beyond threshold", "swings", "rate doubled", "changed outside the record",
                 "out of tolerance as found"]
        flags.sort(key=order.index)
        points.append(Point(run.time, e.outcome, e.found, e.left, size, days, drift, flags,
                            run.program, run.port, e.command, e.why, run.seconds, starts,
                            outside, error, error_rate, error_days, run.nominal, run.reading,
                            run.percent, OPERATOR if run.named else "",
                            VERSION if run.named else ""))
    return points


def months_before(seconds, months):
    """The same time of day `months` calendar months earlier (the last day of
    a shorter month)."""
    moment = datetime.fromtimestamp(seconds, timezone.utc)
    index = moment.year * 12 + moment.month - 1 - months
    year, month = index // 12, index % 12 + 1
    day = min(moment.day, calendar.monthrange(year, month)[1])
    return int(moment.replace(year=year, month=month, day=day).timestamp())


def visit_lefts(points, recent_from):
    """(seconds, as left) of each visit's last adjustment that lies in the
    recent window."""
    out = []
    for p in points:
        if p.visit_start:
            out.append(None)
        if p.outcome == "adjusted" and out:
            out[-1] = (p.seconds, p.left)
    return [v for v in out if v is not None and v[0] >= recent_from]


def least_squares(xs, ys):
    """(slope, standard uncertainty of the slope or None) of the line
    through the points, or None."""
    n = len(xs)
    if n < 2:
        return None
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    if sxx <= 0:
        return None
    slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sxx
    if n < 3:
        return slope, None
    residual = sum((y - my - slope * (x - mx)) ** 2 for x, y in zip(xs, ys))
    return slope, (residual / (n - 2) / sxx) ** 0.5


def trend(points, recent_from, factor_name=STEADY):
    """(slope, k = 2 uncertainty or None, visits) per 30 days of the
    least-squares line through the visits' factors as left over the recent
    window (in the series' unit against days), or None."""
    lefts = visit_lefts(points, recent_from)
    if not lefts:
        return None
    (t0, l0) = lefts[0]
    fitted = least_squares([(t - t0) / 86400 for t, _ in lefts],
                           [in_unit(factor_name, left - l0) for _, left in lefts])
    if fitted is None:
        return None
    slope, u = fitted
    return slope * 30, None if u is None else 2 * u * 30, len(lefts)


def interval(points, recent_from, target=TARGET_PERCENT):
    """(days or None, visits giving a rate): the days after an adjustment at
    which the host's error reaches `target` % of the tolerance at the
    recent window's rate: the magnitudes of its visits' as-found errors over
    the days they grew over, added up."""
    rated = [p for p in points if p.error_days is not None and p.seconds >= recent_from]
    errors = sum(abs(p.error) for p in rated)
    days = sum(p.error_days for p in rated)
    if len(rated) < INTERVAL_VISITS or errors <= 0 or days <= 0:
        return None, len(rated)
    return target / (errors / days), len(rated)


@dataclass
class History:
    """What a generated history holds."""
    path: Path
    runs: list = field(default_factory=list)
    damaged: list = field(default_factory=list)   # line numbers
    step_time: str = ""                           # the negative gain's step

    def kept(self, keep=None):
        return [r for r in self.runs if keep is None or keep(r)]

    def series(self, keep=None, threshold_ppm=GAIN_THRESHOLD_PPM, **rules):
        """{(calibrator, family, factor): [Point]} of the runs `keep` keeps,
        in key order, events in time order; `rules` as derive takes them."""
        events = {}
        for run in sorted(self.kept(keep), key=lambda r: r.seconds):
            for e in run.events:
                events.setdefault(e.key, []).append((run, e))
        return {key: derive(events[key], threshold_ppm, **rules) for key in sorted(events)}

    def summary(self, keep=None):
        """{(program, port): [runs, adjustments sent, band exceeded, value out
        of range, failed queries, port errors, records not written, found out
        of tolerance]}."""
        beyond = {p.seconds for points in self.series(keep).values() for p in points
                  if "out of tolerance as found" in p.flags}
        rows = {}
        for run in self.kept(keep):
            row = rows.setdefault((run.program, run.port), [0] * 8)
            row[0] += 1
            row[1] += sum(e.outcome == "adjusted" for e in run.events)
            row[2] += run.refused == "band exceeded"
            row[3] += run.refused == "value out of range"
            row[4] += run.failed_query
            row[5] += run.port_error
            row[6] += run.not_written
            row[7] += run.seconds in beyond
        return dict(sorted(rows.items()))

    def recent_from(self, keep=None, months=RECENT_MONTHS):
        """The start of the recent window of the runs `keep` keeps."""
        return months_before(max(r.seconds for r in self.kept(keep)), months)


class Writer:
    """Writes lines and numbers them."""

    def __init__(self, out):
        self.out, self.number = out, 0

    def write(self, text):
        self.out.write(text + "\n")
        self.number += 1
        return self.number


def visit_day(start: datetime, visit: int, rng: random.Random) -> datetime:
    """The morning of the monthly visit: around the 15th, a working hour."""
    month = start.month - 1 + visit
    year, month = start.year + month // 12, month % 12 + 1
    day = min(15 + rng.randint(-2, 2), calendar.monthrange(year, month)[1])
    return datetime(year, month, day, 8, rng.randint(0, 59), rng.randint(0, 59),
                    tzinfo=timezone.utc)


class Drifting:
    """A factor's true value L(t): `value` at `origin`, moving `rate` ppm of
    `unit` counts per 30 days; change() gives it another rate, or a step,
    from a time on."""

    def __init__(self, origin: datetime, value: float, rate: float, unit: float = UNITY):
        self.pieces = [(origin, value, rate)]
        self.unit = unit

    def at(self, when: datetime) -> float:
        start, value, rate = next((p for p in reversed(self.pieces) if p[0] <= when),
                                  self.pieces[0])
        return value + rate * 1e-6 * self.unit * (when - start).total_seconds() / 86400 / 30

    def change(self, when: datetime, rate: float = None, jump_ppm: float = 0.0):
        """From `when` on: the rate `rate` (the same when None), the value
        `jump_ppm` higher."""
        value = self.at(when) + jump_ppm * 1e-6 * self.unit
        self.pieces.append((when, value, self.pieces[-1][2] if rate is None else rate))


def scenario(path, seed=1) -> History:
    """Writes the scenario to `path`; returns what it put in."""
    rng = random.Random(seed)
    path = Path(path)
    history = History(path)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        writer = Writer(out)

        def put(when, program, port, calibrator, text, events=(), percent=None, **what):
            number = writer.write(text)
            line = json.loads(text)
            run = Run(number, history_time(when), int(when.timestamp()), program, port,
                      calibrator, list(events), percent=percent,
                      nominal=line["testPoint"]["nominal"], reading=line["testPoint"]["reading"],
                      named="version" in line, **what)
            history.runs.append(run)
            return run

        run_number = [3000]

        def run_id(when):
            run_number[0] += 1
            return f"{history_time(when)}/{run_number[0]}"

        # The old calibrator on COM2, before instruments were named and
        # before the lines kept the whole record: its positive gain's L(t)
        # falls 5 ppm per 30 days; at BEYOND_VISIT its output steps 0.15 %
        # high (L 1500 ppm lower), so that visit's adjustment is -1500 ppm
        # less the month's 5: "beyond threshold".
        start = datetime(2023, 7, 1, tzinfo=timezone.utc)
        days = [visit_day(start, visit, rng) for visit in range(OLD_VISITS)]
        old = Drifting(start, UNITY + 1200, OLD_RATE)
        # Last adjusted 30 days before the first visit.
        stored = round(old.at(days[0] - timedelta(days=30)))
        for visit, when in enumerate(days):
            if visit == BEYOND_VISIT:
                old.change(when, jump_ppm=-BEYOND_PPM)
            true = old.at(when)
            reading = 10 * stored / true
            found, left = stored, gain_left(stored, 10.0, float(volts(reading)[:-1]))
            command = f"P{left}"
            dump = dc_dump(found, 268000000, 3)
            text = line_text(when, "trim-dc", "COM2", "/dev/ttyS1", None,
                             old_test_point("10.0000V", volts(reading)),
                             [{"slot": 0, "values": {"positive": found, "negative": 268000000,
                                                     "zero": 3}}],
                             [exchange("T", IDENTITY), exchange("T", IDENTITY),
                              exchange("Y", dump), exchange("Y", dump),
                              exchange(command, OK_REPLY)])
            put(when, "trim-dc", "COM2", OLD_CALIBRATOR, text,
                [Event((OLD_CALIBRATOR, "dc", STEADY), "adjusted", found, left, command)])
            stored = left

        # The K819 on COM1, monthly: four factors, each with its L(t).
        start = datetime(2024, 1, 1, tzinfo=timezone.utc)
        days = [visit_day(start, visit, rng) for visit in range(VISITS)]
        before = days[0] - timedelta(days=30)
        steady = Drifting(before, UNITY + 2400, STEADY_RATE)
        step = Drifting(before, 268001500, STEP_RATE_BEFORE)
        resistor = Drifting(before, 10000050, RESISTOR_RATE, unit=10000000)
        # Each factor as the calibrator holds it: last set 30 days before the
        # first visit (the noisy gain 4 ppm below its value).
        held = {"positive": round(steady.at(before)), "negative": round(step.at(before)),
                "fullScale": 268500000 - counts(4), "twowire": round(resistor.at(before))}
        head = [exchange("T", IDENTITY), exchange("T", IDENTITY)]
        sign = 1
        for visit, when in enumerate(days):

            def dc_line(when, nominal, reading, percent, found_factors, commands, **more):
                return line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                                 test_point("DCV", nominal, "10.0000V", reading, percent=percent),
                                 found_factors, commands, run=run_id(when), **more)

            # The positive gain: found as left, the output low by the drift
            # since.
            key = (INSTRUMENT, "dc", STEADY)
            if visit != SKIP_VISIT:
                found = held["positive"]
                reading = float(volts(10 * found / steady.at(when))[:-1])
                percent = percent_of_spec(10.0, reading, SPEC_PPM[STEADY])
                left = gain_left(found, 10.0, reading)
                factors = [{"slot": 0, "values": {"positive": found,
                                                  "negative": held["negative"], "zero": 2}}]
                dumps = [exchange("Y", dc_dump(found, held["negative"], 2))] * 2
                command = f"P{left}"
                if visit == DUMP_FAILURE_VISIT:
                    failed = [exchange("Y", "", "NOT ACCEPTED", 5)] * 2
                    text = dc_line(when, "10.0000V", volts(reading), percent, [], head + failed,
                                   boxes=["Problem Detected"])
                    put(when, "trim-dc", "COM1", INSTRUMENT, text,
                        [Event(key, "failed", None, None, "", "Y: NOT ACCEPTED")],
                        percent=percent, failed_query=True)
                    when += timedelta(minutes=9, seconds=rng.randint(0, 59))
                if visit == PORT_ERROR_VISIT:
                    text = dc_line(when, "10.0000V", volts(reading), percent, factors,
                                   head + dumps + [exchange(command, PORT_FAILURE, "PORT ERROR")],
                                   boxes=["Problem Detected"])
                    put(when, "trim-dc", "COM1", INSTRUMENT, text,
                        [Event(key, "failed", found, None, command, f"{command}: PORT ERROR")],
                        percent=percent, port_error=True)
                    when += timedelta(minutes=12, seconds=rng.randint(0, 59))
                text = dc_line(when, "10.0000V", volts(reading), percent, factors,
                               head + dumps + [exchange(command, OK_REPLY)])
                put(when, "trim-dc", "COM1", INSTRUMENT, text,
                    [Event(key, "adjusted", found, left, command)], percent=percent)
                held["positive"] = left
                if visit == RERUN_VISIT:
                    # The host asks for the point again: its reading 0.1 ppm
                    # low (the meter's noise), the factor raised by as much.
                    when += timedelta(minutes=3, seconds=rng.randint(0, 59))
                    found = left
                    reading = float(volts(10 * (1 - RERUN_PPM * 1e-6))[:-1])
                    percent = percent_of_spec(10.0, reading, SPEC_PPM[STEADY])
                    left = gain_left(found, 10.0, reading)
                    command = f"P{left}"
                    again = [{"slot": 0, "values": {"positive": found,
                                                    "negative": held["negative"], "zero": 2}}]
                    text = dc_line(when, "10.0000V", volts(reading), percent, again,
                                   head + [exchange("Y", dc_dump(found, held["negative"], 2))] * 2
                                   + [exchange(command, OK_REPLY)])
                    put(when, "trim-dc", "COM1", INSTRUMENT, text,
                        [Event(key, "adjusted", found, left, command)], percent=percent)
                    held["positive"] = left
                if visit == REFUSAL_VISIT:
                    # The host checks the point again with the operator's
                    # lead slipped to the wrong terminal: 11.2 V, 12 % high
                    # (the host's field at its largest); the factor it gives
                    # is beyond the band, refused.
                    when += timedelta(minutes=6, seconds=rng.randint(0, 59))
                    found = left
                    factors = [{"slot": 0, "values": {"positive": found,
                                                      "negative": held["negative"], "zero": 2}}]
                    dumps = [exchange("Y", dc_dump(found, held["negative"], 2))] * 2
                    text = dc_line(when, "10.0000V", "11.2V", 32767, factors, head + dumps,
                                   boxes=["Problem Detected"], notes=[("refused", REFUSAL)])
                    put(when, "trim-dc", "COM1", INSTRUMENT, text,
                        [Event(key, "refused", found, None, "", REFUSAL)], percent=32767,
                        refused="band exceeded")

            # The negative gain: 10 ppm per 30 days, 40 from the step's
            # adjustment on; set by hand before OUTSIDE_VISIT.
            when += timedelta(minutes=7, seconds=rng.randint(0, 59))
            if visit == OUTSIDE_VISIT:
                held["negative"] += counts(OUTSIDE_PPM)
            found = held["negative"]
            reading = float(volts(-10 * found / step.at(when))[:-1])
            percent = percent_of_spec(-10.0, reading, SPEC_PPM[STEP])
            left = gain_left(found, -10.0, reading)
            command = f"N{left}"
            factors = [{"slot": 0, "values": {"positive": held["positive"], "negative": found,
                                              "zero": 2}}]
            text = dc_line(when, "-10.0000V", volts(reading), percent, factors,
                           head + [exchange("Y", dc_dump(held["positive"], found, 2))] * 2 +
                           [exchange(command, OK_REPLY)])
            run = put(when, "trim-dc", "COM1", INSTRUMENT, text,
                      [Event((INSTRUMENT, "dc", STEP), "adjusted", found, left, command)],
                      percent=percent)
            held["negative"] = left
            if visit == STEP_VISIT:
                history.step_time = run.time
                step.change(when, rate=STEP_RATE_AFTER)

            # The AC full scale: the reading alternately 3.5 to 4.5 ppm high
            # and low; as left follows it.
            when += timedelta(minutes=11, seconds=rng.randint(0, 59))
            found = held["fullScale"]
            true = 268500000 * (1 + sign * rng.uniform(3.5, 4.5) * 1e-6)
            sign = -sign
            reading = float(volts(found / true)[:-1])
            percent = percent_of_spec(1.0, reading, SPEC_PPM[NOISY])
            left = gain_left(found, 1.0, reading)
            command = f"P{left}"
            factors = [{"slot": 7, "values": {"fullScale": found}}]
            status = exchange("%", "OPR AC3 FRQ 1000\r\n*0\r\n")
            commands = head + [status, status] + [exchange("Y", ac_dump(7, found))] * 2 + \
                [exchange(command, OK_REPLY)]
            not_written = visit == NOT_WRITTEN_VISIT
            verdict = {"restartFlag": -1, "rerunCountOut": 0, "resultText": " " * 20,
                       "written": False, "failure": WRITE_FAILURE} if not_written else None
            text = line_text(when, "trim-ac3", "COM1", "/dev/ttyS0", INSTRUMENT,
                             test_point("ACV", "1.00000V", "1.00000V", volts(reading), "1000Hz",
                                        percent, rerun=2),
                             factors, commands,
                             boxes=["AC Calibration"] if not_written else [], verdict=verdict,
                             exit_code=1 if not_written else 0, run=run_id(when))
            # The calibrator took the factor: an adjustment, whatever became
            # of the record.
            put(when, "trim-ac3", "COM1", INSTRUMENT, text,
                [Event((INSTRUMENT, "ac", NOISY), "adjusted", found, left, command)],
                percent=percent, not_written=not_written)
            held["fullScale"] = left

            # The 1 kOhm resistor: the program sends the reading itself (1 ppm
            # of it is 10 counts; the whole number below, as it computes it).
            when += timedelta(minutes=9, seconds=rng.randint(0, 59))
            value = resistor.at(when) / 1e7
            reading = f"{value:.6f}"
            claimed = held["twowire"] / 1e7
            percent = percent_of_spec(claimed, float(reading), SPEC_PPM[RESISTOR])
            left = math.floor(float(reading) * 1e7)
            command = f"P{left}"
            point = test_point("OHMS", "1k", "", reading + "k", percent=percent, rerun=2)
            text = line_text(when, "trim-2t", "COM1", "/dev/ttyS0", INSTRUMENT, point, [],
                             [exchange(command, OK_REPLY)],
                             verdict={"restartFlag": -1, "rerunCountOut": 0,
                                      "resultText": reading + "k", "written": True},
                             run=run_id(when))
            put(when, "trim-2t", "COM1", INSTRUMENT, text,
                [Event((INSTRUMENT, "rlc", RESISTOR), "adjusted", None, left, command)],
                percent=percent)
            held["twowire"] = left

            if visit == DAMAGED_AFTER_VISIT:
                # A line cut short (the disk ran full while it was written).
                history.damaged.append(writer.write(text[:97]))
    return history


# ---- many runs, for timing ---------------------------------------------------

def many_runs(path, runs, seed=1, calibrators=8):
    """Writes `runs` runs to `path` as it goes: `calibrators` calibrators, each
    with its DC positive, negative and zero points and an AC full scale (four
    series a calibrator), visited in turn a quarter of an hour apart, mostly
    adjusted, now and then refused or failed; every run finds the factor its
    series' last adjustment left. Returns {"runs", "lines", "series"}."""
    rng = random.Random(seed)
    when = datetime(2020, 1, 6, 8, 0, 0, tzinfo=timezone.utc)
    count = calibrators
    calibrators = [(f"K819 SN {200001 + n}", f"COM{n % 4 + 1}", f"/dev/ttyS{n % 4}")
                   for n in range(count)]
    state = {c[0]: {"positive": UNITY, "negative": 268000000, "zero": 0, "ac": 268500000}
             for c in calibrators}
    head = [exchange("T", IDENTITY), exchange("T", IDENTITY)]
    status = exchange("%", "OPR AC3 FRQ 1000\r\n*0\r\n")
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for n in range(runs):
            name, port, device = calibrators[n % len(calibrators)]
            factors = state[name]
            kind = ("positive", "negative", "zero", "ac")[n // len(calibrators) % 4]
            chance = rng.random()
            change = rng.randint(-3, 3) if kind == "zero" else rng.randint(-2000, 3000)
            left = factors[kind] + change
            percent = rng.randint(-90, 90)
            if kind == "ac":
                command = f"P{left}"
                commands = head + [status, status] + [exchange("Y", ac_dump(7, factors["ac"]))] * 2
                point = test_point("ACV", "1.00000V", "1.00000V", "1.00010V", "1000Hz", percent)
                before, program = [{"slot": 7, "values": {"fullScale": factors["ac"]}}], "trim-ac3"
            else:
                command = {"positive": "P", "negative": "N", "zero": "Z"}[kind] + str(left)
                commands = head + [exchange("Y", dc_dump(factors["positive"], factors["negative"],
                                                         factors["zero"]))] * 2
                nominal = {"positive": "10.0000V", "negative": "-10.0000V",
                           "zero": "0.00000V"}[kind]
                point = test_point("DCV", nominal, "10.0000V", nominal, percent=percent)
                before = [{"slot": 0, "values": {k: factors[k] for k in
                                                 ("positive", "negative", "zero")}}]
                program = "trim-dc"
            boxes, notes = [], []
            if chance < 0.02:
                boxes, notes = ["Problem Detected"], [("refused", REFUSAL)]
            elif chance < 0.03:
                commands = commands + [exchange(command, PORT_FAILURE, "PORT ERROR")]
                boxes = ["Problem Detected"]
            else:
                commands = commands + [exchange(command, OK_REPLY)]
                factors[kind] = left
            out.write(line_text(when, program, port, device, name, point, before, commands,
                                boxes=boxes, notes=notes, run=f"{history_time(when)}/{n}") + "\n")
            when += timedelta(minutes=15, seconds=rng.randint(0, 59))
    return {"runs": runs, "lines": runs, "series": len(calibrators) * 4}


def describe(history: History) -> str:
    """What the scenario put in, for a reader."""
    lines = [f"{len(history.runs)} runs, damaged lines {history.damaged}, "
             f"step at {history.step_time}"]
    for (program, port), row in history.summary().items():
        lines.append(f"  {program} {port}: runs {row[0]}, adjusted {row[1]}, band exceeded "
                     f"{row[2]}, out of range {row[3]}, failed queries {row[4]}, port errors "
                     f"{row[5]}, not written {row[6]}, out of tolerance {row[7]}")
    recent_from = history.recent_from()
    for key, points in history.series().items():
        owed = trend(points, recent_from, key[2])
        days, visits = interval(points, recent_from)
        lines.append(" \u00b7 ".join(key) + f": trend {owed}, interval {days} from {visits}")
        for p in points:
            numbers = " ".join("-" if v is None else f"{v:.3f}" for v in
                               (p.size, p.days, p.drift, p.outside, p.error, p.error_rate))
            lines.append(f"  {p.time} {p.outcome:8} {numbers} {'; '.join(p.flags)}")
    return "\n".join(lines)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Writes an adjustment history with known drift.")
    parser.add_argument("out", type=Path)
    parser.add_argument("--runs", type=int, help="write this many ordinary runs instead")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--calibrators", type=int, default=8,
                        help="with --runs: this many calibrators, four series each")
    args = parser.parse_args(argv)
    if args.runs is not None:
        if args.runs < 0:
            parser.error("--runs needs a number of runs, 0 or more")
        print(many_runs(args.out, args.runs, args.seed, args.calibrators))
    else:
        print(describe(scenario(args.out, args.seed)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
