# SPDX-License-Identifier: GPL-3.0-or-later
"""The Debian package as a lab installs it: built with cpack, checked by
lintian, unpacked with dpkg -x into a scratch root, and one AC zero point run
from there against the simulated calibrator from there, the port mapped by a
station settings file. Where the Debian tools are missing, `cmake --install`
fills the scratch root.

What is installed is checked too: a manual page for every binary that man
reads without a warning, the documentation compressed as Debian asks, its
relative links and the installed files that the pages and documents name, the
hardening of every binary, caltrim's icon in the icon theme (the picture the
Windows programs carry).
"""

import gzip
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "e2e"))
import caltrim_harness as harness  # noqa: E402

SOURCE = Path(__file__).resolve().parents[2]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def run(*command):
    result = subprocess.run([str(c) for c in command], capture_output=True, text=True,
                            timeout=300)
    check(result.returncode == 0, f"{command}: {result.stdout}{result.stderr}")
    return result.stdout


def lintian(deb: Path, scratch: Path):
    """Every error, warning and pedantic note lintian has about the package
    (overrides installed with it count). Lintian leaves files in its
    temporary folder: it gets one in the scratch folder."""
    check(shutil.which("lintian"), "lintian is missing: bash scripts/deps.sh installs it")
    scratch.mkdir()
    result = subprocess.run(["lintian", "--allow-root", "--pedantic", str(deb)],
                            capture_output=True, text=True, timeout=600,
                            env=dict(os.environ, TMPDIR=str(scratch)))
    complaints = [line for line in result.stdout.splitlines() if line[:2] in ("E:", "W:", "P:")]
    check(not complaints and result.returncode == 0,
          "lintian:\n" + result.stdout + result.stderr)


def install(build: Path, stage: Path) -> Path:
    root = stage / "root"
    if shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"):
        run("cpack", "--config", build / "CPackConfig.cmake", "-B", stage / "package")
        debs = list((stage / "package").glob("caltrim_*.deb"))
        check(len(debs) == 1, f"packages: {debs}")
        depends = run("dpkg-deb", "--field", debs[0], "Depends")
        for library in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6"):
            check(library in depends, f"{library} not in Depends: {depends}")
        lintian(debs[0], stage / "lintian-tmp")
        run("dpkg", "-x", debs[0], root)
    else:
        run("cmake", "--install", build, "--prefix", root / "usr")
    return root / "usr"


def check_manual_pages(prefix: Path, binaries):
    """A page in section 1 for every binary, the record and the settings in
    section 5, and man reads each without a warning (groff's "w" is every
    warning; its "all" leaves out undefined macros)."""
    man = prefix / "share" / "man"
    pages = {p.name for p in (man / "man1").iterdir()}
    check(pages == {f"{b}.1.gz" for b in binaries},
          f"man1 holds {sorted(pages)}, not a page per binary")
    for page in ("ExtCtrl.dat.5.gz", "caltrim.ini.5.gz", "caltrim-history.5.gz"):
        check((man / "man5" / page).is_file(), f"{page} not installed")
    check(shutil.which("man"), "man is missing: bash scripts/deps.sh installs man-db")
    environment = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    for page in sorted(man.glob("man*/*.gz")):
        result = subprocess.run(["man", "--warnings=w", "-l", str(page)], capture_output=True,
                                text=True, env=environment, timeout=60)
        check(result.returncode == 0 and not result.stderr and result.stdout,
              f"man {page.name}: exit {result.returncode}\n{result.stderr}")
    # The settings page shows the example file that is installed beside the docs.
    example = prefix / "share" / "doc" / "caltrim" / "docs" / "examples" / "caltrim.ini"
    text = gzip.decompress((man / "man5" / "caltrim.ini.5.gz").read_bytes()).decode()
    for key in ("COM1=", "library=", "path="):
        check(key in example.read_text() and key in text, f"{key} missing from the example")


