# SPDX-License-Identifier: GPL-3.0-or-later
"""Every program's main road as a Windows program: build-win/bin/<program>.exe
under wine, its port 1 (and 3) a wine COM port that leads to the native
simulated calibrator's pseudo-terminal, gpibmeter.exe with the simulated
multimeter DLL. Each run must keep to its road (the commands the calibrator
received and the record written back), end with exit code 0 and its
operator script never stuck, and leave the same transcript as the native
program on the same road.

    python3 test_windows_roads.py offscreen|windows WINDOWS_BUILD [program ...]

offscreen: QT_QPA_PLATFORM=offscreen (through WINEQT_QPA_PLATFORM, the form wine
passes on); windows: the windows platform plugin on
an X display of its own (Xvfb). Needs the native build (CALTRIM_BUILD) for
calsim and the native programs.
"""

import dataclasses
import os
import shutil
import signal
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
import caltrim_harness  # noqa: E402
from caltrim_harness import report_runs, scratch  # noqa: E402
from main_roads import GPIB_REPLY, ROADS, run_road  # noqa: E402
from test_main_roads import check_road  # noqa: E402
from wine_station import WineStation, windows_path  # noqa: E402

WORKERS = 3


def windows_roads(build: Path) -> dict:
    """The main roads, gpibmeter's with the simulated multimeter DLL giving
    the reading the road expects."""
    roads = dict(ROADS)
    roads["gpibmeter"] = dataclasses.replace(
        ROADS["gpibmeter"],
        extra_env={"CALTRIM_GPIB_LIBRARY": windows_path(build / "bin" / "caltrim_simmeter.dll"),
                   "CALTRIM_SIMMETER_READING": GPIB_REPLY.strip()})
    return roads


def native_transcript(road, name):
    """The events of the native program on the same road."""
    work = scratch(f"caltrim-native-{name}-")
    try:
        launcher = caltrim_harness.LAUNCHER
        caltrim_harness.LAUNCHER = caltrim_harness.Launcher()
        try:
            run, _ = run_road(dataclasses.replace(road, extra_env=ROADS[road.program].extra_env),
                              work)
        finally:
            caltrim_harness.LAUNCHER = launcher
        return run.events
    finally:
        shutil.rmtree(work, ignore_errors=True)


def transcript_problems(native_events):
    """What tells a run's transcript from the native program's."""
    def problems(run):
        if run.events == native_events:
            return []
        differing = [(a, b) for a, b in zip(run.events, native_events) if a != b]
        first = differing[0] if differing else (run.events[len(native_events):] or
                                                native_events[len(run.events):])
        return [f"transcript differs from the native program's: {first}"]
    return problems


class Xvfb:
    """An X display of its own for the windows platform plugin."""

    def __init__(self):
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp",
                                      "-screen", "0", "1024x768x24"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
        line = self.proc.stdout.readline().strip()
        if not line:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{line.decode()}"

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def main(argv):
    if len(argv) < 2 or argv[0] not in ("offscreen", "windows"):
        print(__doc__, file=sys.stderr)
        return 2
    platform, build, programs = argv[0], Path(argv[1]).resolve(), argv[2:]
    roads = windows_roads(build)
    unknown = [p for p in programs if p not in roads]
    if unknown:
        print(f"no main road for {', '.join(unknown)}", file=sys.stderr)
        return 2
    chosen = [(name, road) for name, road in roads.items() if not programs or name in programs]
    native = {name: native_transcript(road, name) for name, road in chosen}

    xvfb = Xvfb() if platform == "windows" else None
    try:
        with WineStation(build, display=xvfb.display if xvfb else "") as station:
            caltrim_harness.LAUNCHER = station.launcher()
            # Wine hands a Windows program no QT_ variable of this machine's;
            # WINEQT_QPA_PLATFORM reaches it as QT_QPA_PLATFORM.
            platform_env = {"QT_QPA_PLATFORM": platform, "WINEQT_QPA_PLATFORM": platform}
            with ThreadPoolExecutor(WORKERS) as pool:
                results = list(pool.map(
                    lambda point: check_road(
                        *point, "standard", platform_env, 180,
                        transcript_problems(native[point[0]])), chosen))
    finally:
        if xvfb:
            xvfb.stop()
    return report_runs([f"{name}.exe" for name, _ in chosen], results,
                       f"Windows programs, {platform}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
