# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of the resistance, capacitance, inductance and PRT programs:
the real binaries, offscreen, against the simulated calibrator, driven by the
scripted operator.

    python3 test_rlc.py <case>
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import Calibrator, pack_record, run_case, run_program  # noqa: E402

RESTART = "R E S T A R T I N G    T E S T . . ."
FINISHED = "Calibration Finished\r" + RESTART

# The simulator's function for each program.
FUNCTIONS = {"trim-2t": "2w", "trim-2t-b": "2w", "trim-2t-a": "2w", "trim-4t": "4w",
             "trim-farad": "farad", "trim-henry": "henry", "trim-thermo": "thermo"}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def record_for(nominal, reading, mode="", port="COM1"):
    return pack_record(functionCode="OHMS", nominal=nominal, reading=reading, percentOfSpec=5,
                       mode=mode, resultText="host text", rerunCountIn=2, rerunCountOut=9,
                       restartFlag=1, serialPort=port)


def adjust(work, program, nominal, reading, operator="", mode="", port="COM1", faults=(),
           extra_env=None):
    """Runs `program` for one point; returns the run, the commands the simulator
    received and the factors it holds afterwards ({table: {name: value}})."""
    with Calibrator(work, "--function", FUNCTIONS[program], "--save",
                    str(work / "saved.txt"), *faults) as cal:
        run = run_program(program, work, record_for(nominal, reading, mode, port), operator,
                          cal.device, extra_env=extra_env)
        commands = cal.commands()
    factors, table = {}, None
    for line in (work / "saved.txt").read_text().splitlines():
        if line.startswith("["):
            table = factors.setdefault(line.strip("[]"), {})
        elif "=" in line and not line.startswith("#") and table is not None:
            key, _, value = line.partition("=")
            table[key.strip()] = value.strip()
    return run, commands, factors


def common_end(run):
    expect_equal(run.code, 0, "exit code")
    check(run.events and run.events[-1] == {"event": "exit", "code": 0}, "ends with exit 0")
    check(not run.of("stuck"), f"no stuck event: {run.of('stuck')}")


def expect_status(run, reading, lines):
    expect_equal(run.status(), f"Reading = {reading} : 5% Spec.\r\r" + lines + FINISHED,
                 "status text")


def expect_verdict(run, restart_flag, result_text):
    expect_equal((run.record["restartFlag"], run.record["rerunCountOut"]), (restart_flag, 0),
                 "verdict")
    expect_equal(run.record["resultText"], result_text.ljust(20), "resultText")


def case_2t_plain(work):
    """A plain two-wire point: the factor lands a hair below a whole number."""
    run, commands, factors = adjust(work, "trim-2t", "1k", "1.000012k")
    common_end(run)
    expect_equal(commands, ["P10000119"], "commands")
    expect_equal(factors["2w"]["twowire"], "10000119", "two-wire factor held")
    expect_status(run, "1.000012k", "Setting 2-Wire Cal Factor...OK\r= 10000120\r")
    expect_verdict(run, -1, "1.000012k")
    expect_equal(run.of("caption")[-1]["text"], "K615/K819 2W Ohms Adjust V6.3 [COM1]",
                 "caption")
    check(not run.of("box"), "no box")


def case_2t_transfer(work):
    """The 100 kOhm point: "P", then the same digits to the four-wire factor."""
    run, commands, factors = adjust(work, "trim-2t", "100k", "100.0005k")
    common_end(run)
    expect_equal(commands, ["P10000050", "N10000050"], "commands")
    expect_equal((factors["2w"]["twowire"], factors["2w"]["fourwire"]),
                 ("10000050", "10000050"), "factors held")
    expect_status(run, "100.0005k", "Setting 2-Wire Cal Factor...Transfer to 4-Wire Cal "
                  "Factor...OK\rOK\r= 10000050\r")
    expect_verdict(run, -1, "100.00050k")


def case_2t_x3(work):
    """An x3 point: "Z" alone."""
    run, commands, factors = adjust(work, "trim-2t", "30", "30.0012")
    common_end(run)
    expect_equal(commands, ["Z30001000"], "commands")
    expect_equal(factors["2w"]["x3"], "30001000", "x3 factor held")
    expect_status(run, "30.0012", "Setting x3 Ohms Cal Factor...OK\r= 30001000\r")
    expect_verdict(run, -1, "30.001")


