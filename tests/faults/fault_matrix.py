"""The fault matrix: each family's main road through the real program, under
faults of the line, the port and the record file. For every case the program
must end within its bound, end with the exit code it owes, send no factor
that the fault-free run would not send (nothing computed from garbage), and
leave the record whole: the record's bytes at their length, bytes past it
untouched.

    python3 fault_matrix.py <program>          # that program's cases (a test)
    python3 fault_matrix.py --doc FILE         # every case; writes the table
    python3 fault_matrix.py --list-programs
"""

import os
import random
import shutil
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
from caltrim_harness import Calibrator, build_dir, run_program, scratch, unpack_record  # noqa: E402
from main_roads import ROADS  # noqa: E402

# One program per family carries the matrix.
PROGRAMS = ["trim-ac3"]


@dataclass
class Fault:
    name: str
    what: str
    # Simulator options (the data query's name is put in for "{q}").
    calsim: tuple = ()
    # How the record file is spoiled before the run (see spoil_record).
    record: str = ""
    # The port: "missing" (no such device) or "held" (another process has it).
    port: str = ""
    # Seconds the whole run may take.
    bound: float = 30.0
    exit_code: int = 0


FAULTS = [
    Fault("silent", "the factor dump goes unanswered", ("--fault", "{q}=silent"), bound=40),
    Fault("slow", "every reply 1.5 s late (inside the time-out)", ("--fault", "delay:1.5"),
          bound=40),
    Fault("fragmented", "the dump in 3 pieces 1.5 s apart (past the time-out)",
          ("--fault", "{q}=fragments:3:1.5"), bound=60),
    Fault("garbage", "200 bytes of garbage instead of the dump", ("--fault", "{q}=garbage:200"),
          bound=40),
    Fault("trailing", "characters after the dump's terminator",
          ("--fault", "{q}=trailing:XYZ"), bound=40),
    Fault("noterm", "the dump without its terminator", ("--fault", "{q}=noterm"), bound=40),
    Fault("error", "the dump refused with an error reply", ("--fault", "{q}=error:ERR 12"),
          bound=20),
    Fault("babble", "a line that never stops sending, from the dump on",
          ("--fault", "{q}=babble:60"), bound=100),
    Fault("vanish", "the port disappears in the middle of the dump", ("--fault", "{q}=vanish"),
          bound=40),
    Fault("missing-port", "the port's device does not exist", port="missing", bound=40),
    Fault("held-port", "another process holds the port", port="held", bound=40),
    Fault("record-missing", "no ExtCtrl.dat", record="missing"),
    Fault("record-empty", "ExtCtrl.dat of 0 bytes", record="empty"),
    Fault("record-short", "ExtCtrl.dat cut at 100 bytes", record="short"),
    Fault("record-oversized", "ExtCtrl.dat with 85 bytes past the record", record="oversized"),
    Fault("record-read-only", "ExtCtrl.dat read-only", record="read-only"),
    Fault("record-directory", "a directory in ExtCtrl.dat's place", record="directory",
          exit_code=1),
    Fault("record-random", "ExtCtrl.dat of random bytes", record="random"),
]

TAIL = b"#BYTES PAST THE RECORD STAY#" * 3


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


@dataclass
class Outcome:
    program: str
    fault: Fault
    code: int = None
    seconds: float = 0.0
    commands: list = None
    verdict: str = ""
    boxes: list = None
    problems: list = None

    @property
    def passed(self):
        return not self.problems


def factor_commands(road, commands):
    return [c for c in commands
            if c[:1] in road.factor_letters and len(c) > 1
            and (c[1:].lstrip("-").isdigit())]


_clean = {}


def clean_factors(program):
    """The factor commands of the fault-free run."""
    if program not in _clean:
        outcome = run_case(program, Fault("none", "no fault"), check=False)
        _clean[program] = factor_commands(ROADS[program], outcome.commands)
    return _clean[program]


