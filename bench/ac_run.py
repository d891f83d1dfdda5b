# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmark (not a test): one trim-ac3 zero point against the simulated
calibrator, repeated, reporting wall time against the floor that the protocol
fixes, CPU time and peak memory.

    python3 bench/ac_run.py [runs]      (CALTRIM_BUILD names the build, default build/)

The floor: eight exchanges (T, T, %, %, Y, Y, Z, P), each collected at the
second 0.1 s poll after its command (the reply arrives within the first poll
period and is seen on the next), plus the 0.5 s wait after the verdict.
"""

import shutil
import statistics
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from caltrim_harness import Calibrator, pack_record, run_program, scratch  # noqa: E402

EXCHANGES = 8
FLOOR = EXCHANGES * 0.2 + 0.5


def one_run(index):
    work = scratch(f"caltrim-bench-{index}-")
    (work / "state.txt").write_text("[ac]\n5 = 268500000 -40\n")
    with Calibrator(work, "--function", "ac3", "--firmware", "10.2", "--frequency", "206",
                    "--slot", "5", "--state", str(work / "state.txt")) as cal:
        record = pack_record(functionCode="ACV", frequency="206Hz", nominal="0.00000V",
                             range="1.00000V", reading="0.0123mV", rerunCountIn=2,
                             serialPort="COM1")
        run = run_program("trim-ac3", work, record, "", cal.device)
        if run.code != 0 or len(cal.commands()) != EXCHANGES:
            raise SystemExit(f"run {index} failed: code {run.code}, {cal.commands()}"
                             f" (work directory kept: {work})")
    shutil.rmtree(work, ignore_errors=True)
    return run


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    results = [one_run(i) for i in range(runs)]
    wall = statistics.median(r.wall for r in results)
    cpu = statistics.median(r.cpu for r in results)
    peaks = [r.peak_kb for r in results]
    print(f"trim-ac3 zero point, {runs} runs (median)")
    print(f"  wall time      {wall * 1000:7.0f} ms")
    print(f"  protocol floor {FLOOR * 1000:7.0f} ms  ({EXCHANGES} exchanges x 0.2 s + 0.5 s)")
    print(f"  own overhead   {(wall - FLOOR) * 1000:7.0f} ms  (goal < 150 ms)")
    print(f"  CPU time       {cpu * 1000:7.0f} ms  = {100 * cpu / wall:.1f} % of wall (goal < 3 %)")
    if None in peaks:
        print("  peak memory    not measured")
    else:
        print(f"  peak memory    {max(peaks) / 1024:7.1f} MB  (goal < 60 MB)")


if __name__ == "__main__":
    main()