# What Debian leaves uncompressed in share/doc whatever its size: the
# copyright file, and what a browser opens as it is or is compressed already.
UNCOMPRESSED = re.compile(r"copyright|.*[.](x?html?|css|js|png|gif|jpe?g|svg|ico|gz|xz|bz2|zip|pdf)",
                          re.IGNORECASE)


def gzip_fault(data: bytes):
    """Why a gzip stream would differ between two builds of the same file:
    a time stamp or the original file's name in its header."""
    if data[4:8] != bytes(4):
        return "a time stamp"
    if data[3] & 0x08:
        return "a file name"
    return None


def read_doc(path: Path) -> str:
    data = path.read_bytes()
    return (gzip.decompress(data) if path.suffix == ".gz" else data).decode()


def check_doc_compression(docs: Path):
    """A document over 4 kB is compressed with gzip -9n (Debian's rule), the
    changelog always; no gzip stream of the installation keeps a time or a
    name."""
    for path in sorted(p for p in docs.rglob("*") if p.is_file()):
        check(path.stat().st_size <= 4096 or UNCOMPRESSED.fullmatch(path.name),
              f"{path.relative_to(docs)} is over 4 kB and not compressed")
    check(not (docs / "changelog").exists(), "changelog is not compressed")
    for path in sorted(docs.parents[2].rglob("*.gz")):
        fault = gzip_fault(path.read_bytes())
        check(not fault, f"{path.name} keeps {fault} in its gzip header")


def check_doc_links(docs: Path):
    """Every relative link (and picture) of every installed Markdown file
    leads to an installed file, compressed or not."""
    for page in list(docs.rglob("*.md")) + list(docs.rglob("*.md.gz")):
        for target in re.findall(r"\]\(([^)\s]+)\)", read_doc(page)):
            path = target.split("#")[0]
            if not path or re.match(r"[a-z]+:", path):
                continue
            linked = page.parent / path
            check(linked.exists() or linked.with_name(linked.name + ".gz").exists(),
                  f"{page.relative_to(docs)} links to {target}, which is not installed")


def check_named_paths(prefix: Path):
    """Every file of /usr/share/doc/caltrim that a manual page or an
    installed document names is installed under exactly that name (a
    compressed document by its .gz name)."""
    docs = prefix / "share" / "doc" / "caltrim"
    texts = {p.relative_to(prefix): read_doc(p) for p in prefix.glob("share/man/man*/*.gz")}
    texts.update({p.relative_to(prefix): read_doc(p) for p in docs.rglob("*")
                  if p.is_file() and re.search(r"[.]md(?:[.]gz)?$", p.name)})
    missing = {}
    for where, text in sorted(texts.items()):
        text = text.replace("\\-", "-").replace("\\&", "").replace("\\.", ".")
        for named in re.findall(r"/usr/share/doc/caltrim/[^\s`'\"()<>*\\]*", text):
            named = named.rstrip(".,:;")
            if not (prefix.parent / named.lstrip("/")).exists():
                missing.setdefault(named, []).append(str(where))
    check(not missing, "named, but not in the package:\n" + "\n".join(
        f"  {named} (in {', '.join(sorted(set(where)))})" for named, where in missing.items()))


def check_hardening(prefix: Path):
    """Full RELRO, bound at start, position independent, no .comment: the
    programs and the libraries of the suite's private folder (which are
    loaded, so not executable)."""
    libraries = sorted(p for p in prefix.glob("lib*/**/caltrim/*") if not p.is_symlink())
    for library in libraries:
        check(library.stat().st_mode & 0o777 == 0o644, f"{library.name} is not mode 0644")
    for binary in sorted((prefix / "bin").iterdir()) + libraries:
        headers = run("readelf", "--wide", "--file-header", "--program-headers", "--dynamic",
                      "--section-headers", binary)
        check(re.search(r"Type:\s+DYN\b", headers), f"{binary.name} is not position independent")
        check("GNU_RELRO" in headers, f"{binary.name} has no RELRO segment")
        check(re.search(r"\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*\bNOW\b", headers),
              f"{binary.name} is not bound at start (-z now)")
        check(" .comment " not in headers, f"{binary.name} still holds a .comment section")


