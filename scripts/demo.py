# SPDX-License-Identifier: GPL-3.0-or-later
"""One AC zero point, the way the host calibration program runs it, told in
plain words. Run through scripts/demo (which builds what it needs)."""

import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests" / "e2e"))
from caltrim_harness import Calibrator, pack_record, run_program, scratch  # noqa: E402

SLOT = 5  # the zero slot of firmware 10.2; 206 Hz is slot 5 of its frequency table


def show(text):
    return text.replace("\r", "\n    ")


def factors(path):
    for line in path.read_text().splitlines():
        key, _, value = line.partition("=")
        if key.strip() == str(SLOT):
            gain, zero = value.split()
            return gain, zero
    return "?", "?"


def main():
    work = scratch("caltrim-demo-")
    on_screen = bool(os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
    print("caltrim demo: one AC zero point adjusted by trim-ac3\n")
    print(f"Scratch directory: {work}")

    state = work / "factors-before.txt"
    state.write_text(f"[ac]\n{SLOT} = 268500000 -40\n")
    with Calibrator(work, "--function", "ac3", "--firmware", "10.2", "--frequency", "206",
                    "--slot", str(SLOT), "--state", str(state), "--save",
                    str(work / "factors-after.txt")) as cal:
        print(f"1. The simulated calibrator (firmware 10.2, putting out 206 Hz) listens on "
              f"{cal.device}.\n   COM1 of the programs is pointed at it (CALTRIM_COM1).")
        gain, zero = factors(state)
        print(f"   Slot {SLOT} holds the full-scale factor {gain} and the zero factor {zero}.\n")

        record = pack_record(functionCode="ACV", frequency="206Hz", nominal="0.00000V",
                             range="1.00000V", reading="0.0123mV", percentOfSpec=3,
                             rerunCountIn=2, serialPort="COM1")
        print("2. The host writes ExtCtrl.dat for the test point: AC volts, 206 Hz, nominal "
              "0.00000V\n   on the 1.00000V range; its reference meter read 0.0123mV "
              "(3 % of spec); re-run count 2.\n")
        where = "on your display" if on_screen else "offscreen (no display found)"
        print(f"3. The host starts build/bin/trim-ac3 {where} and waits for it to end...")
        extra = {} if on_screen else {"QT_QPA_PLATFORM": "offscreen"}
        if on_screen:
            extra["QT_QPA_PLATFORM"] = os.environ.get("QT_QPA_PLATFORM", "xcb")
        run = run_program("trim-ac3", work, record, "", cal.device, extra_env=extra)
        if on_screen and run.code != 0:
            print("   (the display could not be used; running offscreen instead)")
            run = run_program("trim-ac3", work, record, "", cal.device,
                              extra_env={"QT_QPA_PLATFORM": "offscreen"})
        commands = cal.commands()

    print(f"   It ended with exit code {run.code} after {run.wall:.1f} s.\n")
    print("4. The calibrator received these commands, in order:")
    meaning = {"T": "identity (firmware)", "%": "output status (frequency)",
               "Y": "factor dump of the range in use"}
    for c in commands:
        what = meaning.get(c[:1], "")
        if c.startswith("Z"):
            what = "set the zero factor"
        elif c.startswith("P"):
            what = "set the full-scale factor"
        print(f"     {c:<12} {what}")
    after = work / "factors-after.txt"
    gain2, zero2 = factors(after) if after.exists() else ("?", "?")
    print(f"\n5. Slot {SLOT} factors: full-scale {gain} -> {gain2}, zero {zero} -> {zero2}.")
    print("   (The 12.3 uV error is 1230 counts of 10 nV on this range: the new zero factor is\n"
          "   the old one plus 1.25 x 1230, and the full-scale factor is balanced by\n"
          "   1 / (1 - error).)\n")
    r = run.record
    print("6. The verdict written back into ExtCtrl.dat:")
    print(f"     restartFlag   = {r['restartFlag']}   (-1 restart the test point, 0 do not)")
    print(f"     rerunCountOut = {r['rerunCountOut']}    (re-run the zero point this many "
          "more times)")
    print(f"     resultText    = {r['resultText']!r}")
    print("\n7. The program's status text when it ended:\n    " + show(run.status()))
    boxes = run.of("box")
    if boxes:
        print("\n   Message boxes: " + ", ".join(b["title"] for b in boxes))
    print(f"\nTranscript of everything the program showed: {work / 'transcript.jsonl'}")
    print(f"Commands as the calibrator logged them:      {cal.log_path}")
    return 0 if run.code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
