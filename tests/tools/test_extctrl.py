# SPDX-License-Identifier: GPL-3.0-or-later
"""extctrl against real files, real programs and the simulated calibrator:
the built tool, its messages, and the bytes it leaves (or does not leave)
behind. Every port is mapped to the simulator's pseudo-terminal or to a
scratch path, and the settings folders lie in the scratch folder.

    python3 test_extctrl.py show|set|run|signals|history|interrupted|example|doctor|send|confirm|cli
"""

import csv
import grp
import io
import json
import os
import pwd
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
from datetime import datetime, timedelta
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from caltrim_harness import (Calibrator, build_dir, check_intents, history_lines,  # noqa: E402
                             pack_record, poll, run_in_group, scratch, unpack_record)
from main_roads import GPIB_REPLY, ROADS, _gpib_env  # noqa: E402

EXTCTRL = str(build_dir() / "bin" / "extctrl")
EXAMPLE_SETTINGS = Path(__file__).resolve().parents[2] / "docs" / "examples" / "caltrim.ini"


def environment(changes=None):
    """This process's environment with `changes`; a None value removes."""
    merged = {**os.environ, **(changes or {})}
    return {k: v for k, v in merged.items() if v is not None}


def extctrl(*args, cwd, env=None):
    # "run" starts a program: a time-out ends it with extctrl.
    return run_in_group([EXTCTRL, *args], 60, cwd=cwd, env=environment(env))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def good_record(length=215):
    data = pack_record(functionCode="ACV", nominal="100.000mV", reading="100.012mV",
                       percentOfSpec=-7, text13="  kept  ", restartFlag=-1, serialPort="COM3")
    return (data + b"S1".ljust(15) + b"S2".ljust(15))[:length]


def case_show(work):
    # (file bytes, extra args, exit code, what stderr says, lines stdout holds)
    cases = [
        (good_record(), [], 0, "", ['functionCode     "ACV"', "percentOfSpec    -7",
                                    'text13           "  kept              "',
                                    "restartFlag      -1", 'serialPort       "COM3"']),
        (good_record(210), [], 0, "", ["210-byte record (trim-2t-a, ietrim-keyin)",
                                       "rerunCountOut    0"]),
        (good_record(245), [], 0, "", ['FactorFileStem2  "S2"']),
        (good_record(245), ["--for", "trim-ac3"], 1, "is oversized: 245 bytes",
         ['serialPort       "COM3"']),
        (good_record(), ["--for", "ietrim"], 1, "is short: 215 bytes of the 245-byte record",
         ["FactorFileStem1  (missing)"]),
        (good_record()[:150], [], 1, "is short: 150 bytes", ['nominal          "100.000mV"',
                                                             "reading          (missing)"]),
        (good_record() + b"xyz", [], 1, "218 bytes, which is no record length", []),
        (good_record(245) + b"\0", [], 1, "is oversized: 246 bytes", []),
        (b"", [], 1, "is empty: not a record", []),
        # Control characters are shown escaped, the file is not refused.
        (b"[ports]\nCOM1=/dev/ttyUSB0\n".ljust(215), [], 0, "",
         ['functionCode     "[ports]\\nCOM1=/dev/tt"', 'frequency        "yUSB0\\n"']),
        (pack_record(reading="+1.0E+00\n", resultText="a\tb\r\x01\x7f\"\\"), [], 0, "",
         ['reading          "+1.0E+00\\n"',
          'resultText       "a\\tb\\r\\x01\\x7F\\"\\\\"']),
        (None, [], 1, "does not exist", []),
    ]
    for number, (data, args, code, said, lines) in enumerate(cases):
        folder = work / f"show{number}"
        folder.mkdir()
        if data is not None:
            (folder / "ExtCtrl.dat").write_bytes(data)
        result = extctrl("show", *args, cwd=folder)
        where = f"case {number}: {result.stdout}{result.stderr}"
        check(result.returncode == code, f"exit {result.returncode}, {where}")
        check(said in result.stderr and (said or not result.stderr), where)
        for line in lines:
            check(line in result.stdout, f"{line!r} not shown, {where}")
        check(data is not None or not (folder / "ExtCtrl.dat").exists(), "show made a file")
        check(data is None or (folder / "ExtCtrl.dat").read_bytes() == data, "show changed it")


def case_set(work):
    # A new file takes the length of the program named with --for.
    for program, length in [("trim-ac3", 215), ("trim-2t-a", 210), ("ietrim", 245),
                            (None, 215)]:
        folder = work / f"new-{program}"
        folder.mkdir()
        result = extctrl("set", "functionCode=DCV", "rerunCountIn=-32768",
                         *(["--for", program] if program else []), cwd=folder)
        check(result.returncode == 0, result.stderr)
        data = (folder / "ExtCtrl.dat").read_bytes()
        check(len(data) == length, f"{program}: {len(data)} bytes")
        record = unpack_record(data)
        check(record["functionCode"] == "DCV".ljust(20), record["functionCode"])
        check(record["rerunCountIn"] == -32768, record["rerunCountIn"])

    # An existing record: the named fields change, text13 and the 245-byte
    # record's stems stay, and --file names the file.
    folder = work / "existing"
    folder.mkdir()
    path = folder / "case.dat"
    path.write_bytes(good_record(245))
    result = extctrl("set", "--file", str(path), "resultText=1.00005 V", "mode=B",
                     "FactorFileStem1=HV-2", "restartFlag=0", "percentOfSpec=+32767", cwd=work)
    check(result.returncode == 0, result.stderr)
    data = path.read_bytes()
    expected = bytearray(good_record(245))
    expected[162:164] = b"B "
    expected[164:184] = b"1.00005 V".ljust(20)
    expected[160:162] = (32767).to_bytes(2, "little")
    expected[206:208] = b"\0\0"
    expected[215:230] = b"HV-2".ljust(15)
    check(data == bytes(expected), f"{data!r}")

    # Refusals: nothing written, an absent file not created.
    refusals = [
        (["nominal=" + "9" * 21], "nominal holds 20 characters"),
        (["mode=ABC"], "mode holds 2 characters"),
        (["serialPort=COM123"], "serialPort holds 5 characters"),
        (["rerunCountIn=32768"], "from -32768 to 32767"),
        (["percentOfSpec=-32769"], "from -32768 to 32767"),
        (["restartFlag=yes"], "from -32768 to 32767"),
        (["restartFlag="], "from -32768 to 32767"),
        (["rerunCountOut=1.5"], "from -32768 to 32767"),
        (["Nominal=1V"], 'no field "Nominal"'),
        (["nominal"], 'is not FIELD=VALUE'),
        (["nominal=1\u03a9"], "a record cannot hold"),
        (["serialPort=COM1", "--for", "ietrim-keyin"], "serialPort is not part of the 210"),
        (["FactorFileStem1=X", "--for", "gpibmeter"], "FactorFileStem1 is not part of the 215"),
        (["functionCode=ACV", "reading=" + "1" * 21], "reading holds 20 characters"),
        (["functionCode=ACV", "--for", "trim-ac9"], '"trim-ac9" is not a program'),
    ]
    for number, (args, said) in enumerate(refusals):
        for present in (True, False):
            folder = work / f"refused{number}-{present}"
            folder.mkdir()
            if present:
                (folder / "ExtCtrl.dat").write_bytes(good_record())
            result = extctrl("set", *args, cwd=folder)
            where = f"{args}: {result.stderr}"
            check(result.returncode in (1, 2), where)
            check(said in result.stderr, where)
            if present:
                check((folder / "ExtCtrl.dat").read_bytes() == good_record(), f"written: {args}")
            else:
                check(not (folder / "ExtCtrl.dat").exists(), f"created: {args}")


