# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of trim-dc, trim-osclevel, trim-oscref, trim-ohmsyn and
trim-watt: the real binaries, offscreen, against the simulated calibrator,
driven by the scripted operator.

    python3 test_dc.py <program> <case>
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import (Calibrator, history_lines, pack_record, run_case,  # noqa: E402
                             run_program)

UNITY = 268435456
RESTART = "R E S T A R T I N G    T E S T . . ."
BLANK20 = " " * 20

# The simulator's function and caption of each program.
PROGRAMS = {
    "trim-dc": ("dc", "K615/K819 DC Calibration : V6.4"),
    "trim-osclevel": ("osclevel", "K615/K819 Scope Amplitude Calibration : V6.3"),
    "trim-oscref": ("oscref", "K615/K819 Scope Bandwidth Reference Calibration : V6.3"),
    "trim-ohmsyn": ("ohmsyn", "K819 OHMSYN Calibration : V6.0"),
    "trim-watt": ("power", "K819 Power Calibration : V6.3"),
}
# Programs that ask the firmware first.
ASKS_FIRMWARE = {"trim-dc", "trim-osclevel", "trim-oscref"}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def record_for(function, nominal, range_, reading, mode="", rerun=3):
    return pack_record(functionCode=function, nominal=nominal, range=range_, reading=reading,
                       percentOfSpec=4, mode=mode, resultText="host text", rerunCountIn=rerun,
                       serialPort="COM1")


def factors(work, function):
    """The factors of `function` that the simulator holds after the run."""
    out, section = {}, None
    for line in (work / "saved.txt").read_text().splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line[1:-1]
        elif section == function and "=" in line:
            key, _, value = line.partition("=")
            out[key.strip()] = int(value)
    return out


class Point:
    """One run of `program` against a simulator holding `state`."""

    def __init__(self, program, work, state, record, operator="", faults=()):
        function, self.caption = PROGRAMS[program]
        self.function = function
        (work / "state.txt").write_text(f"[{function}]\n{state}")
        args = ["--function", function, "--state", str(work / "state.txt"), "--save",
                str(work / "saved.txt")]
        for fault in faults:
            args += ["--fault", fault]
        with Calibrator(work, *args) as cal:
            self.run = run_program(program, work, record, operator, cal.device)
            self.commands = cal.commands()
        self.factors = factors(work, function)
        run = self.run
        expect_equal(run.code, 0, "exit code")
        check(run.events and run.events[-1] == {"event": "exit", "code": 0}, "ends with exit 0")
        check(not run.of("stuck"), f"no stuck event: {run.of('stuck')}")
        self.head = ["T", "T", "Y", "Y"] if program in ASKS_FIRMWARE else ["Y", "Y"]
        self.firmware = "Firmware = 10.2\r" if program in ASKS_FIRMWARE else ""

    def sent(self):
        expect_equal(self.commands[:len(self.head)], self.head, "queries")
        return self.commands[len(self.head):]

    def boxes(self):
        return [(b["title"], b["icon"]) for b in self.run.of("box")]

    def verdict(self):
        return self.run.record["restartFlag"], self.run.record["rerunCountOut"]


def status_after_reading(point, reading):
    status = point.run.status()
    prefix = f"Reading = {reading} : 4% Spec.\r\rGetting Cal Factors...OK\rOK\r"
    check(status.startswith(prefix), f"status starts with the reading line: {status!r}")
    return status[len(prefix):]


# trim-dc ------------------------------------------------------------------

def case_dc_zero_point(program, work):
    """A DCI zero point on the 30 A range sends a fifth of the new zero factor."""
    p = Point(program, work, "zero = 1234\n", record_for("DCI", "0.0000A", "30.000A", "0.00000018A"))
    expect_equal(p.sent(), ["Z246"], "zero command")
    expect_equal(p.factors["zero"], 246, "zero factor held")
    expect_equal(status_after_reading(p, "0.00000018A"),
                 "Calculating ZERO Cal Factor...OK\r\rZero = 1234\r" + RESTART, "status")
    expect_equal(p.verdict(), (-1, 0), "verdict")
    expect_equal(p.run.record["resultText"], BLANK20, "resultText")
    expect_equal(p.run.of("caption")[-1]["text"], p.caption + " [COM1]", "caption")


def case_dc_negative_point(program, work):
    """A negative gain point: "N" with the new negative factor; the firmware line goes."""
    p = Point(program, work, "", record_for("DCV", "-10.0000V", "10.0000V", "-10.001V"))
    expect_equal(p.sent(), ["N268408615"], "negative command")
    expect_equal(p.factors, {"positive": UNITY, "negative": 268408615, "zero": 0}, "factors")
    statuses = [e["text"] for e in p.run.of("status")]
    check(any(s.startswith("Firmware = 10.2\r") for s in statuses), "firmware line shown first")
    expect_equal(status_after_reading(p, "-10.001V"),
                 "Calculating NEGATIVE Cal Factor...OK\r\rNEG = 268408615\r" + RESTART, "status")
    expect_equal(p.boxes(), [], "no box")


