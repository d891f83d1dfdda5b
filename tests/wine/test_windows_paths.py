# SPDX-License-Identifier: GPL-3.0-or-later
"""Windows programs with letters beyond ASCII in every path they use: the
record's folder (and so the record and the tester's factor file beside it),
the station settings file (the user's, in an AppData folder so named), which
maps the port, and the history file it names, which extctrl.exe then reads
for its drift report.

    python3 test_windows_paths.py WINDOWS_BUILD
"""

import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
import caltrim_harness  # noqa: E402
from caltrim_harness import history_lines, run_case  # noqa: E402
from main_roads import ROADS, run_road  # noqa: E402
from wine_station import WineLauncher, WineStation, windows_path  # noqa: E402

NAME = "Prüfplatz Ω µ-Kalibrierung"


class SettingsLauncher(WineLauncher):
    """Ports bound by the station settings file, not the environment."""

    def port_env(self, device):
        self.station.bind(self.station.port(), device)
        return {}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def case_paths(station, work):
    appdata = work / NAME / "AppData"
    (appdata / "caltrim").mkdir(parents=True)
    station.wine("reg", "add",
                 r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders",
                 "/v", "AppData", "/t", "REG_EXPAND_SZ", "/d", windows_path(appdata), "/f")
    history = work / NAME / "Verlauf ä" / "history.jsonl"
    history.parent.mkdir()
    port = station.port()
    (appdata / "caltrim" / "caltrim.ini").write_text(
        f"[ports]\nCOM1=COM{port}\n[history]\npath={windows_path(history)}\n"
        "[instruments]\nCOM1=K615 Nr. 7 – Süd\n", encoding="utf-8")
    caltrim_harness.LAUNCHER = SettingsLauncher(station)
    # The history from the settings file, not the harness's default.
    no_history_env = {"CALTRIM_HISTORY": None}
    for program in ("trim-ac3", "ietrim"):
        road = ROADS[program]
        folder = work / NAME / program
        folder.mkdir()
        run, commands = run_road(road, folder, timeout=180, extra_env=no_history_env)
        problems = road.deviations(run.record_bytes, commands)
        check(run.code == 0 and not problems and not run.of("stuck"),
              f"{program}: exit {run.code}, {problems}, {run.of('stuck')}, {run.stderr[-400:]}")
    # The runs' own lines (not the intent lines written ahead of the factors).
    lines = history_lines(history)
    check([line.get("program") for line in lines] == ["trim-ac3", "ietrim"],
          f"history lines: {lines}")
    check(lines[0].get("instrument") == "K615 Nr. 7 – Süd", f"instrument: {lines[0]}")
    # extctrl.exe reads that history and draws its drift report there.
    report = history.parent / "Bericht ü.html"
    proc = station.wine(str(station.build / "bin" / "extctrl.exe"), "report", "-o",
                        windows_path(report), windows_path(history), check=False,
                        env={"QT_QPA_PLATFORM": "offscreen"})
    page = report.read_text(encoding="utf-8") if report.exists() else ""
    check(proc.returncode == 0 and "<svg" in page and "K615 Nr. 7 – Süd" in page,
          f"extctrl report: exit {proc.returncode} {proc.stderr[-400:]!r}, {len(page)} characters")


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with WineStation(Path(argv[0])) as station:
        return run_case("windows paths beyond ASCII", lambda work: case_paths(station, work))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