def case_run(work):
    state = work / "state.txt"
    state.write_text("[ac]\n5 = 268500000 -40\n")
    with Calibrator(work, "--function", "ac3", "--firmware", "10.2", "--frequency", "206",
                    "--slot", "5", "--state", str(state)) as cal:
        for field in ["functionCode=ACV", "frequency=206Hz", "nominal=0.00000V",
                      "range=1.00000V", "reading=0.0123mV", "rerunCountIn=2",
                      "resultText=host text", "serialPort=COM1"]:
            result = extctrl("set", "--for", "trim-ac3", field, cwd=work)
            check(result.returncode == 0, result.stderr)
        (work / "operator.txt").write_text("")
        elsewhere = work / "elsewhere"
        elsewhere.mkdir()
        result = extctrl("run", "--file", str(work / "ExtCtrl.dat"), "trim-ac3", cwd=elsewhere,
                         env={"CALTRIM_COM1": cal.device, "QT_QPA_PLATFORM": "offscreen",
                              "CALTRIM_OPERATOR": str(work / "operator.txt")})
        commands = cal.commands()
    check(result.returncode == 0, result.stdout + result.stderr)
    check(commands[-2:] == ["Z1497", "P268503302"], f"{commands}")
    check(result.stdout.splitlines() == [
        "trim-ac3 ended with exit code 0",
        "  restartFlag      0",
        "  rerunCountOut    1",
        '  resultText       ""',
    ], result.stdout)
    check(not (elsewhere / "ExtCtrl.dat").exists(), "ran outside the record's folder")

    # A program neither beside extctrl nor on PATH, and a record the program
    # would not read.
    alone = work / "alone"
    alone.mkdir()
    shutil.copy(EXTCTRL, alone / "extctrl")
    result = subprocess.run([str(alone / "extctrl"), "run", "trim-ac3"], cwd=work, text=True,
                            capture_output=True, env={**os.environ, "PATH": str(alone)})
    check(result.returncode == 1 and "trim-ac3 is neither beside extctrl" in result.stderr,
          result.stderr)
    result = extctrl("run", "--file", str(work / "other.dat"), "trim-ac3", cwd=work)
    check(result.returncode == 2 and "not other.dat" in result.stderr, result.stderr)

    # gpibmeter hands back the meter's reading, line feed and all.
    meter = work / "meter"
    meter.mkdir()
    check(extctrl("example", "gpibmeter", cwd=meter).returncode == 0, "no example record")
    result = extctrl("run", "gpibmeter", cwd=meter,
                     env={**_gpib_env(), "QT_QPA_PLATFORM": "offscreen",
                          "CALTRIM_OPERATOR": str(work / "operator.txt")})
    check(result.returncode == 0, result.stdout + result.stderr)
    check(result.stdout.splitlines() == [
        "gpibmeter ended with exit code 0",
        "  restartFlag      0",
        "  rerunCountOut    0",
        '  resultText       ""',
        '  reading          "' + GPIB_REPLY.replace("\n", "\\n") + '"',
    ], result.stdout)

    # No display and no platform named: the advice to run offscreen, the
    # program's own exit code for it, nothing started and the record as it
    # was.
    before = (meter / "ExtCtrl.dat").read_bytes()
    result = extctrl("run", "trim-ac3", "res2", cwd=meter,
                     env={"DISPLAY": None, "WAYLAND_DISPLAY": None, "QT_QPA_PLATFORM": None,
                          "CALTRIM_COM1": str(work / "no-device")})
    check(result.returncode == 4 and not result.stderr, result.stdout + result.stderr)
    check("trim-ac3 found no display: run it offscreen, QT_QPA_PLATFORM=offscreen extctrl run "
          "trim-ac3 res2\n" == result.stdout, result.stdout)
    check((meter / "ExtCtrl.dat").read_bytes() == before, "record changed")

    # A program that ends without writing the record: no verdict shown, but
    # the boxes it showed, answered or not, and where it stopped; the
    # transcript named for the run gets its lines, one of extctrl's own is
    # removed. (operator script or None, exit code, lines after the first)
    unloaded = ('  box              "gpibmeter": "Unable to load the GPIB driver library '
                f'{work}/libnone.so. Quitting the Program!", answered ')
    stopped = '  stopped at       message box "gpibmeter" [OK]'
    (work / "tmp").mkdir()
    runs = [("OK\n", 0, ["  record not written", unloaded + "OK"]),
            ("", 3, ["  record not written", stopped]),
            (None, 5, ["  record not written", stopped])]
    for script, code, lines in runs:
        (work / "operator.txt").write_text(script or "")
        mine = work / "mine.jsonl"
        mine.write_text('{"event":"box","title":"earlier","text":"","answer":"OK"}\n')
        for transcript in (None, mine):
            result = extctrl("run", "gpibmeter", cwd=meter, env={
                "CALTRIM_GPIB_LIBRARY": str(work / "libnone.so"), "QT_QPA_PLATFORM": "offscreen",
                "CALTRIM_OPERATOR": str(work / "operator.txt") if script is not None else None,
                "CALTRIM_TRANSCRIPT": str(transcript) if transcript else None,
                "TMPDIR": str(work / "tmp")})
            where = f"{script!r}, {transcript}: {result.stdout}{result.stderr}"
            check(result.returncode == code and
                  result.stdout.splitlines() == [f"gpibmeter ended with exit code {code}", *lines],
                  where)
            check((meter / "ExtCtrl.dat").read_bytes() == before, f"{where}: record changed")
            left = list((work / "tmp").iterdir())
            check(not left, f"{where}: left {left}")
        check('"exit","code":' in mine.read_text(), "the named transcript was not used")

    # A record written back as it was is written all the same.
    before = (meter / "ExtCtrl.dat").read_bytes()
    (work / "operator.txt").write_text("")
    result = extctrl("run", "gpibmeter", cwd=meter,
                     env={**_gpib_env(), "QT_QPA_PLATFORM": "offscreen",
                          "CALTRIM_OPERATOR": str(work / "operator.txt")})
    check(result.returncode == 0 and (meter / "ExtCtrl.dat").read_bytes() == before and
          "  restartFlag      0\n" in result.stdout, result.stdout + result.stderr)


def proc_stat(pid):
    """(state, parent, session) of a process, or None when it is gone."""
    try:
        text = Path(f"/proc/{pid}/stat").read_text()
    except (FileNotFoundError, ProcessLookupError):
        return None
    fields = text[text.rindex(")") + 2:].split()
    return fields[0], int(fields[1]), int(fields[3])


def living(pids):
    return [pid for pid in pids if (proc_stat(pid) or ("Z",))[0] not in ("Z", "X")]


def session_members(session):
    pids = [int(p.name) for p in Path("/proc").iterdir() if p.name.isdigit()]
    return [pid for pid in living(pids) if (proc_stat(pid) or (0, 0, 0))[2] == session]


