# SPDX-License-Identifier: GPL-3.0-or-later
"""Runs nobody can see or answer end at once, with a line on standard error
that says why and a documented exit code, and leave the record as it was:

  no_display  every program with no display to open (DISPLAY, WAYLAND_DISPLAY
              and QT_QPA_PLATFORM unset, or a platform that needs them): exit
              code 4, one line naming the way out, no core file even where
              cores are on, nothing touched.
  offscreen   offscreen with no operator script, at the first box or entry
              window: exit code 5, one line with the box's title, buttons and
              text (an entry window's wait and labels), `stuck` and `exit` in
              the transcript, never a wait.

    python3 test_unattended.py no_display|offscreen
"""

import os
import resource
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import (LAUNCHER, pack_record, run_case, run_in_group,  # noqa: E402
                             run_program)
from main_roads import ROADS  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
PROGRAMS = sorted(p.stem for p in (SOURCE / "programs").glob("*.cpp"))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def cores_on():
    """In the child before it runs: core files as large as the system allows."""
    _, hard = resource.getrlimit(resource.RLIMIT_CORE)
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def case_no_display(work):
    check(len(PROGRAMS) == 21, f"{PROGRAMS}")
    # Every program with nothing named; one each with the platforms that need
    # a display named outright.
    runs = [(program, None) for program in PROGRAMS] + \
        [("trim-ac3", ""), ("gpibmeter", "xcb"), ("ietrim", "wayland;xcb")]
    for number, (program, platform) in enumerate(runs):
        folder = work / f"{number}-{program}"
        folder.mkdir()
        record = ROADS[program].record
        (folder / "ExtCtrl.dat").write_bytes(record)
        transcript = folder / "transcript.jsonl"
        env = {name: value for name, value in os.environ.items()
               if name not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM")}
        env.update({"CALTRIM_HISTORY": str(folder / "history.jsonl"),
                    "CALTRIM_TRANSCRIPT": str(transcript),
                    "CALTRIM_COM1": str(folder / "no-device"),
                    "CALTRIM_COM3": str(folder / "no-device")})
        if platform is not None:
            env["QT_QPA_PLATFORM"] = platform
        done = run_in_group(LAUNCHER.command(program, ROADS[program].args), 30, cwd=folder,
                            env=env, preexec_fn=cores_on)
        where = f"{program} (QT_QPA_PLATFORM={platform!r}): exit {done.returncode}\n{done.stderr}"
        lines = done.stderr.splitlines()
        check(done.returncode == 4 and done.stdout == "" and len(lines) == 1, where)
        check(lines[0].startswith(f"{program}: no display to open") and
              "QT_QPA_PLATFORM=offscreen" in lines[0] and
              f"extctrl run {program}" in lines[0], where)
        check((folder / "ExtCtrl.dat").read_bytes() == record, f"{where}: record changed")
        left = sorted(p.name for p in folder.iterdir())
        check(left == ["ExtCtrl.dat", "transcript.jsonl"], f"{where}: left {left}")
        check(transcript.read_text() == '{"event":"exit","code":4}\n',
              f"{where}: transcript {transcript.read_text()!r}")


def case_offscreen(work):
    as_found = pack_record(functionCode="ACV", frequency="1000Hz", nominal="1.00000V",
                           range="1.00000V", reading="1.00010V", mode="B", serialPort="COM1")
    no_library = {"CALTRIM_GPIB_LIBRARY": str(work / "libnone.so")}
    # (program, record, environment, wait, what it shows)
    cases = [
        ("trim-ac3", ROADS["trim-ac3"].record, {}, 'message box "Error" [OK]',
         r'"Error=Serial port ' + str(work / "trim-ac3" / "no-device") +
         r' not found (No such file or directory)\r\r"'),
        ("gpibmeter", ROADS["gpibmeter"].record, no_library, 'message box "gpibmeter" [OK]',
         f'"Unable to load the GPIB driver library {work}/libnone.so. Quitting the Program!"'),
        ("trim-ac", as_found, {}, None, '"As Found results mode detected - adjustment aborted"'),
        ("trim-keyin", ROADS["trim-keyin"].record, {},
         'window MainForm "K615/K819 Series Manual Adjust [COM1]" '
         "[type, click OK, click Cancel, key Enter, close]",
         r'"Please enter the value (no units) to be displayed by the calibrator.\rmH"'),
        ("ietrim-keyin", ROADS["ietrim-keyin"].record, {},
         'message box "K615 Series Not Adjusted" [OK]', r'"The K615 Series was not'),
    ]
    for program, record, env, wait, shown in cases:
        folder = work / program
        run = run_program(program, folder, record, device=str(folder / "no-device"),
                          args=ROADS[program].args, timeout=60,
                          extra_env={"CALTRIM_OPERATOR": None, **env})
        where = f"{program}: exit {run.code}\n{run.stderr}"
        lines = run.stderr.splitlines()
        check(run.code == 5 and len(lines) == 1, where)
        check(lines[0].startswith(f"{program}: nobody can answer offscreen without "
                                  "CALTRIM_OPERATOR, ending with exit code 5 at "), where)
        stuck = run.of("stuck")
        check(len(stuck) == 1 and run.events[-2:] == [stuck[0], {"event": "exit", "code": 5}],
              f"{where}: {run.events}")
        waiting = stuck[0]["waiting_for"]
        check(waiting == (wait or waiting) and f" at {waiting}: {shown}" in lines[0],
              f"{where}: waiting for {waiting}")
        check(not run.of("box"), f"{where}: a box answered")
        check(run.record_bytes == record, f"{where}: record changed")
        check(not (folder / "history.jsonl").exists(), f"{where}: history written")


if __name__ == "__main__":
    name = sys.argv[1]
    sys.exit(run_case(f"unattended {name}", globals()["case_" + name]))
