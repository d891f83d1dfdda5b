# SPDX-License-Identifier: GPL-3.0-or-later
"""A program signalled after it sent its factor, while the calibrator's
acknowledgement is still on the way: SIGTERM, SIGINT and SIGHUP each end the
run at its next stop, with nothing more sent, the run's history line written
(what was sent, the note naming the signal, no verdict), the record and the
factor file as they were, the transcript ended, and exit code 128 + signal.

    python3 test_interrupted.py <program>
"""

import os
import signal
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import (LAUNCHER, Calibrator, history_lines, intent_lines,  # noqa: E402
                             poll, prepare_run, run_case, transcript_events)
from main_roads import ROADS  # noqa: E402

SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)
# Long enough that only the signal can end the wait for the acknowledgement:
# the run is over long before it would come.
ACK_DELAY = 30


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def default_signals():
    # The signals as a terminal's job has them, whatever the test inherited.
    for sig in SIGNALS:
        signal.signal(sig, signal.SIG_DFL)


def interrupted_run(work, road, sig):
    """Runs `road` in `work` and sends `sig` once the calibrator has the
    factor command; returns the completed process and the commands received."""
    work.mkdir()
    (work / "state.txt").write_text(road.state)
    road.prepare(work)
    factor = road.commands[-1]
    with Calibrator(work, *road.calsim, "--state", str(work / "state.txt"),
                    "--fault", f"{factor[0]}=delay:{ACK_DELAY}") as cal:
        env = prepare_run(work, road.record, road.operator, cal.device, road.extra_env)
        proc = subprocess.Popen(LAUNCHER.command(road.program, road.args), cwd=work, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                start_new_session=True, preexec_fn=default_signals)
        try:
            check(poll(lambda: factor in cal.commands() or proc.poll() is not None, 60),
                  f"{factor} never reached the calibrator")
            check(proc.poll() is None, f"the program ended before the signal: {proc.returncode}")
            proc.send_signal(sig)
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.communicate()
        return subprocess.CompletedProcess(proc.args, proc.returncode, out, err), cal.commands()


def case(work, program):
    road = ROADS[program]
    factor = road.commands[-1]
    for sig in SIGNALS:
        folder = work / sig.name
        done, received = interrupted_run(folder, road, sig)
        where = f"{sig.name}: {done.stderr}"
        code = 128 + sig
        check(done.returncode == code, f"exit code {done.returncode}, not {code}; {where}")
        check(f"interrupted by signal {int(sig)}" in done.stderr, where)
        check(received == road.commands, f"commands {received}; {where}")
        check((folder / "ExtCtrl.dat").read_bytes() == road.record, f"record written; {where}")
        for name, data in road.files.items():
            check((folder / name).read_bytes() == data, f"{name} changed; {where}")
        history = folder / "history.jsonl"
        lines = history_lines(history)
        check(len(lines) == 1, f"history lines {lines}; {where}")
        line = lines[0]
        check(line["exitCode"] == code and line["verdict"] is None, f"{line}; {where}")
        note = {"key": "interrupted", "value": f"interrupted by signal {int(sig)}"}
        check(note in line["notes"], f"notes {line['notes']}; {where}")
        # Every exchange before the factor command; the factor command itself
        # is on record, as an exchange of the line or its intent line.
        sent = [c["command"] for c in line["commands"]]
        check(sent in (road.commands[:-1], road.commands), f"commands in the line {sent}")
        intents = [i["intent"] for i in intent_lines(history)]
        check(factor in sent or factor in intents, f"{factor} nowhere in the history; {where}")
        events = transcript_events(folder)
        check(events and events[-1] == {"event": "exit", "code": code},
              f"transcript ends {events[-1:]}; {where}")


def main():
    program = sys.argv[1]
    return run_case(f"interrupted {program}", lambda work: case(work, program))


if __name__ == "__main__":
    sys.exit(main())