def pending_signals(pid):
    """The signals sent to a process that it has not taken yet."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("ShdPnd:"):
            mask = int(line.split()[1], 16)
            return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    return set()


def case_signals(work):
    # trim-ac3 under extctrl, signalled once the calibrator has its factor
    # command and the acknowledgement is on the way. SIGTERM, SIGINT and
    # SIGHUP are passed on: the program ends at its next stop with its history
    # line, extctrl reports it and ends on the same signal. A second signal
    # stops the waiting and leaves the program to go on. SIGKILL leaves it
    # running to the end of its run.
    road = ROADS["trim-ac3"]
    factor = road.commands[-1]
    (work / "operator.txt").write_text("")
    temporary = work / "tmp"
    temporary.mkdir()
    (work / "state.txt").write_text(road.state)

    def run(name, ack_delay, act):
        """Starts extctrl run trim-ac3, does `act(proc, child)` once the
        calibrator has the factor command, and returns extctrl's exit code,
        what it printed, the child and the run's history lines."""
        history = work / f"history-{name}.jsonl"
        (work / "ExtCtrl.dat").write_bytes(road.record)
        (work / "calsim.log").unlink(missing_ok=True)
        with Calibrator(work, *road.calsim, "--state", str(work / "state.txt"),
                        "--fault", f"P=delay:{ack_delay}") as cal:
            proc = subprocess.Popen(
                [EXTCTRL, "run", "trim-ac3"], cwd=work, stdout=subprocess.PIPE,
                stderr=subprocess.PIPE, text=True, start_new_session=True,
                # The signals as a terminal's job has them, even where this
                # test's parent ignores one.
                preexec_fn=lambda: [signal.signal(s, signal.SIG_DFL)
                                    for s in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)],
                env=environment({"CALTRIM_COM1": cal.device, "QT_QPA_PLATFORM": "offscreen",
                                 "CALTRIM_OPERATOR": str(work / "operator.txt"),
                                 "CALTRIM_HISTORY": str(history),
                                 "TMPDIR": str(temporary)}))
            children = []
            try:
                check(poll(lambda: factor in cal.commands(), 30), f"{name}: {factor} not sent")
                children = [pid for pid in session_members(proc.pid)
                            if (proc_stat(pid) or (0, 0, 0))[1] == proc.pid]
                check(len(children) == 1, f"{name}: children {children}")
                act(proc, children[0])
                check(poll(lambda: proc.poll() is not None, 30), f"{name}: extctrl goes on")
                check(poll(lambda: not session_members(proc.pid), 60),
                      f"{name}: left {session_members(proc.pid)}")
                out, err = proc.communicate(timeout=10)
            finally:
                for pid in living(children):
                    os.kill(pid, signal.SIGKILL)
                if proc.poll() is None:
                    os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
            check(cal.commands() == road.commands, f"{name}: commands {cal.commands()}")
        return proc.returncode, out + err, children[0], history_lines(history)

    def interrupted(lines, signals, name):
        check(len(lines) == 1, f"{name}: history {lines}")
        notes = [n["value"] for n in lines[0]["notes"] if n["key"] == "interrupted"]
        check(len(notes) == 1 and notes[0] in [f"interrupted by signal {s}" for s in signals] and
              lines[0]["exitCode"] == 128 + int(notes[0].split()[-1]) and
              lines[0]["verdict"] is None, f"{name}: {lines[0]}")
        check((work / "ExtCtrl.dat").read_bytes() == road.record, f"{name}: record changed")

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        code, said, _, lines = run(sig.name, 30, lambda proc, child: proc.send_signal(sig))
        check(code == -sig, f"{sig.name}: exit {code}, {said}")
        check(said.startswith(f"trim-ac3 ended with exit code {128 + sig}, after {sig.name} "
                              "passed on by extctrl\n  record not written\n"), said)
        interrupted(lines, [int(sig)], sig.name)
        check(not list(temporary.iterdir()), f"{sig.name}: left {list(temporary.iterdir())}")

    def twice(proc, child):
        # The program held where it is: the first signal waits for it there.
        os.kill(child, signal.SIGSTOP)
        proc.send_signal(signal.SIGTERM)
        check(poll(lambda: signal.SIGTERM in pending_signals(child), 30), "SIGTERM not passed on")
        proc.send_signal(signal.SIGINT)
        check(poll(lambda: proc.poll() is not None, 30), "extctrl still waits")
        os.kill(child, signal.SIGCONT)

    code, said, child, lines = run("twice", 30, twice)
    check(code == -signal.SIGTERM, f"twice: exit {code}, {said}")
    check(said.startswith(f"trim-ac3 goes on as process {child} (SIGTERM passed on by extctrl), "
                          "no longer waited for\n"), said)
    interrupted(lines, [int(signal.SIGTERM), int(signal.SIGINT)], "twice")
    check(not list(temporary.iterdir()), f"twice: left {list(temporary.iterdir())}")

    # Killed: the program takes its acknowledgement and finishes its run.
    code, said, _, lines = run("kill", 1.5, lambda proc, child: proc.send_signal(signal.SIGKILL))
    check(code == -signal.SIGKILL, f"kill: exit {code}, {said}")
    problems = road.deviations((work / "ExtCtrl.dat").read_bytes(), road.commands)
    check(not problems, f"kill: {problems}")
    check(len(lines) == 1, f"kill: history {lines}")
    line = lines[0]
    check(line["exitCode"] == 0 and line["verdict"]["written"] and
          [(c["command"], c["outcome"]) for c in line["commands"]] ==
          [(c, "OK") for c in road.commands] and
          not [n for n in line["notes"] if n["key"] == "interrupted"], f"kill: {line}")
    # Only the kill leaves extctrl's transcript behind.
    check(len(list(temporary.iterdir())) == 1, f"kill: left {list(temporary.iterdir())}")


def history_run(time, program, commands, boxes=(), verdict=None, instrument=None, **more):
    # Without `instrument` a line as written before instruments were named;
    # `more` adds or replaces fields (those of newer lines).
    named = {} if instrument is None else {"instrument": instrument}
    return json.dumps({
        "time": time, "program": program, "port": "COM1", "device": "/dev/ttyS0", **named,
        "firmware": "10.2", "testPoint": {"functionCode": "ACV", "nominal": "1.00000V",
                                          "range": "1.00000V", "reading": "1.00010V",
                                          "frequency": "1000Hz"},
        "factorsBefore": [{"slot": 7, "values": {"fullScale": 268435456}}],
        "commands": [{"command": c, "outcome": o, "reply": r, "attempts": 1}
                     for c, o, r in commands],
        "entered": [], "boxes": list(boxes),
        "verdict": verdict or {"restartFlag": -1, "rerunCountOut": 0, "resultText": " " * 20,
                               "written": True},
        "notes": [], "exitCode": 0, **more})


# A line as the programs write it now: who, where, which build, the identity
# and every field of the record as read (the texts trimmed, text13 as it
# stands).
NEWER_LINE = dict(
    version="0.1", revision="1a2b3c4d5e6f", operator="J\u00f6rg", station="Bench 4",
    instrumentSerial="123456", identity="10.2 K615/K819 SN 654321\r\n*0\r\n",
    testPoint={"functionCode": "ACV", "nominal": "0.00000V", "range": "1.00000V",
               "reading": "0.0123mV", "frequency": "206Hz", "text5": "", "text6": "b",
               "text7": "", "percentOfSpec": -112, "mode": "AF", "resultText": "",
               "rerunCountIn": 2, "text13": "  kept as it stands ", "restartFlag": 1,
               "rerunCountOut": 3, "serialPort": "COM1"},
    factorsBefore=[{"slot": 5, "values": {"fullScale": 268500000, "zero": -40}}],
    notes=[{"key": "instrument mismatch", "value": "the station gives serial number 123456"}])
# The columns every history CSV has had, in their order; newer ones follow.
HISTORY_CSV_COLUMNS = [
    "time", "program", "port", "device", "instrument", "firmware", "functionCode", "nominal",
    "range", "reading", "frequency", "factorsBefore", "command", "outcome", "attempts", "reply",
    "entered", "boxes", "restartFlag", "rerunCountOut", "resultText", "written", "notes",
    "exitCode"]


