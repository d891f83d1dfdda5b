# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the real caltrim programs the way the host does: a record in
ExtCtrl.dat, the simulated calibrator on a pseudo-terminal, the scripted
operator, and then the record, the calibrator's command log and the
transcript out. Used by the end-to-end tests, the demo and the benchmark."""

import json
import os
import shutil
import resource
import signal
import struct
import subprocess
import tempfile
import time
from dataclasses import dataclass, field
from pathlib import Path

ENCODING = "cp1252"

# (name, offset, width, kind) of the standard 215-byte record.
RECORD_FIELDS = [
    ("functionCode", 0, 20, "text"), ("frequency", 20, 20, "text"),
    ("nominal", 40, 20, "text"), ("range", 60, 20, "text"),
    ("text5", 80, 20, "text"), ("text6", 100, 20, "text"),
    ("text7", 120, 20, "text"), ("reading", 140, 20, "text"),
    ("percentOfSpec", 160, 2, "int"), ("mode", 162, 2, "text"),
    ("resultText", 164, 20, "text"), ("rerunCountIn", 184, 2, "int"),
    ("text13", 186, 20, "text"), ("restartFlag", 206, 2, "int"),
    ("rerunCountOut", 208, 2, "int"), ("serialPort", 210, 5, "text"),
]
RECORD_LENGTH = 215
# The two factor-file stems that follow in ietrim's 245-byte record.
STEM_FIELDS = [("FactorFileStem1", 215, 15, "text"), ("FactorFileStem2", 230, 15, "text")]
TESTER_RECORD_LENGTH = 245
# ietrim-keyin's record stops before serialPort.
SHORT_RECORD_LENGTH = 210


def fields_within(length: int) -> list:
    return [f for f in RECORD_FIELDS + STEM_FIELDS if f[1] + f[2] <= length]


def pack_record(length: int = RECORD_LENGTH, **values) -> bytes:
    data = bytearray(b" " * length)
    for name, offset, width, kind in fields_within(length):
        value = values.get(name, 0 if kind == "int" else "")
        if kind == "int":
            data[offset:offset + 2] = struct.pack("<h", value)
        else:
            data[offset:offset + width] = value.encode(ENCODING)[:width].ljust(width)
    return bytes(data)


def unpack_record(data: bytes) -> dict:
    length = max(len(data), RECORD_LENGTH)
    data = data.ljust(length, b"\0")
    out = {}
    for name, offset, width, kind in fields_within(length):
        chunk = data[offset:offset + width]
        out[name] = struct.unpack("<h", chunk)[0] if kind == "int" else chunk.decode(ENCODING)
    return out


def build_dir() -> Path:
    return Path(os.environ.get("CALTRIM_BUILD", Path(__file__).resolve().parents[2] / "build")).resolve()


# The simulator's reply layouts (calsim --layout): the programs must read the
# same values from each. Only trim-ac3 reads "unterminated" replies.
LAYOUTS = ("standard", "compact", "loose", "unterminated")
# How the simulator writes the numbers of the "Y" dump's fields (calsim
# --fields), the instrument's own first: the programs must read the same
# values from each.
FIELD_STYLES = ("right", "left", "zeros", "decimal")


class Calibrator:
    """The simulated calibrator (build/bin/calsim) on a pseudo-terminal, its
    replies in `layout` and, when given, the dump's fields in the style
    `fields`."""

    def __init__(self, workdir: Path, *args: str, layout: str = "standard", fields: str = None):
        if layout not in LAYOUTS:
            raise ValueError(f"no reply layout {layout!r}; layouts: {', '.join(LAYOUTS)}")
        if fields is not None and fields not in FIELD_STYLES:
            raise ValueError(f"no field style {fields!r}; styles: {', '.join(FIELD_STYLES)}")
        self.log_path = workdir / "calsim.log"
        self.state_path = workdir / "calsim-state.txt"
        self.layout = layout
        style = ["--fields", fields] if fields else []
        cmd = [str(build_dir() / "bin" / "calsim"), "--log", str(self.log_path),
               "--layout", layout, *style, *args]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True)
        self.device = self.proc.stdout.readline().strip()
        if not self.device:
            raise RuntimeError("calsim did not start: " + self.proc.stderr.read())

    def commands(self) -> list:
        if not self.log_path.exists():
            return []
        lines = self.log_path.read_text(encoding="latin-1").splitlines()
        # Lines starting with "#" are the simulator's warnings, not commands.
        return [line.split("\t", 1)[1] if "\t" in line else "" for line in lines
                if not line.startswith("#")]

    def warnings(self) -> list:
        """The simulator's warnings in its log (a command outside its function)."""
        if not self.log_path.exists():
            return []
        lines = self.log_path.read_text(encoding="latin-1").splitlines()
        return [line for line in lines if line.startswith("#")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


@dataclass
class Run:
    code: int
    record: dict
    record_bytes: bytes
    events: list
    wall: float
    cpu: float = 0.0
    peak_kb: int = None  # None: not measured
    workdir: Path = None
    stderr: str = ""

    def of(self, kind: str) -> list:
        return [e for e in self.events if e.get("event") == kind]

    def status(self) -> str:
        statuses = self.of("status")
        return statuses[-1]["text"] if statuses else ""


def run_in_group(command, timeout: float, **popen) -> subprocess.CompletedProcess:
    """subprocess.run(command, capture_output=True, text=True, timeout=timeout)
    with the command in a process group of its own: on a time-out the whole
    group is killed and reaped, not only its first process (a wrapper such as
    time, or a tool that starts a program), so that nothing is left holding
    the port or the record; then TimeoutExpired is raised as by run."""
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True, **popen)
    try:
        out, err = proc.communicate(timeout=timeout)
    except BaseException:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.communicate()
        raise
    return subprocess.CompletedProcess(command, proc.returncode, out, err)


