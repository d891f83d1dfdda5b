# SPDX-License-Identifier: GPL-3.0-or-later
"""An adjustment history with known drift, line for line as the programs
write it, for the drift report's tests, its benchmark and the guide's
picture.

    python3 drift_history.py OUT.jsonl [--runs N] [--seed S]

Without --runs it writes the scenario below and prints what it put in; with
--runs N it writes N ordinary runs, streamed to the file (for timing).

The scenario, about two years of monthly visits to one K819 on COM1 (named
"K819 SN 100001" by the station), with an older calibrator on COM2 before
the station named its instruments:

- "DCV 10.0000V positive" drifts +20 ppm per 30 days and is set back each
  visit: sizes about -20 ppm, rates about +20 ppm per 30 days, no flag;
- "ACV 1.00000V slot 7 full scale" (trim-ac3) is noisy: its adjustments
  alternate in sign, "swings" from the third on;
- "DCV 10.0000V negative" drifts 10 ppm per 30 days, then 40 ppm per 30 days
  from STEP_VISIT on: "rate doubled" at the first adjustment after the step;
- on COM2 (lines without an instrument field, device /dev/ttyS1) one
  adjustment of 0.15 % of unity: "beyond threshold";
- at RERUN_VISIT the steady point is re-run minutes after its adjustment
  (the host asked again): a size of about -0.1 ppm, one visit, no rate;
- a refusal (band exceeded), a failed dump ("Y" not accepted), a factor
  command lost to a port error, a record not written, and one damaged line.

`scenario(path)` returns a `History`: every run put in, from which the
expected series (sizes, days, drift rates, flags), the summary counts and the
damaged lines are derived, for the whole file or for the runs a filter keeps.
"""

import argparse
import calendar
import json
import random
import statistics
import sys
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from pathlib import Path

UNITY = 268435456
# Gain adjustments beyond this many ppm of unity are flagged by default.
GAIN_THRESHOLD_PPM = 1000.0

INSTRUMENT = "K819 SN 100001"
OLD_CALIBRATOR = "COM2 (/dev/ttyS1)"
STEADY = "DCV 10.0000V positive"
STEP = "DCV 10.0000V negative"
NOISY = "ACV 1.00000V slot 7 full scale"
FIRMWARE = "10.2"
IDENTITY = f"{FIRMWARE} K615/K819 MULTIFUNCTION CALIBRATOR SN 100001\r\n*0\r\n"
OK_REPLY = "*0\r\n"
REFUSAL = "band exceeded: >10% HIGH!"
PORT_FAILURE = "Input/output error"
WRITE_FAILURE = "Permission denied"

# Drift put in, ppm of unity per 30 days.
STEADY_RATE = 20.0
STEP_RATE_BEFORE, STEP_RATE_AFTER = 10.0, 40.0
# The negative gain drifts at the higher rate from this visit's adjustment on.
STEP_VISIT = 14
VISITS = 24
OLD_VISITS = 6
# The old calibrator's adjustment of 0.15 % of unity.
BEYOND_VISIT = 2
BEYOND_PPM = 1500.0
# Visits with something else going on.
REFUSAL_VISIT, DUMP_FAILURE_VISIT, PORT_ERROR_VISIT, NOT_WRITTEN_VISIT = 4, 7, 11, 16
# The steady point is re-run minutes after its adjustment at this visit.
RERUN_VISIT = 9
# The damaged line is written after this visit's lines.
DAMAGED_AFTER_VISIT = 12


def counts(ppm: float) -> int:
    """A change of a gain factor in ppm of unity, in whole counts."""
    return round(ppm * UNITY / 1e6)


def ppm(change: float) -> float:
    return change / UNITY * 1e6


def history_time(moment: datetime) -> str:
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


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