def case_history(work):
    history = work / "history.jsonl"
    history.write_text("\n".join([
        history_run("2025-03-01T09:00:00Z", "trim-ac3",
                    [("T", "OK", "10.2 K615\r\n*0\r\n"), ("P268408612", "OK", "*0\r\n")]),
        '{"time":"2025-03-02T10:00:00Z","program":"trim-ac","comm',
        "",
        history_run("2025-03-05T11:30:00Z", "trim-ac", [("P1", "NOT ACCEPTED", "ERR 1, 2")],
                    boxes=["Problem Encountered"]),
        "[1, 2]",
        history_run("2025-03-06T08:00:00Z", "trim-dc", [("R", "OK", "*0\r\n")],
                    instrument="K819 SN 123456"),
        history_run("2025-03-07T08:00:00Z", "trim-dc", [("S", "OK", "*0\r\n")], instrument=""),
        history_run("2025-03-08T08:00:00Z", "trim-ac3",
                    [("T", "OK", "10.2 K615/K819 SN 654321\r\n*0\r\n"), ("Z1497", "OK", "*0\r\n"),
                     ("P268503302", "OK", "*0\r\n"), ("P1", "NOT ACCEPTED", "ERR 1")],
                    instrument="K819 SN 123456", **NEWER_LINE),
    ]) + "\n")
    # (arguments, environment, exit code, what stderr says, in stdout, not in stdout)
    cases = [
        ([str(history)], {}, 1, f"{history}, line 2 is damaged",
         ["2025-03-01T09:00:00Z  trim-ac3  COM1 (/dev/ttyS0)  firmware 10.2  exit code 0",
          "  P268408612  OK            *0\\r\\n",
          "  P1       NOT ACCEPTED  ERR 1, 2", 'boxes  "Problem Encountered"',
          'verdict  restartFlag -1  rerunCountOut 0  resultText ""\n',
          "2025-03-06T08:00:00Z  trim-dc  COM1 (/dev/ttyS0)  instrument K819 SN 123456  "
          "firmware 10.2  exit code 0",
          "2025-03-07T08:00:00Z  trim-dc  COM1 (/dev/ttyS0)  firmware 10.2  exit code 0"],
         [" " * 20]),
        ([str(history)], {}, 1, f"{history}, line 5 is damaged (not a run)", [], []),
        (["--program", "trim-ac", str(history)], {}, 1, "line 2", ["trim-ac  COM1"],
         ["trim-ac3"]),
        (["--since", "2025-03-02"], {"CALTRIM_HISTORY": str(history)}, 1, "line 2",
         ["2025-03-05T11:30:00Z"], ["2025-03-01"]),
        (["--since", "2025-03-01T09:00:01Z", "--program", "trim-ac3", str(history)], {}, 1, "",
         ["2025-03-08"], ["2025-03-01"]),
        ([], {"CALTRIM_HISTORY": ""}, 1, "the history is switched off", [], []),
        ([str(work / "none.jsonl")], {}, 1, "no history at", [], []),
        (["--since", "March", str(history)], {}, 2, "--since needs a date", [], []),
    ]
    for number, (args, env, code, said, shown, hidden) in enumerate(cases):
        result = extctrl("history", *args, cwd=work, env=env)
        where = f"case {number}: {result.stdout}{result.stderr}"
        check(result.returncode == code, f"exit {result.returncode}, {where}")
        check(said in result.stderr, where)
        for text in shown:
            check(text in result.stdout, f"{text!r} not shown, {where}")
        for text in hidden:
            check(text not in result.stdout, f"{text!r} shown, {where}")

    # Each run's block: the newer line shows who, where, which build, the
    # identity, the serial and its mismatch, every record field as read; an
    # older one says what it lacks. Both show the factors their accepted
    # commands left, as the drift report names them.
    result = extctrl("history", str(history), cwd=work)
    blocks = {block.split("  ")[0]: block for block in result.stdout.split("\n\n") if block}
    report = extctrl("report", "--csv", str(history), cwd=work)
    left = {}
    for row in csv.DictReader(io.StringIO(report.stdout)):
        if row["outcome"] == "adjusted":
            left.setdefault(row["time"], []).append(f"{row['factor']} = {row['left']}")
    check(sorted(left) == ["2025-03-01T09:00:00Z", "2025-03-08T08:00:00Z"], f"{left}")
    newer, older = blocks["2025-03-08T08:00:00Z"], blocks["2025-03-01T09:00:00Z"]
    # The record's fields, their rows joined again.
    newer = newer.replace("\n" + " " * len("  record      "), "  ")
    for text in [
            "\n  operator J\u00f6rg  station Bench 4  version 0.1 (revision 1a2b3c4d5e6f)\n",
            "\n  identity  10.2 K615/K819 SN 654321\\r\\n*0\\r\\n\n",
            "\n  instrument serial  123456: instrument mismatch",
            "\n  test point  ACV  nominal 0.00000V  range 1.00000V  reading 0.0123mV  "
            "frequency 206Hz\n",
            '\n  record      text5 ""  text6 "b"  text7 ""  percentOfSpec -112  mode "AF"  '
            'resultText ""  rerunCountIn 2  text13 "  kept as it stands"  restartFlag 1  '
            'rerunCountOut 3  serialPort "COM1"\n',
            "\n  factors after  " + "; ".join(left["2025-03-08T08:00:00Z"]) + "\n"]:
        check(text in newer, f"{text!r} not shown:\n{newer}")
    for text in ["\n  operator, station, version, identity and instrument serial unknown",
                 "\n  record      the other fields unknown",
                 "\n  factors after  " + "; ".join(left["2025-03-01T09:00:00Z"]) + "\n"]:
        check(text in older, f"{text!r} not shown:\n{older}")
    # A factor command not accepted left nothing.
    check("factors after" not in blocks["2025-03-05T11:30:00Z"], blocks["2025-03-05T11:30:00Z"])

    # The CSV keeps its columns in their places, the newer ones after them,
    # every value as the line has it (empty where an older line has none).
    result = extctrl("history", "--csv", str(history), cwd=work)
    reader = csv.DictReader(io.StringIO(result.stdout))
    rows = list(reader)
    check(reader.fieldnames[:len(HISTORY_CSV_COLUMNS)] == HISTORY_CSV_COLUMNS and
          reader.fieldnames[len(HISTORY_CSV_COLUMNS):] == [
              "operator", "station", "version", "revision", "instrumentSerial", "identity",
              "factorsAfter", "testPoint.text5", "testPoint.text6", "testPoint.text7",
              "testPoint.percentOfSpec", "testPoint.mode", "testPoint.resultText",
              "testPoint.rerunCountIn", "testPoint.text13", "testPoint.restartFlag",
              "testPoint.rerunCountOut", "testPoint.serialPort", "testPoint.FactorFileStem1",
              "testPoint.FactorFileStem2"], f"{reader.fieldnames}")
    check([(r["program"], r["command"], r["outcome"], r["instrument"]) for r in rows[:5]] ==
          [("trim-ac3", "T", "OK", ""), ("trim-ac3", "P268408612", "OK", ""),
           ("trim-ac", "P1", "NOT ACCEPTED", ""), ("trim-dc", "R", "OK", "K819 SN 123456"),
           ("trim-dc", "S", "OK", "")], f"{rows}")
    check(rows[0]["reply"] == "10.2 K615\\r\\n*0\\r\\n" and rows[2]["reply"] == "ERR 1, 2",
          f"{rows}")
    check(rows[0]["factorsBefore"] == "slot 7 fullScale 268435456" and
          rows[0]["resultText"] == " " * 20 and rows[2]["boxes"] == '"Problem Encountered"',
          f"{rows}")
    newest = [r for r in rows if r["time"] == "2025-03-08T08:00:00Z"]
    check(len(newest) == 4 and all(
        r["operator"] == "J\u00f6rg" and r["station"] == "Bench 4" and r["version"] == "0.1" and
        r["revision"] == "1a2b3c4d5e6f" and r["instrumentSerial"] == "123456" and
        r["identity"] == "10.2 K615/K819 SN 654321\\r\\n*0\\r\\n" and
        r["factorsAfter"] == "; ".join(left["2025-03-08T08:00:00Z"]) and
        r["testPoint.text13"] == "  kept as it stands " and r["testPoint.text6"] == "b" and
        r["testPoint.percentOfSpec"] == "-112" and r["testPoint.FactorFileStem1"] == ""
        for r in newest), f"{newest}")
    check(all(r["operator"] == r["version"] == r["identity"] == r["testPoint.mode"] == ""
              for r in rows[:5]), f"{rows[:5]}")


