# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of trim-keyin and factorpeek: the real binaries, offscreen,
against the simulated calibrator, driven by the scripted operator.

    python3 test_manual.py <case>
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import Calibrator, pack_record, run_case, run_program  # noqa: E402

COMMA = {"LC_ALL": "de_DE.UTF-8"}
CAPTION = "K615/K819 Series Manual Adjust [COM1]"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def record_for(nominal, result="host text"):
    return pack_record(functionCode="LCR", nominal=nominal, reading="host reading",
                       resultText=result, rerunCountIn=2, rerunCountOut=5, restartFlag=3,
                       serialPort="COM1")


def calibrator(work, function, state="", *extra):
    (work / "state.txt").write_text(state)
    return Calibrator(work, "--function", function, "--state", str(work / "state.txt"),
                      "--save", str(work / "saved.txt"), *extra)


def saved_factor(work, function, key="factor"):
    section = None
    for line in (work / "saved.txt").read_text().splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif section == function and line.partition("=")[0].strip() == key:
            return line.partition("=")[2].strip()
    return None


def common_end(run):
    expect_equal(run.code, 0, "exit code")
    check(run.events and run.events[-1] == {"event": "exit", "code": 0}, "ends with exit 0")
    check(not run.of("stuck"), f"no stuck event: {run.of('stuck')}")


def keyin(work, nominal, function, operator, env=None, extra=()):
    record = record_for(nominal)
    with calibrator(work, function, "", *extra) as cal:
        run = run_program("trim-keyin", work, record, operator, cal.device, extra_env=env)
        commands = cal.commands()
    common_end(run)
    return run, commands, record


def expect_written(run, value, reading=None):
    expect_equal(run.record["resultText"], value.ljust(20), "resultText")
    expect_equal(run.record["reading"], (value if reading is None else reading).ljust(20),
                 "reading")
    expect_equal((run.record["restartFlag"], run.record["rerunCountOut"]), (-1, 0), "verdict")


# trim-keyin


def case_keyin_enter(work):
    """10mH, 10.0234 and Enter: P10023000 and 10.023mH back to the host."""
    run, commands, _ = keyin(work, "10mH", "henry", "type 10.0234\nkey Enter\n")
    expect_equal(commands, ["P10023000"], "commands")
    expect_equal(saved_factor(work, "henry"), "10023000", "factor held afterwards")
    expect_written(run, "10.023mH")
    expect_equal(run.of("caption")[-1], {"event": "caption", "window": "MainForm",
                                         "text": CAPTION}, "caption")
    expect_equal(run.of("text"), [{"event": "text", "window": "MainForm", "control": "UnitLab",
                                   "text": "mH"}], "unit label")
    expect_equal([e["shape"] for e in run.of("cursor")], ["wait", "default"], "hourglass")
    expect_equal([e["line"] for e in run.of("operator")], ["type 10.0234", "key Enter"],
                 "operator")
    check(not run.of("box"), "no box")


def case_keyin_comma(work):
    """A decimal-comma system: -99,95 against -100C sends the same factor."""
    run, commands, _ = keyin(work, "-100C", "thermo", "type -99,95\nclick OK\n", COMMA)
    expect_equal(commands, ["P-9995000"], "commands")
    expect_equal(saved_factor(work, "thermo"), "-9995000", "factor held afterwards")
    expect_written(run, "-99,9500C")


def case_keyin_out_of_range(work):
    """3 against 10mH is refused; the window stays and 10.02 is sent."""
    run, commands, _ = keyin(work, "10mH", "henry",
                             "type 3\nkey Enter\nOK\ntype 10.02\nclick OK\n")
    expect_equal(commands, ["P10020000"], "commands")
    boxes = run.of("box")
    expect_equal([(b["title"], b["icon"]) for b in boxes],
                 [("Value Out of Range", "information")], "boxes")
    expect_equal(boxes[0]["text"], "The value entered is < 40% of the nominal and will\r"
                 "not be sent to the calibrator.\rPlease check the entered value and try again.",
                 "box text")
    expect_written(run, "10.020mH")


def case_keyin_unrecognised(work):
    """100V: the units dialog; Yes sends the value unscaled, the host's text comes back."""
    run, commands, _ = keyin(work, "100V", "henry", "type 5\nclick OK\nYes\n")
    expect_equal(commands, ["P5"], "commands")
    box = run.of("box")
    expect_equal([(b["title"], b["icon"], b["buttons"], b["answer"]) for b in box],
                 [("Unrecognised Units", "question", "YesNo", "Yes")], "box")
    expect_written(run, "host text")


