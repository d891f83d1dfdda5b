# SPDX-License-Identifier: GPL-3.0-or-later
"""A Windows station under wine for the Windows programs' tests: a throwaway
wine prefix whose serial ports all lead where the tests say, never to a device
of this machine.

Every port COM1 to COM{PORTS} is defined in the prefix's registry
(HKLM\\Software\\Wine\\Ports) as a link in the station's own folder: a run
leases one port and points its link at the simulated calibrator's
pseudo-terminal; the links of the other ports lead nowhere. Wine gives the
machine's own serial devices the COM numbers left over; the station removes
those mappings and refuses to start when a port of its own is not its link.

    with WineStation(windows_build) as station:
        harness.LAUNCHER = station.launcher()
        ...

Wine's processes see a home of the station's own (HOME and the XDG folders
in its folder), and wine's menu builder is off: no menu entry, desktop file,
file association or icon of a program the station installs reaches the real
home folder.

The wine server, and every process of the prefix with it, ends with the
station, and its folder goes.
"""

import os
import shutil
import subprocess
import tempfile
import threading
from pathlib import Path, PurePosixPath

import caltrim_harness

PORTS = 16
# The ports the runs lease, one per worker; COM1 to COM4 stay unbound, so that
# a program that opened its default port would find nothing.
LEASED = range(5, PORTS + 1)


def windows_path(path) -> str:
    """A path of this machine as a Windows program names it (drive Z: is /)."""
    return "Z:" + str(PurePosixPath(os.path.abspath(path))).replace("/", "\\")


def home_env(home: Path) -> dict:
    """A home folder and the XDG folders inside `home`, for a process that
    must leave the real ones alone."""
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"),
            "XDG_DATA_HOME": str(home / ".local" / "share"),
            "XDG_CACHE_HOME": str(home / ".cache"),
            "XDG_STATE_HOME": str(home / ".local" / "state"),
            "XDG_DESKTOP_DIR": str(home / "Desktop")}


class WineStation:
    def __init__(self, windows_build: Path, display: str = ""):
        self.build = Path(windows_build).resolve()
        self.display = display
        self.folder = Path(tempfile.mkdtemp(prefix="caltrim-wine-"))
        self.prefix = self.folder / "prefix"
        self.ports = self.folder / "ports"
        self.tmp = self.folder / "tmp"
        self.home = self.folder / "home"
        for folder in (self.prefix, self.ports, self.tmp, self.home):
            folder.mkdir()
        self._free = list(LEASED)
        self._lock = threading.Lock()
        self._local = threading.local()

    # --- the prefix ----------------------------------------------------------

    def env(self) -> dict:
        """What every wine process of the station runs with."""
        # No Mono or Gecko installers (no network), no menu builder; what
        # the caller's environment overrides too.
        overrides = ";".join(o for o in (os.environ.get("WINEDLLOVERRIDES", ""),
                                         "mscoree,mshtml=", "winemenubuilder.exe=d") if o)
        env = {"WINEPREFIX": str(self.prefix), "TMPDIR": str(self.tmp), "WINEDEBUG": "-all",
               "WINEDLLOVERRIDES": overrides, "DISPLAY": self.display}
        env.update(home_env(self.home))
        return env

    def wine(self, *args, timeout=120, check=True, **popen):
        """Runs a wine command; its output goes through files, as a process
        the prefix starts on the way (a service) would hold a pipe open."""
        env = {**os.environ, **self.env(), **popen.pop("env", {})}
        with tempfile.TemporaryFile(dir=self.folder) as out, \
                tempfile.TemporaryFile(dir=self.folder) as err:
            proc = subprocess.run(["wine", *args], env=env, stdout=out, stderr=err,
                                  timeout=timeout, stdin=subprocess.DEVNULL, **popen)
            out.seek(0)
            err.seek(0)
            proc.stdout, proc.stderr = out.read(), err.read()
        if check and proc.returncode != 0:
            raise RuntimeError(f"wine {' '.join(args)}: exit {proc.returncode}: "
                               f"{proc.stderr.decode(errors='replace')}")
        return proc

    def _server(self, *args):
        subprocess.run(["wineserver", *args], env={**os.environ, **self.env()}, check=False,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def start(self):
        self._server("-p")
        # The output goes to files: the prefix's services outlive wineboot
        # and would hold a pipe open.
        with open(self.folder / "wineboot.log", "wb") as log:
            subprocess.run(["wineboot", "-i"], env={**os.environ, **self.env()}, check=True,
                           stdin=subprocess.DEVNULL, stdout=log, stderr=log, timeout=300)
        for n in range(1, PORTS + 1):
            self.wine("reg", "add", r"HKLM\Software\Wine\Ports", "/v", f"COM{n}", "/t", "REG_SZ",
                      "/d", str(self.ports / f"com{n}"), "/f")
        # The mappings are made when the prefix's services start.
        self._server("-k")
        self._server("-w")
        self._server("-p")
        self.wine("cmd", "/c", "exit")
        self._unmap_devices()
        return self

    def _unmap_devices(self):
        """Removes every serial mapping that leads out of the station's own
        port folder (wine maps the machine's /dev/ttyS* to free COM numbers), then makes
        sure each of the station's ports leads to its own link."""
        dosdevices = self.prefix / "dosdevices"
        for link in dosdevices.iterdir():
            if not link.name.startswith("com") or not link.is_symlink():
                continue
            target = Path(os.readlink(link))
            if target.parent != self.ports:
                link.unlink()
        for n in range(1, PORTS + 1):
            link = dosdevices / f"com{n}"
            if not link.is_symlink() or Path(os.readlink(link)) != self.ports / f"com{n}":
                raise RuntimeError(f"COM{n} of the wine prefix is not the station's own port")

    def stop(self):
        self._server("-k")
        self._server("-w")
        shutil.rmtree(self.folder, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.stop()
            raise

    def __exit__(self, *exc):
        self.stop()

    # --- ports ---------------------------------------------------------------

    def port(self) -> int:
        """This thread's own port (leased on first use, for good)."""
        if not hasattr(self._local, "port"):
            with self._lock:
                if not self._free:
                    raise RuntimeError("more workers than the station's ports")
                self._local.port = self._free.pop(0)
        return self._local.port

    def bind(self, port: int, device: str):
        """Points COM`port` at `device` (a pseudo-terminal)."""
        link = self.ports / f"com{port}"
        fresh = self.ports / f".com{port}.new"
        if fresh.is_symlink():
            fresh.unlink()
        fresh.symlink_to(device)
        os.replace(fresh, link)

    def launcher(self):
        return WineLauncher(self)


class WineLauncher(caltrim_harness.Launcher):
    """Starts build-win/bin/<program>.exe under wine; files by their Windows
    paths; ports 1 and 3 through the thread's own wine port."""

    def __init__(self, station: WineStation):
        self.station = station

    def command(self, program, args):
        return ["wine", str(self.station.build / "bin" / f"{program}.exe"), *args]

    def path(self, path):
        return windows_path(path)

    def port_env(self, device):
        port = self.station.port()
        self.station.bind(port, device)
        return {"CALTRIM_COM1": f"COM{port}", "CALTRIM_COM3": f"COM{port}"}

    def env(self):
        return self.station.env()
