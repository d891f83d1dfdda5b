# SPDX-License-Identifier: GPL-3.0-or-later
"""Every main road, and the other test points of OTHER_ROADS, through the real
program with the simulated calibrator's replies in one layout (calsim
--layout): each run must keep to its road, with exit code 0, its operator
script never stuck, and the commands and the record written back that the
road states. A road states one set for all layouts, so the factors a program
sends cannot depend on how the replies are laid out. A road runs in the
layouts its program reads (Road.layouts).

    python3 test_main_roads.py LAYOUT [program ...]

The runs go side by side; a failed run keeps its work directory and names it.
"""

import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import LAYOUTS, report_runs, scratch  # noqa: E402
from main_roads import OTHER_ROADS, ROADS, run_road  # noqa: E402

WORKERS = 4


def roads_in(layout, programs=()):
    """(name, road) of every test point run in `layout`."""
    points = [(program, road) for program, road in ROADS.items()] + \
        [(f"{program} {name}", road) for (program, name), road in OTHER_ROADS.items()]
    return [(name, road) for name, road in points
            if layout in road.layouts and (not programs or road.program in programs)]


def check_road(name, road, layout, extra_env=None, timeout=120, also=None):
    """The problems of one run of the road in `layout` (none: it kept to it),
    with `extra_env`; `also(run)` may name more problems of a run that kept
    to the road."""
    work = scratch(f"caltrim-road-{layout}-{name.replace(' ', '-')}-")
    try:
        run, commands = run_road(road, work, layout, timeout=timeout, extra_env=extra_env)
    except Exception as error:  # a run that never ended, a simulator that never started
        return [f"{type(error).__name__}: {error} (work directory kept: {work})"]
    problems = road.deviations(run.record_bytes, commands)
    if run.code != 0:
        problems.insert(0, f"exit code {run.code}: {run.stderr[-400:]}")
    if run.of("stuck"):
        problems.append(f"operator script stuck: {run.of('stuck')}")
    if not problems and also:
        problems += also(run)
    boxes = [f"{b.get('title')}: {b.get('text', '')!r}" for b in run.of("box")]
    if problems:
        if boxes:
            problems.append("boxes " + "; ".join(boxes))
        if run.status():
            problems.append(f"status {run.status()!r}")
        problems.append(f"(work directory kept: {work})")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return problems


def main(argv):
    if not argv or argv[0] not in LAYOUTS:
        print(f"usage: test_main_roads.py LAYOUT [program ...]; layouts: {' '.join(LAYOUTS)}",
              file=sys.stderr)
        return 2
    layout, programs = argv[0], argv[1:]
    unknown = [p for p in programs if p not in ROADS]
    if unknown:
        print(f"no main road for {', '.join(unknown)}", file=sys.stderr)
        return 2
    points = roads_in(layout, programs)
    if not points:
        print(f"no road reads the {layout} layout", file=sys.stderr)
        return 2
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(lambda point: check_road(*point, layout), points))
    return report_runs([name for name, _ in points], results, f"{layout} replies")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
