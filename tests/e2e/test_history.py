# SPDX-License-Identifier: GPL-3.0-or-later
"""The adjustment history of real runs against the simulated calibrator: the
line a trim-ac3 run leaves, two runs appending at once, a history that cannot
be written, a stuck run, and the line of one program per family on its main
road.

    python3 test_history.py <case>
    python3 test_history.py family <program>
"""

import csv
import io
import json
import os
import pwd
import shutil
import subprocess
import sys
import threading
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import (Calibrator, build_dir, check_intents, history_lines,  # noqa: E402
                             intent_lines, run_program, scratch, unpack_record)
from main_roads import FACTOR_FILE, ROADS  # noqa: E402
from test_ac import BUILDS, calibrator, check, expect_equal, record_for  # noqa: E402

PROGRAM = "trim-ac3"
BUILD = BUILDS[PROGRAM]
SLOT, HZ = BUILD["zero_slot"], BUILD["zero_hz"]
STATE = f"[ac]\n{SLOT} = 268500000 -40\n"
RECORD = record_for(HZ, "0.00000V", "0.0123mV")
FIELDS = ["time", "program", "version", "revision", "operator", "station", "port", "run",
          "device", "instrument", "instrumentSerial", "identity", "firmware", "testPoint",
          "factorsBefore", "commands", "entered", "boxes", "verdict", "notes", "exitCode"]


# The station's settings in the scratch folder, never the user's or the
# machine's own: one naming the instrument on COM1 (by the serial number the
# simulator reports) and the meter at GPIB address 22, and the station.
INSTRUMENTS = {"COM1": "K819 SN 000000", "GPIB22": "34401A SN 3146A01234"}
STATION = "Bench 4"


def station_settings(work, extra=""):
    """The environment that points the programs at the scratch settings."""
    config = work / "config"
    (config / "caltrim").mkdir(parents=True, exist_ok=True)
    (config / "caltrim" / "caltrim.ini").write_text(
        "[instruments]\n" + "".join(f"{port}={name}\n" for port, name in INSTRUMENTS.items()) +
        extra + f"[station]\nname={STATION}\n")
    return {"XDG_CONFIG_HOME": str(config), "XDG_CONFIG_DIRS": str(work / "no-system-config"),
            "CALTRIM_STATION": None}


def suite_version():
    """What every program's --version tells after its name."""
    out = subprocess.run([str(build_dir() / "bin" / "extctrl"), "--version"], capture_output=True,
                         text=True, timeout=60).stdout.split()
    return out[-1]


def check_who_and_which(line, identity_command):
    """The line names the build, the account that ran it, the station, and
    the calibrator's own identity reply (the reply to `identity_command`, or
    none when the run never asked)."""
    expect_equal(line["version"], suite_version(), "version")
    check(line["revision"] == "" or len(line["revision"].split("-")[0]) == 12,
          f"revision {line['revision']!r}")
    expect_equal(line["operator"], pwd.getpwuid(os.geteuid()).pw_name, "operator")
    expect_equal(line["station"], STATION, "station")
    replies = [c["reply"] for c in line["commands"] if c["command"] == identity_command]
    expect_equal(line["identity"], replies[0] if replies else "", "identity reply")


def zero_point(work, history, operator="", timeout=120):
    """One trim-ac3 zero point; returns the run and the commands received."""
    work.mkdir(parents=True, exist_ok=True)
    with calibrator(work, BUILD, HZ, SLOT, STATE) as cal:
        run = run_program(PROGRAM, work, RECORD, operator, cal.device, timeout=timeout,
                          extra_env={"CALTRIM_HISTORY": str(history),
                                     **station_settings(work)})
        return run, cal.commands()