def case_interrupted(work):
    """A run that said it would send a factor and never wrote its own line is
    shown as interrupted, its factor as one that may be set; a run's intent
    followed by its own line is that line alone; a factor sent and never
    acknowledged may be set too, at the command's value."""
    history = work / "history.jsonl"
    ac = [("T", "OK", "10.2 K615\r\n*0\r\n"), ("%", "OK", "OPR AC3 FRQ 1000\r\n*0\r\n")]

    def line(time, run, commands, intent=None):
        entry = json.loads(history_run(time, "trim-ac3", commands))
        entry["run"] = run
        if intent is None:
            return json.dumps(entry)
        del entry["exitCode"]
        entry["verdict"] = None
        return json.dumps({**entry, "intent": intent})

    history.write_text("\n".join([
        line("2025-03-01T09:00:00Z", "a", ac, intent="P268408612"),
        line("2025-03-01T09:00:00Z", "a", ac + [("P268408612", "OK", "*0\r\n")]),
        line("2025-04-01T09:00:00Z", "b", ac, intent="P268500000"),
        line("2025-05-01T09:00:00Z", "c", ac + [("P268600000", "SENT, NOT ACKNOWLEDGED",
                                                  "The port is no longer there")]),
    ]) + "\n")
    result = extctrl("history", str(history), cwd=work)
    check(result.returncode == 0 and not result.stderr, result.stdout + result.stderr)
    check(result.stdout.count("2025-03-01T09:00:00Z") == 1, result.stdout)
    check("P268500000  INTERRUPTED" in result.stdout and
          "the run ended after it said it would send P268500000: the factor may be set"
          in result.stdout, result.stdout)
    check("P268600000  SENT, NOT ACKNOWLEDGED" in result.stdout, result.stdout)

    result = extctrl("report", "--csv", str(history), cwd=work)
    check(result.returncode == 0, result.stdout + result.stderr)
    rows = list(csv.DictReader(io.StringIO(result.stdout)))
    outcomes = [(r["time"][:10], r["outcome"], r["left"]) for r in rows]
    check(outcomes == [("2025-03-01", "adjusted", "268408612"),
                       ("2025-04-01", "may be set", "268500000"),
                       ("2025-05-01", "may be set", "268600000")], f"{outcomes}")


def station_env(work, device=None, **more):
    """A station of its own in the scratch folder: settings and data folders
    there, every port bound to `device` (or to a path where nothing is), the
    test GPIB library, the history file in a folder that is there; `more`
    changes it (None: unset)."""
    (work / "data").mkdir(exist_ok=True)
    env = {"HOME": str(work / "home"), "XDG_CONFIG_HOME": str(work / "config"),
           "XDG_CONFIG_DIRS": str(work / "system"), "XDG_DATA_HOME": str(work / "data"),
           "CALTRIM_HISTORY": str(work / "data" / "history.jsonl"),
           "CALTRIM_GPIB_LIBRARY": _gpib_env()["CALTRIM_GPIB_LIBRARY"], "CALTRIM_STATION": None}
    for n in range(1, 10):
        env[f"CALTRIM_COM{n}"] = device or str(work / f"no-device-{n}")
    env.update(more)
    return env


def case_example(work):
    # Every program's example is its main road's record, shown as show shows it.
    for program, road in ROADS.items():
        folder = work / program
        folder.mkdir()
        result = extctrl("example", program, cwd=folder)
        check(result.returncode == 0, f"{program}: {result.stderr}")
        check((folder / "ExtCtrl.dat").read_bytes() == road.record,
              f"{program}: {unpack_record((folder / 'ExtCtrl.dat').read_bytes())}")
        shown = extctrl("show", cwd=folder)
        hint = (f"{program} takes the arguments {' '.join(road.args)} here: extctrl run "
                f"{program} {' '.join(road.args)}\n" if road.args else "")
        if program == "ietrim":
            hint += ("ietrim also reads and writes the unit's factor file UNIT-42.txt in this "
                     "folder (the FactorFileStem fields); \"extctrl run ietrim Download\" "
                     "fetches it from the calibrator\n")
        check(result.stdout == shown.stdout + hint, f"{program}: {result.stdout}")

    # An existing file stays unless --force, which replaces it whole.
    folder = work / "trim-dc"
    mine = folder / "mine.dat"
    mine.write_bytes(b"x" * 300)
    for args, code in [([], 1), (["--force"], 0)]:
        result = extctrl("example", "trim-dc", "--file", str(mine), *args, cwd=work)
        check(result.returncode == code, result.stderr)
    check(mine.read_bytes() == ROADS["trim-dc"].record, "not replaced whole")
    result = extctrl("example", "trim-dc", cwd=folder)
    check(result.returncode == 1 and "is there already; --force replaces it" in result.stderr,
          result.stderr)
    check((folder / "ExtCtrl.dat").read_bytes() == ROADS["trim-dc"].record, "changed")
    result = extctrl("example", "trim-ac9", cwd=work / "trim-ac3")
    check(result.returncode == 2 and '"trim-ac9" is not a program' in result.stderr,
          result.stderr)


