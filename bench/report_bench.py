# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmark (not a test): extctrl report on long adjustment histories.

Writes histories of 10,000 and 100,000 runs of 32 factor series, and of
100,000 runs of 3000 series (tests/tools/drift_history.py: calibrators with
four factors each, mostly adjustments, now and then a refusal or a port
error) in a scratch folder and times build/bin/extctrl report on each, as the
HTML page and as CSV: wall time, peak memory (/usr/bin/time -f %M) and the
output's size, in all and per series, one line each.

    python3 bench/report_bench.py [RUNS[/SERIES] ...]
                                  (CALTRIM_BUILD names the build)
"""

import shutil
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "tools"))
from caltrim_harness import build_dir, run_measured, scratch  # noqa: E402
import drift_history  # noqa: E402


def main(argv):
    sizes = [tuple(int(n) for n in (a.split("/") + ["32"])[:2]) for a in argv] or \
        [(10_000, 32), (100_000, 32), (100_000, 3000)]
    extctrl = str(build_dir() / "bin" / "extctrl")
    work = scratch("caltrim-report-bench-")
    status = 0
    try:
        print("| runs | series | history MB | written in s | output | wall s | peak MB | "
              "output MB | KB a series |")
        print("|---|---|---|---|---|---|---|---|---|")
        for runs, series in sizes:
            history = work / f"history-{runs}.jsonl"
            start = time.monotonic()
            drift_history.many_runs(history, runs, calibrators=max(1, series // 4))
            written = time.monotonic() - start
            megabytes = history.stat().st_size / 1e6
            for form, options in (("HTML", []), ("CSV", ["--csv"])):
                out = work / f"report-{runs}.{form.lower()}"
                start = time.monotonic()
                proc, peak = run_measured([extctrl, "report", *options, "-o", str(out),
                                           str(history)], 3600, cwd=work)
                wall = time.monotonic() - start
                if proc.returncode != 0:
                    print(f"extctrl report {form} on {runs} runs: exit code "
                          f"{proc.returncode}: {proc.stderr[-500:]}")
                    status = 1
                    continue
                peak_text = "not measured" if peak is None else f"{peak / 1024:.0f}"
                size = out.stat().st_size
                print(f"| {runs:,} | {series:,} | {megabytes:.0f} | {written:.1f} | {form} | "
                      f"{wall:.2f} | {peak_text} | {size / 1e6:.1f} | {size / 1e3 / series:.0f} |",
                      flush=True)
                out.unlink()
            history.unlink()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
