# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows package as a lab installs it, under wine, with no Qt anywhere
but in the package:

- cpack builds the zip and the installer from the Windows build;
- the zip holds every program, extctrl and the simulated multimeter, the Qt
  and C++ runtime DLLs they import, the windows platform plugin and the
  style, the guide, a manual page as text for every program, the example
  settings and the licence notice; every DLL that any of them imports is in
  the package or is Windows' own;
- every .exe of the unpacked zip carries caltrim's icon (16 to 256 pixels),
  a version resource (this version, the program's job from its manual page,
  the copyright holder) and one manifest (asInvoker, per-monitor DPI with
  its fallback, long paths, common controls 6, Windows 7 to 11), and starts
  and answers --version;
- --help of a program started from a console reaches that console;
- the installer, run silently, installs into Program Files, registers its
  uninstaller with the icon, folder, size and publisher (and no placeholder
  address), leaves PATH alone, and the program runs from there; installed
  again over it with /DESKTOP, the guide's link is on the desktop too; the
  uninstaller takes it all away again;
- wine leaves the real home folder as it was (no menu entries, desktop
  files or icons of what it installed).

    python3 test_windows_package.py WINDOWS_BUILD
"""

import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
import zipfile
from pathlib import Path, PureWindowsPath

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


UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\caltrim"
# Addresses of the documentation domains: a placeholder, never a contact.
PLACEHOLDER = re.compile(r"[@.]example[.](org|com|net)\b|[.](example|invalid|test)\b", re.I)
ICON_SIZES = {16, 24, 32, 48, 64, 256}
# Windows 7, 8, 8.1, 10 and 11.
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def package_version(build: Path) -> str:
    config = (build / "CPackConfig.cmake").read_text()
    return re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]+)"\)', config).group(1)


def publisher() -> str:
    """The holder of caltrim's copyright, as the Debian copyright file names
    it ("Copyright: 2026 caltrim developers")."""
    line = re.search(r"^Copyright: *(.+)$", (SOURCE / "packaging" / "copyright.in").read_text(),
                     re.M).group(1)
    return re.sub(r"^[0-9][-0-9, ]* +", "", line)


def job(program: str):
    """A program's job: the NAME line of its manual page (None without one)."""
    page = SOURCE / "docs" / "man" / f"{program}.1.scd"
    if not page.is_file():
        return None
    return re.search(rf"^{re.escape(program)} +- +(.+)$", page.read_text(encoding="utf-8"),
                     re.M).group(1)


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


def resources(binary: Path) -> dict:
    """{(type, name): text} of a program's resources, as windres writes them
    out as a resource script; the manifest's text is its XML."""
    proc = subprocess.run(["x86_64-w64-mingw32-windres", "-i", str(binary), "-O", "rc"],
                          capture_output=True, text=True)
    if proc.returncode != 0 and "no resource section" in proc.stderr:
        return {}
    check(proc.returncode == 0, f"windres {binary.name}: {proc.stderr}")
    out = proc.stdout
    # A resource of the type before it is headed by its name alone.
    heads = list(re.finditer(r"/\* (?:Type: ([^\n]+?)\s+)?Name: (.+?)\.  \*/", out))
    found = {}
    kind = None
    for head, after in zip(heads, heads[1:] + [None]):
        kind = (head.group(1) or kind).strip()
        key = (kind, head.group(2).strip('"'))
        check(key not in found, f"{binary.name}: resource {key} twice")
        found[key] = out[head.end():after.start() if after else len(out)]
    for (kind, name), text in found.items():
        if kind == "24":
            body = "".join(re.findall(r'^\s*"((?:[^"]|"")*)"', text, re.M)).replace('""', '"')
            found[kind, name] = body.encode("latin-1").decode("unicode_escape")
    return found


