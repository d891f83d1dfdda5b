# SPDX-License-Identifier: GPL-3.0-or-later
"""Takes the pictures of docs/images/ from the real programs on a virtual X
display. Run through scripts/screenshots (which installs and builds what it
needs); it expects build/ to hold the programs, calsim, extctrl and the tests'
GPIB driver library.

Each picture is taken while the program waits: on a slow calibrator reply
(calsim's delay fault), on the operator (no operator script: the program is
ended once the picture is taken), or on a slow meter (the fake GPIB driver's
delay). What a program shows is followed through its transcript, and a box
through the window list of the display."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BIN = ROOT / "build" / "bin"
GPIB_LIBRARY = ROOT / "build" / "tests" / "libfake_gpib.so"
IMAGES = ROOT / "docs" / "images"
WAIT = 30.0  # seconds to wait for a window before giving up
# The same picture on every run and every machine: a caret that does not
# blink (CALTRIM_STEADY_CARET) and one font, drawn one way, whatever else the
# machine has installed and however its fontconfig renders: only the DejaVu
# fonts (the package fonts-dejavu-core; the families the windows ask for that
# it lacks fall back to DejaVu Sans), in grey antialiasing with slight hinting.
FONT_DIR = Path("/usr/share/fonts/truetype/dejavu")
FONTS_CONF = Path(tempfile.gettempdir()) / f"caltrim-shot-fonts-{os.getpid()}.conf"
FONTS_CONF_TEXT = f"""<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <include ignore_missing="yes">/etc/fonts/fonts.conf</include>
  <reset-dirs/>
  <dir>{FONT_DIR}</dir>
  <cachedir>{FONTS_CONF.with_suffix(".cache")}</cachedir>
  <match target="font">
    <edit name="antialias" mode="assign"><bool>true</bool></edit>
    <edit name="hinting" mode="assign"><bool>true</bool></edit>
    <edit name="hintstyle" mode="assign"><const>hintslight</const></edit>
    <edit name="rgba" mode="assign"><const>none</const></edit>
    <edit name="lcdfilter" mode="assign"><const>lcdnone</const></edit>
  </match>
