# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows package as a lab installs it, under wine, with no Qt anywhere
but in the package:

- cpack builds the zip and the installer from the Windows build;
- the zip holds every program, extctrl and the simulated multimeter, the Qt
  and C++ runtime DLLs they import, the windows platform plugin and the
  style, the guide, a manual page as text for every program, the example
  settings and the licence notice; every DLL that any of them imports is in
  the package or is Windows' own;
- every .exe of the unpacked zip starts and answers --version;
- --help of a program started from a console reaches that console;
- the installer, run silently, installs into Program Files, registers its
  uninstaller, leaves PATH alone, and the program runs from there; the
  uninstaller takes it all away again.

    python3 test_windows_package.py WINDOWS_BUILD
"""

import os
import re
import subprocess
import sys
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
SOURCE = HERE.parents[1]
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE))
from caltrim_harness import run_case  # noqa: E402
from wine_station import WineStation  # noqa: E402

QT_DLLS = {f"Qt6{m}.dll" for m in ("Core", "Gui", "Widgets", "SerialPort", "Svg", "Charts")}
RUNTIME_DLLS = {"libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"}
# What Windows itself brings (the system folder, the API sets).
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "shell32.dll", "advapi32.dll",
               "ole32.dll", "oleaut32.dll", "comdlg32.dll", "imm32.dll", "winmm.dll",
               "ws2_32.dll", "msvcrt.dll", "dwmapi.dll", "uxtheme.dll", "d3d9.dll",
               "shcore.dll", "shlwapi.dll", "wtsapi32.dll", "setupapi.dll", "version.dll",
               "netapi32.dll", "userenv.dll", "mpr.dll", "authz.dll", "dxgi.dll",
               "d3d11.dll", "d2d1.dll", "dwrite.dll", "crypt32.dll", "cfgmgr32.dll",
               "comctl32.dll", "usp10.dll", "rpcrt4.dll", "bcrypt.dll", "ntdll.dll"}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def programs() -> list:
    return sorted(p.stem for p in (SOURCE / "programs").glob("*.cpp"))


def imports(binary: Path) -> set:
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", str(binary)], capture_output=True,
                         text=True, check=True).stdout
    return {m.group(1) for m in re.finditer(r"DLL Name: (\S+)", out)}


def build_packages(build: Path, stage: Path) -> tuple:
    result = subprocess.run(["cpack", "--config", str(build / "CPackConfig.cmake"), "-B",
                             str(stage / "package")], capture_output=True, text=True,
                            timeout=900)
    check(result.returncode == 0, f"cpack: {result.stdout}{result.stderr}")
    zips = list((stage / "package").glob("caltrim-*-win64.zip"))
    installers = list((stage / "package").glob("caltrim-*-win64.exe"))
    check(len(zips) == 1 and len(installers) == 1, f"packages: {zips} {installers}")
    return zips[0], installers[0]


def check_contents(folder: Path):
    files = {str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file()}
    wanted = ({f"{p}.exe" for p in programs()} | {"extctrl.exe", "caltrim_simmeter.dll"} |
              QT_DLLS | RUNTIME_DLLS |
              {"platforms/qwindows.dll", "platforms/qoffscreen.dll",
               "styles/qwindowsvistastyle.dll", "doc/guide.md", "doc/README.md",
               "doc/NOTICE.txt", "doc/LICENSE.txt", "doc/examples/caltrim.ini"} |
              {f"doc/man/{p}.1.txt" for p in programs() + ["extctrl"]} |
              {"doc/man/caltrim.ini.5.txt", "doc/man/ExtCtrl.dat.5.txt"})
    check(not wanted - files, f"missing from the package: {sorted(wanted - files)}")
    check(not any("calsim" in f for f in files), "calsim is a tool of the Linux side")
    shipped = {Path(f).name.lower() for f in files}
    for binary in [folder / f for f in files if f.endswith((".exe", ".dll"))]:
        missing = {d for d in imports(binary)
                   if d.lower() not in shipped and d.lower() not in SYSTEM_DLLS
                   and not d.lower().startswith("api-ms-win-")}
        check(not missing, f"{binary.name} imports {sorted(missing)}, which the package lacks")
    page = (folder / "doc/man/trim-ac3.1.txt").read_text(encoding="utf-8")
    check("trim-ac3" in page and "\x1b" not in page and "\b" not in page,
          "the manual page is not plain text")


def check_versions(station: WineStation, folder: Path):
    for exe in sorted(folder.glob("*.exe")):
        proc = station.wine(str(exe), "--version", check=False, cwd=folder,
                            env={"QT_QPA_PLATFORM": "offscreen"})
        text = proc.stdout.decode(errors="replace").strip()
        check(proc.returncode == 0 and re.fullmatch(rf"{re.escape(exe.stem)} \d+\.\d+\S*", text),
              f"{exe.name} --version: exit {proc.returncode}, {text!r}, "
              f"{proc.stderr.decode(errors='replace')[-300:]}")


def check_console(station: WineStation, folder: Path):
    """--help of a program started by a console program (cmd) in a terminal
    reaches that console, not a pipe: the program attaches to it."""
    env = {**station.env(), "QT_QPA_PLATFORM": "offscreen"}
    # What it writes to a file, its standard output handed over.
    written = station.wine(str(folder / "trim-ac3.exe"), "--help", cwd=folder,
                           env=env).stdout.decode(errors="replace")
    command = "wine cmd /c trim-ac3.exe --help"
    proc = subprocess.run(["script", "-qec", command, "/dev/null"], cwd=folder,
                          env={**os.environ, **env}, capture_output=True,
                          stdin=subprocess.DEVNULL, timeout=120)
    # The console draws with terminal sequences: compare the letters.
    shown = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", proc.stdout).decode(errors="replace")
    squeeze = lambda text: re.sub(r"\s+", "", text)  # noqa: E731
    check(written.startswith("usage: trim-ac3") and squeeze(written) in squeeze(shown),
          f"--help did not reach the console: {shown[:400]!r}")


def check_installer(station: WineStation, installer: Path):
    drive_c = station.prefix / "drive_c"
    installed = drive_c / "Program Files" / "caltrim"
    path_key = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
    path_before = station.wine("reg", "query", path_key, "/v", "PATH").stdout
    proc = station.wine(str(installer), "/S", check=False, timeout=300)
    check(proc.returncode == 0, f"installer: exit {proc.returncode}")
    check((installed / "trim-ac3.exe").is_file() and (installed / "Qt6Core.dll").is_file() and
          (installed / "platforms" / "qwindows.dll").is_file(),
          f"not installed into Program Files: {list(drive_c.rglob('trim-ac3.exe'))}")
    uninstall = station.wine(
        "reg", "query", r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\caltrim",
        check=False)
    check(uninstall.returncode == 0 and b"UninstallString" in uninstall.stdout,
          "no uninstaller registered")
    check(station.wine("reg", "query", path_key, "/v", "PATH").stdout == path_before,
          "the installer changed PATH unasked")
    proc = station.wine(str(installed / "trim-ac3.exe"), "--version", check=False,
                        env={"QT_QPA_PLATFORM": "offscreen"})
    check(proc.returncode == 0 and proc.stdout.startswith(b"trim-ac3 "),
          f"the installed program: exit {proc.returncode} {proc.stdout!r}")
    # The uninstaller copies itself away and goes on from there.
    station.wine(str(installed / "Uninstall.exe"), "/S", check=False, timeout=300)
    deadline = time.monotonic() + 60
    while installed.exists() and time.monotonic() < deadline:
        time.sleep(0.5)
    check(not installed.exists(), f"left after uninstalling: {list(installed.rglob('*'))[:10]}")


def case_package(build: Path, work: Path):
    zip_path, installer = build_packages(build, work)
    unpacked = work / "unpacked"
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(unpacked)
    roots = list(unpacked.iterdir())
    check(len(roots) == 1 and roots[0].name == zip_path.stem, f"zip's top folder: {roots}")
    folder = roots[0]
    check_contents(folder)
    with WineStation(build) as station:
        check_versions(station, folder)
        check_console(station, folder)
        check_installer(station, installer)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(argv[0]).resolve()
    return run_case("windows package", lambda work: case_package(build, work))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