def line_text(when, program, port, device, instrument, test_point, factors_before, commands,
              boxes=(), verdict=None, notes=(), exit_code=0):
    """One history line. `instrument` None leaves the field out, as lines
    written before the station named its instruments do."""
    line = {"time": history_time(when), "program": program, "port": port, "device": device}
    if instrument is not None:
        line["instrument"] = instrument
    line.update({
        "firmware": FIRMWARE if any(c["command"] == "T" for c in commands) else "",
        "testPoint": test_point,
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


def dc_point(nominal):
    return {"functionCode": "DCV", "nominal": nominal, "range": "10.0000V",
            "reading": nominal.replace("10.0000V", "10.0002V"), "frequency": ""}


AC_POINT = {"functionCode": "ACV", "nominal": "1.00000V", "range": "1.00000V",
            "reading": "1.00010V", "frequency": "1000Hz"}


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
    previous: int = None      # the series' last adjustment before this event


# Adjustments of one series within this many seconds of a visit's first are
# that visit; sizes within NOISE_PPM never swing; flags and trends look at the
# RECENT_MONTHS up to the newest run.
VISIT_SECONDS = 8 * 3600
NOISE_PPM = 5.0
RECENT_MONTHS = 12


def derive(events, threshold_ppm=GAIN_THRESHOLD_PPM, visit_seconds=VISIT_SECONDS,
           noise_ppm=NOISE_PPM):
    """Sizes, days, drift rates and flags of one gain series' events, given
    in time order as (run, event) pairs."""
    points, rates = [], []
    last_left = last_time = visit_start = None
    last_sign = alternating = 0
    for run, e in events:
        size = days = drift = None
        flags = []
        starts = False
        previous = last_time
        if e.outcome == "adjusted":
            start = e.found if e.found is not None else last_left
            if start is not None:
                size = ppm(e.left - start)
            starts = visit_start is None or run.seconds - visit_start > visit_seconds
            if starts:
                visit_start = run.seconds
            if starts and last_time is not None and last_left is not None and \
                    run.seconds > last_time:
                days = (run.seconds - last_time) / 86400
                moved = ppm(e.found - last_left) if e.found is not None else (size or 0)
                drift = moved / days * 30
            if size is not None and abs(size) > threshold_ppm:
                flags.append("beyond threshold")
            if size is not None:
                sign = (size > noise_ppm) - (size < -noise_ppm)
                alternating = alternating + 1 if sign != 0 and sign == -last_sign else 1
                if sign == 0:
                    alternating = 0
                last_sign = sign
                if alternating >= 3:
                    flags.append("swings")
            if drift is not None:
                if len(rates) >= 3:
                    median = statistics.median(rates)
                    if median > 0 and abs(drift) >= 2 * median:
                        flags.append("rate doubled")
                rates.append(abs(drift))
            last_left, last_time = e.left, run.seconds
        points.append(Point(run.time, e.outcome, e.found, e.left, size, days, drift, flags,
                            run.program, run.port, e.command, e.why, run.seconds, starts,
                            previous))
    return points


def months_before(seconds, months):
    """The same time of day `months` calendar months earlier (the last day of
    a shorter month)."""
    moment = datetime.fromtimestamp(seconds, timezone.utc)
    index = moment.year * 12 + moment.month - 1 - months
    year, month = index // 12, index % 12 + 1
    day = min(moment.day, calendar.monthrange(year, month)[1])
    return int(moment.replace(year=year, month=month, day=day).timestamp())


def trend(points, recent_from):
    """(slope, k = 2 uncertainty or None, count) per 30 days of the
    least-squares line through the drift added up from visit to visit over
    the recent window, or None."""
    xs, ys, total, origin = [], [], 0.0, None
    for p in points:
        if p.drift is None or p.seconds < recent_from:
            continue
        if origin is None:
            origin = p.previous
            xs.append(0.0)
            ys.append(0.0)
        total += p.drift * p.days / 30
        xs.append((p.seconds - origin) / 86400)
        ys.append(total)
    if len(xs) < 2:
        return None
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    sxx = sum((x - mx) ** 2 for x in xs)
    sxy = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    slope = sxy / sxx
    u = None
    if n >= 3:
        residual = sum((y - my - slope * (x - mx)) ** 2 for x, y in zip(xs, ys))
        u = 2 * (residual / (n - 2) / sxx) ** 0.5 * 30
    return slope * 30, u, n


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
        of range, failed queries, port errors, records not written]}."""
        rows = {}
        for run in self.kept(keep):
            row = rows.setdefault((run.program, run.port), [0] * 7)
            row[0] += 1
            row[1] += sum(e.outcome == "adjusted" for e in run.events)
            row[2] += run.refused == "band exceeded"
            row[3] += run.refused == "value out of range"
            row[4] += run.failed_query
            row[5] += run.port_error
            row[6] += run.not_written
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


def scenario(path, seed=1) -> History:
    """Writes the scenario to `path`; returns what it put in."""
    rng = random.Random(seed)
    path = Path(path)
    history = History(path)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        writer = Writer(out)

        def put(when, program, port, calibrator, text, events=(), **what):
            number = writer.write(text)
            run = Run(number, history_time(when), int(when.timestamp()), program, port,
                      calibrator, list(events), **what)
            history.runs.append(run)
            return run

        # The old calibrator on COM2, before instruments were named: its
        # positive gain drifts -5 ppm per 30 days, one visit finds it 0.15 %
        # low.
        left = UNITY + 1200
        start = datetime(2023, 7, 1, tzinfo=timezone.utc)
        previous = None
        for visit in range(OLD_VISITS):
            when = visit_day(start, visit, rng)
            if previous is None:
                found = left - counts(3)
            elif visit == BEYOND_VISIT:
                found = left - counts(BEYOND_PPM)
            else:
                found = left - counts(5 * (when - previous).total_seconds() / 86400 / 30)
            previous = when
            command = f"P{left}"
            text = line_text(when, "trim-dc", "COM2", "/dev/ttyS1", None, dc_point("10.0000V"),
                             [{"slot": 0, "values": {"positive": found, "negative": 268000000,
                                                     "zero": 3}}],
                             [exchange("T", IDENTITY), exchange("T", IDENTITY),
                              exchange("Y", dc_dump(found, 268000000, 3)),
                              exchange("Y", dc_dump(found, 268000000, 3)),
                              exchange(command, OK_REPLY)])
            put(when, "trim-dc", "COM2", OLD_CALIBRATOR, text,
                [Event((OLD_CALIBRATOR, "dc", STEADY), "adjusted", found, left, command)])

        # The K819 on COM1, monthly.
        start = datetime(2024, 1, 1, tzinfo=timezone.utc)
        positive, negative, full_scale = UNITY + 2400, 268001500, 268500000
        negative_left = negative
        last_visit = None
        sign = 1
        for visit in range(VISITS):
            day = visit_day(start, visit, rng)
            days = (day - last_visit).total_seconds() / 86400 if last_visit else 0.0
            jitter = rng.uniform(-1, 1)

            # The positive gain: +20 ppm per 30 days since it was last set.
            found = positive + counts((STEADY_RATE + jitter) * days / 30) if last_visit else \
                positive + counts(4)
            when = day
            key = (INSTRUMENT, "dc", STEADY)
            factors = [{"slot": 0, "values": {"positive": found, "negative": negative_left,
                                              "zero": 2}}]
            head = [exchange("T", IDENTITY), exchange("T", IDENTITY)]
            dumps = [exchange("Y", dc_dump(found, negative_left, 2))] * 2
            command = f"P{positive}"
            if visit == REFUSAL_VISIT:
                # The operator's lead on the wrong terminal first.
                text = line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                                 {**dc_point("10.0000V"), "reading": "11.2V"}, factors,
                                 head + dumps, boxes=["Problem Detected"],
                                 notes=[("refused", REFUSAL)])
                put(when, "trim-dc", "COM1", INSTRUMENT, text,
                    [Event(key, "refused", found, None, "", REFUSAL)], refused="band exceeded")
                when += timedelta(minutes=6, seconds=rng.randint(0, 59))
            if visit == DUMP_FAILURE_VISIT:
                failed = [exchange("Y", "", "NOT ACCEPTED", 5)] * 2
                text = line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                                 dc_point("10.0000V"), [], head + failed,
                                 boxes=["Problem Detected"])
                put(when, "trim-dc", "COM1", INSTRUMENT, text,
                    [Event(key, "failed", None, None, "", "Y: NOT ACCEPTED")], failed_query=True)
                when += timedelta(minutes=9, seconds=rng.randint(0, 59))
            if visit == PORT_ERROR_VISIT:
                lost = f"P{positive + 17}"
                text = line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                                 dc_point("10.0000V"), factors,
                                 head + dumps + [exchange(lost, PORT_FAILURE, "PORT ERROR")],
                                 boxes=["Problem Detected"])
                put(when, "trim-dc", "COM1", INSTRUMENT, text,
                    [Event(key, "failed", found, None, lost, f"{lost}: PORT ERROR")],
                    port_error=True)
                when += timedelta(minutes=12, seconds=rng.randint(0, 59))
            text = line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                             dc_point("10.0000V"), factors,
                             head + dumps + [exchange(command, OK_REPLY)])
            put(when, "trim-dc", "COM1", INSTRUMENT, text,
                [Event(key, "adjusted", found, positive, command)])
            if visit == RERUN_VISIT:
                # The host asked for the point again: found 0.1 ppm off minutes
                # later and set again; a size of its own, no rate.
                when += timedelta(minutes=3, seconds=rng.randint(0, 59))
                again = positive + counts(0.1)
                rerun = [{"slot": 0, "values": {"positive": again, "negative": negative_left,
                                                "zero": 2}}]
                text = line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                                 dc_point("10.0000V"), rerun,
                                 head + [exchange("Y", dc_dump(again, negative_left, 2))] * 2 +
                                 [exchange(command, OK_REPLY)])
                put(when, "trim-dc", "COM1", INSTRUMENT, text,
                    [Event(key, "adjusted", again, positive, command)])

            # The negative gain: 10 ppm per 30 days, 40 from the step on.
            when += timedelta(minutes=7, seconds=rng.randint(0, 59))
            rate = STEP_RATE_AFTER if visit > STEP_VISIT else STEP_RATE_BEFORE
            found = negative_left + counts((rate + jitter / 2) * days / 30) if last_visit else \
                negative_left + counts(2)
            negative_left = negative + rng.randint(-30, 30)
            command = f"N{negative_left}"
            factors = [{"slot": 0, "values": {"positive": positive, "negative": found,
                                              "zero": 2}}]
            text = line_text(when, "trim-dc", "COM1", "/dev/ttyS0", INSTRUMENT,
                             dc_point("-10.0000V"), factors,
                             head + [exchange("Y", dc_dump(positive, found, 2))] * 2 +
                             [exchange(command, OK_REPLY)])
            run = put(when, "trim-dc", "COM1", INSTRUMENT, text,
                      [Event((INSTRUMENT, "dc", STEP), "adjusted", found, negative_left,
                             command)])
            if visit == STEP_VISIT:
                history.step_time = run.time

            # The AC full scale: off by 7 to 9 ppm, alternately high and low.
            when += timedelta(minutes=11, seconds=rng.randint(0, 59))
            found = full_scale + sign * counts(rng.uniform(7, 9))
            sign = -sign
            command = f"P{full_scale}"
            factors = [{"slot": 7, "values": {"fullScale": found}}]
            percent = exchange("%", "OPR AC3 FRQ 1000\r\n*0\r\n")
            commands = head + [percent, percent] + [exchange("Y", ac_dump(7, found))] * 2 + \
                [exchange(command, OK_REPLY)]
            not_written = visit == NOT_WRITTEN_VISIT
            verdict = {"restartFlag": -1, "rerunCountOut": 0, "resultText": " " * 20,
                       "written": False, "failure": WRITE_FAILURE} if not_written else None
            text = line_text(when, "trim-ac3", "COM1", "/dev/ttyS0", INSTRUMENT, AC_POINT,
                             factors, commands,
                             boxes=["AC Calibration"] if not_written else [], verdict=verdict,
                             exit_code=1 if not_written else 0)
            # The calibrator took the factor: an adjustment, whatever became
            # of the record.
            put(when, "trim-ac3", "COM1", INSTRUMENT, text,
                [Event((INSTRUMENT, "ac", NOISY), "adjusted", found, full_scale, command)],
                not_written=not_written)

            if visit == DAMAGED_AFTER_VISIT:
                # A line cut short (the disk ran full while it was written).
                history.damaged.append(writer.write(text[:97]))
            last_visit = day
    return history


# ---- many runs, for timing ---------------------------------------------------

def many_runs(path, runs, seed=1, calibrators=8):
    """Writes `runs` runs to `path` as it goes: `calibrators` calibrators, each
    with its DC positive, negative and zero points and an AC full scale (four
    series a calibrator), visited in turn a quarter of an hour apart, mostly
    adjusted, now and then refused or failed. Returns {"runs", "lines",
    "series"}."""
    rng = random.Random(seed)
    when = datetime(2020, 1, 6, 8, 0, 0, tzinfo=timezone.utc)
    count = calibrators
    calibrators = [(f"K819 SN {200001 + n}", f"COM{n % 4 + 1}", f"/dev/ttyS{n % 4}")
                   for n in range(count)]
    state = {c[0]: {"positive": UNITY, "negative": 268000000, "zero": 0, "ac": 268500000}
             for c in calibrators}
    head = [exchange("T", IDENTITY), exchange("T", IDENTITY)]
    percent = exchange("%", "OPR AC3 FRQ 1000\r\n*0\r\n")
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        for n in range(runs):
            name, port, device = calibrators[n % len(calibrators)]
            factors = state[name]
            kind = ("positive", "negative", "zero", "ac")[n // len(calibrators) % 4]
            chance = rng.random()
            if kind == "ac":
                found = factors["ac"] + rng.randint(-2000, 3000)
                command = f"P{factors['ac']}"
                dumps = [exchange("Y", ac_dump(7, found))] * 2
                commands = head + [percent, percent] + dumps
                point, before, program = AC_POINT, [{"slot": 7, "values":
                                                     {"fullScale": found}}], "trim-ac3"
            else:
                found = dict(factors)
                found[kind] += rng.randint(-2000, 3000) if kind != "zero" else rng.randint(-3, 3)
                command = {"positive": "P", "negative": "N", "zero": "Z"}[kind] + \
                    str(factors[kind])
                dumps = [exchange("Y", dc_dump(found["positive"], found["negative"],
                                               found["zero"]))] * 2
                commands = head + dumps
                nominal = {"positive": "10.0000V", "negative": "-10.0000V",
                           "zero": "0.00000V"}[kind]
                point = {**dc_point("10.0000V"), "nominal": nominal}
                before = [{"slot": 0, "values": {k: found[k] for k in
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
            out.write(line_text(when, program, port, device, name, point, before, commands,
                                boxes=boxes, notes=notes) + "\n")
            when += timedelta(minutes=15, seconds=rng.randint(0, 59))
    return {"runs": runs, "lines": runs, "series": len(calibrators) * 4}


def describe(history: History) -> str:
    """What the scenario put in, for a reader."""
    lines = [f"{len(history.runs)} runs, damaged lines {history.damaged}, "
             f"step at {history.step_time}"]
    for (program, port), row in history.summary().items():
        lines.append(f"  {program} {port}: runs {row[0]}, adjusted {row[1]}, band exceeded "
                     f"{row[2]}, out of range {row[3]}, failed queries {row[4]}, port errors "
                     f"{row[5]}, not written {row[6]}")
    for key, points in history.series().items():
        lines.append(" \u00b7 ".join(key))
        for p in points:
            numbers = " ".join("-" if v is None else f"{v:.3f}" for v in (p.size, p.days, p.drift))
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