</fontconfig>
"""
STARTED = []  # every process started, ended at the latest when the script ends


def fail(message):
    sys.exit(f"screenshots: {message}")


class Display:
    """A virtual X display (Xvfb) on a free display number, white behind the windows."""

    def __enter__(self):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-wr",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            fail("Xvfb did not start")
        self.name = f":{number}"
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)

    def windows(self):
        """The mapped top-level windows: (name, x, y, width, height)."""
        tree = subprocess.run(["xwininfo", "-display", self.name, "-root", "-children"],
                              capture_output=True, text=True, check=True).stdout
        found = []
        for match in re.finditer(r"^\s+(0x[0-9a-f]+) (.*?): \(.*?\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)",
                                 tree, re.M):
            wid, name = match.group(1), match.group(2)
            info = subprocess.run(["xwininfo", "-display", self.name, "-id", wid],
                                  capture_output=True, text=True).stdout
            if "IsViewable" not in info:
                continue
            w, h = int(match.group(3)), int(match.group(4))
            x = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
            y = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
            if w > 1 and h > 1:
                found.append((name.strip('"'), x, y, w, h))
        return found

    def shoot(self, picture, only=None):
        """Saves the area of all windows shown (or of the window named `only`)
        as docs/images/<picture>."""
        shown = [w for w in self.windows() if only is None or w[0] == only]
        if not shown:
            fail(f"no window on the display for {picture}")
        left = max(0, min(x for _, x, _, _, _ in shown))
        top = max(0, min(y for _, _, y, _, _ in shown))
        right = max(x + w for _, x, _, w, _ in shown)
        bottom = max(y + h for _, _, y, _, h in shown)
        out = IMAGES / picture
        subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage",
                        "-define", "png:compression-level=9", str(out)], check=True)
        print(f"  {out.relative_to(ROOT)}: {right - left} x {bottom - top} pixels, "
              f"{out.stat().st_size // 1024} KB")


def wait_until(what, test):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        if test():
            return
        time.sleep(0.1)
    fail(f"gave up waiting for {what}")


class Calibrator:
    """calsim on a pseudo-terminal reached through the symlink <work>/com1."""

    def __init__(self, work, *options):
        self.link = work / "com1"
        self.process = subprocess.Popen([str(BIN / "calsim"), "--link", str(self.link), *options],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        STARTED.append(self.process)
        wait_until("the simulated calibrator", self.link.exists)

    def stop(self):
        self.process.send_signal(signal.SIGINT)
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


class Program:
    """One program started as the host starts it, in the record's folder."""

    def __init__(self, display, work, name, record, operator=None, env=None):
        self.work = work
        subprocess.run([str(BIN / "extctrl"), "set", "--for", name, "--file",
                        str(work / "ExtCtrl.dat"), *record], check=True,
                       stdout=subprocess.DEVNULL)
        self.transcript = work / "transcript.jsonl"
        environment = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb",
                           CALTRIM_COM1=str(work / "com1"), CALTRIM_HISTORY="",
                           CALTRIM_TRANSCRIPT=str(self.transcript),
                           XDG_CONFIG_HOME=str(work), XDG_CONFIG_DIRS=str(work),
                           LC_ALL="C.UTF-8", CALTRIM_STEADY_CARET="1",
                           FONTCONFIG_FILE=str(FONTS_CONF))
        environment.pop("CALTRIM_OPERATOR", None)
        if operator is not None:
            script = work / "operator.txt"
            script.write_text(operator)
            environment["CALTRIM_OPERATOR"] = str(script)
        environment.update(env or {})
        self.process = subprocess.Popen([str(BIN / name)], cwd=work, env=environment,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        STARTED.append(self.process)

    def events(self):
        if not self.transcript.exists():
            return []
        lines = self.transcript.read_text(encoding="utf-8").splitlines()
        return [json.loads(line) for line in lines if line.endswith("}")]

    def wait_for_status(self, text):
        wait_until(f'"{text}" in the status text',
                   lambda: any(e["event"] == "status" and text in e["text"] for e in self.events()))

    def wait_for_event(self, event):
        wait_until(f"the {event} event",
                   lambda: any(e["event"] == event for e in self.events()))

    def end(self, kill=False):
        if kill:
            self.process.kill()
        try:
            self.process.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def settle():
    """Time for the window to be drawn after the state it shows was reached."""
    time.sleep(0.8)


def wait_for_window(display, title):
    wait_until(f'a window "{title}"', lambda: any(n == title for n, *_ in display.windows()))


def main_form(display, work):
    # An AC full-scale point; the factor dump comes late, so the window is up
    # while the program waits for it.
    cal = Calibrator(work, "--function", "ac3", "--firmware", "10.2", "--frequency", "1000",
                     "--slot", "7", "--fault", "Y=delay:1.8")
    run = Program(display, work, "trim-ac3",
                  ["functionCode=ACV", "frequency=1000Hz", "nominal=1.00000V",
                   "range=1.00000V", "reading=1.00012V", "percentOfSpec=12",
                   "rerunCountIn=2", "serialPort=COM1"],
                  operator="# answers any box the run may show\nOK\nOK\n")
    run.wait_for_status("Frequency = ")
    settle()
    display.shoot("ac-main-form.png")
    run.end()
    cal.stop()


def entry_window(display, work):
    # trim-keyin waits for the operator to type the value for a 10 mH point.
    cal = Calibrator(work, "--function", "henry")
    run = Program(display, work, "trim-keyin", ["nominal=10mH", "serialPort=COM1"])
    run.wait_for_event("show")
    settle()
    display.shoot("keyin-entry.png")
    run.end(kill=True)
    cal.stop()


def refused_box(display, work):
    # A reading 2.5 times the nominal would give a full-scale factor below the
    # accepted band: the program refuses it in a box and sends nothing.
    cal = Calibrator(work, "--function", "ac3", "--firmware", "10.2", "--frequency", "1000",
                     "--slot", "7")
    run = Program(display, work, "trim-ac3",
                  ["functionCode=ACV", "frequency=1000Hz", "nominal=1.00000V",
                   "range=1.00000V", "reading=2.50000V", "percentOfSpec=999",
                   "rerunCountIn=2", "serialPort=COM1"])
    wait_for_window(display, "Problem Encountered")
    settle()
    display.shoot("refused-box.png", only="Problem Encountered")
    run.end(kill=True)
    cal.stop()


def dmm_window(display, work):
    # gpibmeter against the tests' driver library playing a slow 34401A.
    run = Program(display, work, "gpibmeter", ["functionCode=DCV", "serialPort=22"],
                  env={"CALTRIM_GPIB_LIBRARY": str(GPIB_LIBRARY),
                       "FAKE_GPIB_REPLY": "+1.23456789E+00\n", "FAKE_GPIB_DELAY": "3"})
    run.wait_for_status("Reading from DMM...")
    settle()
    display.shoot("dmm-window.png")
    run.end()


def main():
    for tool in ("Xvfb", "xwininfo", "import"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing (scripts/screenshots installs it)")
    for needed in (BIN / "calsim", BIN / "extctrl", BIN / "trim-ac3", BIN / "trim-keyin",
                   BIN / "gpibmeter", GPIB_LIBRARY):
        if not needed.exists():
            fail(f"{needed} is missing: build first (scripts/screenshots does)")
    if not (FONT_DIR / "DejaVuSans.ttf").exists():
        fail(f"{FONT_DIR} is missing (scripts/screenshots installs fonts-dejavu-core)")
    IMAGES.mkdir(parents=True, exist_ok=True)
    FONTS_CONF.write_text(FONTS_CONF_TEXT)
    try:
        with Display() as display:
            print(f"Virtual display {display.name}")
            for shot in (main_form, entry_window, refused_box, dmm_window):
                with tempfile.TemporaryDirectory(prefix="caltrim-shot-") as work:
                    shot(display, Path(work))
    finally:
        for process in STARTED:
            if process.poll() is None:
                process.kill()
                process.wait()
        FONTS_CONF.unlink(missing_ok=True)
        shutil.rmtree(FONTS_CONF.with_suffix(".cache"), ignore_errors=True)


if __name__ == "__main__":
    main()
