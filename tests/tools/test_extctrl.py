"""extctrl against real files and a real program: the built tool, its
messages, and the bytes it leaves (or does not leave) behind.

    python3 test_extctrl.py show|set|run
"""

import csv
import io
import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
from caltrim_harness import (Calibrator, build_dir, pack_record, run_in_group,  # noqa: E402
                             scratch, unpack_record)

EXTCTRL = str(build_dir() / "bin" / "extctrl")


def extctrl(*args, cwd, env=None):
    # "run" starts a program: a time-out ends it with extctrl.
    return run_in_group([EXTCTRL, *args], 60, cwd=cwd, env={**os.environ, **(env or {})})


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
        (b"[ports]\nCOM1=/dev/ttyUSB0\n".ljust(215), [], 1,
         "is not a record: control bytes in functionCode, frequency", []),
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

def history_run(time, program, commands, boxes=(), verdict=None):
    return json.dumps({
        "time": time, "program": program, "port": "COM1", "device": "/dev/ttyS0",
        "firmware": "10.2", "testPoint": {"functionCode": "ACV", "nominal": "1.00000V",
                                          "range": "1.00000V", "reading": "1.00010V",
                                          "frequency": "1000Hz"},
        "factorsBefore": [{"slot": 7, "values": {"fullScale": 268435456}}],
        "commands": [{"command": c, "outcome": o, "reply": r, "attempts": 1}
                     for c, o, r in commands],
        "entered": [], "boxes": list(boxes),
        "verdict": verdict or {"restartFlag": -1, "rerunCountOut": 0, "resultText": " " * 20,
                               "written": True},
        "notes": [], "exitCode": 0})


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
    ]) + "\n")
    # (arguments, environment, exit code, what stderr says, in stdout, not in stdout)
    cases = [
        ([str(history)], {}, 1, f"{history}, line 2 is damaged",
         ["2025-03-01T09:00:00Z  trim-ac3  COM1 (/dev/ttyS0)  firmware 10.2  exit code 0",
          "  P268408612  OK            *0\\r\\n",
          "  P1       NOT ACCEPTED  ERR 1, 2", 'boxes  "Problem Encountered"',
          "verdict  restartFlag -1  rerunCountOut 0"], []),
        ([str(history)], {}, 1, f"{history}, line 5 is damaged (not a run)", [], []),
        (["--program", "trim-ac", str(history)], {}, 1, "line 2", ["trim-ac  COM1"],
         ["trim-ac3"]),
        (["--since", "2025-03-02"], {"CALTRIM_HISTORY": str(history)}, 1, "line 2",
         ["2025-03-05T11:30:00Z"], ["2025-03-01"]),
        (["--since", "2025-03-01T09:00:01Z", "--program", "trim-ac3", str(history)], {}, 1, "",
         [], ["2025-03-0"]),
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

    result = extctrl("history", "--csv", str(history), cwd=work)
    rows = list(csv.DictReader(io.StringIO(result.stdout)))
    check([(r["program"], r["command"], r["outcome"]) for r in rows] ==
          [("trim-ac3", "T", "OK"), ("trim-ac3", "P268408612", "OK"),
           ("trim-ac", "P1", "NOT ACCEPTED")], f"{rows}")
    check(rows[0]["reply"] == "10.2 K615\\r\\n*0\\r\\n" and rows[2]["reply"] == "ERR 1, 2",
          f"{rows}")
    check(rows[0]["factorsBefore"] == "slot 7 fullScale 268435456" and
          rows[0]["resultText"] == " " * 20 and rows[2]["boxes"] == '"Problem Encountered"',
          f"{rows}")


if __name__ == "__main__":
    folder = scratch(f"caltrim-extctrl-{sys.argv[1]}-")
    globals()["case_" + sys.argv[1]](folder)
    shutil.rmtree(folder, ignore_errors=True)
    print("ok")