def check_icon(prefix: Path):
    """caltrim's icon as the icon theme's scalable picture, the same SVG the
    Windows icon is made from."""
    share = prefix / "share"
    icons = sorted(str(p.relative_to(share)) for p in (share / "icons").rglob("*") if p.is_file())
    check(icons == ["icons/hicolor/scalable/apps/caltrim.svg"], f"icons installed: {icons}")
    svg = (share / icons[0]).read_bytes()
    check(svg == (SOURCE / "packaging" / "icons" / "caltrim.svg").read_bytes(),
          "the installed icon is not packaging/icons/caltrim.svg")
    root = ElementTree.fromstring(svg)
    check(root.tag == "{http://www.w3.org/2000/svg}svg" and root.get("viewBox"),
          "the icon is not a scalable SVG picture")


def main():
    build = harness.build_dir()
    stage = harness.scratch("caltrim-package-")
    prefix = install(build, stage)

    programs = {p.stem for p in (SOURCE / "programs").glob("*.cpp")} | {"calsim", "extctrl"}
    installed = {p.name for p in (prefix / "bin").iterdir()}
    check(installed == programs, f"bin/ holds {sorted(installed)}, not {sorted(programs)}")
    docs = prefix / "share" / "doc" / "caltrim"
    for doc in ("README.md.gz", "tools/calsim/USAGE.md.gz", "docs/guide.md.gz",
                "docs/images/ac-main-form.png", "copyright", "changelog.gz"):
        check((docs / doc).is_file(), f"{doc} not installed")
    check_doc_compression(docs)
    check_doc_links(docs)
    check_named_paths(prefix)
    check_manual_pages(prefix, programs)
    check_icon(prefix)
    if shutil.which("readelf"):
        check_hardening(prefix)
    completions = prefix / "share" / "bash-completion" / "completions"
    for tool in ("extctrl", "calsim"):
        run("bash", "-n", completions / tool)
    # extctrl completes the suite's programs after run, example and --for.
    words = set(re.search(r'programs="([^"]*)"', (completions / "extctrl").read_text())
                .group(1).split())
    check(words == programs, f"extctrl completes {sorted(words)}")

    # Programs and simulator from the scratch root; the port from the user's
    # station settings, no CALTRIM_COM<n> in sight.
    os.environ["CALTRIM_BUILD"] = str(prefix)
    for name in [n for n in os.environ if n.startswith("CALTRIM_COM")]:
        del os.environ[name]
    work = stage / "point"
    work.mkdir()
    (work / "state.txt").write_text("[ac]\n5 = 268500000 -40\n")
    with harness.Calibrator(work, "--function", "ac3", "--firmware", "10.2", "--frequency",
                            "206", "--slot", "5", "--state", str(work / "state.txt")) as cal:
        config = stage / "config" / "caltrim"
        config.mkdir(parents=True)
        (config / "caltrim.ini").write_text(f"[ports]\nCOM1={cal.device}\n")
        record = harness.pack_record(functionCode="ACV", frequency="206Hz", nominal="0.00000V",
                                     range="1.00000V", reading="0.0123mV", rerunCountIn=2,
                                     serialPort="COM1")
        result = harness.run_program("trim-ac3", work, record, "", extra_env={
            "XDG_CONFIG_HOME": str(stage / "config"),
            "XDG_CONFIG_DIRS": str(stage / "system-config")})
        commands = cal.commands()
    check(result.code == 0, f"exit {result.code}: {result.stderr}")
    check(commands[-2:] == ["Z1497", "P268503302"], f"commands: {commands}")
    check(result.record["restartFlag"] == 0, f"restartFlag {result.record['restartFlag']}")
    check(result.record["rerunCountOut"] == 1, f"rerunCountOut {result.record['rerunCountOut']}")
    shutil.rmtree(stage, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
