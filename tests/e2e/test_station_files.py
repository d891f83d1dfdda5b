# SPDX-License-Identifier: GPL-3.0-or-later
"""The station's own files as the real programs meet them: a settings file
that is a FIFO or far too large (refused and named, the run goes on), a path
setting with a NUL byte in it (not used), the serial port's lock file left by
a killed program (taken over at once) or held by a running one (named in the
box), and the temporary files of killed ietrim saves (gone at the next save).

    python3 test_station_files.py <case>
"""

import os
import socket
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import (Calibrator, build_dir, history_lines, run_in_group,  # noqa: E402
                             run_program, run_case)
from main_roads import ROADS  # noqa: E402

# Where QSerialPort looks for a folder for a port's lock file, in its order.
LOCK_FOLDERS = ["/var/lock", "/etc/locks", "/var/spool/locks", "/var/spool/uucp", "/tmp",
                "/var/tmp", "/var/lock/lockdev", "/run/lock"]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def lock_file(device):
    """The lock file that opening `device` takes (LCK..pts_3 for /dev/pts/3)."""
    name = device[len("/dev/"):] if device.startswith("/dev/") else device
    name = "LCK.." + name.replace("/", "_")
    for folder in LOCK_FOLDERS:
        path = Path(folder) / name
        if os.access(folder, os.R_OK) and (path.exists() or os.access(folder, os.W_OK)):
            return path
    raise AssertionError("no lock folder may be written here")


def settings_env(work):
    """The station's settings folders in the scratch folder, both empty."""
    for folder in ("config", "system"):
        (work / folder / "caltrim").mkdir(parents=True, exist_ok=True)
    return {"XDG_CONFIG_HOME": str(work / "config"), "XDG_CONFIG_DIRS": str(work / "system"),
            "XDG_DATA_HOME": str(work / "data")}


def road_run(program, work, extra_env=None, before=None, operator=None):
    """`program`'s main road in `work` (with `operator` for its script when
    given), `before(cal)` called with the calibrator started; the run, the
    commands received, the calibrator's device and its process number."""
    road = ROADS[program]
    work.mkdir(parents=True, exist_ok=True)
    (work / "state.txt").write_text(road.state)
    road.prepare(work)
    with Calibrator(work, *road.calsim, "--state", str(work / "state.txt")) as cal:
        if before:
            before(cal)
        run = run_program(road.program, work, road.record,
                          road.operator if operator is None else operator, cal.device, road.args,
                          timeout=60, extra_env={**road.extra_env, **(extra_env or {})})
        return run, cal.commands(), cal.device, cal.proc.pid


def doctor(work, env):
    merged = {**os.environ, **env}
    return run_in_group([str(build_dir() / "bin" / "extctrl"), "doctor"], 60, cwd=work,
                        env={k: v for k, v in merged.items() if v is not None})


def case_refused_settings(work):
    # A FIFO nobody writes and a sparse file of 64 MiB where the settings
    # files are: neither holds up a run or the doctor; each is named.
    for scope, kind in [("config", "fifo"), ("system", "fifo"), ("config", "large"),
                        ("system", "large")]:
        folder = work / f"{scope}-{kind}"
        env = settings_env(folder)
        settings = folder / scope / "caltrim" / "caltrim.ini"
        other = folder / ("system" if scope == "config" else "config") / "caltrim" / "caltrim.ini"
        other.write_text("[station]\nname=Bench 4\n")
        if kind == "fifo":
            os.mkfifo(settings)
            reason = "Not a regular file"
        else:
            with open(settings, "wb") as big:
                big.write(b"[station]\nname=Bench 9\n")
                big.truncate(64 << 20)
            reason = "larger than 1 MiB"
        road = ROADS["trim-dc"]
        run, commands, _, _ = road_run("trim-dc", folder / "run", env)
        problems = road.deviations(run.record_bytes, commands)
        where = f"{scope} {kind}: exit {run.code}, {problems}\n{run.stderr}"
        check(run.code == 0 and not problems, where)
        check(run.stderr == f"caltrim: station settings {settings} not used: {reason}\n", where)
        result = doctor(folder, env)
        where = f"{scope} {kind}: exit {result.returncode}\n{result.stdout}{result.stderr}"
        who = "user" if scope == "config" else "system"
        check(result.returncode == 1 and result.stderr == "", where)
        check(f"  {who:<8} {settings} not used: {reason}\n" in result.stdout, where)
        check(f"Not usable: {who} settings file." in result.stdout, where)
        check("  name     Bench 4 " in result.stdout, where)
        if kind == "fifo":
            check(settings.is_fifo(), f"{where}: FIFO gone")


