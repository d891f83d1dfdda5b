# SPDX-License-Identifier: GPL-3.0-or-later
"""Windows programs with letters beyond ASCII in every path they use: the
record's folder (and so the record and the tester's factor file beside it),
the station settings file (the user's, in an AppData folder so named), which
maps the port, and the history file it names, which extctrl.exe then reads
for its drift report. A record naming COM12, as a USB serial adapter is
named: the program opens COM12 itself (no setting), never COM2. And the
drift report's charts as extctrl.exe draws them: their date labels whole,
the same as the Linux report of the same history gives.

    python3 test_windows_paths.py WINDOWS_BUILD
"""

import dataclasses
import os
import re
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "tools"))
import caltrim_harness  # noqa: E402
import drift_history  # noqa: E402
from caltrim_harness import (Calibrator, build_dir, history_lines, pack_record,  # noqa: E402
                             run_case, unpack_record)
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


class PortTwelveLauncher(WineLauncher):
    """The calibrator on the wine prefix's own COM12, bound to nothing else:
    the program finds it by the record's port number alone."""

    def port_env(self, device):
        self.station.bind(12, device)
        return {}


def case_com12(station, work):
    caltrim_harness.LAUNCHER = PortTwelveLauncher(station)
    road = ROADS["trim-dc"]
    fields = unpack_record(road.record)
    fields["serialPort"] = "COM12"
    record = pack_record(**fields)
    # Another calibrator on COM2: what the last character alone would open.
    (work / "other").mkdir()
    with Calibrator(work / "other") as other:
        station.bind(2, other.device)
        run, commands = run_road(dataclasses.replace(road, record=record), work, timeout=180)
        stray = other.commands()
    problems = road.deviations(run.record_bytes[:210] + road.record[210:], commands)
    check(run.code == 0 and not problems and not run.of("stuck"),
          f"exit {run.code}, {problems}, {run.of('stuck')}, {run.stderr[-400:]}")
    check(stray == [], f"COM2 heard {stray}")
    captions = [e["text"] for e in run.of("caption")]
    check(captions and captions[-1].endswith("[COM12]"), f"captions {captions}")
    check(unpack_record(run.record_bytes)["serialPort"] == "COM12", "serialPort written back")


def chart_labels(page: str) -> list:
    """The texts of the charts' labels that name a date (or what is left of
    one), in the order the page draws them."""
    return [text for text in re.findall(r"<text[^>]*>([^<]*)</text>", page)
            if re.match(r"\d{4}[-.\u2026]", text)]


def case_report_dates(station, work):
    history = work / "history.jsonl"
    drift_history.scenario(history)
    native = subprocess.run([str(build_dir() / "bin" / "extctrl"), "report", str(history)],
                            capture_output=True, text=True, timeout=120,
                            env={**os.environ, "QT_QPA_PLATFORM": "offscreen"})
    linux = chart_labels(native.stdout)
    page = work / "report.html"
    proc = station.wine(str(station.build / "bin" / "extctrl.exe"), "report", "-o",
                        windows_path(page), windows_path(history), check=False, timeout=300)
    windows = chart_labels(page.read_text(encoding="utf-8")) if page.exists() else []
    stderr = proc.stderr.decode(errors="replace")
    check(linux and all(re.fullmatch(r"\d{4}-\d\d-\d\d", text) for text in linux),
          f"the Linux labels: {linux[:10]}")
    check(windows == linux, f"labels under Windows {windows[:10]}, on Linux {linux[:10]}")
    check("Cannot find font directory" not in stderr, stderr[-400:])


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    with WineStation(Path(argv[0])) as station:
        cases = {"windows paths beyond ASCII": case_paths, "COM12": case_com12,
                 "report dates": case_report_dates}
        results = [run_case(name, lambda work, case=case: case(station, work))
                   for name, case in cases.items()]
        return 1 if any(results) else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