def icon_sizes(found: dict) -> set:
    """The sizes of the images of the one icon group of a program's
    resources (windres writes each as "\<width>\<height>\0\0", its planes,
    bits, size and id; width 0 is 256)."""
    groups = [text for (kind, _), text in found.items() if kind == "group icon"]
    check(len(groups) == 1, f"{len(groups)} icon groups")
    return {int(w, 8) or 256 for w in re.findall(r'"\\([0-7]{3})\\[0-7]{3}', groups[0])}


def check_resources(folder: Path, version: str):
    """Every program of the package: caltrim's icon in every size, the version
    resource with this version and the program's job, one manifest (type 24,
    the process's own: name 1) asking for what the programs need."""
    holder = publisher()
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
          "c": "urn:schemas-microsoft-com:compatibility.v1",
          "ws05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
          "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
    for exe in sorted(folder.glob("*.exe")):
        found = resources(exe)
        where = f"{exe.name}: "
        check(icon_sizes(found) == ICON_SIZES, where + f"icon sizes {icon_sizes(found)}")
        versions = [text for (kind, _), text in found.items() if kind == "version"]
        check(len(versions) == 1, where + f"{len(versions)} version resources")
        values = dict(re.findall(r'VALUE "(\w+)", "((?:[^"]|"")*)"', versions[0]))
        wanted = {"ProductName": "caltrim", "FileVersion": version, "ProductVersion": version,
                  "OriginalFilename": exe.name, "InternalName": exe.stem, "CompanyName": holder}
        check({k: values.get(k) for k in wanted} == wanted, where + f"version resource {values}")
        description = job(exe.stem) or values.get("FileDescription")
        check(description and values.get("FileDescription", "").lower() == description.lower(),
              where + f"FileDescription {values.get('FileDescription')!r}, not {description!r}")
        check(holder in values.get("LegalCopyright", "") and
              "GPL-3.0-or-later" in values.get("Comments", ""), where + f"licence {values}")
        manifests = sorted(name for kind, name in found if kind == "24")
        check(manifests == ["1"], where + f"manifests {manifests}, not one of name 1")
        manifest = ElementTree.fromstring(found["24", "1"])
        level = manifest.find(".//v3:requestedExecutionLevel", ns)
        aware = manifest.find(".//ws05:dpiAware", ns)
        awareness = manifest.find(".//ws16:dpiAwareness", ns)
        long_paths = manifest.find(".//ws16:longPathAware", ns)
        controls = manifest.findall(".//v1:dependentAssembly/v1:assemblyIdentity", ns)
        systems = {s.get("Id") for s in manifest.findall(".//c:supportedOS", ns)}
        check(level is not None and level.get("level") == "asInvoker", where + "not asInvoker")
        check(awareness is not None and awareness.text.split(",")[0].strip() == "PerMonitorV2" and
              aware is not None and aware.text.strip().startswith("true"),
              where + "no per-monitor DPI awareness with its fallback")
        check(long_paths is not None and long_paths.text.strip() == "true", where + "no long paths")
        check(any(c.get("name") == "Microsoft.Windows.Common-Controls" and
                  c.get("version") == "6.0.0.0" for c in controls),
              where + f"no common controls 6: {[c.attrib for c in controls]}")
        check(systems == SUPPORTED_OS, where + f"supported systems {sorted(systems)}")
    # The console forms are copies of one launcher: its icon, version
    # resource (its own name and job) and manifest.
    forms = sorted(folder.glob("*.com"))
    check(len(forms) == len(list(folder.glob("trim-*.exe"))) + 5, f"console forms {forms}")
    for form in forms:
        found = resources(form)
        where = f"{form.name}: "
        check(icon_sizes(found) == ICON_SIZES, where + f"icon sizes {icon_sizes(found)}")
        versions = [text for (kind, _), text in found.items() if kind == "version"]
        values = dict(re.findall(r'VALUE "(\w+)", "((?:[^"]|"")*)"', versions[0])) \
            if len(versions) == 1 else {}
        check(values.get("FileVersion") == version and
              values.get("OriginalFilename") == "caltrim-console.exe" and
              values.get("FileDescription", "").startswith("Console form of a caltrim program"),
              where + f"version resource {values}")
        check(sorted(name for kind, name in found if kind == "24") == ["1"], where + "manifest")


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


