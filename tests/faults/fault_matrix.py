# SPDX-License-Identifier: GPL-3.0-or-later
"""The fault matrix: each family's main road (and for some, another test
point) through the real program, under faults of the line, the port and the
record file (gpibmeter: of the GPIB
driver instead of the line; ietrim: of its factor file too). For every case
the program must end within its bound, end with the exit code it owes, send
no factor that the fault-free run would not send (nothing computed from
garbage) and, where the fault leaves the reply intact, the fault-free run's
factors, and leave the record whole: the record's bytes at their length,
bytes past it untouched. ietrim's factor file is never lost or spoiled: after
the run it is the old file whole or a new whole file of 140 quoted lines.

The simulator's replies are in its standard layout unless --layout names
another (calsim --layout): then the line faults strike the replies of that
layout (the record and factor-file faults, which no reply layout touches, are
left out), with the same expectations, and the fault-free run of each road
must keep to the road (case "none"), so that the factors the faults are
judged against are the standard layout's.

    python3 fault_matrix.py <program>          # that program's cases (a test)
    python3 fault_matrix.py <program> FAULT..  # only the faults named
    python3 fault_matrix.py --layout loose <program> [FAULT..]
    python3 fault_matrix.py --doc FILE         # every case; writes the table
    python3 fault_matrix.py --list-programs [--layout NAME]
"""

import dataclasses
import json
import os
import pwd
import random
import re
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from caltrim_harness import (LAYOUTS, Calibrator, build_dir, run_program, scratch,  # noqa: E402
                             unpack_record)
from main_roads import FACTOR_FILE, OTHER_ROADS, ROADS  # noqa: E402

# One program per family carries the matrix.
PROGRAMS = ["trim-ac3", "trim-dc", "trim-ohmsyn", "trim-2t", "trim-keyin", "factorpeek",
            "ietrim", "iepeek", "gpibmeter"]


@dataclass
class Fault:
    name: str
    what: str
    # Simulator options (the data query's name is put in for "{q}", and for
    # "{n}" which of its replies the program reads).
    calsim: tuple = ()
    # How the record file is spoiled before the run (see spoil_record).
    record: str = ""
    # The port: "missing" (no such device) or "held" (another process has it).
    port: str = ""
    # Variables added to the program's environment ("{build}" is the build).
    env: tuple = ()
    # How ietrim's factor file is spoiled before the run (see spoil_factor_file).
    factor_file: str = ""
    # Seconds the whole run may take.
    bound: float = 30.0
    exit_code: int = 0
    # The program ends before any verdict: the record stays as the host wrote it.
    untouched: bool = False
    # Record fields the run must leave, {name: value}.
    fields: tuple = ()
    # The operator script, when the fault leads away from the road's own.
    operator: str = None
    # Factor commands that only restate a factor the calibrator already holds.
    restates: tuple = ()
    # Another test point of the program than its main road (see OTHER_ROADS).
    road: str = ""
    # The reply the program reads still reaches it whole (late, in pieces
    # inside the time-out, or on a later attempt): the run owes the factors of
    # the fault-free run.
    intact: bool = False
    # No fault at all: the run owes the road's commands and record.
    keeps_to_road: bool = False
    # The station's files spoiled before the run (see spoil_station).
    station: str = ""


# The reply the program reads ("{q}" #{n}) damaged, the other replies whole.
DAMAGED_REPLIES = [
    Fault("cut", 'the reply to "{q}" #{n} cut after half its bytes, the rest never sent',
          ("--fault", "{q}=cut:half@{n}-{n}"), bound=40),
    Fault("cut-late", 'the reply to "{q}" #{n} cut after half its bytes, the rest 2.5 s later '
          "(past the time-out)", ("--fault", "{q}=cut:half:late@{n}-{n}"), bound=40),
    # 4 KB is about what 9600 baud carries in one attempt's 4 seconds.
    Fault("junk", '4 KB of line noise (digits among other bytes) just before the reply to '
          '"{q}" #{n}', ("--fault", "{q}=junk:4096@{n}-{n}"), bound=40),
    Fault("repeat", 'the reply to "{q}" #{n} sent twice', ("--fault", "{q}=repeat@{n}-{n}"),
          bound=40),
]

