# SPDX-License-Identifier: GPL-3.0-or-later
"""scripts/guide-blocks on small documents of its own: what it must refuse or
fail, so that the documents' tests (e2e.guide.blocks, e2e.readme.blocks,
e2e.man.examples) cannot pass on an example that a reader could not paste.

    python3 test_guide_blocks.py
"""

import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import build_dir, run_case  # noqa: E402

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "guide-blocks"

PAGE = """x(1)

# EXAMPLE

Two lines:

; guide-block: run
```
printf 'one{newline}two{newline}' > lines.txt
```
; guide-check: [ "$(wc -l < lines.txt)" -eq 2 ]
"""

# (name, document, passes, what the output holds)
CASES = [
    ("the page as rendered", "x.1.scd", PAGE.replace("{newline}", "\\\\n"), True,
     "PASS x.1.scd: 1 steps run, 1 set-ups and checks"),
    # scdoc drops a lone backslash: the rendered page prints one line.
    ("a backslash scdoc drops", "x.1.scd", PAGE.replace("{newline}", "\\n"), False,
     "x.1.scd:11: the check failed (exit status 1)"),
    ("a block without a marker", "x.md",
     "Text.\n\n<!-- guide-block: run -->\n\n    true\n\nMore.\n\n    false\n", False,
     "x.md:9: a block without a guide-block marker: false"),
    ("a block of no known kind", "x.md", "<!-- guide-block: runs -->\n\n    true\n", False,
     "x.md:1: no such kind of block: runs"),
    ("an output that differs", "x.md",
     "<!-- guide-block: run -->\n\n    echo 1\n\n<!-- guide-block: output -->\n\n    2\n", False,
     "x.md:1: the output differs from the document's"),
    ("blocks not run, listed", "x.md",
     "<!-- guide-block: not run: needs a calibrator -->\n\n    trim-ac3\n\n"
     "<!-- guide-block: shown -->\n\n    [ports]\n", True,
     "not run: x.md:1: trim-ac3 ...: needs a calibrator"),
    # A trial that leaves the station's own history written.
    ("the station's history written", "x.md",
     "<!-- guide-block: run -->\n\n    mkdir -p ~/.local/share/caltrim\n"
     "    echo '{}' > ~/.local/share/caltrim/history.jsonl\n", False,
     "x.md: the blocks wrote the station's adjustment history"),
]


def case(work: Path):
    failures = []
    for name, document, text, passes, expected in CASES:
        folder = work / name.replace(" ", "-")
        folder.mkdir()
        (folder / document).write_text(text, encoding="utf-8")
        done = subprocess.run(
            [sys.executable, str(SCRIPT), "--bin", str(build_dir() / "bin"),
             "--guide", str(folder / document)],
            capture_output=True, text=True, timeout=120)
        output = done.stdout + done.stderr
        if (done.returncode == 0) != passes or expected not in output:
            failures.append(f"{name}: exit status {done.returncode}\n{output}")
        kept = [line.split(": ", 1)[1].rstrip(")") for line in output.splitlines()
                if line.startswith("(scratch folder kept: ")]
        for scratch in kept:
            shutil.rmtree(scratch, ignore_errors=True)
    assert not failures, "\n".join(failures)


if __name__ == "__main__":
    sys.exit(run_case("guide blocks", case))