def case_2t_low_reading(work):
    """A reading not above 40 % of the nominal: nothing sent, no value."""
    run, commands, _ = adjust(work, "trim-2t", "100", "40")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "40", "Setting Cal Failed : >40% From Nominal\r")
    expect_verdict(run, -1, "")


def case_2t_error(work):
    """A factor beyond a whole number: the calculation error box."""
    run, commands, _ = adjust(work, "trim-2t", "100", "1E14", operator="OK\n")
    common_end(run)
    expect_equal(commands, [], "commands")
    boxes = run.of("box")
    expect_equal(len(boxes), 1, "one box")
    expect_equal((boxes[0]["title"], boxes[0]["text"], boxes[0]["icon"], boxes[0]["buttons"]),
                 ("Cal Factor Calculation Error",
                  "An error occurred while calculating the new calibration factor :\rOverflow",
                  "exclamation", "OK"), "box")
    expect_status(run, "1E14", "Setting 2-Wire Cal Factor...")
    expect_verdict(run, -1, "100000000000000.000")


def case_2t_refused_command(work):
    """The calibrator refuses the factor: the program says OK all the same."""
    run, commands, factors = adjust(work, "trim-2t", "1k", "1.000012k",
                                    faults=("--fault", "P=error:ERR: OUT OF RANGE"))
    common_end(run)
    expect_equal(commands, ["P10000119"], "commands")
    expect_equal(factors["2w"]["twowire"], "10000000", "factor unchanged")
    expect_status(run, "1.000012k", "Setting 2-Wire Cal Factor...OK\r= 10000120\r")


def case_2t_decimal_comma(work):
    """A decimal-comma system sends the same factor and shows its own separator."""
    run, commands, factors = adjust(work, "trim-2t", "1k", "1.000012k",
                                    extra_env={"LC_ALL": "de_DE.UTF-8"})
    common_end(run)
    expect_equal(commands, ["P10000119"], "commands")
    expect_equal(factors["2w"]["twowire"], "10000119", "factor held")
    expect_status(run, "1.000012k", "Setting 2-Wire Cal Factor...OK\r= 10000120\r")
    expect_verdict(run, -1, "1,000012k")


def case_2t_as_found(work):
    """As Found results: a silent end, the record untouched."""
    record = record_for("1k", "1.000012k", mode="B")
    with Calibrator(work, "--function", "2w") as cal:
        run = run_program("trim-2t", work, record, "", cal.device)
        commands = cal.commands()
    common_end(run)
    expect_equal(commands, [], "nothing sent")
    expect_equal(run.record_bytes, record, "record untouched")
    check(not run.of("show") and not run.of("box"), "no window, no box")


def case_2t_b_x3(work):
    """trim-2t-b: the window's own caption with the port."""
    run, commands, _ = adjust(work, "trim-2t-b", "40", "40.0012")
    common_end(run)
    expect_equal(commands, ["Z40001000"], "commands")
    expect_equal(run.of("caption")[-1]["text"], "K6xx 2W Resistance Adj [COM1]", "caption")
    expect_status(run, "40.0012", "Setting x3 Ohms Cal Factor...OK\r= 40001000\r")
    expect_verdict(run, -1, "40.001")


def case_2t_b_low_reading(work):
    """trim-2t-b: the 40 % check."""
    run, commands, _ = adjust(work, "trim-2t-b", "1.9k", "0.76k")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "0.76k", "Setting Cal Failed : >40% From Nominal\r")
    expect_verdict(run, -1, "")


def case_2t_a_transfer(work):
    """trim-2t-a: port 1 whatever the record says, 210 bytes written back, no
    x3 points, and the transfer after the "= " line."""
    run, commands, factors = adjust(work, "trim-2t-a", "100k", "100.0005k", port="COM3",
                                    extra_env={"CALTRIM_COM3": "/nonexistent/com3"})
    common_end(run)
    expect_equal(commands, ["P10000050", "N10000050"], "commands")
    expect_equal(factors["2w"]["fourwire"], "10000050", "four-wire factor held")
    expect_status(run, "100.0005k", "Setting 2-Wire Cal Factor...OK\r= 10000050\r"
                  "Transfer to 4-Wire Cal Factor...OK\r")
    expect_verdict(run, -1, "100.00050k")
    expect_equal(run.record["serialPort"], "COM3 ", "port field left alone")
    captions = {e["text"] for e in run.of("caption")}
    expect_equal(captions, {"K615 Series Auto Adjustment"}, "caption never changed")


