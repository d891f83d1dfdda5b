# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmark (not a test): every program's main road against the simulated
calibrator (or the test GPIB driver), repeated, one line per program:

- wall time against the floor that the protocol fixes for the road,
- the program's own overhead (wall time less the floor),
- CPU time as a share of wall time (the kernel's accounting of the child),
- peak memory (maximum resident set),
- time from start to the first window shown (the transcript's first "show").

    python3 bench/suite.py [runs] [program ...]   (CALTRIM_BUILD names the build)

Goals for every program: overhead < 100 ms, CPU < 3 %, peak memory < 40 MB,
first window < 80 ms. A goal whose figure could not be measured (no peak
memory read, no window seen in some run) is not met: it is listed as "not
measured". Every run must keep to the road (exit code 0, the commands and the
record written back that tests/e2e/main_roads.py states); a run that strays
makes the program's row a failure, with no figures, and the exit status 1.
"""

import shutil
import statistics
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from caltrim_harness import Calibrator, run_program, scratch  # noqa: E402
from main_roads import ROADS  # noqa: E402

GOALS = dict(overhead=100, cpu=3.0, memory=40, window=80)


class FirstWindow:
    """Watches the transcript file for the first window shown and notes when."""

    def __init__(self, path: Path, start: float):
        self.path, self.start, self.seconds = path, start, None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        while not self._stop.is_set():
            try:
                if '"event":"show"' in self.path.read_text(encoding="utf-8"):
                    self.seconds = time.monotonic() - self.start
                    return
            except FileNotFoundError:
                pass
            time.sleep(0.001)

    def stop(self):
        self._stop.set()
        self._thread.join()


def one_run(program, index):
    """One run of the road: the run, the first window's seconds (None when no
    window was seen) and how the run strayed from the road (a wrong run)."""
    road = ROADS[program]
    work = scratch(f"caltrim-suite-{program}-{index}-")
    (work / "state.txt").write_text(road.state)
    road.prepare(work)
    transcript = work / "transcript.jsonl"
    cal = Calibrator(work, *road.calsim, "--state", str(work / "state.txt")) \
        if road.needs_calibrator else None
    try:
        watcher = FirstWindow(transcript, time.monotonic())
        try:
            run = run_program(program, work, road.record, road.operator,
                              cal.device if cal else None, road.args, extra_env=road.extra_env)
        finally:
            watcher.stop()
        commands = cal.commands() if cal else []
    finally:
        if cal:
            cal.stop()
    problems = road.deviations(run.record_bytes, commands)
    if run.code != 0:
        problems.insert(0, f"exit code {run.code}: {run.stderr.strip()}")
    if problems:
        problems[-1] += f" (work directory kept: {work})"
    else:
        shutil.rmtree(work, ignore_errors=True)
    return run, watcher.seconds, problems


def measure(program, runs):
    """The program's figures (None for one that could not be measured), or
    its failure when a run strays from the road."""
    results = []
    for index in range(runs):
        run, window, problems = one_run(program, index)
        if problems:
            return dict(program=program, failed=f"run {index + 1}: " + "; ".join(problems))
        results.append((run, window))
    floor = ROADS[program].floor
    wall = statistics.median(r.wall for r, _ in results)
    cpu = statistics.median(r.cpu for r, _ in results)
    peaks = [r.peak_kb for r, _ in results]
    windows = [w for _, w in results]
    return dict(program=program, wall=wall, floor=floor, overhead=(wall - floor) * 1000,
                cpu=100 * cpu / wall, cpu_ms=cpu * 1000,
                memory=None if None in peaks else max(peaks) / 1024,
                window=None if None in windows else statistics.median(windows) * 1000)


def figure(value, spec):
    return "-" if value is None else format(value, spec)


def row(m):
    if "failed" in m:
        return f"| `{m['program']}` | - | - | - | - | - | - | FAILED {m['failed']} |"
    missed = [key for key, goal in GOALS.items() if m[key] is not None and m[key] >= goal]
    unmeasured = [key for key in GOALS if m[key] is None]
    verdict = "; ".join(part for part in (
        "missed: " + ", ".join(missed) if missed else "",
        "not measured: " + ", ".join(unmeasured) if unmeasured else "") if part)
    return (f"| `{m['program']}` | {m['wall']:.2f} | {m['floor']:.2f} | {m['overhead']:.0f} | "
            f"{m['cpu_ms']:.0f} ({m['cpu']:.1f} %) | {figure(m['memory'], '.0f')} | "
            f"{figure(m['window'], '.0f')} | {verdict or 'all met'} |")


def main(argv):
    if any(a in ("-h", "--help") for a in argv):
        print(__doc__)
        return 0
    unknown = [a for a in argv if not a.isdigit() and a not in ROADS]
    if unknown:
        print(f"no main road for {', '.join(unknown)}; programs: {' '.join(ROADS)}",
              file=sys.stderr)
        return 2
    runs = int(argv[0]) if argv and argv[0].isdigit() else 5
    programs = [a for a in argv if not a.isdigit()] or list(ROADS)
    print(f"median of {runs} runs per program")
    print("| program | wall s | floor s | overhead ms | CPU ms (share) | peak MB | first window ms "
          "| goals |")
    print("|---|---|---|---|---|---|---|---|")
    failed = 0
    for program in programs:
        m = measure(program, runs)
        failed += "failed" in m
        print(row(m), flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
