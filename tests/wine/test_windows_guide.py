# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows package as a user meets it, under wine, installed as the
installer installs it (cmake --install into the prefix's Program Files).

- guide: the guide's Windows steps for cmd, word for word, in wine's cmd
  with the windows platform plugin on an X display of its own: the station
  check, the record, the program started with start /wait and through its
  console form, and the record read back as the guide shows it. Wine has no
  PowerShell (its powershell.exe does nothing): each PowerShell step must be
  the form of the cmd step it stands for, in the same order.
- console: every console form <program>.com answers --version with the
  program's version and exit code 0, a refused option with the program's
  code and text, arguments with blanks whole; the console form of a run ends
  with the run's exit code; its output reaches the console that started it;
  Ctrl+C on that console ends the program at its next stop (its code, the
  history line written); a console form that is killed takes its program
  with it; one without its .exe says so.
- texts: every program's --help names its console form and no display exit
  code; extctrl --help names the Windows places of the settings and the
  history; extctrl doctor prints Windows paths with backslashes and keeps
  its columns in line with a long path; the example settings speak of
  Windows and every key of theirs is known; every text file of doc\\ ends
  its lines with CR LF; every link and picture of the HTML pages leads to a
  file of doc\\ (and an anchor of it), and the Start menu opens the guide's
  page.

    python3 test_windows_guide.py guide|console|texts WINDOWS_BUILD
"""

import html.parser
import os
import pty
import re
import select
import signal
import subprocess
import sys
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
from caltrim_harness import history_lines, run_case  # noqa: E402
from test_windows_roads import Xvfb  # noqa: E402
from wine_station import WineStation, windows_path  # noqa: E402

GUIDE = SOURCE / "docs" / "guide.md"
INSTALLED = r"C:\Program Files\caltrim"
VERSION = re.search(r"project\(caltrim VERSION (\S+)",
                    (SOURCE / "CMakeLists.txt").read_text()).group(1)
# Wine passes no QT_ variable on to its programs but the one it is given as
# WINEQT_...
OFFSCREEN = {"WINEQT_QPA_PLATFORM": "offscreen"}
STEP = re.compile(r"^##(-?\d+)##$", re.M)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def programs() -> list:
    return sorted(p.stem for p in (SOURCE / "programs").glob("*.cpp"))


def install(station: WineStation, build: Path) -> Path:
    """The package's folder, installed into Program Files as the installer
    lays it out."""
    folder = station.prefix / "drive_c" / "Program Files" / "caltrim"
    result = subprocess.run(["cmake", "--install", str(build), "--prefix", str(folder)],
                            capture_output=True, text=True, timeout=300)
    check(result.returncode == 0, f"cmake --install: {result.stdout}{result.stderr}")
    return folder


def guide_blocks(kind: str) -> list:
    """The guide's indented blocks whose marker starts with `kind`, as lists
    of lines."""
    lines = GUIDE.read_text(encoding="utf-8").splitlines()
    blocks = []
    for i, line in enumerate(lines):
        marker = re.match(r"^<!-- guide-block: (.+) -->$", line)
        if not marker or not marker.group(1).startswith(kind):
            continue
        j = i + 1
        while j < len(lines) and not lines[j].strip():
            j += 1
        block = []
        while j < len(lines) and (lines[j].startswith("    ") or not lines[j].strip()):
            block.append(lines[j][4:])
            j += 1
        while block and not block[-1].strip():
            block.pop()
        blocks.append(block)
    return blocks


def run_steps(station: WineStation, work: Path, steps: list, env: dict, timeout=300) -> list:
    """Runs cmd lines as a batch file in wine's cmd: (output, exit code) of
    each line, in order."""
    script = work / "steps.cmd"
    text = "@echo off\r\n" + "".join(f"{step}\r\necho ##%ERRORLEVEL%##\r\n" for step in steps)
    script.write_bytes(text.encode("ascii"))
    proc = station.wine("cmd", "/c", windows_path(script), check=False, cwd=work, env=env,
                        timeout=timeout)
    out = proc.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
    parts = STEP.split(out)
    results = [(parts[i].strip("\r\n"), int(parts[i + 1])) for i in range(0, len(parts) - 1, 2)]
    check(len(results) == len(steps),
          f"{len(results)} of {len(steps)} steps ran: {out[-2000:]}"
          f"{proc.stderr.decode(errors='replace')[-1000:]}")
    return results


# --- guide --------------------------------------------------------------------

# A PowerShell step and the cmd step(s) it stands for.
POWERSHELL = [
    (re.compile(r'^\$env:(\w+) = "(.*)"$'), lambda m: [f"set {m[1].upper()}={m[2]}"]),
    (re.compile(r'^New-Item -ItemType Directory -Force "(.+)" \| Out-Null$'),
     lambda m: [f'mkdir "{m[1]}" 2>nul']),
    (re.compile(r'^Set-Location "(.+)"$'), lambda m: [f'cd /d "{m[1]}"']),
    (re.compile(r"^\(Start-Process (\S+) -WorkingDirectory \$PWD -Wait -PassThru\)\.ExitCode$"),
     lambda m: [f"start /wait {m[1]}", "echo %ERRORLEVEL%"]),
    (re.compile(r"^\$LASTEXITCODE$"), lambda m: ["echo %ERRORLEVEL%"]),
    # A command as it stands (nothing PowerShell would read otherwise).
    (re.compile(r"^([\w.-]+(?: [\w.+-]+)*)$"), lambda m: [m[1]]),
]


def as_cmd(step: str) -> list:
    for pattern, cmd in POWERSHELL:
        match = pattern.match(step)
        if match:
            text = "\n".join(cmd(match))
            text = text.replace("$env:Path", "%PATH%").replace("$HOME", "%USERPROFILE%")
            check("$" not in text, f"PowerShell step {step!r}: {text!r}")
            return text.split("\n")
    raise AssertionError(f"not a PowerShell step the test knows: {step!r}")


def case_guide(build: Path, work: Path):
    cmd = guide_blocks("not run: Windows cmd")
    powershell = guide_blocks("not run: Windows PowerShell")
    check(len(cmd) == 2 and len(powershell) == 2, f"Windows blocks: {cmd} {powershell}")
    for cmd_block, ps_block in zip(cmd, powershell):
        translated = [line for step in ps_block for line in as_cmd(step)]
        check(translated == cmd_block,
              f"the PowerShell steps are not the cmd steps:\n{translated}\n{cmd_block}")
    shown = [block for block in guide_blocks("shown") if block and
             block[0].startswith("ExtCtrl.dat: ") and '"+1.00012000E+00\\n"' in "\n".join(block)]
    check(len(shown) == 1, f"the guide's record after the run: {shown}")

    xvfb = Xvfb()
    try:
        with WineStation(build, display=xvfb.display) as station:
            install(station, build)
            steps = cmd[0] + cmd[1]
            check(all(INSTALLED in step for step in steps if "Program Files" in step),
                  f"the steps name another folder than {INSTALLED}")
            results = run_steps(station, work, steps, env={}, timeout=600)
            where = "\n".join(f"> {s}\n{o} [{c}]" for s, (o, c) in zip(steps, results))
            by_step = dict(zip(steps, results))
            doctor, code = by_step["extctrl doctor"]
            check(code == 0 and doctor.endswith("The station can run the suite."), where)
            history = list((station.prefix / "drive_c" / "users").glob("*/trial-history.jsonl"))
            for row in [rf"^  library  {re.escape(INSTALLED)}\\caltrim_simmeter\.dll +environment "
                        r"CALTRIM_GPIB_LIBRARY$", r"^  state    loads +has ibdev, ibclr",
                        r"^  file     C:\\users\\[^\\/]+\\trial-history\.jsonl +environment "
                        r"CALTRIM_HISTORY$", r"^  state    not there yet +made at the first"]:
                check(re.search(row, doctor, re.M), f"doctor: no row {row}\n{where}")
            for step in ("extctrl example gpibmeter --force", "start /wait gpibmeter.exe",
                         "gpibmeter"):
                check(by_step[step][1] == 0, f"{step}: {where}")
            check([o for s, (o, _) in zip(steps, results) if s == "echo %ERRORLEVEL%"] ==
                  ["0", "0"], f"the exit codes echoed: {where}")
            check(by_step["extctrl show"][0].splitlines() == shown[0],
                  f"extctrl show is not what the guide shows:\n{by_step['extctrl show'][0]}")
            check(by_step["gpibmeter --version"] == (f"gpibmeter {VERSION}", 0), where)
            check(len(history) == 1, f"trial history: {history}")
            runs = history_lines(history[0])
            check([r.get("program") for r in runs] == ["gpibmeter", "gpibmeter"],
                  f"the trial history holds {runs}")
    finally:
        xvfb.stop()


# --- console --------------------------------------------------------------------

def pty_run(station: WineStation, argv: list, cwd: Path, env: dict, interrupt_when=None,
            timeout=120):
    """Runs a wine command on a terminal of its own (wine makes it a
    console); sends Ctrl+C once `interrupt_when()` holds. The terminal's
    letters (without its drawing sequences) and the exit code."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        os.execvpe("wine", ["wine", *argv], {**os.environ, **station.env(), **env})
    out, sent, deadline = b"", False, time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    break
                if not data:
                    break
                out += data
            if interrupt_when is not None and not sent and interrupt_when():
                time.sleep(0.5)
                os.write(fd, b"\x03")
                sent = True
        else:
            os.kill(pid, signal.SIGKILL)
    finally:
        _, status = os.waitpid(pid, 0)
        os.close(fd)
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", out).decode("utf-8", errors="replace")
    return text, os.waitstatus_to_exitcode(status)


def squeezed(text: str) -> str:
    # The console draws blanks as cursor moves: compare the letters.
    return re.sub(r"\s+", "", text)


def processes_of(station: WineStation, name: str) -> list:
    """The station's processes running `name` (wine shows their Windows
    command lines)."""
    found = []
    prefix = f"WINEPREFIX={station.prefix}".encode()
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            command = (entry / "cmdline").read_bytes().decode(errors="replace")
            if name in command and prefix in (entry / "environ").read_bytes().split(b"\0"):
                found.append(int(entry.name))
        except OSError:
            continue
    return found


def record_for(station: WineStation, folder: Path, work: Path, program: str) -> Path:
    """A new folder holding the example record of `program`."""
    point = work / program
    point.mkdir(parents=True)
    station.wine(str(folder / "extctrl.exe"), "example", program, cwd=point)
    return point


def case_console(build: Path, work: Path):
    xvfb = Xvfb()
    try:
        with WineStation(build, display=xvfb.display) as station:
            folder = install(station, build)
            env = {**OFFSCREEN, "CALTRIM_HISTORY": ""}
            # Every console form: the program's version, exit code 0; cmd
            # takes .COM before .EXE.
            steps = ["echo %PATHEXT%"] + [f"{p}.com --version" for p in programs()]
            results = run_steps(station, folder, steps, env)
            pathext = results[0][0].upper().split(";")
            check(pathext.index(".COM") < pathext.index(".EXE"), f"PATHEXT: {pathext}")
            for program, (out, code) in zip(programs(), results[1:]):
                check((out, code) == (f"{program} {VERSION}", 0),
                      f"{program}.com --version: {out!r}, exit {code}")

            # A refused option: the program's code and words, through the
            # handles handed over; an argument with a blank stays whole.
            for args, code, said in [(["--bogus"], 2, "trim-dc: unknown option --bogus"),
                                     (["--bo gus"], 2, "trim-dc: unknown option --bo gus"),
                                     (["0.05", '--say "so"'], 2, 'unknown option --say "so"')]:
                proc = station.wine(str(folder / "trim-dc.com"), *args, check=False, env=env)
                err = proc.stderr.decode(errors="replace")
                check(proc.returncode == code and said in err and "usage: trim-dc" in err,
                      f"trim-dc.com {args}: exit {proc.returncode}, {err!r}")

            # A run: the console form ends with the run's code (3: the
            # operator script ran out) and the program's words on stderr.
            point = record_for(station, folder, work, "trim-keyin")
            (point / "operator.txt").write_text("")
            run_env = {**env, "CALTRIM_OPERATOR": windows_path(point / "operator.txt")}
            direct = station.wine(str(folder / "trim-keyin.exe"), check=False, cwd=point,
                                  env=run_env)
            proc = station.wine(str(folder / "trim-keyin.com"), check=False, cwd=point,
                                env=run_env)
            check(direct.returncode == 3 and proc.returncode == 3 and
                  proc.stderr == direct.stderr and b"operator script stuck" in proc.stderr,
                  f"trim-keyin.com: exit {proc.returncode} {proc.stderr!r}; "
                  f"trim-keyin.exe: exit {direct.returncode} {direct.stderr!r}")

            # Its output reaches the console that started it, before what
            # the console does next.
            text, code = pty_run(station, ["cmd", "/c", "trim-dc --version & echo next step"],
                                 folder, OFFSCREEN)
            check(code == 0 and f"trim-dc{VERSION}nextstep" in squeezed(text),
                  f"on a console: {text!r}")

            # Ctrl+C on its console: the program, waiting for the operator in
            # its window, ends at its next stop with its own code and its
            # history line.
            point = record_for(station, folder, work / "interrupted", "trim-keyin")
            transcript = point / "transcript.jsonl"
            history = point / "history.jsonl"
            shown = lambda: transcript.exists() and '"show"' in transcript.read_text()  # noqa
            ui_env = {"CALTRIM_TRANSCRIPT": windows_path(transcript),
                      "CALTRIM_HISTORY": windows_path(history)}
            text, code = pty_run(station, [str(folder / "trim-keyin.com")], point, ui_env,
                                 interrupt_when=shown)
            events = transcript.read_text().splitlines() if transcript.exists() else []
            runs = history_lines(history) if history.exists() else []
            check(code == 130 and events and '"exit","code":130' in events[-1] and
                  [r.get("program") for r in runs] == ["trim-keyin"],
                  f"Ctrl+C: exit {code}, {text[-300:]!r}, {events[-2:]}, {runs}")

            # Killed, the console form takes its program with it.
            transcript.unlink()
            form = subprocess.Popen(["wine", str(folder / "trim-keyin.com")], cwd=point,
                                    env={**os.environ, **station.env(), **ui_env},
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                deadline = time.monotonic() + 120
                while not shown() and time.monotonic() < deadline:
                    time.sleep(0.2)
                check(shown() and processes_of(station, "trim-keyin.exe"),
                      "trim-keyin did not come up")
            finally:
                form.kill()
                form.wait()
            deadline = time.monotonic() + 30
            while processes_of(station, "trim-keyin.exe") and time.monotonic() < deadline:
                time.sleep(0.2)
            check(not processes_of(station, "trim-keyin.exe"),
                  "trim-keyin.exe outlived its console form")

            # A console form without its program says so.
            alone = work / "alone"
            alone.mkdir()
            (alone / "trim-dc.com").write_bytes((folder / "trim-dc.com").read_bytes())
            proc = station.wine(str(alone / "trim-dc.com"), "--version", check=False, env=env)
            err = proc.stderr.decode(errors="replace")
            check(proc.returncode == 1 and "trim-dc.exe does not start" in err and
                  proc.stdout == b"", f"trim-dc.com alone: exit {proc.returncode}, {err!r}")
    finally:
        xvfb.stop()


# --- texts ---------------------------------------------------------------------

class Page(html.parser.HTMLParser):
    def __init__(self, text):
        super().__init__()
        self.ids, self.references, self.tags = set(), [], set()
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        self.tags.add(tag)
        attrs = dict(attrs)
        if "id" in attrs:
            self.ids.add(attrs["id"])
        for name in ("href", "src"):
            if attrs.get(name):
                self.references.append(attrs[name])


def check_pages(doc: Path):
    pages = {}
    for name in ("guide.html", "README.html", "fault-matrix.html"):
        text = (doc / name).read_bytes().decode("utf-8")
        pages[name] = Page(text)
        check("<style>" in text and not {"script", "link", "iframe"} & pages[name].tags,
              f"{name} is not a page of its own")
    for name, page in pages.items():
        for reference in page.references:
            check(not re.match(r"^[a-z]+:", reference) or reference.startswith("https://"),
                  f"{name}: {reference}")
            if reference.startswith("https://"):
                continue
            path, _, anchor = reference.partition("#")
            target = (doc / path).resolve() if path else (doc / name).resolve()
            check(target.is_file() and doc.resolve() in target.parents,
                  f"{name}: {reference} leads nowhere in doc\\")
            if anchor:
                check(target.name in pages and anchor in pages[target.name].ids,
                      f"{name}: no anchor {reference}")
    guide = pages["guide.html"]
    check({"a-first-test-point-on-windows", "windows"} <= guide.ids and
          "README.html" in guide.references and
          any(r.startswith("images/windows-") for r in guide.references),
          f"guide.html: {sorted(guide.ids)[:20]} {guide.references[:20]}")
    check("guide.html" in pages["README.html"].references, "README.html does not lead to the guide")


def case_texts(build: Path, work: Path):
    with WineStation(build) as station:
        folder = install(station, build)
        doc = folder / "doc"
        # Every text file of doc\ (and the fonts' licence) with CR LF line ends.
        texts = [p for p in doc.rglob("*") if p.is_file() and p.suffix != ".png"]
        check(len(texts) > 30, f"doc\\: {texts}")
        licence = folder / "lib" / "fonts" / "LICENSE-DejaVu.txt"
        check(licence.is_file(), "the fonts' licence is not installed")
        texts.append(licence)
        for path in texts:
            data = path.read_bytes()
            check(b"\n" in data and data.count(b"\n") == data.count(b"\r\n"),
                  f"{path.relative_to(folder)}: not CR LF")
        check_pages(doc)
        config = (build / "CPackConfig.cmake").read_text()
        check('set(CPACK_NSIS_MENU_LINKS "doc/guide.html;caltrim guide")' in config,
              "the Start menu's guide is not doc/guide.html")

        # The example settings, for Windows.
        example = (doc / "examples" / "caltrim.ini").read_bytes().decode("utf-8")
        check(r"%APPDATA%\caltrim\caltrim.ini" in example and "COM<n> itself" in example and
              not re.search(r"~/|/dev/|/etc/|\$XDG|\.so\b", example),
              f"the example settings speak of Linux:\n{example}")

        # Help texts, through the console forms.
        steps = [f"{p}.com --help" for p in programs()] + ["extctrl --help"]
        results = run_steps(station, folder, steps, OFFSCREEN)
        for program, (out, code) in zip(programs(), results):
            flat = " ".join(out.split())
            check(code == 0 and out.startswith(f"usage: {program} ") and
                  f"start it as {program} or {program}.com" in flat and
                  f"{program}.exe, the window program the host starts" in flat and
                  "DISPLAY" not in out and not re.search(r"^  4  ", out, re.M),
                  f"{program} --help: {out}")
        out, code = results[-1]
        flat = " ".join(out.split())
        for place in (r"%APPDATA%\caltrim\caltrim.ini", r"%PROGRAMDATA%\caltrim\caltrim.ini",
                      r"%LOCALAPPDATA%\caltrim\history.jsonl"):
            check(place in flat, f"extctrl --help does not name {place}: {out}")
        check(code == 0 and "XDG" not in out and "/etc/xdg" not in out, f"extctrl --help: {out}")

        # doctor: a user whose folders lie deep and beyond ASCII, with the
        # example settings in use (every key shown by them uncommented but
        # the history's: the default history, whose path the toolkit gives
        # with forward slashes).
        user = work / "Benutzer mit einem langen Namen – Prüfplatz" / "AppData"
        folders = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
        for value, name in (("AppData", "Roaming"), ("Local AppData", "Local")):
            (user / name).mkdir(parents=True)
            station.wine("reg", "add", folders, "/v", value, "/t", "REG_EXPAND_SZ", "/d",
                         windows_path(user / name), "/f")
        settings = user / "Roaming" / "caltrim" / "caltrim.ini"
        settings.parent.mkdir()
        settings.write_bytes(re.sub(r"(?m)^;(?!path=)(\w+=)", r"\1", example).encode("utf-8"))
        proc = station.wine(str(folder / "extctrl.exe"), "doctor", check=False)
        out = proc.stdout.decode("utf-8", errors="replace").replace("\r\n", "\n")
        check("unknown" not in out and "bad line" not in out and "bad value" not in out,
              f"doctor on the example settings: {out}")
        sections = {}
        for block in re.split(r"(?m)^(?=\S)", out):
            head, _, rows = block.partition("\n")
            sections[head] = [r for r in rows.splitlines() if r.startswith("  ")]
        check({"Station settings", "Serial ports", "History file"} <= sections.keys(),
              f"doctor: {out}")
        # Each table's columns start at the same place in every row, the
        # one after the longest value a blank after it.
        shown_path = windows_path(settings)
        rows = sections["Station settings"]
        state = [r.index("read") if "read" in r else r.index("not there") for r in rows[:2]]
        check(rows[0].startswith(f"  user     {shown_path} ") and
              state[0] == state[1] == len(f"  user     {shown_path} "), f"settings rows: {rows}")
        ports = [r for r in sections["Serial ports"] if re.match(r"^  COM\d", r)]
        ends = {re.search(r"(present|missing|absent \(nothing bound\))$", r).start()
                for r in ports}
        check(len(ports) >= 9 and len(ends) == 1 and
              all(f"user settings {shown_path}" in r for r in ports[:3]),
              f"the ports' rows: {ports}")
        history = sections["History file"]
        default = windows_path(user / "Local" / "caltrim" / "history.jsonl")
        check(history[0].startswith(f"  file     {default} ") and
              history[0].endswith(" default") and
              history[1].index("made at the first") == len(history[0]) - len("default"),
              f"the history's rows: {history}")


CASES = {"guide": case_guide, "console": case_console, "texts": case_texts}


def main(argv):
    if len(argv) != 2 or argv[0] not in CASES:
        print(__doc__, file=sys.stderr)
        return 2
    case, build = CASES[argv[0]], Path(argv[1]).resolve()
    return run_case(f"windows {argv[0]}", lambda work: case(build, work))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
