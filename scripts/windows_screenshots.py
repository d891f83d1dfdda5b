# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the Windows pictures of docs/images/ (windows-*.png) under wine, with
the windows platform plugin, on a virtual X display. Run through
scripts/windows-screenshots, which installs what it needs.

    python3 scripts/windows_screenshots.py [--build DIR]

DIR (default build-winqt) is a Windows build of the suite; its installer is
made there with cpack into a scratch folder. Everything runs in a wine prefix
of its own (tests/wine/wine_station.py) inside a wine desktop window, in which
wine draws the windows' frames as Windows does; a picture is the part of that
desktop that differs from its plain background.

- windows-installer-welcome.png, windows-installer-path.png,
  windows-installer-finish.png: the installer's first page, its options page
  (PATH left alone unless asked) and its last page, the installer run
  through with Enter as a person would;
- windows-dmm-window.png: gpibmeter.exe of the installed package reading the
  simulated multimeter (caltrim_simmeter.dll) at a frequency point, taken
  while it waits the second such a point waits before reading.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "wine"))
sys.path.insert(0, str(ROOT / "scripts"))
import screenshots  # noqa: E402
from wine_station import WineStation, windows_path  # noqa: E402

IMAGES = ROOT / "docs" / "images"
DESKTOP = (800, 600)
WAIT = 90.0
INSTALLED = r"C:\Program Files\caltrim"


def fail(message):
    sys.exit(f"windows-screenshots: {message}")


class Display(screenshots.Display):
    """Xvfb on a free display number (the pictures' own), and the wine
    desktop's area of it."""

    def grab(self) -> bytes:
        """The wine desktop's area of the screen, as a PPM image."""
        width, height = DESKTOP
        return subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                               f"{width}x{height}+0+0", "+repage", "ppm:-"],
                              capture_output=True, check=True).stdout

    def settled(self, unlike: bytes = b"") -> bytes:
        """The desktop once it differs from `unlike` and has stayed the same
        for a second."""
        end = time.monotonic() + WAIT
        last, since = b"", time.monotonic()
        while time.monotonic() < end:
            now = self.grab()
            if now != last:
                last, since = now, time.monotonic()
            elif now != unlike and time.monotonic() - since >= 1.0:
                return now
            time.sleep(0.2)
        fail("the desktop did not settle")

    def changed(self, unlike: bytes) -> bytes:
        """The desktop a moment after it differs from `unlike` (a page with a
        blinking caret never stays the same)."""
        end = time.monotonic() + WAIT
        while time.monotonic() < end:
            if self.grab() != unlike:
                time.sleep(1.5)
                return self.grab()
            time.sleep(0.2)
        fail("the desktop did not change")

    def key(self, name: str):
        """Presses a key in the wine desktop (focused first: no window manager
        gives it the focus)."""
        env = {**os.environ, "DISPLAY": self.name}
        found = subprocess.run(["xdotool", "search", "--name", "Wine desktop"], env=env,
                               capture_output=True, text=True).stdout.split()
        if not found:
            fail("no wine desktop on the display")
        subprocess.run(["xdotool", "windowfocus", "--sync", found[0]], env=env, check=True)
        subprocess.run(["xdotool", "key", name], env=env, check=True)


def save(image: bytes, picture: str):
    """The windows on the desktop, cut from its background."""
    out = IMAGES / picture
    subprocess.run(["convert", "ppm:-", "-trim", "+repage", "-define",
                    "png:compression-level=9", "-strip", str(out)], input=image, check=True)
    size = subprocess.run(["identify", "-format", "%w x %h", str(out)], capture_output=True,
                          text=True, check=True).stdout
    print(f"  {out.relative_to(ROOT)}: {size} pixels, {out.stat().st_size // 1024} KB")


def on_desktop(station: WineStation, *command, env=None, cwd=None):
    width, height = DESKTOP
    return subprocess.Popen(["wine", "explorer", f"/desktop=caltrim,{width}x{height}", *command],
                            env={**os.environ, **station.env(), **(env or {})}, cwd=cwd,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def installer(build: Path, folder: Path) -> Path:
    result = subprocess.run(["cpack", "-G", "NSIS", "--config", str(build / "CPackConfig.cmake"),
                             "-B", str(folder)], capture_output=True, text=True, timeout=900)
    found = list(folder.glob("caltrim-*-win64.exe"))
    if result.returncode != 0 or len(found) != 1:
        fail(f"cpack: {result.stdout[-1000:]}{result.stderr[-1000:]}")
    return found[0]


def installer_pages(display: Display, station: WineStation, setup: Path):
    blank = display.grab()
    run = on_desktop(station, windows_path(setup))
    page = display.settled(blank)
    save(page, "windows-installer-welcome.png")
    # Welcome, licence ("I Agree", its text box with a blinking caret), then
    # the options page.
    display.key("Return")
    page = display.changed(page)
    display.key("Return")
    page = display.settled(page)
    save(page, "windows-installer-path.png")
    # Folder, Start menu folder, install; the last page once installed.
    for _ in range(3):
        display.key("Return")
        page = display.changed(page)
    deadline = time.monotonic() + WAIT
    while not (station.prefix / "drive_c" / "Program Files" / "caltrim" /
               "Uninstall.exe").exists() and time.monotonic() < deadline:
        time.sleep(0.5)
    page = display.settled(page)
    save(page, "windows-installer-finish.png")
    display.key("Return")
    run.wait(timeout=WAIT)


def dmm_window(display: Display, station: WineStation, work: Path):
    folder = station.prefix / "drive_c" / "Program Files" / "caltrim"
    point = work / "meter"
    point.mkdir()
    station.wine(str(folder / "extctrl.exe"), "set", "--for", "gpibmeter", "functionCode=FREQ",
                 "nominal=1.00000kHz", "serialPort=22", cwd=point)
    transcript = point / "transcript.jsonl"
    blank = display.grab()
    run = on_desktop(station, INSTALLED + r"\gpibmeter.exe", cwd=point, env={
        "CALTRIM_GPIB_LIBRARY": INSTALLED + r"\caltrim_simmeter.dll",
        "CALTRIM_SIMMETER_READING": "+1.00012000E+03", "CALTRIM_HISTORY": "",
        "CALTRIM_TRANSCRIPT": windows_path(transcript), "CALTRIM_STEADY_CARET": "1"})
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if transcript.exists() and "Reading from DMM..." in transcript.read_text():
            break
        time.sleep(0.05)
    else:
        fail("gpibmeter did not start reading")
    time.sleep(0.4)
    image = display.grab()
    if image == blank:
        fail("gpibmeter's window is not on the desktop")
    save(image, "windows-dmm-window.png")
    run.wait(timeout=WAIT)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=Path, default=ROOT / "build-winqt")
    args = parser.parse_args(argv)
    build = args.build.resolve()
    for tool in ("Xvfb", "import", "convert", "xdotool", "wine", "cpack"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/windows-screenshots installs it)")
    if not (build / "bin" / "gpibmeter.exe").exists():
        fail(f"no Windows build in {build}: scripts/windows-tests makes one")
    IMAGES.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="caltrim-windows-shots-"))
    try:
        setup = installer(build, work / "package")
        with Display() as display:
            print(f"Virtual display {display.name}")
            with WineStation(build, display=display.name) as station:
                installer_pages(display, station, setup)
                dmm_window(display, station, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main(sys.argv[1:])