def case_doctor(work):
    with Calibrator(work) as cal:
        # Every port on the simulator: usable, and the probe gets its identity.
        # COM10 and up (USB serial adapters) are listed when bound, as COM1 to
        # COM9 are always.
        result = extctrl("doctor", "--probe", "COM1", cwd=work,
                         env=station_env(work, cal.device, CALTRIM_COM12=cal.device))
        where = result.stdout + result.stderr
        check(result.returncode == 0, where)
        check("COM10" not in result.stdout and "COM11" not in result.stdout, where)
        for text in ["COM1     " + cal.device, "environment CALTRIM_COM9   usable",
                     "COM12    " + cal.device, "environment CALTRIM_COM12  usable",
                     "library  " + _gpib_env()["CALTRIM_GPIB_LIBRARY"],
                     "state    loads", "has ibdev, ibclr, ibwrt, ibrd, ibonl",
                     "state    not there yet", 'command  "T"',
                     'reply    "10.2 K615/K819 MULTIFUNCTION CALIBRATOR',
                     "outcome  OK", "Instruments\n  none named\n",
                     "The station can run the suite."]:
            check(text in result.stdout, f"{text!r} not shown: {where}")
        check(cal.commands() == ["T"], f"{cal.commands()}")
        host = socket.gethostname() or "this station"
        check(re.search(rf"^  name     {re.escape(host)} +default$", result.stdout, re.M), where)

        # A port bound to the settings files, a bad line, a library that
        # lacks a call.
        (work / "config" / "caltrim").mkdir(parents=True)
        user = work / "config" / "caltrim" / "caltrim.ini"
        kept = work / "data" / "kept.jsonl"
        user.write_text(f"[ports]\nCOM2={cal.device}\nnot a setting\n[history]\npath={kept}\n"
                        "[instruments]\ncom1=K819 SN 123456\n[station]\nname=Bench 4\n")
        (work / "system" / "caltrim").mkdir(parents=True)
        system = work / "system" / "caltrim" / "caltrim.ini"
        noibrd = build_dir() / "tests" / "libfake_gpib_noibrd.so"
        system.write_text(f"[gpib]\nlibrary={noibrd}\n[Instruments]\nGPIB22=34401A SN 3146A01234\n")
        result = extctrl("doctor", cwd=work, env=station_env(
            work, cal.device, CALTRIM_COM2=None, CALTRIM_GPIB_LIBRARY=None, CALTRIM_HISTORY=None))
        where = result.stdout + result.stderr
        check(result.returncode == 1, where)
        for text in [f"user     {user}", "read", f"{user}, line 3: \"not a setting\"",
                     f"user settings {user}", f"system settings {system}",
                     f"has no function ibrd", "Not usable: bad settings lines, GPIB library."]:
            check(text in result.stdout, f"{text!r} not shown: {where}")
        check("line 3" not in result.stderr, f"bad line said twice: {where}")
        rows = {line.split()[0]: line for line in result.stdout.splitlines() if line.strip()}
        check(str(kept) in rows["file"] and f"user settings {user}" in rows["file"], where)
        check(f"user settings {user}" in rows["COM2"], where)
        # The Instruments rows come after the Serial ports rows of the same name.
        check(rows["COM1"].startswith("  COM1     K819 SN 123456") and
              f"user settings {user}" in rows["COM1"], where)
        check(rows["GPIB22"].startswith("  GPIB22   34401A SN 3146A01234") and
              f"system settings {system}" in rows["GPIB22"], where)
        check(rows["name"].startswith("  name     Bench 4 ") and
              rows["name"].endswith(f"user settings {user}"), where)

        # Values that swallowed a line break (a fault) or that other INI
        # readers may run on over the lines after them (a warning only):
        # (user file, exit code, rows and verdict shown, texts not shown).
        line_break = ("holds a line break: the file seems to end its lines with CR alone; "
                      "save it with LF or CR LF line ends")
        lone_quote = ("holds a double quote without its pair (other software may read the "
                      "lines after it as part of the value); write the value without it")
        cases = [
            (b"; bench 4\r[ports]\rCOM1=/dev/ttyUSB0\r[station]\rname=Bench 4\r", 1,
             [f'{user}, line 1: "; bench 4\\r[ports]\\rCOM1=/dev/ttyUSB0\\r[station]\\r'
              f'name=Bench 4" {line_break}; line ignored', "Not usable: bad settings lines."],
             ["bad value", "name     Bench 4"]),
            (b"[instruments]\r\nCOM1=K819 SN 123456\rCOM2=E367 SN 48213\r\nCOM3=K900\r\n", 1,
             [f"  bad value {user}, [instruments] COM1 {line_break}\n",
              "Not usable: bad settings values."], ["bad line", "warning"]),
            (b'[instruments]\nCOM1=K819 5" rack\nCOM2="K55, bench 4"\nCOM3="K9 5" rack"\n'
             b'[station]\nname="Bench 4"\n', 0,
             [f"  warning  {user}, [instruments] COM1 {lone_quote}\n",
              f"  warning  {user}, [instruments] COM3 {lone_quote}\n",
              "Warnings: settings values with a lone double quote.\n"
              "The station can run the suite.\n"], ["COM2 holds", "name holds", "Not usable"]),
            (b'[history]\npath="C:\\caltrim\\new\\history.jsonl"\n[gpib]\n'
             b'library=C:\\Program Files\\caltrim\\ni4882.dll\n[ports]\nCOM9=\\\\.\\COM12\n',
             0, ["The station can run the suite."], ["holds", "Warnings"]),
        ]
        # One case rule for groups and keys: a file in mixed case is honoured
        # (its bindings and not the environment's: those are unset); a group or
        # key that no program reads is named with the nearest known name, and
        # the station is not ready.
        unknown = f"  unknown  {user}, line "
        library = _gpib_env()["CALTRIM_GPIB_LIBRARY"]
        unbound = dict(CALTRIM_COM2=None, CALTRIM_GPIB_LIBRARY=None, CALTRIM_HISTORY=None)
        names = [
            (f"; bench 4\n\n[Ports]\ncom2={cal.device}\n[GPIB]\nLibrary={library}\n[History]\n"
             f"PATH={kept}\n[INSTRUMENTS]\ngpib22=34401A\nCom1=K819\n[Station]\nName=Bench 4\n"
             "[general]\n".encode(), 0,
             [f"COM2     {cal.device}", f"library  {library}", f"file     {kept}",
              "GPIB22   34401A", "COM1     K819", "name     Bench 4",
              "Instruments\n  COM1", "The station can run the suite.\n"], ["unknown", "default"],
             unbound),
            (b"[histroy]\npath=/srv/h.jsonl\n[History]\npth=/srv/h.jsonl\n[gbip]\n"
             b"[Ports]\nCOM03=/dev/ttyUSB0\nserial=/dev/ttyUSB1\n[station]\nnmae=Bench 4\n", 1,
             [unknown + "1: [histroy] is no group of the station settings; did you mean "
              "[history]?\n",
              unknown + "4: pth under [History] is no key of the station settings; did you mean "
              "path?\n",
              unknown + "5: [gbip] is no group of the station settings; did you mean [gpib]?\n",
              unknown + "7: COM03 under [Ports] is no key of the station settings; did you mean "
              "COM3?\n",
              unknown + "8: serial under [Ports] is no key of the station settings ([ports] holds "
              "COM<n> for n from 1)\n",
              unknown + "10: nmae under [station] is no key of the station settings; did you "
              "mean name?\n",
              "Not usable: unknown settings ([histroy], [History] pth, [gbip], [Ports] COM03, "
              "[Ports] serial, [station] nmae).\n"], ["Bench 4", "can run"], unbound),
            # The example file with every key in use: every key it shows is
            # known (the environment binds the ports, library and history).
            (re.sub(r"^;(\w+=)", r"\1", EXAMPLE_SETTINGS.read_text(), flags=re.M).encode(), 0,
             ["GPIB22   34401A SN 3146A01234", "The station can run the suite.\n"], ["unknown"]),
        ]
        system.write_text("")
        for data, code, shown, not_shown, *more in cases + names:
            user.write_bytes(data)
            result = extctrl("doctor", cwd=work, env=station_env(work, cal.device, **dict(*more)))
            where = f"{data!r}: {result.stdout}{result.stderr}"
            check(result.returncode == code and "\r" not in result.stdout, where)
            for text in shown:
                check(text in result.stdout, f"{text!r} not shown: {where}")
            for text in not_shown:
                check(text not in result.stdout, f"{text!r} shown: {where}")

    # Devices that are not there, a library that does not load, a history
    # that is a folder.
    user.unlink()
    system.unlink()
    (work / "data" / "folder.jsonl").mkdir(parents=True)
    result = extctrl("doctor", "--probe", "COM3", "--model", "e367", cwd=work, env=station_env(
        work, CALTRIM_GPIB_LIBRARY=str(work / "libnone.so"),
        CALTRIM_HISTORY=str(work / "data" / "folder.jsonl"), CALTRIM_STATION="Bench 7"))
    where = result.stdout + result.stderr
    check(result.returncode == 1, where)
    for text in [f"COM3     {work}/no-device-3", "environment CALTRIM_COM3   missing",
                 "state    does not load", "state    not a regular file", 'command  "V"',
                 "name     Bench 7", "environment CALTRIM_STATION\n",
                 "error    Serial port", "outcome  PORT ERROR",
                 "Not usable: COM1, COM2, COM3, COM4, COM5, COM6, COM7, COM8, COM9, GPIB library, "
                 "history file, the probe of COM3."]:
        check(text in result.stdout, f"{text!r} not shown: {where}")
    check(sorted(p.name for p in work.iterdir()) == ["calsim.log", "config", "data", "system"],
          f"doctor left {list(work.iterdir())}")

    # A device that is there but closed to this user: the group to join. The
    # superuser may open anything, so then the check runs as nobody.
    device = work / "ttyUSB0"
    device.touch()
    wrapper = []
    if os.geteuid() == 0:
        try:
            group = grp.getgrnam("dialout").gr_gid
        except KeyError:
            group = 0
        os.chown(device, 0, group)
        device.chmod(0o660)
        work.chmod(0o755)
        nobody = pwd.getpwnam("nobody")
        wrapper = ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                   "--clear-groups", "--"]
    else:
        device.chmod(0o060)
    group_name = grp.getgrgid(device.stat().st_gid).gr_name
    result = run_in_group([*wrapper, EXTCTRL, "doctor"], 60, cwd=work,
                          env=environment(station_env(work, CALTRIM_COM4=str(device))))
    check(result.returncode == 1, result.stdout + result.stderr)
    check(f"environment CALTRIM_COM4   you may not read and write it: join the group {group_name} "
          "(and log in again)\n" in result.stdout, result.stdout + result.stderr)

    # The probe takes only the named model's identity, checked as its
    # programs check one; otherwise the other model's identity query tells
    # which calibrator answers. (calsim's options, --model, exit code, texts
    # shown, commands sent)
    refused = "why      the calibrator refused the command\n"
    not_ready = "Not usable: the probe of COM1.\n"
    probes = [
        (["--model", "k615"], "e367", 1,
         [r'reply    "ERR: UNKNOWN COMMAND\r\n*0\r\n"', refused, "outcome  NOT ACCEPTED\n",
          "identity none: the reply is no E367 identity\n",
          'answers  as a K615/K819: "T" gets its identity, firmware 10.2 (probe with --model '
          'k615)\n', not_ready], ["V", "T"]),
        (["--model", "e367"], "k615", 1,
         ['reply    "  0\\r\\n*0\\r\\n"\n', "outcome  OK\n",
          "identity none: the reply is no K615/K819 identity\n",
          'answers  as an E367: "V" gets its identity, firmware 3.1 (probe with --model e367)\n',
          not_ready], ["T", "V"]),
        (["--model", "e367"], "e367", 0,
         ["identity E367, firmware 3.1\n", "The station can run the suite.\n"], ["V"]),
        # An identity with its line breaks elsewhere, or none before "*0".
        (["--layout", "loose"], "k615", 0,
         ["identity K615/K819, firmware 10.2\n", "The station can run the suite.\n"], ["T"]),
        (["--layout", "compact"], "k615", 0,
         ["identity K615/K819, firmware 10.2\n", "The station can run the suite.\n"], ["T"]),
        # An E367 whose identity is too short to hold a version: its programs
        # take 5. A refusal is no such identity.
        (["--model", "e367", "--fault", "V=error:E367"], "e367", 0,
         ["identity E367, firmware none in the reply, taken as 5\n", "can run"], ["V"]),
        (["--model", "e367", "--fault", "V=error:ERR 12"], "e367", 1,
         [refused, "identity none: the reply is no E367 identity\n",
          'answers  as neither: "T" gets no K615/K819 identity either\n', not_ready],
         ["V", "T"]),
    ]
    for options, model, code, shown, commands in probes:
        folder = work / "probe"
        folder.mkdir()
        with Calibrator(folder, *options) as cal:
            result = extctrl("doctor", "--probe", "COM1", "--model", model, cwd=folder,
                             env=station_env(folder, cal.device))
            where = f"{options} --model {model}: {result.stdout}{result.stderr}"
            check(result.returncode == code, where)
            for text in shown:
                check(text in result.stdout, f"{text!r} not shown: {where}")
            check(cal.commands() == commands, f"{cal.commands()}: {where}")
        shutil.rmtree(folder)


