#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The layers of the libraries: the tree itself has no include against them,
and a small tree with one of each kind of fault has every one named, and
nothing else."""

import subprocess
import sys
import tempfile
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
LAYERS = ROOT / "scripts" / "layers"


def run(root=None):
    args = [sys.executable, str(LAYERS)] + ([str(root)] if root else [])
    return subprocess.run(args, capture_output=True, text=True)


def main() -> int:
    failures = []
    own = run()
    if own.returncode != 0 or own.stdout:
        failures.append("the tree runs against its layers:\n" + own.stdout + own.stderr)

    files = {
        # Allowed: downwards, within a folder, a family on the one it builds on.
        "system/a.h": '#include <string>\n#include "system/b.h"\n',
        "core/a.cpp": '#include "core/a.h"\n#include "system/a.h"\n',
        "history/a.cpp": '#include "core/a.h"\n#include "history/a.h"\n',
        "ohmsyn-power/a.cpp": '#include "dc/a.h"\n#include "history/a.h"\n',
        "platform/a.cpp": '#include <QWidget>\n#include "history/a.h"\n',
        "programs/a.cpp": '#include "platform/a.h"\n#include "dc/a.h"\n',
        # Against the layers.
        "system/b.cpp": '#include "system/b.h"\n#include "core/a.h"\n',
        "core/b.cpp": '\n#include "history/a.h"\n',
        "core/c.h": '#  include "platform/a.h"\n',
        "dc/b.cpp": '#include "ohmsyn-power/a.h"\n',
        "rlc/a.h": '#include "tests/unit/fake.h"\n',
        "history/b.h": "#include <QString>\n",
        "core/d.cpp": "#include <QtCore/QFile>\n",
    }
    expected = {
        "system/b.cpp:2: system/ includes core/",
        "core/b.cpp:2: core/ includes history/",
        "core/c.h:1: core/ includes platform/",
        "dc/b.cpp:1: dc/ includes ohmsyn-power/",
        "rlc/a.h:1: rlc/ includes tests/",
        "history/b.h:1: history/ includes Qt <QString>",
        "core/d.cpp:1: core/ includes Qt <QtCore>",
    }
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        (root / "tests" / "unit").mkdir(parents=True)
        faulted = run(root)
        named = set(faulted.stdout.splitlines())
        if faulted.returncode != 1:
            failures.append(f"a faulted tree exits with {faulted.returncode}, not 1")
        for missing in sorted(expected - named):
            failures.append("not named: " + missing)
        for extra in sorted(named - expected):
            failures.append("named, but allowed: " + extra)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
