# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of trim-ac3, trim-ac and trim-acx: the real binaries,
offscreen, against the simulated calibrator, driven by the scripted operator.

    python3 test_ac.py <program> <case>
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import Calibrator, pack_record, run_case, run_program  # noqa: E402

# How each build is set up: the firmware, the simulator's dump layout, the
# frequency query it sends and the zero point's frequency and slot.
BUILDS = {
    "trim-ac3": dict(firmware="10.2", function="ac3", query="%", zero_hz=206, zero_slot=5,
                     low=">50% LOW!", boxes=True),
    "trim-ac": dict(firmware="7.50", function="ac", query="X", zero_hz=207, zero_slot=4,
                    low=">10% LOW!", boxes=True),
    "trim-acx": dict(firmware="9.50", function="acx", query="X", zero_hz=206, zero_slot=5,
                     low=">10% LOW!", boxes=False),
}

RESTART = "R E S T A R T I N G    T E S T . . ."
BLANK20 = " " * 20


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def record_for(hz, nominal, reading, mode="", rerun=2):
    return pack_record(functionCode="ACV", frequency=f"{hz}Hz", nominal=nominal,
                       range="1.00000V", reading=reading, percentOfSpec=3, mode=mode,
                       resultText="host text", rerunCountIn=rerun, serialPort="COM1")


def calibrator(work, build, hz, slot, state, *extra):
    (work / "state.txt").write_text(state)
    return Calibrator(work, "--function", build["function"], "--firmware", build["firmware"],
                      "--frequency", str(hz), "--slot", str(slot), "--state",
                      str(work / "state.txt"), "--save", str(work / "saved.txt"), *extra)


def saved_slot(work, slot):
    for line in (work / "saved.txt").read_text().splitlines():
        key, _, value = line.partition("=")
        if key.strip() == str(slot) and value:
            return value.split()
    return None


def common_end(run):
    expect_equal(run.code, 0, "exit code")
    check(run.events and run.events[-1] == {"event": "exit", "code": 0}, "ends with exit 0")
    check(not run.of("stuck"), f"no stuck event: {run.of('stuck')}")


def case_zero_point(program, build, work):
    """A zero point at the zero frequency: new zero and balancing factors, re-run."""
    slot, hz = build["zero_slot"], build["zero_hz"]
    with calibrator(work, build, hz, slot, f"[ac]\n{slot} = 268500000 -40\n") as cal:
        run = run_program(program, work, record_for(hz, "0.00000V", "0.0123mV"), "",
                          cal.device)
        commands = cal.commands()
    common_end(run)
    q = build["query"]
    # d = 12.3 uV on a 1 V range (1e-8 V a count): Z = 1537.5 - 40, B = Fa / (1 - d).
    expect_equal(commands, ["T", "T", q, q, "Y", "Y", "Z1497", "P268503302"], "commands")
    expect_equal(saved_slot(work, slot), ["268503302", "1497"], "factors held afterwards")
    expect_equal(run.record["restartFlag"], 0, "restartFlag")
    expect_equal(run.record["rerunCountOut"], 1, "rerunCountOut")
    expect_equal(run.record["resultText"], BLANK20, "resultText")
    expect_equal(run.record["frequency"], f"{hz}Hz".ljust(20), "host's frequency kept")
    caption = "K615/K819 AC Calibration : V7.2" if program == "trim-ac3" else \
        "K615/K819 AC Calibration : V7.0"
    expect_equal(run.of("caption")[-1]["text"], caption + " [COM1]", "caption")
    expect_equal(run.status(),
                 f"Firmware = {build['firmware']}\rReading = 0.0123mV : 3% Spec.\r\r"
                 f"Getting Frequency...OK\rOK\rFrequency = {hz}Hz\r"
                 "Getting Cal Factors...OK\rOK\r"
                 f"Calculating {hz}Hz ZERO Cal Factor...OK\r1497\r"
                 "FS Balance...OK\r268503302\r"
                 "R E - R U N N I N G  T E S T  1. . .", "status text")
    check(not run.of("box"), "no box")