def registered(station: WineStation) -> dict:
    """The values of the uninstaller's key, {name: text}; {} without it."""
    proc = station.wine("reg", "query", UNINSTALL_KEY, check=False)
    if proc.returncode != 0:
        return {}
    lines = proc.stdout.decode(errors="replace").splitlines()
    return {m.group(1): m.group(3) for m in
            (re.match(r"    (\S+)    (REG_\w+)    (.*)$", line) for line in lines) if m}


def link_target(link: Path) -> str:
    """The Windows path a shell link (.lnk) leads to, as its link information
    holds it."""
    paths = re.findall(r"[A-Za-z]:\\[^\x00]+", link.read_bytes().decode("latin-1"))
    check(paths, f"{link.name} names no path")
    return paths[0]


def guide_links(drive_c: Path) -> dict:
    """The installer's links to the guide: {"menu"/"desktop": path}."""
    found = {}
    for link in drive_c.rglob("caltrim guide.lnk"):
        where = "desktop" if link.parent.name == "Desktop" else "menu"
        check(where not in found, f"two {where} links: {found.get(where)}, {link}")
        found[where] = link
    return found


def check_registration(station: WineStation, installed: Path, version: str):
    """Windows' list of programs: the installed extctrl's icon, the folder,
    the size on disk in KiB, the publisher, and no placeholder address."""
    values = registered(station)
    check("UninstallString" in values, f"no uninstaller registered: {values}")
    # The installed folder by its C: path.
    folder = str(PureWindowsPath("C:\\", installed.relative_to(station.prefix / "drive_c")))
    check(values.get("InstallLocation") == folder,
          f"InstallLocation {values.get('InstallLocation')!r}, not {folder!r}")
    icon = values.get("DisplayIcon", "")
    check(icon.lower() == (folder + "\\extctrl.exe").lower() and
          (installed / "extctrl.exe").is_file(), f"DisplayIcon {icon!r}")
    on_disk = sum(p.stat().st_size for p in installed.rglob("*") if p.is_file()) / 1024
    size = int(values.get("EstimatedSize", "0"), 0)
    check(abs(size - on_disk) <= 0.02 * on_disk + 64,
          f"EstimatedSize {size} KiB, the installed files {on_disk:.0f} KiB")
    check(values.get("Publisher") == publisher(), f"Publisher {values.get('Publisher')!r}")
    check(values.get("DisplayVersion") == version, f"DisplayVersion {values.get('DisplayVersion')}")
    placeholders = {k: v for k, v in values.items() if PLACEHOLDER.search(v)}
    check(not placeholders, f"placeholder addresses registered: {placeholders}")