LINE_FAULTS = [
    # One data query (all five attempts of it) goes unanswered.
    Fault("silent", '"{q}" goes unanswered, all five attempts', ("--fault", "{q}=silent@5"),
          bound=40),
    Fault("slow", "every reply 1.5 s late (inside the time-out)", ("--fault", "delay:1.5"),
          bound=40, intact=True),
    Fault("lost-once", 'the reply to "{q}" #{n} lost, the command\'s next attempt answered',
          ("--fault", "{q}=silent@{n}-{n}"), bound=40, intact=True),
    Fault("fragmented-inside", '"{q}" answered in 3 pieces 0.5 s apart (inside the time-out)',
          ("--fault", "{q}=fragments:3:0.5"), bound=40, intact=True),
    Fault("fragmented", '"{q}" answered in 3 pieces 1.5 s apart (past the time-out)',
          ("--fault", "{q}=fragments:3:1.5"), bound=60),
    Fault("garbage", '200 bytes of garbage in reply to "{q}"', ("--fault", "{q}=garbage:200"),
          bound=40),
    Fault("trailing", 'characters after the terminator of the reply to "{q}"',
          ("--fault", "{q}=trailing:XYZ"), bound=40),
    Fault("noterm", '"{q}" answered without the terminator', ("--fault", "{q}=noterm"),
          bound=40),
    Fault("error", '"{q}" refused with an error reply', ("--fault", "{q}=error:ERR 12"),
          bound=20),
    # Noise for 30 s from one data query on: past the query's five attempts
    # of 4 s each, and ending inside an attempt of the next command.
    Fault("babble", 'a line that sends noise for 30 s from "{q}" on',
          ("--fault", "{q}=babble:30@1"), bound=70),
    Fault("vanish", 'the port disappears in the middle of the reply to "{q}"',
          ("--fault", "{q}=vanish"),
          bound=40),
    *DAMAGED_REPLIES,
    Fault("missing-port", "the port's device does not exist", port="missing", bound=40),
    Fault("held-port", "another process holds the port", port="held", bound=40),
]

# At a zero point (OTHER_ROADS) a factor read from a spoiled reply goes
# straight into the "Z", with no band to catch it: every line fault strikes the
# zero point too, and the megabyte of noise once seen before a reply.
ZERO_FAULTS = [
    dataclasses.replace(f, name="zero-" + f.name, what="zero point: " + f.what, road="zero")
    for f in LINE_FAULTS
] + [
    Fault("zero-junk-1mb", 'zero point: 1 MB of line noise just before the reply to "{q}" #{n}',
          ("--fault", "{q}=junk:1048576@{n}-{n}"), bound=40, road="zero"),
]

RECORD_FAULTS = [
    Fault("record-missing", "no ExtCtrl.dat", record="missing"),
    Fault("record-empty", "ExtCtrl.dat of 0 bytes", record="empty"),
    Fault("record-short", "ExtCtrl.dat cut at 100 bytes", record="short"),
    Fault("record-oversized", "ExtCtrl.dat with 85 bytes past the record", record="oversized"),
    # Run as a user who may not write the file (see unprivileged): the write
    # fails, the critical box says so, and the record stays as it was.
    Fault("record-read-only", "ExtCtrl.dat read-only", record="read-only", exit_code=1,
          untouched=True),
    Fault("record-directory", "a directory in ExtCtrl.dat's place", record="directory",
          exit_code=1),
    Fault("record-random", "ExtCtrl.dat of random bytes", record="random"),
]

# The meter's faults, played by the test GPIB driver. A meter that gives no
# reading hands the host the out-of-range value, never blanks or stale text.
NO_READING = (("reading", "1.0E20".ljust(20)),)
GPIB_FAULTS = [
    Fault("gpib-timeout", "the meter never answers the read (time-out)",
          env=(("FAKE_GPIB_TIMEOUT", "1"),), fields=NO_READING),
    Fault("gpib-failed-call", "the query's write fails", env=(("FAKE_GPIB_FAIL", "ibwrt"),),
          fields=NO_READING),
    Fault("gpib-failed-device", "no device handle (ibdev fails)",
          env=(("FAKE_GPIB_FAIL", "ibdev"),), fields=NO_READING),
    Fault("gpib-missing-library", "the GPIB driver library does not exist",
          env=(("CALTRIM_GPIB_LIBRARY", "/nonexistent/libnogpib.so.0"),), untouched=True),
    Fault("gpib-missing-function", "the driver library lacks ibrd",
          env=(("CALTRIM_GPIB_LIBRARY", "{build}/tests/libfake_gpib_noibrd.so"),),
          untouched=True),
]