def case_keyin_refused_command(work):
    """The calibrator refuses the factor: the warning box, and the value is still written."""
    run, commands, _ = keyin(work, "1H", "henry", "type 1.00012\nkey Enter\nOK\n",
                             extra=("--fault", "P=error:ERR 12 BAD VALUE"))
    expect_equal(commands, ["P10001000"], "commands")
    expect_equal(saved_factor(work, "henry"), "10000000", "factor unchanged")
    box = run.of("box")
    expect_equal([(b["title"], b["icon"]) for b in box],
                 [("K615 Series Not Adjusted", "exclamation")], "box")
    check("Command 'P10001000' produced the following errors :\r\rERR 12 BAD VALUE" in
          box[0]["text"], box[0]["text"])
    expect_written(run, "1.0001H")


def case_keyin_cancel(work):
    """Cancel, No: the window stays; Cancel, Yes: an empty result, nothing sent."""
    run, commands, _ = keyin(work, "100nF", "farad",
                             "type 99.95\nclick Cancel\nNo\nclick Cancel\nYes\n")
    expect_equal(commands, [], "nothing sent")
    expect_equal([(b["title"], b["icon"], b["answer"]) for b in run.of("box")],
                 [("Abort Calibration of This Value", "exclamation", "No"),
                  ("Abort Calibration of This Value", "exclamation", "Yes")], "boxes")
    expect_written(run, "", reading="host reading")


def case_keyin_closed(work):
    """A window closed by its close box: nothing sent, the record untouched."""
    run, commands, record = keyin(work, "10mH", "henry", "type 10.02\nclose\n")
    expect_equal(commands, [], "nothing sent")
    expect_equal(run.record_bytes, record, "record untouched")
    check(run.of("hide"), "window hidden")


# factorpeek


def peek(work, function, state, nominal, args, result="host text", env=None):
    with calibrator(work, function, state) as cal:
        run = run_program("factorpeek", work, record_for(nominal, result), "", cal.device,
                          args=args, extra_env=env)
        commands = cal.commands()
    common_end(run)
    expect_equal((run.record["restartFlag"], run.record["rerunCountOut"]), (0, 0), "verdict")
    expect_equal(run.record["reading"], "host reading".ljust(20), "reading kept")
    check(not run.of("box"), "no box")
    return run, commands


def expect_value(run, value):
    expect_equal(run.record["resultText"], value.ljust(20), "resultText")
    expect_equal(run.status(), "Reading from K615 Series...\r\rValue = " + value +
                 "\r\rPassing value to Quillon...", "status")


def case_peek_res2(work):
    """res2 at 1k: the two-wire factor 10000120 reads back as 1.0000120k."""
    run, commands = peek(work, "2w", "[2w]\ntwowire = 10000120\n", "1k", ["res2"])
    expect_equal(commands, ["Y", "Y"], "commands")
    expect_value(run, "1.0000120k")
    expect_equal(run.of("caption")[-1]["text"], "K615/K819 Readback Utility", "caption")


def case_peek_res4_capitals(work):
    """RES4 in capitals reads the four-wire factor."""
    run, _ = peek(work, "2w", "[2w]\nfourwire = 10000050\n", "100", ["RES4"])
    expect_value(run, "100.00050")


def case_peek_prt_comma(work):
    """prt at -50C on a decimal-comma system: the doubled sign is undone."""
    run, _ = peek(work, "thermo", "[thermo]\nfactor = -4998000\n", "-50C", ["prt"], env=COMMA)
    expect_value(run, "-49,980C")


def case_peek_no_readback(work):
    """No keyword: no table, the empty resultText goes back as it was."""
    run, commands = peek(work, "2w", "", "1k", [], result="")
    expect_equal(commands, ["Y", "Y"], "commands")
    expect_equal(run.record["resultText"], " " * 20, "resultText")
    expect_equal(run.status(), "Reading from K615 Series...\r\r*** NO READBACK ***", "status")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    case = sys.argv[1]
    return run_case(f"manual {case}", CASES[case])


if __name__ == "__main__":
    sys.exit(main())