def case_2t_a_out_of_range(work):
    """trim-2t-a has no row from 500 MOhm on: the point is refused."""
    run, commands, _ = adjust(work, "trim-2t-a", "1000M", "1000.12M")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "1000.12M", "Setting Cal Failed : Nominal out of range\r")
    expect_verdict(run, -1, "")


def case_4t_plain(work):
    """A four-wire point: "N" with the four-wire range table."""
    run, commands, factors = adjust(work, "trim-4t", "1M", "1.0000120M")
    common_end(run)
    expect_equal(commands, ["N10000119"], "commands")
    expect_equal(factors["2w"]["fourwire"], "10000119", "four-wire factor held")
    expect_status(run, "1.0000120M", "Setting 4-Wire Cal Factor...OK\r= 10000120\r")
    expect_verdict(run, -1, "1.0000120M")
    expect_equal(run.of("caption")[-1]["text"], "K615/K819 4W Ohms Adjust V6.3 [COM1]",
                 "caption")


def case_4t_zero_point(work):
    """Below 0.05 Ohm: a zero factor whatever the reading."""
    run, commands, _ = adjust(work, "trim-4t", "0m", "0.3m")
    common_end(run)
    expect_equal(commands, ["N0"], "commands")
    expect_status(run, "0.3m", "Setting 4-Wire Cal Factor...OK\r= 0\r")
    expect_verdict(run, -1, "0.000m")


def case_farad_point(work):
    """Capacitance: the host's result text stays, no restart asked for."""
    run, commands, factors = adjust(work, "trim-farad", "1u", "1.00012u")
    common_end(run)
    expect_equal(commands, ["P10001199"], "commands")
    expect_equal(factors["farad"]["factor"], "10001199", "factor held")
    expect_status(run, "1.00012u", "Setting Capacitance Cal Factor...OK\r= 10001200\r")
    expect_verdict(run, 0, "host text")
    expect_equal(run.of("caption")[-1]["text"], "K615/K819 Capacitance Adjust V6.3 [COM1]",
                 "caption")


def case_farad_high_reading(work):
    """Capacitance: a reading 61 % high fails the check."""
    run, commands, _ = adjust(work, "trim-farad", "100n", "161n")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "161n", "Setting Cal Failed : >40% From Nominal\r")
    expect_verdict(run, 0, "")


def case_farad_out_of_range(work):
    """Capacitance from 500 uF on has no row: refused, the host's text stays."""
    run, commands, _ = adjust(work, "trim-farad", "1m", "1m")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "1m", "Setting Cal Failed : Nominal out of range\r")
    expect_verdict(run, 0, "host text")


def case_henry_point(work):
    run, commands, factors = adjust(work, "trim-henry", "10m", "10.002m")
    common_end(run)
    expect_equal(commands, ["P10002000"], "commands")
    expect_equal(factors["henry"]["factor"], "10002000", "factor held")
    expect_status(run, "10.002m", "Setting Inductance Cal Factor...OK\r= 10002000\r")
    expect_verdict(run, 0, "host text")


def case_henry_out_of_range(work):
    """Inductance from 20 H on has no row."""
    run, commands, _ = adjust(work, "trim-henry", "20", "20")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "20", "Setting Cal Failed : Nominal out of range\r")
    expect_verdict(run, 0, "host text")


def case_thermo_negative(work):
    """PRT below -10: magnitudes pass the check, the factor keeps its sign."""
    run, commands, factors = adjust(work, "trim-thermo", "-50", "-49.98")
    common_end(run)
    expect_equal(commands, ["P-4998000"], "commands")
    expect_equal(factors["thermo"]["factor"], "-4998000", "factor held")
    expect_status(run, "-49.98", "Setting PRT Cal Factor...OK\r= -4998000\r")
    expect_verdict(run, 0, "host text")


def case_thermo_high_reading(work):
    """PRT: a reading 60 % beyond the nominal's magnitude fails the check."""
    run, commands, _ = adjust(work, "trim-thermo", "-50", "-80")
    common_end(run)
    expect_equal(commands, [], "commands")
    expect_status(run, "-80", "Setting Cal Failed : >40% From Nominal\r")
    expect_verdict(run, 0, "")


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    case = sys.argv[1]
    return run_case(f"rlc {case}", CASES[case])


if __name__ == "__main__":
    sys.exit(main())
