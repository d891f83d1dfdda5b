# SPDX-License-Identifier: GPL-3.0-or-later
"""The same tree packaged twice gives the same Debian package, byte for byte.

Two fresh build folders beside the test's build (as deep, so that the
compiler cache hands back what that build compiled), configured as it is,
built, and packaged with the README's `--target package`. The second differs
where a careless build would leak into the package: another folder name of
another length, another umask, another time zone, and a compiler cache that
reuses an object only when the folder it was compiled in cannot show in it
(CCACHE_HASHDIR; the first build reuses anything). On a difference the test
names the archive member, the file and, for a program, the ELF sections that
differ.

The first package is checked on its own too: every member dated the last
commit (or the changelog's date outside a git checkout), owned by root, no
gzip stream with a time or a name, and no build folder or source folder
named anywhere in it.
"""

import email.utils
import filecmp
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

# The helpers of the package test, imported without leaving a __pycache__.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import caltrim_harness as harness  # noqa: E402
from test_package import check, gzip_fault  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]

# The cache entries of the test's build that shape what is shipped.
COPIED = ("CMAKE_BUILD_TYPE", "CMAKE_CXX_COMPILER", "CMAKE_CXX_COMPILER_LAUNCHER",
          "CMAKE_CXX_FLAGS", "CMAKE_EXE_LINKER_FLAGS", "CMAKE_SHARED_LINKER_FLAGS",
          "CMAKE_INSTALL_LIBDIR", "CALTRIM_MAINTAINER", "CALTRIM_HARDEN", "CALTRIM_SANITIZE",
          "CALTRIM_SIMDJSON_SOURCE")


def cache_entries(build: Path) -> list:
    args = []
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        match = re.match(r"([A-Za-z_0-9]+):([A-Z_]+)=(.*)$", line)
        if match and match.group(1) in COPIED:
            args.append(f"-D{match.group(1)}:{match.group(2)}={match.group(3)}")
        elif match and match.group(1) == "CMAKE_GENERATOR":
            args += ["-G", match.group(3)]
    return args


def package(folder: Path, config: list, environment: dict, umask: int) -> Path:
    """Configures, builds and packages the tree in `folder`; the .deb."""
    def step(*command):
        result = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                                env=environment, preexec_fn=lambda: os.umask(umask),
                                timeout=3600)
        check(result.returncode == 0, f"{command}:\n{result.stdout[-4000:]}{result.stderr}")

    step("cmake", "-S", SOURCE, "-B", folder, "-DBUILD_TESTING=OFF", "--no-warn-unused-cli",
         *config)
    step("cmake", "--build", folder, "-j", str(os.cpu_count() or 2))
    step("cmake", "--build", folder, "--target", "package")
    debs = list(folder.glob("caltrim_*.deb"))
    check(len(debs) == 1, f"packages in {folder.name}: {debs}")
    return debs[0]


def members(deb: Path) -> dict:
    """The ar members of a .deb by name: (header fields, bytes)."""
    data = deb.read_bytes()
    check(data.startswith(b"!<arch>\n"), f"{deb.name} is not an ar archive")
    found, at = {}, 8
    while at < len(data):
        header = data[at:at + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58])
        found[name] = (header[16:48].decode().split(), data[at + 60:at + 60 + size])
        at += 60 + size + size % 2
    return found


def elf_sections(path: Path) -> dict:
    """An ELF file's sections by name: (offset, size)."""
    listing = subprocess.run(["readelf", "--wide", "--section-headers", str(path)],
                             capture_output=True, text=True).stdout
    sections = {}
    for match in re.finditer(r"\]\s+(\S+)\s+\S+\s+[0-9a-f]+\s+([0-9a-f]+)\s+([0-9a-f]+)", listing):
        sections[match.group(1)] = (int(match.group(2), 16), int(match.group(3), 16))
    return sections


def file_difference(first: Path, second: Path) -> str:
    """What differs between two files of the same name: for ELF files, the
    sections."""
    a, b = first.read_bytes(), second.read_bytes()
    if not a.startswith(b"\x7fELF"):
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        return f"from byte {at} (sizes {len(a)}, {len(b)})"
    one, two = elf_sections(first), elf_sections(second)
    differing = sorted(name for name in one.keys() | two.keys()
                       if name not in one or name not in two
                       or a[one[name][0]:sum(one[name])] != b[two[name][0]:sum(two[name])])
    return "ELF sections " + ", ".join(differing or ["(none: headers only)"])


