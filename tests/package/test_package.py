"""The Debian package as a lab installs it: built with cpack, unpacked with
dpkg -x into a scratch root, and one AC zero point run from there against the
simulated calibrator from there, the port mapped by a station settings file.
Where the Debian tools are missing, `cmake --install` fills the scratch root.
"""

import os
import shutil
import subprocess
import sys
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


def install(build: Path, stage: Path) -> Path:
    root = stage / "root"
    if shutil.which("dpkg-deb") and shutil.which("dpkg-shlibdeps"):
        run("cpack", "--config", build / "CPackConfig.cmake", "-B", stage / "package")
        debs = list((stage / "package").glob("caltrim_*.deb"))
        check(len(debs) == 1, f"packages: {debs}")
        depends = run("dpkg-deb", "--field", debs[0], "Depends")
        for library in ("libqt6core6", "libqt6gui6", "libqt6widgets6", "libqt6serialport6"):
            check(library in depends, f"{library} not in Depends: {depends}")
        run("dpkg", "-x", debs[0], root)
    else:
        run("cmake", "--install", build, "--prefix", root / "usr")
    return root / "usr"


def main():
    build = harness.build_dir()
    stage = harness.scratch("caltrim-package-")
    prefix = install(build, stage)

    programs = {p.stem for p in (SOURCE / "programs").glob("*.cpp")} | {"calsim", "extctrl"}
    installed = {p.name for p in (prefix / "bin").iterdir()}
    check(installed == programs, f"bin/ holds {sorted(installed)}, not {sorted(programs)}")
    docs = prefix / "share" / "doc" / "caltrim"
    for doc in ("README.md", "calsim/USAGE.md", "guide.md", "images/ac-main-form.png"):
        check((docs / doc).is_file(), f"{doc} not installed")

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