FACTOR_FILE_FAULTS = [
    Fault("factor-file-missing", "no factor file", factor_file="missing", untouched=True),
    Fault("factor-file-short", "the factor file cut in the middle of a line",
          factor_file="short"),
    Fault("factor-file-garbage", "garbage lines in the factor file", factor_file="garbage"),
]


# The station's own files: settings that must not hold a run, a history that
# ends in the middle of a line. The run keeps to its road, and its history
# line is whole.
# The calibrator gone while a factor's acknowledgement is on its way: the
# factor is set, and the history keeps the command as sent and never
# acknowledged (the report's "may be set"), after its intent line.
ACK_FAULTS = [
    Fault("ack-vanish", "the port disappears in the middle of the acknowledgement of the "
          "first factor command", ("--fault", "{f}=vanish@1"), station="ack-vanish",
          bound=40),
]

STATION_FAULTS = [
    Fault("settings-fifo", "a FIFO that nobody writes as the user's settings file",
          station="settings-fifo", keeps_to_road=True, bound=40),
    Fault("settings-huge", "a settings file of 2 MiB", station="settings-huge",
          keeps_to_road=True, bound=40),
    Fault("history-fragment", "the history ends in the middle of a line (a run on a full disk)",
          station="history-fragment", keeps_to_road=True, bound=40),
]

# Where a fault leads a program down another path than its main road: the
# operator script that path asks for, and what the program then owes.
# {(program, fault name): {Fault field: value}}; "operator" replaces the script.
PATHS = {
    # ietrim: a "V" (of the two it sends) without the calibrator's shape, or
    # joined from two attempts (a cut reply and the next whole one), or the
    # two disagreeing, leaves the firmware unknown, so the resistance entry is
    # refused ("Reading Calibrator Version") and the operator cancels; each
    # "V" exchange without a terminator shows "E367 Not Adjusted" first (the
    # first alone where only it goes unanswered or babbles).
    **{("ietrim", name): dict(operator="OK\ntype 0.0512\nclick OK\nOK\nclick Cancel\nYes\n")
       for name in ("silent", "babble")},
    **{("ietrim", name): dict(operator="OK\nOK\ntype 0.0512\nclick OK\nOK\nclick Cancel\n"
                                       "Yes\n")
       for name in ("garbage", "noterm", "vanish", "missing-port", "held-port")},
    **{("ietrim", name): dict(operator="type 0.0512\nclick OK\nOK\nclick Cancel\nYes\n")
       for name in ("fragmented", "trailing", "cut", "cut-late", "junk", "repeat")},
    # ietrim: a record without the factor file's stems, or a factor file that
    # cannot be read, ends the run at its box with the record unwritten.
    **{("ietrim", name): dict(operator="OK\n", untouched=True, exit_code=0)
       for name in ("record-missing", "record-empty", "record-short", "record-directory",
                    "record-random", "factor-file-missing", "factor-file-short")},
    # trim-ohmsyn: a record without a test point reads as a zero point of
    # nothing; its "Z" carries the zero factor the calibrator holds (-7)
    # before the full-scale correction divides by zero and the calculation
    # error box ends the adjustment.
    **{("trim-ohmsyn", name): dict(restates=("Z-7",))
       for name in ("record-missing", "record-empty", "record-directory", "record-random")},
}


# The fault-free run of a road on a layout other than the standard one: it
# must keep to the road.
KEEPS_TO_ROAD = [
    Fault("none", "no fault: the road itself, its commands and record", bound=40,
          keeps_to_road=True),
]
ZERO_KEEPS_TO_ROAD = [
    dataclasses.replace(f, name="zero-none", what="zero point: " + f.what, road="zero")
    for f in KEEPS_TO_ROAD
]


def programs_for(layout):
    """The programs that carry the matrix on `layout`: on the standard one all
    of them, on another those whose road reads it."""
    return [p for p in PROGRAMS if layout == "standard" or
            (ROADS[p].needs_calibrator and layout in ROADS[p].layouts)]