def case_dc_refused_factor(program, work):
    """A gain outside the band: beep, the LOW line and box, nothing sent."""
    p = Point(program, work, "", record_for("DCV", "10.0000V", "10.0000V", "12.0000V"), "OK\n")
    expect_equal(p.sent(), [], "nothing sent")
    expect_equal(len(p.run.of("beep")), 1, "one beep")
    expect_equal(p.boxes(), [("Problem Detected", "information")], "box")
    check(p.run.of("box")[0]["text"].endswith("Calculating POSITIVE Cal Factor...>10% LOW!\r\r"),
          p.run.of("box")[0]["text"])
    expect_equal(p.factors["positive"], UNITY, "factor unchanged")
    expect_equal(p.verdict(), (-1, 0), "verdict")


def case_dc_calculation_error(program, work):
    """A range beyond a double: the Overflow box, nothing sent, the verdict written."""
    p = Point(program, work, "", record_for("DCV", "0V", "1E400V", "0V"), "OK\n")
    expect_equal(p.sent(), [], "nothing sent")
    box = p.run.of("box")
    expect_equal(len(box), 1, "one box")
    expect_equal((box[0]["title"], box[0]["icon"], box[0]["text"]),
                 ("Cal Factor Calculation Error", "exclamation",
                  "An error occurred while calculating the new calibration factor :\rOverflow"),
                 "box")
    expect_equal(p.verdict(), (-1, 0), "verdict")


def case_dc_unacknowledged(program, work):
    """The factor command goes unanswered: NOT ACCEPTED, the line still follows."""
    p = Point(program, work, "", record_for("DCV", "10.0000V", "10.0000V", "9.999V"),
              faults=["P=silent"])
    expect_equal(p.sent(), ["P268462302"] * 5, "five attempts")
    expect_equal(status_after_reading(p, "9.999V"),
                 "Calculating POSITIVE Cal Factor...NOT ACCEPTED\r\rPOS = 268462302\r" + RESTART,
                 "status")


def case_dc_refused_command(program, work):
    """The calibrator refuses the command: the run reports OK and goes on."""
    p = Point(program, work, "", record_for("DCV", "10.0000V", "10.0000V", "9.999V"),
              faults=["P=error:ERR 12 BAD VALUE"])
    expect_equal(p.sent(), ["P268462302"], "one attempt")
    expect_equal(p.factors["positive"], UNITY, "factor unchanged")
    check(p.run.status().endswith("POS = 268462302\r" + RESTART), p.run.status())


def case_dc_empty_dump(program, work):
    """No factor dump: Failed and the box, nothing sent, restart."""
    p = Point(program, work, "", record_for("DCV", "10.0000V", "10.0000V", "9.999V"), "OK\n",
              faults=["Y=silent"])
    expect_equal(p.commands, ["T", "T"] + ["Y"] * 10, "five attempts of each Y, nothing sent")
    expect_equal(p.boxes(), [("Problem Detected", "information")], "box")
    expect_equal(p.run.status(), "Reading = 9.999V : 4% Spec.\r\r"
                 "Getting Cal Factors...NOT ACCEPTED\rNOT ACCEPTED\rFailed\r" + RESTART, "status")
    expect_equal(p.verdict(), (-1, 0), "verdict")


def case_dc_refused_dump(program, work):
    """A dump the program cannot read: Failed, nothing sent, and the reply as it
    came, escaped, in the transcript's refused event."""
    p = Point(program, work, "", record_for("DCV", "10.0000V", "10.0000V", "9.999V"), "OK\n",
              faults=["Y=error:ERR 12 BAD\tRANGE"])
    expect_equal(p.sent(), [], "nothing sent")
    check(p.run.status().endswith("Getting Cal Factors...OK\rOK\rFailed\r" + RESTART),
          p.run.status())
    expect_equal(p.run.of("refused"),
                 [{"event": "refused", "command": "Y", "reply": "ERR 12 BAD\\x09RANGE\\r\\n*0\\r\\n",
                   "why": "a byte no calibrator sends"}], "refused event")
    notes = [n for line in history_lines(work / "history.jsonl") for n in line["notes"]]
    expect_equal([n for n in notes if n["key"] == "refusedReply"],
                 [{"key": "refusedReply",
                   "value": 'Y -> "ERR 12 BAD\\x09RANGE\\r\\n*0\\r\\n": a byte no calibrator sends'}],
                 "history note")
    expect_equal(p.verdict(), (-1, 0), "verdict")


