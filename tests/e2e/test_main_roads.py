# SPDX-License-Identifier: GPL-3.0-or-later
"""Every main road, and the other test points of OTHER_ROADS, through the real
program with the simulated calibrator's replies in one layout (calsim
--layout) and, with --fields, the factor dump's fields in one style (calsim
--fields): each run must keep to its road, with exit code 0, its operator
script never stuck, and the commands and the record written back that the
road states. A road states one set for all layouts and styles, so the factors
a program sends cannot depend on how the replies are laid out or their
numbers written. A road runs in the layouts its program reads (Road.layouts)
and, with --fields, only if its program reads the dump (Road.field_styles).

    python3 test_main_roads.py LAYOUT [--fields STYLE] [program ...]

The runs go side by side; a failed run keeps its work directory and names it.
"""

import shutil
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import FIELD_STYLES, LAYOUTS, report_runs, scratch  # noqa: E402
from main_roads import OTHER_ROADS, ROADS, run_road  # noqa: E402

WORKERS = 4


def roads_in(layout, programs=(), fields=None):
    """(name, road) of every test point run in `layout` (and, when given, in
    the field style `fields`)."""
    points = [(program, road) for program, road in ROADS.items()] + \
        [(f"{program} {name}", road) for (program, name), road in OTHER_ROADS.items()]
    return [(name, road) for name, road in points
            if layout in road.layouts and (not programs or road.program in programs)
            and (fields in (None, "right") or fields in road.field_styles)]


def check_road(name, road, layout, extra_env=None, timeout=120, also=None, fields=None,
               calsim=()):
    """The problems of one run of the road in `layout` (none: it kept to it),
    the dump's fields in the style `fields` when given, the simulator's
    further options `calsim`, with `extra_env`; `also(run)` may name more
    problems of a run that kept to the road."""
    style = f"{fields}-" if fields else ""
    work = scratch(f"caltrim-road-{layout}-{style}{name.replace(' ', '-')}-")
    try:
        run, commands = run_road(road, work, layout, timeout=timeout, extra_env=extra_env,
                                 fields=fields, calsim=calsim)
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
    fields = None
    if len(argv) >= 3 and argv[1] == "--fields":
        fields = argv[2]
        argv = argv[:1] + argv[3:]
    if not argv or argv[0] not in LAYOUTS or (fields is not None and fields not in FIELD_STYLES):
        print("usage: test_main_roads.py LAYOUT [--fields STYLE] [program ...]; "
              f"layouts: {' '.join(LAYOUTS)}; styles: {' '.join(FIELD_STYLES)}", file=sys.stderr)
        return 2
    layout, programs = argv[0], argv[1:]
    unknown = [p for p in programs if p not in ROADS]
    if unknown:
        print(f"no main road for {', '.join(unknown)}", file=sys.stderr)
        return 2
    points = roads_in(layout, programs, fields)
    if not points:
        print(f"no road reads the {layout} layout" + (f" with {fields} fields" if fields else ""),
              file=sys.stderr)
        return 2
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(lambda point: check_road(*point, layout, fields=fields), points))
    what = f"{layout} replies" + (f", {fields} fields" if fields else "")
    return report_runs([name for name, _ in points], results, what)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