def case_zero_point(work):
    """The line holds the test point, the factors before, every command with
    its outcome and reply, and the verdict written back."""
    history = work / "history.jsonl"
    run, commands = zero_point(work, history)
    expect_equal(run.code, 0, "exit code")
    lines = history_lines(history)
    expect_equal(len(lines), 1, "history lines")
    line = lines[0]
    expect_equal(list(line), FIELDS, "fields")
    check_intents(history, line)
    # An interrupted run's factor goes to the calibrator the station names.
    expect_equal({i["instrument"] for i in intent_lines(history)}, {INSTRUMENTS["COM1"]},
                 "instrument of the intent lines")
    check(line["time"].endswith("Z") and line["time"][10] == "T", line["time"])
    expect_equal((line["program"], line["port"], line["firmware"]), (PROGRAM, "COM1", "10.2"),
                 "program, port, firmware")
    check(line["device"].startswith("/dev/"), line["device"])
    expect_equal(line["instrument"], INSTRUMENTS["COM1"], "instrument named for COM1")
    # Every field of the record as the program read it, the test point first.
    expect_equal(line["testPoint"], {"functionCode": "ACV", "nominal": "0.00000V",
                                     "range": "1.00000V", "reading": "0.0123mV",
                                     "frequency": f"{HZ}Hz", "text5": "", "text6": "",
                                     "text7": "", "percentOfSpec": 3, "mode": "",
                                     "resultText": "host text", "rerunCountIn": 2,
                                     "text13": " " * 20, "restartFlag": 0, "rerunCountOut": 0,
                                     "serialPort": "COM1"}, "test point as read")
    expect_equal(list(line["testPoint"])[:5],
                 ["functionCode", "nominal", "range", "reading", "frequency"], "its order")
    expect_equal(line["factorsBefore"],
                 [{"slot": SLOT, "values": {"fullScale": 268500000, "zero": -40}}],
                 "factors before")
    expect_equal([c["command"] for c in line["commands"]], commands, "commands")
    expect_equal({c["outcome"] for c in line["commands"]}, {"OK"}, "outcomes")
    expect_equal(line["commands"][-1]["reply"], "*0\r\n", "factor command's reply")
    check(line["commands"][0]["reply"].startswith("10.2 "), line["commands"][0])
    expect_equal(line["verdict"], {"restartFlag": 0, "rerunCountOut": 1,
                                   "resultText": " " * 20, "written": True}, "verdict")
    expect_equal((line["boxes"], line["entered"], line["exitCode"]), ([], [], 0), "the rest")
    check_who_and_which(line, "T")
    check("SN 000000" in line["identity"], line["identity"])
    expect_equal((line["instrumentSerial"], line["notes"]), ("000000", []), "no mismatch")


def case_mismatch(work):
    """Settings that give the instrument on COM1 another serial number than
    the calibrator's identity names: the line notes the mismatch and the
    status text says so once; the run goes on and sends what it would."""
    history = work / "history.jsonl"
    _, expected = zero_point(work / "matching", work / "matching.jsonl")
    with calibrator(work, BUILD, HZ, SLOT, STATE) as cal:
        run = run_program(PROGRAM, work, RECORD, "", cal.device,
                          extra_env={"CALTRIM_HISTORY": str(history),
                                     **station_settings(work, "COM1.serial=123456\n")})
        commands = cal.commands()
    expect_equal((run.code, commands), (0, expected), "exit code and commands")
    line = history_lines(history)[0]
    expect_equal(line["instrumentSerial"], "123456", "serial the station gives")
    expect_equal(line["notes"], [{"key": "instrument mismatch", "value":
                                  "the station gives serial number 123456 for COM1; the "
                                  "calibrator's identity does not name it"}], "notes")
    said = [e["text"] for e in run.of("status")
            if "Serial number 123456 of the station's settings not in the identity!" in e["text"]]
    check(said, "the status text says so")
    last = run.of("status")[-1]["text"]
    expect_equal(last.count("Serial number 123456"), min(1, last.count("Serial number")),
                 "said once")


def case_concurrent(work):
    """Two full runs appending to one history at the same time leave two whole
    lines."""
    history = work / "history.jsonl"
    results = {}

    def one(name):
        results[name] = zero_point(work / name, history)

    threads = [threading.Thread(target=one, args=(name,)) for name in ("a", "b")]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for name, (run, _) in results.items():
        expect_equal(run.code, 0, f"exit code of run {name}")
    text = history.read_text(encoding="utf-8")
    lines = history_lines(history)
    expect_equal(len(lines), 2, "history lines")
    check(text.endswith("\n"), "ends with a line end")
    devices = sorted(line["device"] for line in lines)
    expect_equal(len(set(devices)), 2, "one line per run")
    for line in lines:
        expect_equal(len(line["commands"]), 8, "whole line")
        check_intents(history, line)


def refused_history(work, make):
    """A history path that cannot hold a line (made by `make`): the run is the
    same as with no history at all, and the failure is noted once on stderr
    and in the transcript."""
    off, off_commands = zero_point(work / "off", "")
    blocked = work / "on" / "history.jsonl"
    blocked.parent.mkdir(parents=True)
    make(blocked)
    try:
        on, on_commands = zero_point(work / "on", blocked, timeout=60)
    except subprocess.TimeoutExpired:
        # Let the blocked program go before failing.
        if blocked.is_fifo():
            os.close(os.open(blocked, os.O_RDONLY | os.O_NONBLOCK))
        raise AssertionError("the run was held by its history file")
    expect_equal(on.code, off.code, "exit code")
    expect_equal(on.record_bytes, off.record_bytes, "record written back")
    expect_equal(on_commands, off_commands, "commands")
    noted = on.of("history")
    expect_equal(len(noted), 1, "history event")
    expect_equal(noted[0]["file"], str(blocked), "file named")
    check(noted[0]["error"], "reason given")
    expect_equal([e for e in on.events if e["event"] != "history"], off.events, "transcript")
    # Noted at the first line that could not be written (the intent ahead of
    # the first factor), before the exit.
    check(on.events[-1]["event"] == "exit" and
          [e["event"] for e in on.events].index("history") < len(on.events) - 1,
          "noted before the exit")
    expect_equal(on.stderr.count(f"history {blocked} not written"), 1, on.stderr)
    check(not (work / "off" / "history.jsonl").exists(), "an empty CALTRIM_HISTORY writes none")