def case_as_found(program, work):
    """As Found results: a silent end, no window, the record untouched."""
    record = record_for("DCV", "10V", "10V", "9.999V", mode="B")
    p = Point(program, work, "", record)
    expect_equal(p.commands, [], "nothing sent")
    expect_equal(p.run.record_bytes, record, "record untouched")
    expect_equal(p.run.of("box"), [], "no box")
    expect_equal(p.run.of("show"), [], "no window")


# trim-osclevel, trim-oscref -------------------------------------------------

def case_osc_gain_point(program, work):
    """The one gain factor of the output, read from its own column."""
    state = "amplitude" if program == "trim-osclevel" else "reference"
    p = Point(program, work, f"{state} = 268435456\nzero = 77\n",
              record_for("SCOPE", "1.00000V", "1.00000V", "0.9999V"))
    expect_equal(p.sent(), ["P268462302"], "gain command")
    expect_equal(p.factors[state], 268462302, "factor held")
    expect_equal(p.factors["zero"], 77, "zero factor untouched")
    expect_equal(status_after_reading(p, "0.9999V"),
                 "Calculating POSITIVE Cal Factor...OK\r\rPOS = 268462302\r" + RESTART, "status")
    expect_equal(p.run.of("caption")[-1]["text"], p.caption + " [COM1]", "caption")


def case_osc_zero_point(program, work):
    """A zero point is refused: the box, nothing sent, restart."""
    p = Point(program, work, "zero = 77\n", record_for("SCOPE", "0V", "1V", "0.001V"), "OK\n")
    expect_equal(p.sent(), [], "nothing sent")
    expect_equal(p.boxes(), [("Problem Detected", "information")], "box")
    expect_equal(status_after_reading(p, "0.001V"),
                 "Calculating ZERO Cal Factor...\r"
                 "The zero factor of this output cannot be adjusted!\r" + RESTART, "status")
    expect_equal(p.verdict(), (-1, 0), "verdict")


# trim-ohmsyn ----------------------------------------------------------------

def case_ohmsyn_zero_point(program, work):
    """Z, the full-scale correction with N after 0.2 s, and Z again."""
    p = Point(program, work, "zero = -7\nfullscale = 268000000\n",
              record_for("OHM", "0.0000R", "100.00R", "0.0000123R"))
    # resolution 1e-5 R: Z = -7 - 1.23; F = 100 / (100 - 0.0000123) x 268000000.
    expect_equal(p.sent(), ["Z-9", "N268000032", "Z-9"], "commands")
    expect_equal(p.factors, {"zero": -9, "fullscale": 268000032}, "factors")
    expect_equal(status_after_reading(p, "0.0000123R"),
                 "Calculating ZERO Cal Factor...OK\rOK\rOK\r\rZero = -9\r" + RESTART, "status")
    expect_equal(p.verdict(), (-1, 0), "verdict")


def case_ohmsyn_full_scale(program, work):
    """1 % high lowers the full-scale factor by 1/101 of it, sent with N."""
    p = Point(program, work, "", record_for("OHM", "-100.00R", "100.00R", "-101.00R"))
    expect_equal(p.sent(), ["N265777679"], "commands")
    expect_equal(p.factors["fullscale"], 265777679, "factor held")
    expect_equal(status_after_reading(p, "-101.00R"),
                 "Calculating FS Cal Factor...OK\r\rNEG = 265777679\r" + RESTART, "status")


# trim-watt ------------------------------------------------------------------

def case_watt_zero_point(program, work):
    """A plausible reading at a zero point: one Z, restart."""
    p = Point(program, work, "zero = 10\n", record_for("PWR", "1.000W", "10.000W", "0.2W"))
    expect_equal(p.sent(), ["Z16010"], "commands")
    expect_equal(p.factors["zero"], 16010, "factor held")
    expect_equal(p.verdict(), (-1, 0), "verdict")


def case_watt_full_scale(program, work):
    """A full-scale point: P with the new factor, then a re-run."""
    p = Point(program, work, "", record_for("PWR", "10.000W", "10.000W", "10.1W", rerun=3))
    expect_equal(p.sent(), ["P265777679"], "commands")
    expect_equal(p.factors["positive"], 265777679, "factor held")
    expect_equal(status_after_reading(p, "10.1W"),
                 "Calculating FS Cal Factor...OK\r\rPOS = 265777679\r" + RESTART, "status")
    expect_equal(p.verdict(), (0, 2), "verdict")


def case_watt_implausible(program, work):
    """A reading more than five times the nominal: the box, nothing sent."""
    p = Point(program, work, "", record_for("PWR", "1.000W", "10.000W", "5.5W"), "OK\n")
    expect_equal(p.sent(), [], "nothing sent")
    expect_equal(p.boxes(), [("Error - Required Zero Factor Correction too high", "information")],
                 "box")
    expect_equal(p.verdict(), (-1, 0), "verdict")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    program, case = sys.argv[1], sys.argv[2]
    return run_case(f"{program} {case}", lambda work: CASES[case](program, work))


if __name__ == "__main__":
    sys.exit(main())