def run_measured(command, timeout: float, **popen):
    """Runs `command` through run_in_group under /usr/bin/time, which writes the
    peak memory to a file of its own (never mixed with the program's stderr).
    Returns the completed process and the peak memory in kB, or None when it
    could not be read."""
    handle, peak_name = tempfile.mkstemp(prefix="caltrim-peak-", suffix=".txt")
    os.close(handle)
    peak_path = Path(peak_name)
    try:
        proc = run_in_group(["/usr/bin/time", "-o", peak_name, "-f", "%M", *command], timeout,
                            **popen)
        # time writes "Command exited with non-zero status N" before the figure.
        lines = peak_path.read_text().strip().splitlines()
        peak = int(lines[-1]) if lines and lines[-1].strip().isdigit() else None
        return proc, peak
    finally:
        peak_path.unlink(missing_ok=True)


class Launcher:
    """How a run starts a program and names its files and ports: the native
    programs of build/bin, port 1 and 3 on the simulator's pseudo-terminal.
    The Windows tests (tests/wine) start the .exe programs under wine."""

    def command(self, program: str, args) -> list:
        return [str(build_dir() / "bin" / program), *args]

    def path(self, path: Path) -> str:
        """A file's path as the program is handed it."""
        return str(path)

    def port_env(self, device: str) -> dict:
        return {"CALTRIM_COM1": device, "CALTRIM_COM3": device}

    def env(self) -> dict:
        return {}


LAUNCHER = Launcher()


def prepare_run(workdir: Path, record: bytes = None, operator: str = "", device: str = None,
                extra_env=None) -> dict:
    """Puts the record and the operator script into `workdir`, takes away an
    earlier transcript, and returns the environment a program runs in there:
    the script, the transcript (workdir/transcript.jsonl), the history
    (workdir/history.jsonl unless `extra_env` names one) and the ports on
    `device`."""
    workdir.mkdir(parents=True, exist_ok=True)
    if record is not None:
        (workdir / "ExtCtrl.dat").write_bytes(record)
    script = workdir / "operator.txt"
    script.write_text(operator)
    transcript = workdir / "transcript.jsonl"
    if transcript.exists():
        transcript.unlink()
    env = dict(os.environ)
    env.update(LAUNCHER.env())
    env.update({"CALTRIM_OPERATOR": LAUNCHER.path(script),
                "CALTRIM_TRANSCRIPT": LAUNCHER.path(transcript)})
    env.setdefault("QT_QPA_PLATFORM", "offscreen")
    # Never the user's own history: a file beside the record unless the caller
    # names one (or switches it off with an empty value).
    env.setdefault("CALTRIM_HISTORY", LAUNCHER.path(workdir / "history.jsonl"))
    if device:
        env.update(LAUNCHER.port_env(device))
    if extra_env:
        env.update(extra_env)
    # A None value takes the variable away.
    return {name: value for name, value in env.items() if value is not None}