def check_installer(station: WineStation, installer: Path, version: str):
    drive_c = station.prefix / "drive_c"
    installed = drive_c / "Program Files" / "caltrim"
    path_key = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
    path_before = station.wine("reg", "query", path_key, "/v", "PATH").stdout
    proc = station.wine(str(installer), "/S", check=False, timeout=300)
    check(proc.returncode == 0, f"installer: exit {proc.returncode}")
    check((installed / "trim-ac3.exe").is_file() and (installed / "Qt6Core.dll").is_file() and
          (installed / "platforms" / "qwindows.dll").is_file(),
          f"not installed into Program Files: {list(drive_c.rglob('trim-ac3.exe'))}")
    check_registration(station, installed, version)
    check(station.wine("reg", "query", path_key, "/v", "PATH").stdout == path_before,
          "the installer changed PATH unasked")
    proc = station.wine(str(installed / "trim-ac3.exe"), "--version", check=False,
                        env={"QT_QPA_PLATFORM": "offscreen"})
    check(proc.returncode == 0 and proc.stdout.startswith(b"trim-ac3 "),
          f"the installed program: exit {proc.returncode} {proc.stdout!r}")
    # Not asked for: the guide in the Start menu only, and so recorded.
    links = guide_links(drive_c)
    check(set(links) == {"menu"} and registered(station).get("InstallToDesktop") != "1",
          f"a desktop link unasked: {links}, {registered(station).get('InstallToDesktop')}")
    # Installed again over it (the old one uninstalled first), the desktop
    # link asked for: the same guide as the Start menu's, which is installed.
    proc = station.wine(str(installer), "/S", "/DESKTOP", check=False, timeout=300)
    check(proc.returncode == 0, f"installer /DESKTOP: exit {proc.returncode}")
    links = guide_links(drive_c)
    check(set(links) == {"menu", "desktop"} and links["desktop"].parent.parent.name == "Public",
          f"no desktop link for every user: {links}")
    target = link_target(links["desktop"])
    check(target == link_target(links["menu"]), f"the desktop link leads to {target}")
    check((drive_c / PureWindowsPath(target).relative_to("C:\\").as_posix()).is_file(),
          f"the guide's link leads to {target}, which is not installed")
    check(registered(station).get("InstallToDesktop") == "1", "the desktop link is not recorded")
    check_registration(station, installed, version)
    # The uninstaller copies itself away and goes on from there.
    station.wine(str(installed / "Uninstall.exe"), "/S", check=False, timeout=300)
    deadline = time.monotonic() + 60
    while installed.exists() and time.monotonic() < deadline:
        time.sleep(0.5)
    check(not installed.exists(), f"left after uninstalling: {list(installed.rglob('*'))[:10]}")
    check(not guide_links(drive_c) and not registered(station),
          f"left after uninstalling: {guide_links(drive_c)}, {registered(station)}")


# Where wine would put what its menu builder makes of the programs a prefix
# installs (menu entries, desktop files, folders, icons, file types), and the
# desktop its prefixes link to.
HOME_FOLDERS = (".local/share/applications", ".config/menus", ".local/share/desktop-directories",
                ".local/share/icons", ".local/share/mime", "Desktop")


def home_listing() -> dict:
    """What the real home folder holds where wine would write: every file of
    those folders with its size and time, and the names at its top."""
    home = Path(os.path.expanduser("~"))
    listing = {"": sorted(p.name for p in home.iterdir())} if home.is_dir() else {}
    for name in HOME_FOLDERS:
        folder = home / name
        listing[name] = sorted((str(p.relative_to(home)), p.lstat().st_size, p.lstat().st_mtime_ns)
                               for p in folder.rglob("*")) if folder.exists() else None
    return listing


def check_home(before: dict):
    after = home_listing()
    changed = {k: (before.get(k), after.get(k)) for k in after if after.get(k) != before.get(k)}
    check(not changed, f"wine changed the real home folder: {changed}")


def case_package(build: Path, work: Path):
    home = home_listing()
    version = package_version(build)
    zip_path, installer = build_packages(build, work)
    check(icon_sizes(resources(installer)) == ICON_SIZES, "the installer has not caltrim's icon")
    unpacked = work / "unpacked"
    with zipfile.ZipFile(zip_path) as archive:
        archive.extractall(unpacked)
    roots = list(unpacked.iterdir())
    check(len(roots) == 1 and roots[0].name == zip_path.stem, f"zip's top folder: {roots}")
    folder = roots[0]
    check_contents(folder)
    check_resources(folder, version)
    notice = (folder / "doc" / "NOTICE.txt").read_text(encoding="utf-8")
    check(not PLACEHOLDER.search(notice), "NOTICE.txt names a placeholder address")
    with WineStation(build) as station:
        check_versions(station, folder)
        check_console(station, folder)
        check_installer(station, installer, version)
    check_home(home)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    build = Path(argv[0]).resolve()
    return run_case("windows package", lambda work: case_package(build, work))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