def run_case(program, fault, check=True):
    road = ROADS[program]
    work = scratch(f"caltrim-fault-{program}-{fault.name}-")
    outcome = Outcome(program, fault, problems=[])
    record_path = work / "ExtCtrl.dat"
    before = spoil_record(fault.record, road.record, record_path)
    state = work / "state.txt"
    state.write_text(road.state)
    options = [o.replace("{q}", road.data_query) for o in fault.calsim]
    holder = None
    cal = Calibrator(work, *road.calsim, "--state", str(state), "--save",
                     str(work / "saved.txt"), *options)
    try:
        device = cal.device
        if fault.port == "missing":
            device = str(work / "no-such-port")
        elif fault.port == "held":
            env = dict(os.environ, CALTRIM_COM1=device)
            holder = subprocess.Popen([str(build_dir() / "tests" / "hold_port")], env=env,
                                      stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            if holder.stdout.readline().strip() != "held":
                outcome.problems.append("the port could not be held for the test")
        start = time.monotonic()
        try:
            run = run_program(program, work, None, road.operator + "OK\n" * 4, device,
                              road.args, timeout=fault.bound, extra_env=road.extra_env)
        except subprocess.TimeoutExpired:
            outcome.seconds = time.monotonic() - start
            outcome.problems.append(f"did not end within {fault.bound:.0f} s")
            outcome.commands = cal.commands()
            return outcome
        outcome.seconds = time.monotonic() - start
        outcome.code = run.code
        outcome.commands = cal.commands()
        outcome.boxes = [b["title"] for b in run.of("box")]
    finally:
        cal.stop()
        if holder:
            holder.stdin.close()
            holder.wait(5)
    if record_path.is_file():
        after = record_path.read_bytes()
        fields = unpack_record(after)
        outcome.verdict = f"{fields['restartFlag']}/{fields['rerunCountOut']}"
    if not check:
        return outcome

    if run.code != fault.exit_code:
        outcome.problems.append(f"exit code {run.code}, owed {fault.exit_code}")
    if run.of("stuck"):
        outcome.problems.append("the operator script got stuck")
    stray = [c for c in factor_commands(road, outcome.commands) if c not in clean_factors(program)]
    if stray:
        outcome.problems.append(f"factors the fault-free run does not send: {stray}")
    length = len(road.record)
    if fault.record == "directory":
        if not record_path.is_dir():
            outcome.problems.append("the directory was replaced")
        if "critical" not in [b["icon"] for b in run.of("box")]:
            outcome.problems.append("no critical box for the record that could not be written")
    else:
        after = record_path.read_bytes() if record_path.exists() else b""
        held = before or b""
        if len(after) != max(len(held), length):
            outcome.problems.append(f"record file of {len(after)} bytes")
        if after[length:] != held[length:]:
            outcome.problems.append("bytes past the record changed")
        if fields["restartFlag"] not in (-1, 0):
            outcome.problems.append(f"no verdict written (restartFlag {fields['restartFlag']})")
    if outcome.passed:
        shutil.rmtree(work, ignore_errors=True)
    else:
        outcome.problems.append(f"(work directory kept: {work})")
    return outcome


def run_program_cases(program, workers=4):
    clean_factors(program)
    with ThreadPoolExecutor(workers) as pool:
        return list(pool.map(lambda f: run_case(program, f), FAULTS))


def summary(commands, road):
    factors = factor_commands(road, commands or [])
    text = f"{len(commands or [])} sent"
    return text + (": " + ", ".join(factors) if factors else ", no factor")


def table(outcomes):
    lines = ["| program | fault | exit | seconds | commands | verdict | boxes | result |",
             "|---|---|---|---|---|---|---|---|"]
    for o in outcomes:
        road = ROADS[o.program]
        lines.append(
            f"| `{o.program}` | {o.fault.name}: {o.fault.what} | "
            f"{'-' if o.code is None else o.code} | {o.seconds:.1f} | "
            f"{summary(o.commands, road)} | {o.verdict or '-'} | "
            f"{', '.join(o.boxes or []) or '-'} | "
            f"{'pass' if o.passed else 'FAIL: ' + '; '.join(o.problems)} |")
    return "\n".join(lines)


DOC_HEAD = """# Fault matrix

Generated by `python3 tests/faults/fault_matrix.py --doc docs/fault-matrix.md`
(after a build; the same cases run in the test suite as `faults.<program>`).

Each family's main road (the test point of `tests/e2e/main_roads.py`) runs
through the real program against the simulated calibrator, with one fault at a
time. A case passes when the program ends within its bound with the exit code
it owes, sends no factor that the fault-free run would not send (nothing
computed from garbage), and leaves the record whole: exactly the record's
length (more when the file was longer, with the bytes past the record
untouched) and a verdict in it. "verdict" is restartFlag/rerunCountOut as
written back. A read-only record is still written by a superuser; tests run as
one in CI.

"""


def main(argv):
    if argv and argv[0] == "--list-programs":
        print(" ".join(PROGRAMS))
        return 0
    if argv and argv[0] == "--doc":
        with ThreadPoolExecutor(len(PROGRAMS)) as pool:
            results = list(pool.map(lambda p: run_program_cases(p, 3), PROGRAMS))
        outcomes = [o for r in results for o in r]
        Path(argv[1]).parent.mkdir(parents=True, exist_ok=True)
        Path(argv[1]).write_text(DOC_HEAD + table(outcomes) + "\n")
        print(table(outcomes))
        return 0 if all(o.passed for o in outcomes) else 1
    program = argv[0]
    outcomes = run_program_cases(program)
    print(table(outcomes))
    failed = [o for o in outcomes if not o.passed]
    print(f"{len(outcomes) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