def case_full_scale(program, build, work):
    """A full-scale point at 1 kHz: a new gain within the band, restart."""
    with calibrator(work, build, 1000, 7, "[ac]\n7 = 268435456 0\n") as cal:
        run = run_program(program, work, record_for(1000, "1.00000V", "1.00010V"), "",
                          cal.device)
        commands = cal.commands()
    common_end(run)
    # E = 0.0099990005 % as a float: F = 268408615.14.
    expect_equal(commands[-1], "P268408615", "new gain sent")
    expect_equal(len(commands), 7, "one factor command")
    expect_equal(saved_slot(work, 7), ["268408615", "0"], "factors held afterwards")
    expect_equal((run.record["restartFlag"], run.record["rerunCountOut"]), (-1, 0), "verdict")
    check(run.status().endswith("Calculating 1000Hz FS Cal Factor...OK\r\rFS = 268408615\r"
                                + RESTART), run.status())


def case_refused_factor(program, build, work):
    """A reading far off: the gain falls outside the band, nothing is sent."""
    with calibrator(work, build, 1000, 7, "[ac]\n7 = 268435456 0\n") as cal:
        run = run_program(program, work, record_for(1000, "1.00000V", "3.00000V"), "OK\n",
                          cal.device)
        commands = cal.commands()
    common_end(run)
    q = build["query"]
    expect_equal(commands, ["T", "T", q, q, "Y", "Y"], "nothing sent")
    expect_equal(len(run.of("beep")), 1, "one beep")
    boxes = run.of("box")
    expect_equal(len(boxes), 1, "one box")
    box = boxes[0]
    expect_equal((box["title"], box["icon"], box["buttons"], box["answer"]),
                 ("Problem Encountered", "information", "OK", "OK"), "box")
    if program == "trim-ac3":
        check(box["text"].endswith("FS Cal Factor...>50% LOW!\r\rNew Cal Factor = 89478492.16"
                                   "\r\rLower Limit = 134217728\r\r"), box["text"])
    else:
        check(box["text"].endswith("FS Cal Factor..." + build["low"] + "\r\r"), box["text"])
    expect_equal(saved_slot(work, 7), ["268435456", "0"], "factors unchanged")
    expect_equal(run.record["restartFlag"], -1, "restart")


def case_as_found(program, build, work):
    """As Found results: the box, then the end; the record stays as it was."""
    record = record_for(1000, "1.00000V", "1.00010V", mode="B")
    with calibrator(work, build, 1000, 7, "") as cal:
        run = run_program(program, work, record, "OK\n", cal.device)
        commands = cal.commands()
    common_end(run)
    expect_equal(commands, [], "nothing sent")
    expect_equal(run.record_bytes, record, "record untouched")
    check(not run.of("show"), "main window never shown")
    box = run.of("box")
    expect_equal(len(box), 1, "one box")
    expect_equal((box[0]["text"], box[0]["title"], box[0]["icon"]),
                 ("As Found results mode detected - adjustment aborted", program, "none"), "box")


def case_no_frequency(program, build, work):
    """A calibrator that does not answer the frequency query."""
    q = build["query"]
    hz = build["zero_hz"]
    with calibrator(work, build, hz, 7, "", "--fault", f"{q}=silent") as cal:
        run = run_program(program, work, record_for(hz, "0.00000V", "0.0123mV", rerun=4),
                          "OK\n" if build["boxes"] else "", cal.device)
        commands = cal.commands()
    common_end(run)
    expect_equal(commands, ["T", "T"] + [q] * 10, "five attempts of each query, no dump")
    expected_log = "\rUnable to determine frequency!\r\r"
    boxes = run.of("box")
    if build["boxes"]:
        expect_equal(len(boxes), 1, "one box")
        expect_equal((boxes[0]["title"], boxes[0]["text"]), ("Problem Detected", expected_log),
                     "box")
    else:
        expect_equal(boxes, [], "no box in this build")
    # The host's frequency decides the verdict: a re-run at the zero frequency.
    expect_equal(run.status(), expected_log + "R E - R U N N I N G  T E S T  3. . .", "status")
    expect_equal((run.record["restartFlag"], run.record["rerunCountOut"]), (0, 3), "verdict")