def case_unwritable(work):
    """A directory where the history should be."""
    refused_history(work, lambda path: path.mkdir())


def case_fifo(work):
    """A FIFO that nobody reads where the history should be: refused at once,
    never waited on."""
    refused_history(work, os.mkfifo)
    check((work / "on" / "history.jsonl").is_fifo(), "the FIFO left as it was")


def case_vanish(work):
    """A calibrator that vanishes while the zero factor's acknowledgement is
    coming: the command went out and is kept as sent and not acknowledged,
    after the intent line written ahead of it; the report shows the factor as
    one that may be set, at the command's value."""
    history = work / "history.jsonl"
    with calibrator(work, BUILD, HZ, SLOT, STATE, "--fault", "Z=vanish") as cal:
        run = run_program(PROGRAM, work, RECORD, "OK\n", cal.device, timeout=120,
                          extra_env={"CALTRIM_HISTORY": str(history),
                                     **station_settings(work)})
        received = cal.commands()
    [line] = history_lines(history)
    zero = [c for c in line["commands"] if c["command"].startswith("Z")]
    check(zero and zero[0]["outcome"] == "SENT, NOT ACKNOWLEDGED" and
          zero[0]["attempts"] >= 1, f"{line['commands']}")
    check(zero[0]["command"] in received, f"{received}")
    check_intents(history, line)
    report = subprocess.run([str(build_dir() / "bin" / "extctrl"), "report", "--csv",
                             str(history)], capture_output=True, text=True, timeout=120,
                            env={**os.environ, "CALTRIM_HISTORY": ""})
    rows = [r for r in report.stdout.splitlines()[1:] if "may be set" in r]
    check(report.returncode == 0 and len(rows) == 1 and zero[0]["command"][1:] in rows[0],
          report.stdout + report.stderr)
    check(run.code in (0, 1), f"exit code {run.code}")


def case_stuck(work):
    """A run whose operator script runs out writes no history line."""
    history = work / "history.jsonl"
    with calibrator(work, BUILD, 1000, 7, "") as cal:
        run = run_program(PROGRAM, work, record_for(1000, "1.00000V", "1.00010V", mode="B"), "",
                          cal.device, extra_env={"CALTRIM_HISTORY": str(history)})
    expect_equal(run.code, 3, "exit code")
    check(run.of("stuck"), "stuck")
    check(not history.exists(), "no history line")



# One program per family, each on its main road, and what its line must also
# hold beyond the commands and the verdict: the firmware it read, and notes.
FAMILIES = {
    "trim-ac3": dict(firmware="10.2"),
    "trim-dc": dict(firmware="10.2"),
    "trim-ohmsyn": dict(firmware=""),
    "trim-watt": dict(firmware=""),
    "trim-2t": dict(firmware=""),
    "trim-keyin": dict(firmware=""),
    "factorpeek": dict(firmware=""),
    "ietrim": dict(firmware="4.3", notes=[{"key": "stored", "value": "slot 42 = 51200"}]),
    "ietrim-keyin": dict(firmware="4.3"),
    "iepeek": dict(firmware="4.3"),
    "gpibmeter": dict(firmware=""),
}


