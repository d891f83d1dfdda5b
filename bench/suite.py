"""Benchmark (not a test): every program's main road against the simulated
calibrator (or the test GPIB driver), repeated, one line per program:

- wall time against the floor that the protocol fixes for the road,
- the program's own overhead (wall time less the floor),
- CPU time as a share of wall time (the kernel's accounting of the child),
- peak memory (maximum resident set),
- time from start to the first window shown (the transcript's first "show").

    python3 bench/suite.py [runs] [program ...]   (CALTRIM_BUILD names the build)

Goals for every program: overhead < 100 ms, CPU < 3 %, peak memory < 40 MB,
first window < 80 ms.
"""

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
    road = ROADS[program]
    work = scratch(f"caltrim-suite-{program}-{index}-")
    (work / "state.txt").write_text(road.state)
    road.prepare(work)
    transcript = work / "transcript.jsonl"
    cal = Calibrator(work, *road.calsim, "--state", str(work / "state.txt")) \
        if road.needs_calibrator else None
    try:
        watcher = FirstWindow(transcript, time.monotonic())
        run = run_program(program, work, road.record, road.operator,
                          cal.device if cal else None, road.args, extra_env=road.extra_env)
        watcher.stop()
    finally:
        if cal:
            cal.stop()
    if run.code != 0:
        raise SystemExit(f"{program} run {index} failed with exit code {run.code}: {run.stderr}")
    return run, watcher.seconds


def measure(program, runs):
    results = [one_run(program, i) for i in range(runs)]
    floor = ROADS[program].floor
    wall = statistics.median(r.wall for r, _ in results)
    cpu = statistics.median(r.cpu for r, _ in results)
    peak = max(r.peak_kb for r, _ in results) / 1024
    windows = [w for _, w in results if w is not None]
    window = statistics.median(windows) if windows else float("nan")
    return dict(program=program, wall=wall, floor=floor, overhead=(wall - floor) * 1000,
                cpu=100 * cpu / wall, cpu_ms=cpu * 1000, memory=peak, window=window * 1000)


def row(m):
    marks = []
    for key, goal in GOALS.items():
        if m[key] >= goal:
            marks.append(key)
    return (f"| `{m['program']}` | {m['wall']:.2f} | {m['floor']:.2f} | {m['overhead']:.0f} | "
            f"{m['cpu_ms']:.0f} ({m['cpu']:.1f} %) | {m['memory']:.0f} | {m['window']:.0f} | "
            f"{'all met' if not marks else 'missed: ' + ', '.join(marks)} |")


def main(argv):
    runs = int(argv[0]) if argv and argv[0].isdigit() else 5
    programs = [a for a in argv if not a.isdigit()] or list(ROADS)
    print(f"median of {runs} runs per program")
    print("| program | wall s | floor s | overhead ms | CPU ms (share) | peak MB | first window ms "
          "| goals |")
    print("|---|---|---|---|---|---|---|---|")
    for program in programs:
        print(row(measure(program, runs)), flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