def case_nul_setting(work):
    # A NUL byte in [history] path: the line is named and not used (the
    # history goes to the default file), no file at the path cut short.
    env = settings_env(work)
    cut = work / "hist"
    (work / "config" / "caltrim" / "caltrim.ini").write_bytes(
        b"[history]\npath=" + str(cut).encode() + b"\0.jsonl\n")
    run, commands, _, _ = road_run("trim-dc", work / "run", {**env, "CALTRIM_HISTORY": None})
    where = f"exit {run.code}\n{run.stderr}"
    check(run.code == 0 and not ROADS["trim-dc"].deviations(run.record_bytes, commands), where)
    settings = work / "config" / "caltrim" / "caltrim.ini"
    check(run.stderr == f'caltrim: station settings {settings}, line 2: "path={cut}\\0.jsonl" '
          "holds a NUL byte (a path would be cut short at it); line ignored\n", where)
    check(not cut.exists(), f"{where}: history written to {cut}")
    kept = history_lines(work / "data" / "caltrim" / "history.jsonl")
    check([line["program"] for line in kept] == ["trim-dc"], f"{where}: {kept}")


def case_stale_lock(work):
    # A killed program's lock files: empty, or naming a process that has
    # ended. The run takes the port over at once and leaves no lock behind.
    ended = os.fork()
    if ended == 0:
        os._exit(0)
    os.waitpid(ended, 0)
    for number, text in enumerate(["", f"{ended}\ntrim-dc\n{socket.gethostname()}\n",
                                   f"{ended:>10}\n"]):
        folder = work / str(number)
        locks = []

        def stale(cal, text=text, locks=locks):
            locks.append(lock_file(cal.device))
            locks[0].write_text(text)

        try:
            run, commands, _, _ = road_run("trim-dc", folder, settings_env(folder), stale)
            problems = ROADS["trim-dc"].deviations(run.record_bytes, commands)
            where = f"lock {text!r}: exit {run.code}, {problems}, {run.status()!r}\n{run.stderr}"
            check(run.code == 0 and not problems, where)
            check(not locks[0].exists(), f"{where}: {locks[0]} left")
        finally:
            for lock in locks:
                lock.unlink(missing_ok=True)


def case_live_lock(work):
    # The port locked by a running program (the simulator's own number in
    # the lock): nothing is sent, and the box names the port and the lock.
    locks = []

    def held(cal):
        locks.append(lock_file(cal.device))
        locks[0].write_text(f"{cal.proc.pid}\ncalsim\n{socket.gethostname()}\n")

    try:
        run, commands, device, pid = road_run("trim-ac3", work, settings_env(work), held,
                                              operator="OK\n")
        boxes = [box["text"] for box in run.of("box")]
        shown = (f"Serial port {device} is locked: its lock file {locks[0]} names process "
                 f"{pid} (calsim), which is running")
        where = f"exit {run.code}, boxes {boxes}\n{run.stderr}"
        check(commands == [], f"{where}: sent {commands}")
        check(any(shown in box for box in boxes), where)
        check(locks[0].read_text() == f"{pid}\ncalsim\n{socket.gethostname()}\n", where)
    finally:
        for lock in locks:
            lock.unlink(missing_ok=True)


def case_ietrim_temporaries(work):
    # Saves of the factor file killed before their rename left their
    # temporary files; the next ietrim save removes those, and no other file.
    road = ROADS["ietrim"]
    folder = work / "run"
    folder.mkdir(parents=True)
    stale = [folder / ".UNIT-42.txt.Ab12Cd", folder / ".UNIT-42.txt.x9Y8z7"]
    others = [folder / ".UNIT-42.txt.tmp", folder / ".UNIT-43.txt.Ab12Cd",
              folder / ".ExtCtrl.dat.Ab12Cd", folder / "UNIT-42.txt.Ab12Cd"]
    for path in stale + others:
        path.write_text("left behind")
    run, commands, _, _ = road_run("ietrim", folder, settings_env(work))
    problems = road.deviations(run.record_bytes, commands)
    where = f"exit {run.code}, {problems}\n{run.stderr}"
    check(run.code == 0 and not problems, where)
    check(not any(path.exists() for path in stale), f"{where}: {sorted(os.listdir(folder))}")
    check(all(path.read_text() == "left behind" for path in others), where)
    left = sorted(name for name in os.listdir(folder) if name.startswith(".UNIT-42.txt."))
    check(left == [".UNIT-42.txt.tmp"], f"{where}: {left}")


if __name__ == "__main__":
    name = sys.argv[1]
    sys.exit(run_case(f"station files {name}", globals()["case_" + name]))