def case_send(work):
    # The station names the instrument on COM1 and itself.
    (work / "config" / "caltrim").mkdir(parents=True)
    (work / "config" / "caltrim" / "caltrim.ini").write_text(
        "[instruments]\nCOM1=K819 SN 123456\n")
    history = work / "data" / "history.jsonl"
    with Calibrator(work, "--fault", "P=error:ERR 12 BAD VALUE@1") as cal:
        env = station_env(work, cal.device, CALTRIM_COM2=str(work / "no-device-2"),
                          CALTRIM_STATION="Bench 5")
        # (port, command, options, exit code, reply line, outcome); a refusal
        # is NOT ACCEPTED whatever the command, and said so. A factor command
        # goes out with --yes (no terminal here) and is recorded.
        refused = "why      the calibrator refused the command\n"
        cases = [
            ("COM1", "P100", ["--yes"], 1, r'reply    "ERR 12 BAD VALUE\r\n*0\r\n"',
             "NOT ACCEPTED"),
            ("com1", "P100", ["--yes"], 0, r'reply    "*0\r\n"', "OK"),
            ("COM1", "Y", ["--model", "e367"], 0, r'\r\n*0\r\n"', "OK"),
            ("COM1", "t", [], 1, r'reply    "ERR: UNKNOWN COMMAND\r\n*0\r\n"', "NOT ACCEPTED"),
            ("COM1", "V", ["--model", "e367"], 1, r'reply    "ERR: UNKNOWN COMMAND\r\n*0\r\n"',
             "NOT ACCEPTED"),
            ("COM1", "T", [], 0, r'reply    "10.2 K615/K819', "OK"),
            ("COM2", "T", [], 1, f"error    Serial port {work}/no-device-2 not found",
             "PORT ERROR"),
        ]
        for port, command, options, code, reply, outcome in cases:
            result = extctrl("send", port, command, *options, cwd=work, env=env)
            where = f"{command}: {result.stdout}{result.stderr}"
            check(result.returncode == code, where)
            check(reply in result.stdout and f"outcome  {outcome}\n" in result.stdout, where)
            check((refused in result.stdout) == ("ERR" in reply), where)
            check(("  history  " + str(history) + "\n" in result.stdout) == (command == "P100"),
                  where)
        check(cal.commands() == ["P100", "P100", "Y", "t", "V", "T"], f"{cal.commands()}")
        version = extctrl("--version", cwd=work).stdout.split()[1]

    # Each factor command is a run of its own in the history, as a program's
    # is: who, where, which build, the port and instrument, the command as it
    # went, how it was confirmed, its intent line first; the queries and the
    # other commands left none.
    lines = history_lines(history)
    check([([(c["command"], c["outcome"], c["reply"], c["attempts"]) for c in line["commands"]],
            line["exitCode"]) for line in lines] ==
          [([("P100", "NOT ACCEPTED", "ERR 12 BAD VALUE\r\n*0\r\n", 1)], 1),
           ([("P100", "OK", "*0\r\n", 1)], 0)], f"{lines}")
    for line in lines:
        check(line["program"] == "extctrl send" and line["version"] == version and
              "revision" in line and line["operator"] == pwd.getpwuid(os.geteuid()).pw_name and
              line["station"] == "Bench 5" and line["port"] == "COM1" and
              line["device"] == cal.device and line["instrument"] == "K819 SN 123456" and
              line["instrumentSerial"] == "123456" and line["identity"] == "" and
              line["testPoint"] is None and line["verdict"] is None and
              line["notes"] == [{"key": "confirmed", "value": "--yes"}], f"{line}")
        check_intents(history, line)

    # The drift report counts them: a row of their own in the summary.
    result = extctrl("report", str(history), cwd=work)
    check(result.returncode == 0 and '<td class="text">extctrl send</td><td class="text">COM1'
          '</td><td>2</td>' in result.stdout, result.stdout[-3000:] + result.stderr)

    # A trim-dc run before the sends and one after that finds the factor the
    # send set: the report flags the change outside the run's record and
    # names the command sent by hand in its note.
    accepted = [line for line in lines if line["exitCode"] == 0][0]
    sent_at = datetime.strptime(accepted["time"], "%Y-%m-%dT%H:%M:%SZ")

    def trim_dc(when, found):
        return json.dumps({
            "time": when.strftime("%Y-%m-%dT%H:%M:%SZ"), "program": "trim-dc", "port": "COM1",
            "device": cal.device, "instrument": "K819 SN 123456", "firmware": "10.2",
            "testPoint": {"functionCode": "DCV", "nominal": "10.0000V", "range": "10.0000V",
                          "reading": "10.0000V", "frequency": "", "percentOfSpec": 1},
            "factorsBefore": [{"slot": 0, "values": {"positive": found, "negative": 268435456,
                                                     "zero": 0}}],
            "commands": [{"command": "P268435456", "outcome": "OK", "reply": "*0\r\n",
                          "attempts": 1}],
            "entered": [], "boxes": [], "verdict": None, "notes": [], "exitCode": 0})
    mixed = work / "mixed.jsonl"
    mixed.write_text(trim_dc(sent_at - timedelta(days=30), 268435456) + "\n" +
                     history.read_text() + trim_dc(sent_at + timedelta(minutes=5), 100) + "\n")
    result = extctrl("report", "--csv", str(mixed), cwd=work)
    rows = [r for r in csv.DictReader(io.StringIO(result.stdout)) if r["program"] == "trim-dc"]
    user = pwd.getpwuid(os.geteuid()).pw_name
    check(len(rows) == 2 and "changed outside the record" in rows[1]["flags"] and
          rows[1]["why"] == "sent by hand (extctrl send) since the event before: P100 at "
          f"{sent_at.strftime('%Y-%m-%d %H:%M')} by {user}", f"{rows}")

    # A port that vanishes once the factor went out: the factor may be set,
    # and the history keeps it so.
    with Calibrator(work, "--fault", "P=vanish") as cal:
        result = extctrl("send", "COM1", "P7", "--yes", cwd=work,
                         env=station_env(work, cal.device))
    check(result.returncode == 1 and "outcome  SENT, NOT ACKNOWLEDGED\n" in result.stdout and
          "why      the port failed after the command went out: it may have been carried out\n"
          in result.stdout, result.stdout + result.stderr)
    last = history_lines(history)[-1]["commands"]
    check([(c["command"], c["outcome"]) for c in last] == [("P7", "SENT, NOT ACKNOWLEDGED")] and
          last[0]["reply"] and last[0]["attempts"] >= 1, f"{last}")

    # The same judgement of replies laid out otherwise: line breaks elsewhere
    # or none, blanks before a refusal's text.
    for layout in ("loose", "compact"):
        with Calibrator(work, "--layout", layout, "--fault", "P=error:  ERR 12 BAD VALUE@1") as cal:
            for command, code, outcome in (("T", 0, "OK"), ("t", 1, "NOT ACCEPTED"),
                                           ("P100", 1, "NOT ACCEPTED"), ("P100", 0, "OK")):
                result = extctrl("send", "COM1", command, "--yes", cwd=work,
                                 env=station_env(work, cal.device))
                where = f"{layout} {command}: {result.stdout}{result.stderr}"
                check(result.returncode == code and f"outcome  {outcome}\n" in result.stdout and
                      ((refused in result.stdout) == (code == 1)), where)


