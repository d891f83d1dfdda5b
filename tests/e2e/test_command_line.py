# SPDX-License-Identifier: GPL-3.0-or-later
"""Every binary answers --help, --version and an unknown option at once, in
an empty folder, and touches nothing: no record, no port, no settings, no
operator script, no history, no transcript, no GPIB library.

The station is laid out in a scratch folder (home, settings, data, the ports
COM1 to COM9 as files, a GPIB library, an operator script), and every folder
of it is watched with inotify for files opened or created while the binaries
run.

    python3 test_command_line.py
"""

import ctypes
import os
import struct
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import build_dir, run_case, run_in_group  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]
PROGRAMS = sorted(p.stem for p in (SOURCE / "programs").glob("*.cpp"))
TOOLS = ["calsim", "extctrl"]
# Built beside the programs but checked elsewhere.
OTHERS = set()

IN_MODIFY, IN_OPEN, IN_MOVED_TO, IN_CREATE = 0x2, 0x20, 0x80, 0x100
IN_NONBLOCK, IN_CLOEXEC = 0o4000, 0o2000000
EVENT = struct.Struct("iIII")


class Watch:
    """inotify on a set of folders: what was opened, created, written or moved
    in there."""

    def __init__(self, folders):
        self.libc = ctypes.CDLL(None, use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        self.folders = {}
        for folder in folders:
            wd = self.libc.inotify_add_watch(self.fd, os.fsencode(folder),
                                             IN_OPEN | IN_CREATE | IN_MODIFY | IN_MOVED_TO)
            if wd < 0:
                raise OSError(ctypes.get_errno(), f"inotify_add_watch {folder}")
            self.folders[wd] = folder

    def events(self) -> list:
        seen = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            at = 0
            while at < len(data):
                wd, mask, _, length = EVENT.unpack_from(data, at)
                name = data[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0").decode()
                at += EVENT.size + length
                what = [w for bit, w in ((IN_OPEN, "opened"), (IN_CREATE, "created"),
                                         (IN_MODIFY, "written"), (IN_MOVED_TO, "moved in"))
                        if mask & bit]
                seen.append(f"{'/'.join(what)} {Path(self.folders.get(wd, '?')) / name}")

    def close(self):
        os.close(self.fd)


def station(root: Path) -> dict:
    """The scratch station: files a program would read, folders it would
    write to, and the environment that points it there."""
    files = {
        "config/caltrim/caltrim.ini": "[ports]\nCOM2=" + str(root / "ports/COM2") + "\n",
        "system-config/caltrim/caltrim.ini": "[gpib]\nlibrary=" + str(root / "lib/gpib.so") + "\n",
        "operator.txt": "OK\n",
        "lib/gpib.so": "",
        "runtime/.keep": "",
        **{f"ports/COM{n}": "" for n in range(1, 10)},
    }
    for name, text in files.items():
        (root / name).parent.mkdir(parents=True, exist_ok=True)
        (root / name).write_text(text)
    for name in ("work", "home", "data", "history"):
        (root / name).mkdir()
    (root / "runtime").chmod(0o700)
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": str(root / "home"),
        "XDG_CONFIG_HOME": str(root / "config"),
        "XDG_CONFIG_DIRS": str(root / "system-config"),
        "XDG_DATA_HOME": str(root / "data"),
        "XDG_RUNTIME_DIR": str(root / "runtime"),
        "CALTRIM_HISTORY": str(root / "history/history.jsonl"),
        "CALTRIM_TRANSCRIPT": str(root / "transcript.jsonl"),
        "CALTRIM_OPERATOR": str(root / "operator.txt"),
        "CALTRIM_GPIB_LIBRARY": str(root / "lib/gpib.so"),
        "QT_QPA_PLATFORM": "offscreen",
        **{f"CALTRIM_COM{n}": str(root / f"ports/COM{n}") for n in range(1, 10)},
    }
    return env


def snapshot(root: Path) -> dict:
    return {str(p.relative_to(root)): (p.stat().st_size, p.stat().st_mtime_ns)
            for p in sorted(root.rglob("*"))}


def expect(binary: str, option: str, done, code: int, check):
    assert done.returncode == code, \
        f"{binary} {option}: exit code {done.returncode}, not {code}\n{done.stderr}"
    assert check(done.stdout, done.stderr), \
        f"{binary} {option}: unexpected output\n--- stdout\n{done.stdout}--- stderr\n{done.stderr}"


def case(root: Path):
    bin_dir = build_dir() / "bin"
    version = os.environ["CALTRIM_VERSION"]
    built = {p.name for p in bin_dir.iterdir() if os.access(p, os.X_OK) and p.is_file()}
    # Benchmarks build into bench/, never among the programs.
    unchecked = built - set(PROGRAMS) - set(TOOLS) - OTHERS
    assert not unchecked, f"binaries this test does not walk: {sorted(unchecked)}"
    assert len(PROGRAMS) == 21, PROGRAMS
    env = station(root)
    work = root / "work"
    before = snapshot(root)
    folders = [root, *(p for p in root.rglob("*") if p.is_dir())]
    watch = Watch(folders)
    try:
        # The watch sees a port opened.
        (root / "ports/COM1").read_bytes()
        assert any(e.startswith("opened ") and e.endswith("ports/COM1") for e in watch.events())
        for binary in PROGRAMS + TOOLS:
            path = bin_dir / binary
            assert path.exists(), f"{path} not built"

            def run(*arguments):
                return run_in_group([str(path), *arguments], 30, cwd=work, env=env)

            done = run("--help")
            expect(binary, "--help", done, 0,
                   lambda out, err: (out.startswith(f"usage: {binary} ")
                                     or f"\nusage: {binary} " in out) and err == ""
                   and (binary in TOOLS or "ExtCtrl.dat" in out))
            done = run("--version")
            expect(binary, "--version", done, 0,
                   lambda out, err: out == f"{binary} {version}\n" and err == "")
            done = run("--frobnicate")
            expect(binary, "--frobnicate", done, 2,
                   lambda out, err: out == "" and len(err.splitlines()) == 2
                   and err.startswith(f"{binary}: unknown option --frobnicate\nusage: {binary} "))
            touched = watch.events()
            assert not touched, f"{binary} touched the station:\n" + "\n".join(touched)
    finally:
        watch.close()
    assert snapshot(root) == before, "the scratch folder changed"


if __name__ == "__main__":
    sys.exit(run_case("command line", case))