def case_family(work, program):
    """The one line of a main-road run: the test point as read, the factors
    read before (where the family reads any), every command the calibrator
    received with its outcome, what was typed, the verdict as written back and
    the family's notes."""
    road, expected = ROADS[program], FAMILIES[program]
    history = work / "history.jsonl"
    (work / "state.txt").write_text(road.state)
    road.prepare(work)
    cal = Calibrator(work, *road.calsim, "--state", str(work / "state.txt")) \
        if road.needs_calibrator else None
    try:
        run = run_program(program, work, road.record, road.operator,
                          cal.device if cal else None, road.args,
                          extra_env={**road.extra_env, "CALTRIM_HISTORY": str(history),
                                     **station_settings(work)})
        received = cal.commands() if cal else []
    finally:
        if cal:
            cal.stop()
    expect_equal(run.code, 0, "exit code")
    lines = history_lines(history)
    expect_equal(len(lines), 1, "history lines")
    line = lines[0]
    expect_equal(list(line), FIELDS, "fields")
    check_intents(history, line)
    check(line["time"].endswith("Z") and line["time"][10] == "T", line["time"])
    expect_equal((line["program"], line["exitCode"], line["firmware"]),
                 (program, 0, expected["firmware"]), "program, exit code, firmware")
    if road.needs_calibrator:
        expect_equal(line["port"], "COM1", "port")
        check(line["device"] == cal.device, f"device {line['device']!r}")
    instrument = INSTRUMENTS["GPIB22" if program == "gpibmeter" else "COM1"] \
        if road.needs_calibrator or program == "gpibmeter" else ""
    expect_equal(line["instrument"], instrument, "instrument")
    record = run.record
    point = line["testPoint"]
    for name in ("functionCode", "nominal", "reading"):
        expect_equal(point[name], road_field(road, name), f"test point {name}")
    expect_equal(point["percentOfSpec"], unpack_record(road.record)["percentOfSpec"],
                 "percentOfSpec as the host wrote it")
    check_who_and_which(line, "V" if program.startswith("ie") else "T")

    commands = line["commands"]
    expect_equal([c["command"] for c in commands], received, "commands")
    for c in commands:
        expect_equal(c["outcome"], "OK", f"outcome of {c['command']}")
        check(c["reply"].endswith("*0\r\n"), f"reply of {c['command']}: {c['reply']!r}")
    expect_equal(line["factorsBefore"], road.factors_before or [], "factors before")
    typed = [ln[len("type "):] for ln in road.operator.splitlines() if ln.startswith("type ")]
    expect_equal(line["entered"], typed, "entered")
    expect_equal(line["boxes"], [b["title"] for b in run.of("box")], "boxes")
    expect_equal(line["verdict"], {"restartFlag": record["restartFlag"],
                                   "rerunCountOut": record["rerunCountOut"],
                                   "resultText": record["resultText"], "written": True},
                 "verdict as written back")

    notes = line["notes"]
    if program == "gpibmeter":
        expect_equal([n["key"] for n in notes], ["reading"], "notes")
        check(notes[0]["value"].startswith("+1.23456789E+00\n"), notes[0])
        expect_equal(record["reading"], notes[0]["value"][:20], "the reading handed over")
    else:
        expect_equal(notes, expected.get("notes", []), "notes")
    if program == "ietrim":
        stored = (work / FACTOR_FILE).read_bytes().decode("cp1252").splitlines()[41]
        expect_equal(stored, '"42","51200"', "the entry the factor file holds")
    check_report(work, history, road, line, instrument)


def check_report(work, history, road, line, instrument):
    """The drift report reads the real line: every factor command the
    calibrator accepted is an adjustment of the family's factor, on the
    instrument the station names; a readback reads its factor."""
    result = subprocess.run([str(build_dir() / "bin" / "extctrl"), "report", "--csv",
                             str(history)], cwd=work, capture_output=True, text=True,
                            timeout=60)
    expect_equal((result.returncode, result.stderr), (0, ""), "extctrl report")
    rows = list(csv.DictReader(io.StringIO(result.stdout)))
    sent = {c["command"] for c in line["commands"]
            if c["command"][:1] in road.factor_letters and c["outcome"] == "OK"}
    adjusted = {r["command"] for r in rows if r["outcome"] == "adjusted"}
    expect_equal(adjusted, sent, "factor commands in the report")
    if road.program == "factorpeek":
        expect_equal([(r["outcome"], r["found"]) for r in rows], [("read", "10000120")],
                     "the factor read back")
    elif not sent:
        expect_equal(rows, [], "no factor touched")
    point = line["testPoint"]
    for r in rows:
        expect_equal(r["calibrator"], instrument, "calibrator")
        expect_equal(r["time"], line["time"], "time")
        check(r["factor"] and r["family"], f"factor named: {r}")
        # What the host asked and found, who ran it and which version.
        # Text cells a spreadsheet would take for a formula start with a "'".
        def cell(text):
            return "'" + text if text[:1] in ("=", "+", "-", "@", "\t", "\r") else text
        expect_equal((r["nominal"], r["reading"], r["percentOfSpec"], r["operator"],
                      r["version"]),
                     (cell(point["nominal"]), cell(point["reading"]),
                      str(point["percentOfSpec"]), line["operator"], line["version"]),
                     "the event's test point and operator")


def road_field(road, name):
    return unpack_record(road.record)[name].rstrip()


CASES = {name[len("case_"):]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    case, *rest = sys.argv[1:]
    name = " ".join([case, *rest])
    work = scratch(f"caltrim-history-{name.replace(' ', '-')}-")
    try:
        CASES[case](work, *rest)
    except AssertionError as failure:
        print(f"FAIL history {name}: {failure}\n(work directory kept: {work})")
        return 1
    print(f"PASS history {name}")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
