# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws docs/images/drift-report.png: the scenario of
tests/tools/drift_history.py, reported by build/bin/extctrl and drawn by
headless Chromium. Run through scripts/report-picture."""

import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "tools"))
import drift_history  # noqa: E402
import headless_browser  # noqa: E402

PICTURE = ROOT / "docs" / "images" / "drift-report.png"


def main():
    if headless_browser.chromium() is None:
        sys.exit("chromium is not installed (scripts/deps.sh chromium)")
    work = Path(tempfile.mkdtemp(prefix="caltrim-report-picture-"))
    try:
        # A relative path, so that the page names the history the same way
        # on every machine.
        drift_history.scenario(work / "history.jsonl")
        # The station named as a lab would name it, not after this machine.
        subprocess.run([str(ROOT / "build" / "bin" / "extctrl"), "report", "-o", "report.html",
                        "history.jsonl"], cwd=work, check=False, timeout=120,
                       env={**os.environ, "CALTRIM_STATION": "Bench 4", "CALTRIM_HISTORY": ""})
        headless_browser.screenshot(work / "report.html", work / "report.png", work,
                                    width=1280, height=1900)
        shutil.copyfile(work / "report.png", PICTURE)
        print(f"wrote {PICTURE.relative_to(ROOT)}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