def transcript_events(workdir: Path) -> list:
    """The events of the transcript a run in `workdir` left."""
    transcript = workdir / "transcript.jsonl"
    if not transcript.exists():
        return []
    return [json.loads(line) for line in transcript.read_text(encoding="utf-8").splitlines()
            if line.strip()]


def run_program(program: str, workdir: Path, record: bytes = None, operator: str = "",
                device: str = None, args=(), timeout: float = 120, extra_env=None,
                wrapper=()) -> Run:
    """Runs the program in `workdir` (through `wrapper`, command words put before
    it, such as a change of user) and collects what it left."""
    env = prepare_run(workdir, record, operator, device, extra_env)
    record_path = workdir / "ExtCtrl.dat"
    start = time.monotonic()
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc, peak = run_measured([*wrapper, *LAUNCHER.command(program, args)], timeout, cwd=workdir,
                              env=env)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    events = transcript_events(workdir)
    data = record_path.read_bytes() if record_path.is_file() else b""
    return Run(proc.returncode, unpack_record(data), data, events, wall, cpu, peak, workdir,
               proc.stderr)


def history_entries(path: Path) -> list:
    """Every line of the history file parsed, the runs' own lines and the
    intent lines written ahead of each factor command (a damaged line
    raises)."""
    if not path.exists():
        return []
    # A blank line is no run (a line end put in front of a line that found
    # another run's line still being written).
    return [json.loads(line) for line in path.read_text(encoding="utf-8").splitlines()
            if line.strip()]


def history_lines(path: Path) -> list:
    """The runs' own lines of the history file, each parsed."""
    return [line for line in history_entries(path) if "intent" not in line]


def intent_lines(path: Path) -> list:
    """The intent lines of the history file: what a run was about to send."""
    return [line for line in history_entries(path) if "intent" in line]


QUERIES = {"T", "X", "%", "Y", "V", "U"}


def check_intents(path: Path, run_line: dict):
    """Every command of the run but a query had its intent line, naming the
    run, written before it went out (AssertionError otherwise)."""
    intents = [i["intent"] for i in intent_lines(path) if i.get("run") == run_line["run"]]
    sent = [c["command"] for c in run_line["commands"] if c["command"] not in QUERIES]
    if intents != sent:
        raise AssertionError(f"intent lines {intents} for the commands {sent}")


def poll(condition, seconds):
    """Whether `condition()` comes true within `seconds`, looked at in short
    steps."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def scratch(prefix: str) -> Path:
    return Path(tempfile.mkdtemp(prefix=prefix))


def run_case(name: str, case) -> int:
    """Runs `case(work)` in a scratch directory: PASS removes it, FAIL (an
    AssertionError) keeps it and names it. Returns the exit status."""
    work = scratch(f"caltrim-{name.replace(' ', '-')}-")
    try:
        case(work)
    except AssertionError as failure:
        print(f"FAIL {name}: {failure}\n(work directory kept: {work})")
        return 1
    print(f"PASS {name}")
    shutil.rmtree(work, ignore_errors=True)
    return 0


def report_runs(names, results, what: str) -> int:
    """Prints PASS or FAIL with its problems for each named run, then the
    count; returns the exit status (1 when any failed)."""
    failed = 0
    for name, problems in zip(names, results):
        if problems:
            failed += 1
            print(f"FAIL {name} ({what}): " + "; ".join(problems))
        else:
            print(f"PASS {name} ({what})")
    print(f"{len(results) - failed} passed, {failed} failed ({what})")
    return 1 if failed else 0