def on_terminal(args, env, answer, cwd):
    """extctrl with a terminal of its own (a pseudo-terminal for its standard
    input, output and error), `answer` typed once it asks, if it does.
    Returns its exit code, what the terminal showed and whether it asked."""
    master, slave = os.openpty()
    proc = subprocess.Popen([EXTCTRL, *args], stdin=slave, stdout=slave, stderr=slave, cwd=cwd,
                            env=environment(env), start_new_session=True)
    os.close(slave)
    shown, asked = b"", False
    try:
        deadline = time.monotonic() + 60
        while True:
            ready, _, _ = select.select([master], [], [], max(0, deadline - time.monotonic()))
            check(ready, f"{args}: no end, the terminal showed {shown!r}")
            try:
                data = os.read(master, 4096)
            except OSError:
                # The terminal's other end is closed: extctrl has ended.
                data = b""
            if not data:
                break
            shown += data
            if not asked and b"? [y/N] " in shown:
                asked = True
                if answer is not None:
                    os.write(master, answer.encode() + b"\n")
        proc.wait(30)
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        os.close(master)
    return proc.returncode, shown.decode().replace("\r\n", "\n"), asked


def case_confirm(work):
    history = work / "data" / "history.jsonl"
    # Without a terminal a factor command goes out only with --yes: nothing
    # is sent, nothing recorded, and extctrl says why and how. Every letter
    # or prefix that sets a factor counts, whatever --model says; other
    # commands go out at once. (model, command, confirmed first)
    commands = [("k615", "P1", True), ("k615", "N-5", True), ("k615", "Z 40", True),
                ("k615", "T", False), ("k615", "Y", False), ("k615", "PX", False),
                ("e367", "F80/R15/Z51200", True), ("e367", "Z51200", True),
                ("e367", "P1", True), ("e367", "V", False)]
    for model in ("k615", "e367"):
        (work / "calsim.log").unlink(missing_ok=True)
        with Calibrator(work, "--model", model) as cal:
            env = station_env(work, cal.device)
            for _, command, confirmed in [c for c in commands if c[0] == model]:
                result = run_in_group([EXTCTRL, "send", "COM1", command, "--model", model], 60,
                                      cwd=work, env=environment(env), stdin=subprocess.DEVNULL)
                where = f"{model} {command}: {result.stdout}{result.stderr}"
                if confirmed:
                    check(result.returncode == 3 and not result.stdout and result.stderr == (
                        f"extctrl: {command} sets a factor and there is no terminal to confirm "
                        "it on; nothing sent. Give --yes to send it without asking.\n"), where)
                else:
                    check("outcome  " in result.stdout and "[y/N]" not in result.stderr, where)
            check(cal.commands() == [c for m, c, confirmed in commands
                                     if m == model and not confirmed], f"{cal.commands()}")
    check(not history.exists(), "the history was written")

    # On a terminal extctrl asks; only y or yes sends, and the history says
    # how it was confirmed. --yes asks nothing. (options, answer, sent,
    # confirmed)
    answers = [([], "n", False, None), ([], "", False, None), ([], "y", True, "at the terminal"),
               ([], " YES ", True, "at the terminal"), (["--yes"], None, True, "--yes")]
    with Calibrator(work) as cal:
        env = station_env(work, cal.device)
        for options, answer, sent, confirmed in answers:
            before = len(cal.commands())
            code, shown, asked = on_terminal(["send", "COM1", "P1", *options], env, answer, work)
            where = f"{options} {answer!r}: {code}, {shown!r}"
            check(asked == (answer is not None), where)
            check(shown.startswith("set factor P1 on COM1? [y/N] ") == asked, where)
            check(code == (0 if sent else 3), where)
            check(("extctrl: not confirmed; nothing sent\n" in shown) == (not sent), where)
            check(cal.commands()[before:] == (["P1"] if sent else []), where)
        lines = history_lines(history)
        check([line["notes"] for line in lines] ==
              [[{"key": "confirmed", "value": c}] for _, _, sent, c in answers if sent] and
              all(line["commands"][0]["command"] == "P1" and
                  line["commands"][0]["outcome"] == "OK" for line in lines), f"{lines}")


def case_cli(work):
    empty = work / "empty"
    empty.mkdir()
    env = station_env(work)
    result = extctrl("--version", cwd=empty, env=env)
    check(result.returncode == 0 and re.fullmatch(r"extctrl \d+(\.\d+)*\n", result.stdout),
          result.stdout + result.stderr)
    result = extctrl("--help", cwd=empty, env=env)
    check(result.returncode == 0 and "usage: extctrl show" in result.stdout, result.stdout)
    result = extctrl("--bogus", cwd=empty, env=env)
    check(result.returncode == 2 and result.stderr.startswith("extctrl: unknown option --bogus\n")
          and len(result.stderr.splitlines()) == 2, result.stderr)
    for command in ["show", "set", "run", "example", "history", "report", "doctor", "send"]:
        result = extctrl(command, "--help", cwd=empty, env=env)
        check(result.returncode == 0 and result.stdout.startswith(f"usage: extctrl {command} ")
              and not result.stderr, f"{command} --help: {result.stdout}{result.stderr}")
        result = extctrl(command, "-x", "COM1", cwd=empty, env=env)
        lines = result.stderr.splitlines()
        check(result.returncode == 2 and not result.stdout and len(lines) == 2 and
              lines[0] == "extctrl: unknown option -x" and
              lines[1].startswith(f"usage: extctrl {command} "), f"{command}: {result.stderr}")
    # The report's values are checked before anything is read.
    for words, problem in [
            (["--threshold", "0"], "--threshold needs a percentage of unity above 0"),
            (["--threshold", "0,1"], '--threshold needs a number, not "0,1"'),
            (["--count-threshold", "-5"], "--count-threshold needs a number of counts above 0"),
            (["--until", "2025-02-30"], "--until needs a date or time"),
            (["--since"], "--since needs a value"),
            (["a.jsonl", "b.jsonl"], "report takes one history file")]:
        result = extctrl("report", *words, cwd=empty, env=env)
        check(result.returncode == 2 and result.stderr.startswith("extctrl: " + problem) and
              not result.stdout, f"report {words}: {result.stderr}")
    # A negative number is an argument, not an option.
    result = extctrl("set", "--file", str(work / "n.dat"), "percentOfSpec=-5", "-0.5", cwd=empty,
                     env=env)
    check(result.returncode == 1 and '"-0.5" is not FIELD=VALUE' in result.stderr, result.stderr)
    check(not list(empty.iterdir()) and not (work / "n.dat").exists(), "a file was made")


if __name__ == "__main__":
    folder = scratch(f"caltrim-extctrl-{sys.argv[1]}-")
    globals()["case_" + sys.argv[1]](folder)
    shutil.rmtree(folder, ignore_errors=True)
    print("ok")