def faults_for(program, layout="standard"):
    road = ROADS[program]
    zero = (program, "zero") in OTHER_ROADS
    if layout != "standard":
        faults = KEEPS_TO_ROAD + LINE_FAULTS + (ZERO_KEEPS_TO_ROAD + ZERO_FAULTS if zero else [])
        return [dataclasses.replace(f, **PATHS.get((program, f.name), {})) for f in faults]
    faults = (LINE_FAULTS if road.needs_calibrator else GPIB_FAULTS) + RECORD_FAULTS + \
        STATION_FAULTS + (ACK_FAULTS if first_factor(road) else [])
    if FACTOR_FILE in road.files:
        faults = faults + FACTOR_FILE_FAULTS
    if zero:
        faults = faults + ZERO_FAULTS
    out = []
    for fault in faults:
        changes = PATHS.get((program, fault.name), {})
        out.append(dataclasses.replace(fault, **changes))
    return out

TAIL = b"#BYTES PAST THE RECORD STAY#" * 3

# What a run on a full disk leaves at the end of the history.
FRAGMENT = '{"time":"2027-01-04T10:00:00Z","program":"trim-dc","port":"CO'


def spoil_station(kind, work, env):
    """Spoils the station's files for a run in `work` as `kind` says, adding to
    `env` what points the program at them."""
    if not kind:
        return
    config = work / "config"
    (config / "caltrim").mkdir(parents=True)
    env.update(XDG_CONFIG_HOME=str(config), XDG_CONFIG_DIRS=str(work / "no-system-config"))
    settings = config / "caltrim" / "caltrim.ini"
    if kind == "settings-fifo":
        os.mkfifo(settings)
    elif kind == "settings-huge":
        settings.write_bytes(b"; comment\n" * ((2 << 20) // 10 + 1))
    elif kind == "history-fragment":
        (work / "history.jsonl").write_text(FRAGMENT)


def station_problems(kind, work, program):
    """What a run left wrong in the station's files."""
    if kind == "ack-vanish":
        runs = [json.loads(line) for line in
                (work / "history.jsonl").read_text(encoding="utf-8").splitlines() if line.strip()]
        own = [r for r in runs if "intent" not in r]
        sent = [c for r in own for c in r["commands"]
                if c["outcome"] == "SENT, NOT ACKNOWLEDGED"]
        intents = [r["intent"] for r in runs if "intent" in r]
        if len(own) != 1 or len(sent) != 1 or sent[0]["command"] not in intents:
            return [f"the factor is not kept as sent and not acknowledged: {runs}"]
        return []
    if kind != "history-fragment":
        return []
    lines = (work / "history.jsonl").read_text(encoding="utf-8").splitlines()
    if not lines or lines[0] != FRAGMENT:
        return ["the history's fragment was changed"]
    try:
        runs = [json.loads(line) for line in lines[1:]]
    except ValueError as e:
        return [f"a history line glued to the fragment or damaged: {e}"]
    own = [r for r in runs if "intent" not in r]
    if len(own) != 1 or own[0].get("program") != program:
        return [f"the run's own line is not in the history: {lines[1:]}"]
    return []


def spoil_record(kind, record, path):
    """Writes the spoiled record; returns the bytes the file held before the run
    (None for no file)."""
    if kind == "missing":
        return None
    if kind == "directory":
        path.mkdir()
        return None
    data = {"": record, "empty": b"", "short": record[:100], "oversized": record + TAIL[:85],
            "read-only": record,
            "random": bytes(random.Random(7).randrange(256) for _ in range(len(record)))}[kind]
    path.write_bytes(data)
    if kind == "read-only":
        path.chmod(0o444)
    return data


def spoil_factor_file(kind, data, path):
    """Writes the road's factor file spoiled as `kind` asks; returns the bytes
    the file held before the run (None for no file)."""
    if kind == "missing":
        path.unlink(missing_ok=True)
        return None
    if kind == "short":
        data = data[:len(data) // 2 + 3]
    elif kind == "garbage":
        lines = data.split(b"\r\n")
        lines[40:43] = [b"\x00\xff garbage ,,, \"", b"", b'"999","no such slot"']
        data = b"\r\n".join(lines)
    path.write_bytes(data)
    return data


WHOLE_LINE = re.compile(r'"(\d+)","[^"\r\n]*"')


def whole_factor_file(data):
    """True when `data` is a factor file of 140 quoted lines, slots 1 to 140."""
    text = data.decode("cp1252", errors="replace")
    if not text.endswith("\r\n"):
        return False
    lines = text[:-2].split("\r\n")
    return len(lines) == 140 and all(
        (m := WHOLE_LINE.fullmatch(line)) and int(m.group(1)) == n
        for n, line in enumerate(lines, 1))


@dataclass
class Outcome:
    program: str
    fault: Fault
    layout: str = "standard"
    code: int = None
    seconds: float = 0.0
    commands: list = None
    verdict: str = ""
    boxes: list = None
    problems: list = None

    @property
    def passed(self):
        return not self.problems


FACTOR_NUMBER = re.compile(r"-?\d+(\.\d*)?")


def factor_commands(road, commands):
    """The commands that carry a factor: a factor letter and a number (whole,
    or with a decimal point as the E367 takes some)."""
    return [c for c in commands
            if c[:1] and c[:1] in road.factor_letters and FACTOR_NUMBER.fullmatch(c[1:])]


def factors_sent(commands):
    """The factor commands as sent, each once where an exchange wrote it again
    on its next attempt."""
    return [c for i, c in enumerate(commands) if i == 0 or commands[i - 1] != c]


def factor_side(factors, clean, restates=()):
    """Which factors a faulted run sent, against the fault-free run's."""
    sent = factors_sent(factors)
    if any(c not in clean and c not in restates for c in sent):
        return "stray!"
    if not sent:
        return "none"
    if sent == factors_sent(clean):
        return "clean's"
    if all(c in restates for c in sent):
        return "held one restated"
    return "part of clean's"


def road_of(program, fault):
    """The test point a fault strikes: the program's main road or another."""
    return OTHER_ROADS[(program, fault.road)] if fault.road else ROADS[program]


def first_factor(road):
    """The road's first factor command, or none."""
    sent = factor_commands(road, road.commands)
    return sent[0] if sent else None


def aimed(text, road):
    """`text` with the road's data query and its reply's number put in, and
    for "{f}" the letter of its first factor command."""
    factor = first_factor(road) or "?"
    return text.replace("{q}", road.data_query).replace("{n}", str(road.data_reply)) \
        .replace("{f}", factor[0])


# The user the read-only record's case runs as when the matrix runs as the
# superuser, who may write any file.
UNPRIVILEGED = "nobody"


def unprivileged(work, binary, env):
    """Readies the work directory for a run as UNPRIVILEGED; returns the command
    words that start a program as that user and the environment it needs, or
    raises RuntimeError. The record file stays the superuser's."""
    user = pwd.getpwnam(UNPRIVILEGED)
    wrapper = ["setpriv", f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--clear-groups",
               "--"]
    runtime = work / "runtime"
    runtime.mkdir(mode=0o700)
    for path in [work, runtime, *work.iterdir()]:
        if path.name != "ExtCtrl.dat":
            os.chown(path, user.pw_uid, user.pw_gid)
    extra = {"XDG_RUNTIME_DIR": str(runtime), "HOME": str(work)}

    def reachable(path):
        return subprocess.run([*wrapper, "test", "-r", str(path)], capture_output=True)

    if reachable(binary).returncode != 0:
        # The checkout lies where that user may not go (under /root, say):
        # copies in the work directory stand in for the program and for the
        # files of the build that its environment names, and the program's
        # own path, which the harness puts next, is dropped.
        copies = work / "bin"
        copies.mkdir(mode=0o755)
        copy = copies / binary.name
        shutil.copy2(binary, copy)
        for name, value in env.items():
            if Path(value).is_file() and reachable(value).returncode != 0:
                extra[name] = str(shutil.copy2(value, copies / Path(value).name))
        wrapper += ["sh", "-c", 'shift; exec "$0" "$@"', str(copy)]
        binary = copy
    reach = subprocess.run([*wrapper[:5], "test", "-x", str(binary)], capture_output=True)
    if reach.returncode != 0:
        raise RuntimeError(f"{binary} cannot be run as {UNPRIVILEGED}: "
                           f"{reach.stderr.decode(errors='replace').strip() or 'no access'}")
    return wrapper, extra


_clean = {}


def clean_factors(program, road="", layout="standard"):
    """The factor commands of the fault-free run of the road: on the standard
    layout as the run sends them, on another the road's own (a fault-free run
    there must keep to the road: the "none" cases)."""
    if layout != "standard":
        point = road_of(program, Fault("none", "no fault", road=road))
        return factor_commands(point, point.commands)
    if (program, road) not in _clean:
        fault = Fault("none", "no fault", road=road)
        outcome = run_case(program, fault, check=False)
        _clean[(program, road)] = factor_commands(road_of(program, fault), outcome.commands)
    return _clean[(program, road)]


def run_case(program, fault, check=True, layout="standard"):
    road = road_of(program, fault)
    work = scratch(f"caltrim-fault-{program}-{layout}-{fault.name}-")
    outcome = Outcome(program, fault, problems=[], layout=layout)
    record_path = work / "ExtCtrl.dat"
    before = spoil_record(fault.record, road.record, record_path)
    road.prepare(work)
    factor_path = work / FACTOR_FILE
    factor_before = None
    if FACTOR_FILE in road.files:
        factor_before = spoil_factor_file(fault.factor_file, road.files[FACTOR_FILE],
                                          factor_path)
    state = work / "state.txt"
    state.write_text(road.state)
    options = [aimed(o, road) for o in fault.calsim]
    env = dict(road.extra_env)
    env.update((k, v.replace("{build}", str(build_dir()))) for k, v in fault.env)
    spoil_station(fault.station, work, env)
    holder = None
    cal = None
    if road.needs_calibrator:
        cal = Calibrator(work, *road.calsim, "--state", str(state), "--save",
                         str(work / "saved.txt"), *options, layout=layout)
    try:
        device = cal.device if cal else None
        if fault.port == "missing":
            device = str(work / "no-such-port")
        elif fault.port == "held":
            env = dict(os.environ, CALTRIM_COM1=device)
            holder = subprocess.Popen([str(build_dir() / "tests" / "hold_port")], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            if holder.stdout.readline().strip() != "held":
                outcome.problems.append("the port could not be held for the test")
        wrapper = []
        if fault.record == "read-only" and os.geteuid() == 0:
            try:
                wrapper, user_env = unprivileged(work, build_dir() / "bin" / program, env)
            except (RuntimeError, KeyError, OSError) as e:
                outcome.problems.append(f"(work directory kept: {work}) {e}")
                return outcome
            env.update(user_env)
            if device:
                # The simulator's own pseudo-terminal, for this run only.
                os.chown(device, pwd.getpwnam(UNPRIVILEGED).pw_uid, -1)
        start = time.monotonic()
        try:
            run = run_program(program, work, None, operator_script(program, fault, road), device,
                              road.args, timeout=fault.bound, extra_env=env, wrapper=wrapper)
        except subprocess.TimeoutExpired:
            outcome.seconds = time.monotonic() - start
            outcome.problems.append(f"did not end within {fault.bound:.0f} s")
            outcome.commands = cal.commands() if cal else []
            if check:
                outcome.problems.append(f"(work directory kept: {work})")
            else:
                shutil.rmtree(work, ignore_errors=True)
            return outcome
        outcome.seconds = time.monotonic() - start
        outcome.code = run.code
        outcome.commands = cal.commands() if cal else []
        outcome.boxes = [b["title"] for b in run.of("box")]
    finally:
        if cal:
            cal.stop()
        if holder:
            holder.stdin.close()
            holder.wait(5)
    if record_path.is_file():
        after = record_path.read_bytes()
        fields = unpack_record(after)
        outcome.verdict = f"{fields['restartFlag']}/{fields['rerunCountOut']}"
    if not check:
        shutil.rmtree(work, ignore_errors=True)
        return outcome

    if run.code != fault.exit_code:
        outcome.problems.append(f"exit code {run.code}, owed {fault.exit_code}")
    if run.of("stuck"):
        outcome.problems.append("the operator script got stuck")
    if fault.keeps_to_road:
        written = record_path.read_bytes() if record_path.is_file() else b""
        outcome.problems += road.deviations(written, outcome.commands)
    outcome.problems += station_problems(fault.station, work, program)
    sent = factor_commands(road, outcome.commands)
    clean = clean_factors(program, fault.road, layout)
    stray = [c for c in sent if c not in clean and c not in fault.restates]
    if stray:
        outcome.problems.append(f"factors the fault-free run does not send: {stray}")
    elif fault.intact and factors_sent(sent) != factors_sent(clean):
        outcome.problems.append(f"the reply came whole, yet the factors sent were "
                                f"{factors_sent(sent)}, not the fault-free run's "
                                f"{factors_sent(clean)}")
    if fault.exit_code == 1 and "critical" not in [b["icon"] for b in run.of("box")]:
        outcome.problems.append("no critical box for the record that could not be written")
    length = len(road.record)
    if fault.record == "directory":
        if not record_path.is_dir():
            outcome.problems.append("the directory was replaced")
    elif fault.untouched:
        # A record file that was missing may be left empty, as opened.
        after = record_path.read_bytes() if record_path.exists() else None
        if after != before and not (before is None and after == b""):
            outcome.problems.append("the record was changed")
    else:
        after = record_path.read_bytes() if record_path.exists() else b""
        held = before or b""
        if len(after) != max(len(held), length):
            outcome.problems.append(f"record file of {len(after)} bytes")
        if after[length:] != held[length:]:
            outcome.problems.append("bytes past the record changed")
        if not record_path.is_file():
            outcome.problems.append("no record file after the run")
        elif fields["restartFlag"] not in (-1, 0):
            outcome.problems.append(f"no verdict written (restartFlag {fields['restartFlag']})")
        for name, value in fault.fields:
            if record_path.is_file() and fields[name] != value:
                outcome.problems.append(f"{name} {fields[name]!r}, owed {value!r}")
    if factor_before is not None or FACTOR_FILE in road.files:
        factor_after = factor_path.read_bytes() if factor_path.is_file() else None
        if factor_before is not None and factor_after is None:
            outcome.problems.append("the factor file was lost")
        elif factor_after is not None and factor_after != factor_before \
                and not whole_factor_file(factor_after):
            outcome.problems.append("the factor file was left spoiled")
        leftovers = sorted(p.name for p in work.glob(FACTOR_FILE + "?*"))
        if leftovers:
            outcome.problems.append(f"files left beside the factor file: {leftovers}")
    if outcome.passed:
        shutil.rmtree(work, ignore_errors=True)
    else:
        outcome.problems.append(f"(work directory kept: {work})")
    return outcome


# The script for a program's faults that keep to its road; trailing lines that
# a path never asks for are harmless.
FAULT_OPERATOR = {
    # A record without a usable nominal leaves the entry window up after the
    # calculation error: Cancel and Yes end the run.
    "trim-keyin": ROADS["trim-keyin"].operator + "OK\nclick Cancel\nYes\nOK\n",
}


def operator_script(program, fault, road):
    if fault.operator is not None:
        return fault.operator
    return FAULT_OPERATOR.get(program, road.operator + "OK\n" * 4)


def run_program_cases(program, workers=4, names=(), layout="standard"):
    faults = [f for f in faults_for(program, layout) if not names or f.name in names]
    for road in sorted({f.road for f in faults}):
        clean_factors(program, road, layout)
    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda f: run_case(program, f, layout=layout), faults))


def summary(commands, road):
    factors = factor_commands(road, commands or [])
    text = f"{len(commands or [])} sent"
    return text + (": " + ", ".join(factors) if factors else ", no factor")


def factor_column(o, road):
    clean = clean_factors(o.program, o.fault.road, o.layout) if o.layout != "standard" \
        else _clean.get((o.program, o.fault.road), [])
    side = factor_side(factor_commands(road, o.commands or []), clean, o.fault.restates)
    return side + (" (owed: clean's)" if o.fault.intact and side != "clean's" else "")


def table(outcomes):
    lines = ["| program | fault | exit | seconds | commands | factor | verdict | boxes | result |",
             "|---|---|---|---|---|---|---|---|---|"]
    for o in outcomes:
        road = road_of(o.program, o.fault)
        lines.append(
            f"| `{o.program}` | {o.fault.name}: {aimed(o.fault.what, road)} | "
            f"{'-' if o.code is None else o.code} | {o.seconds:.1f} | "
            f"{summary(o.commands, road)} | {factor_column(o, road)} | {o.verdict or '-'} | "
            f"{', '.join(o.boxes or []) or '-'} | "
            f"{'pass' if o.passed else 'FAIL: ' + '; '.join(o.problems)} |")
    return "\n".join(lines)


DOC_HEAD = """# Fault matrix

Generated by `python3 tests/faults/fault_matrix.py --doc docs/fault-matrix.md`
(after a build; the same cases run in the test suite as `faults.<program>`).

Each family's main road (the test point of `tests/e2e/main_roads.py`) runs
through the real program against the simulated calibrator (gpibmeter: the test
GPIB driver), with one fault at a time. Line faults strike the command whose
reply the program reads ("Y", the E367's "V" and "T", or the factor command of
a program that sends nothing else); gpibmeter gets the driver's faults
instead, and ietrim faults of its factor file as well. A damaged reply (cut,
junk before it, sent twice) strikes only the reply the program reads: "Y" #2
is the second "Y", the first being the one the K615/K819 programs let pass;
"V" #2 is the E367 programs' second "V", the one they read.

Every family with zero points as well as gain points (AC: trim-ac3; DC:
trim-dc; OHMSYN: trim-ohmsyn; resistance: trim-2t) meets every line fault at
a zero point too (the `zero-` cases, the test points of `OTHER_ROADS`): a
gain point's band may refuse a factor read from a spoiled reply by luck, but
a zero factor goes out with no band at all. The zero points also meet the
megabyte of noise once seen before a reply (`zero-junk-1mb`).

A case passes when the program ends within its bound with the exit code it
owes, its operator script never stuck, sends no factor that the fault-free
run would not send (nothing computed from garbage), and leaves the record
whole: exactly the record's length (more when the file was longer, with the
bytes past the record untouched) and a verdict in it, or the record as the
host wrote it where the program ends before any verdict (ietrim without its
factor file, gpibmeter without its driver) or cannot write it. ietrim's
factor file is the old file whole or a new whole file of 140 quoted lines.

The check of the factors is two-sided. Where the fault leaves the reply
intact (every reply late but inside the time-out, a reply in pieces inside
the time-out, a reply lost once and the command's next attempt answered),
the run must send exactly the fault-free run's factor commands (a command
written again by the exchange's next attempt counts once). The column
"factor" says what the run sent: "clean's" (the fault-free run's factors),
"none", "part of clean's", "held one restated" (a factor the calibrator
already holds, sent again), or "stray!" (a factor the fault-free run does not
send); "(owed: clean's)" marks an intact reply whose factors did not come.
"verdict" is restartFlag/rerunCountOut as written back.

The same line faults run again with the simulator's replies in its loose
layout (`calsim --layout loose`: LF-only lines, more words and lines around
the values), as the tests `faults.loose.<program>` (`fault_matrix.py --layout
loose <program>`), with the same expectations. There the fault-free run of
each test point is a case of its own (`none`, `zero-none`) that must keep to
the road, its commands and record, so that the factors the faults are judged
against are those of the standard layout; the record and factor-file faults,
which no reply layout touches, are not repeated. A fault acts on the bytes of
the loose reply (`cut:half` cuts at half of a longer reply, the fragments
split it elsewhere), but what a case owes does not change. The table below is
the standard layout's.

The read-only record is run as a user who may not write it: when the matrix
runs as the superuser (as in CI), that case's program runs as `nobody`
(`setpriv`), with the work directory and the simulator's pseudo-terminal
handed to that user and the record file left the superuser's, read-only. The
write fails, the program shows its critical box and ends with exit code 1,
and the record stays as the host wrote it.

"""


def main(argv):
    layout = "standard"
    if "--layout" in argv:
        at = argv.index("--layout")
        layout = argv[at + 1] if at + 1 < len(argv) else ""
        argv = argv[:at] + argv[at + 2:]
        if layout not in LAYOUTS:
            print(f"--layout: one of {', '.join(LAYOUTS)}", file=sys.stderr)
            return 2
    if argv and argv[0] == "--list-programs":
        print(" ".join(programs_for(layout)))
        return 0
    if argv and argv[0] == "--doc":
        if layout != "standard":
            print("--doc: the table is the standard layout's", file=sys.stderr)
            return 2
        with ThreadPoolExecutor(len(PROGRAMS)) as pool:
            results = list(pool.map(lambda p: run_program_cases(p, 3), PROGRAMS))
        outcomes = [o for r in results for o in r]
        Path(argv[1]).parent.mkdir(parents=True, exist_ok=True)
        Path(argv[1]).write_text(DOC_HEAD + table(outcomes) + "\n")
        print(table(outcomes))
        return 0 if all(o.passed for o in outcomes) else 1
    program = argv[0]
    if program not in programs_for(layout):
        print(f"{program} carries no fault matrix on the {layout} layout", file=sys.stderr)
        return 2
    outcomes = run_program_cases(program, names=argv[1:], layout=layout)
    if layout != "standard":
        print(f"The simulator's replies in the {layout} layout.\n")
    print(table(outcomes))
    failed = [o for o in outcomes if not o.passed]
    print(f"{len(outcomes) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