def explain(first: Path, second: Path, scratch: Path) -> str:
    """Which archive members, and within control.tar and data.tar which
    entries and files, differ between two packages."""
    lines = []
    one, two = members(first), members(second)
    if list(one) != list(two):
        return f"ar members {list(one)} and {list(two)}"
    for name in one:
        if one[name] != two[name]:
            detail = "header" if one[name][1] == two[name][1] else "content"
            lines.append(f"ar member {name} differs ({detail}: {one[name][0]} / {two[name][0]})")
    for number, deb in enumerate((first, second)):
        subprocess.run(["dpkg-deb", "-R", str(deb), str(scratch / str(number))], check=True)
        (scratch / f"{number}.tar").write_bytes(
            subprocess.run(["dpkg-deb", "--fsys-tarfile", str(deb)], capture_output=True,
                           check=True).stdout)
        (scratch / f"{number}.ctrl").write_bytes(
            subprocess.run(["dpkg-deb", "--ctrl-tarfile", str(deb)], capture_output=True,
                           check=True).stdout)
    for kind in ("ctrl", "tar"):
        entries = []
        for number in (0, 1):
            with tarfile.open(scratch / f"{number}.{kind}") as archive:
                entries.append([(i.name, i.mode, i.uid, i.gid, i.uname, i.gname, i.mtime, i.size)
                                for i in archive.getmembers()])
        for a, b in zip(*entries):
            if a != b:
                lines.append(f"{'control' if kind == 'ctrl' else 'data'}.tar entry {a} / {b}")
        if len(entries[0]) != len(entries[1]):
            lines.append(f"{kind}: {len(entries[0])} and {len(entries[1])} entries")
    trees = [scratch / "0", scratch / "1"]
    files = [{p.relative_to(tree) for p in tree.rglob("*") if p.is_file()} for tree in trees]
    for name in sorted(files[0] ^ files[1]):
        lines.append(f"{name}: in one package only")
    for name in sorted(files[0] & files[1]):
        if not filecmp.cmp(trees[0] / name, trees[1] / name, shallow=False):
            lines.append(f"{name}: " + file_difference(trees[0] / name, trees[1] / name))
    return "\n".join(lines)


def expected_epoch():
    """The time of the tree's last commit; outside a git checkout of this
    tree, the date of the changelog's entry."""
    if shutil.which("git"):
        top = subprocess.run(["git", "-C", str(SOURCE), "rev-parse", "--show-toplevel"],
                             capture_output=True, text=True)
        if top.returncode == 0 and Path(top.stdout.strip()).resolve() == SOURCE:
            return int(subprocess.run(["git", "-C", str(SOURCE), "log", "-1", "--format=%ct"],
                                      capture_output=True, text=True, check=True).stdout)
    return None


def check_package(deb: Path, scratch: Path, leaks: list):
    """Dates, owners, gzip headers and leaked paths of one package."""
    root = scratch / "root"
    subprocess.run(["dpkg-deb", "-R", str(deb), str(root)], check=True)
    changelog = gzip.decompress((root / "usr/share/doc/caltrim/changelog.gz").read_bytes())
    trailer = re.findall(rb"^ -- .*?>  (.*)$", changelog, re.MULTILINE)[-1].decode()
    epoch = expected_epoch() or int(email.utils.parsedate_to_datetime(trailer).timestamp())
    for name, (header, data) in members(deb).items():
        check(int(header[0]) == epoch and header[1:3] == ["0", "0"],
              f"ar member {name}: date {header[0]}, owner {header[1:3]}; not {epoch}, 0/0")
        if name.endswith(".gz"):
            check(not gzip_fault(data), f"{name} keeps {gzip_fault(data)} in its gzip header")
            with tarfile.open(fileobj=io.BytesIO(data)) as archive:
                for entry in archive.getmembers():
                    check(entry.mtime == epoch, f"{name}: {entry.name} dated {entry.mtime}, "
                                                f"not {epoch}")
                    check((entry.uid, entry.gid, entry.uname, entry.gname) == (0, 0, "root", "root"),
                          f"{name}: {entry.name} owned by {entry.uname}:{entry.gname}")
    for path in sorted(p for p in root.rglob("*") if p.is_file()):
        data = path.read_bytes()
        if path.suffix == ".gz":
            data = gzip.decompress(data)
        for leak in leaks:
            check(str(leak).encode() not in data,
                  f"{path.relative_to(root)} names the folder {leak}")


def main():
    build = harness.build_dir()
    config = cache_entries(build)
    base = {k: v for k, v in os.environ.items()
            if k not in ("SOURCE_DATE_EPOCH", "DESTDIR", "CCACHE_NOHASHDIR", "CCACHE_HASHDIR",
                         "MAKEFLAGS", "TZ")}
    # Beside the test's build and as deep, in names of different lengths.
    folders = [Path(tempfile.mkdtemp(prefix=prefix, dir=build.parent))
               for prefix in ("build-repro.", "build-reproducible-again.")]
    scratch = Path(tempfile.mkdtemp(prefix="caltrim-reproducible-"))
    try:
        first = package(folders[0], config, dict(base, CCACHE_NOHASHDIR="1", TZ="UTC"), 0o022)
        second = package(folders[1], config,
                         dict(base, CCACHE_HASHDIR="1", TZ="Pacific/Kiritimati"), 0o077)
        (scratch / "first").mkdir()
        check_package(first, scratch / "first", [SOURCE, *folders])
        if first.read_bytes() != second.read_bytes():
            (scratch / "compare").mkdir()
            raise AssertionError("two builds of the same tree gave different packages:\n"
                                 + explain(first, second, scratch / "compare"))
    finally:
        for folder in (*folders, scratch):
            shutil.rmtree(folder, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