def case_not_cal_frequency(program, build, work):
    """597 Hz is a calibration frequency of none of these firmware tables."""
    with calibrator(work, build, 597, 7, "") as cal:
        run = run_program(program, work, record_for(597, "0.00000V", "0.0123mV"), "OK\n",
                          cal.device)
        commands = cal.commands()
    common_end(run)
    q = build["query"]
    expect_equal(commands, ["T", "T", q, q, "Y", "Y"], "nothing sent")
    box = run.of("box")
    expect_equal(len(box), 1, "one box")
    expect_equal(box[0]["title"], "Problem Encountered", "title")
    check(box[0]["text"].endswith(
        "Calculating \r597Hz is NOT a cal frequency : cal aborted\r"), box[0]["text"])
    expect_equal(run.record["restartFlag"], -1, "restart")


def case_overflow_range(program, build, work):
    """A range beyond a double: the Overflow box, nothing sent, the verdict written."""
    hz, slot = build["zero_hz"], build["zero_slot"]
    record = pack_record(functionCode="ACV", frequency=f"{hz}Hz", nominal="0.00000V",
                         range="1E400V", reading="0.0123mV", percentOfSpec=3,
                         rerunCountIn=2, serialPort="COM1")
    with calibrator(work, build, hz, slot, "") as cal:
        run = run_program(program, work, record, "OK\n", cal.device)
        commands = cal.commands()
    common_end(run)
    q = build["query"]
    expect_equal(commands, ["T", "T", q, q, "Y", "Y"], "nothing sent")
    box = run.of("box")
    expect_equal([(b["title"], b["text"]) for b in box],
                 [("Cal Factor Calculation Error",
                   "An error occurred while calculating the new calibration factor :\rOverflow")],
                 "box")
    # The range was never read, so the calibrator's zero frequency decides.
    expect_equal((run.record["restartFlag"], run.record["rerunCountOut"]), (0, 1), "verdict")


def case_refused_dump(program, build, work):
    """A refused "Y" is no factor dump: nothing is computed or sent."""
    hz, slot = build["zero_hz"], build["zero_slot"]
    with calibrator(work, build, hz, slot, f"[ac]\n{slot} = 268500000 -40\n",
                    "--fault", "Y=error:ERR 12") as cal:
        run = run_program(program, work, record_for(hz, "0.00000V", "0.0123mV"),
                          "OK\n" if build["boxes"] else "", cal.device)
        commands = cal.commands()
    common_end(run)
    q = build["query"]
    expect_equal(commands, ["T", "T", q, q, "Y", "Y"], "nothing sent")
    expect_equal(saved_slot(work, slot), ["268500000", "-40"], "factors unchanged")
    # The reply is whole, but the fields the zero point uses lie beyond it.
    check(run.status().endswith(f"Getting Cal Factors...OK\rOK\rCalculating {hz}Hz ZERO Cal "
                                "Factor...Failed\rR E - R U N N I N G  T E S T  1. . ."),
          run.status())
    boxes = [(b["title"], b["icon"]) for b in run.of("box")]
    expect_equal(boxes, [("Problem Detected", "information")] if build["boxes"] else [], "box")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    program, case = sys.argv[1], sys.argv[2]
    return run_case(f"{program} {case}", lambda work: CASES[case](program, BUILDS[program], work))


if __name__ == "__main__":
    sys.exit(main())
