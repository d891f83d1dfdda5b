# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of ietrim, ietrim-keyin and iepeek: the real binaries,
offscreen, against the simulated E367, driven by the scripted operator.

    python3 test_tester.py <case>
"""

import hashlib
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import (SHORT_RECORD_LENGTH, TESTER_RECORD_LENGTH,  # noqa: E402
                             Calibrator, history_lines, pack_record, run_case, run_program)

FACTOR_FILE = "UNIT-42.txt"
BLANK20 = " " * 20


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def factor_lines(factors):
    return "".join(f'"{n}","{factors[n]}"\r\n' for n in range(1, 141))


def numbered():
    return {n: str(1000 + n) for n in range(1, 141)}


def e367(work, firmware="4.30", slot=42, measured="0", *extra):
    state = "[e367]\nmeasured = " + measured + "\n" + \
        "".join(f"{n} = {1000 + n}\n" for n in range(1, 141))
    (work / "state.txt").write_text(state)
    return Calibrator(work, "--model", "e367", "--firmware", firmware, "--slot", str(slot),
                      "--state", str(work / "state.txt"), "--save", str(work / "saved.txt"),
                      *extra)


def saved_slot(work, slot):
    section = ""
    for line in (work / "saved.txt").read_text().splitlines():
        if line.startswith("["):
            section = line
        key, _, value = line.partition("=")
        if section == "[e367]" and key.strip() == str(slot):
            return value.strip()
    return None


def tester_record(nominal="0.05", stem1="UNIT"):
    return pack_record(TESTER_RECORD_LENGTH, nominal=nominal, resultText="host text",
                       restartFlag=5, rerunCountOut=7, serialPort="COM1",
                       FactorFileStem1=stem1, FactorFileStem2="42")


def common_end(run):
    expect_equal(run.code, 0, "exit code")
    check(run.events and run.events[-1] == {"event": "exit", "code": 0}, "ends with exit 0")
    check(not run.of("stuck"), f"no stuck event: {run.of('stuck')}")


def box_titles(run):
    return [b["title"] for b in run.of("box")]


def read_factor_file(work):
    return (work / FACTOR_FILE).read_bytes().decode("cp1252")


# ietrim ---------------------------------------------------------------------

def case_download(work):
    """Download: "V" twice then "U" twice, 140 quoted lines, no record written."""
    record = tester_record()
    with e367(work) as cal:
        run = run_program("ietrim", work, record, "OK\n", cal.device, args=["Download"])
        commands = cal.commands()
    common_end(run)
    expect_equal(commands, ["V", "V", "U", "U"], "commands")
    expect_equal(read_factor_file(work), factor_lines(numbered()), "factor file")
    expect_equal(run.record_bytes, record, "record untouched")
    expect_equal(box_titles(run), ["Cal Factors Saved To Drive C"], "boxes")
    check(run.of("box")[0]["text"].endswith(f"{work.resolve()}{FACTOR_FILE}"),
          "final box names the file")
    shown = [(e["event"], e["window"]) for e in run.events if e["event"] in ("show", "hide")]
    expect_equal(shown, [("show", "SerialForm"), ("hide", "SerialForm")], "SerialForm")
    # The history says what was stored: every factor, the file and its
    # fingerprint, which `sha256sum` of the file gives again.
    digest = hashlib.sha256((work / FACTOR_FILE).read_bytes()).hexdigest()
    notes = history_lines(work / "history.jsonl")[0]["notes"]
    expect_equal(notes, [{"key": "download", "value":
                          f"140 factors, {work.resolve()}{FACTOR_FILE}, SHA-256 {digest}"}],
                 "the download's note")


def case_download_refused(work):
    """An existing file and No to the overwrite question: the old file stays."""
    (work / FACTOR_FILE).write_text("old")
    with e367(work) as cal:
        run = run_program("ietrim", work, tester_record(), "No\n", cal.device,
                          args=["Download"])
    common_end(run)
    expect_equal(box_titles(run), ["Download Cal Factors"], "boxes")
    expect_equal((work / FACTOR_FILE).read_text(), "old", "old file kept")


def case_download_retry(work):
    """A reply without its terminator: warning; the second "U", after it, is
    not read whole and nothing confirms it: nothing written, Retry, a whole
    file."""
    with e367(work, "4.30", 42, "0", "--fault", "U=noterm@5") as cal:
        run = run_program("ietrim", work, tester_record(), "OK\nRetry\nOK\n", cal.device,
                          args=["Download"])
        commands = cal.commands()
    common_end(run)
    expect_equal(commands, ["V", "V"] + ["U"] * 5 + ["U"] + ["U"] * 2, "commands")
    expect_equal(box_titles(run), ["E367 Not Adjusted", "Problem Receiving Calibration data",
                                   "Cal Factors Saved To Drive C"], "boxes")
    expect_equal(read_factor_file(work), factor_lines(numbered()), "factor file")


def case_download_not_received(work):
    """Damaged replies only, then Cancel: the old file stays, no success box, exit code 1."""
    (work / FACTOR_FILE).write_text("old")
    record = tester_record()
    with e367(work, "4.30", 42, "0", "--fault", "U=trailing:X") as cal:
        run = run_program("ietrim", work, record, "Cancel\nOK\n", cal.device,
                          args=["Download"])
        commands = cal.commands()
    expect_equal(run.code, 1, "exit code")
    check(not run.of("stuck"), f"no stuck event: {run.of('stuck')}")
    expect_equal(commands, ["V", "V"] + ["U"] * 10, "commands")
    expect_equal(box_titles(run), ["Problem Receiving Calibration data"] * 2, "boxes")
    expect_equal(run.of("box")[1]["text"],
                 "Calibration data not received -\r\rFile UNIT-42.txt was not written.",
                 "final box")
    expect_equal((work / FACTOR_FILE).read_text(), "old", "old file kept")
    expect_equal(run.record_bytes, record, "record untouched")
    history = history_lines(work / "history.jsonl")
    expect_equal([h["exitCode"] for h in history], [1], "history exit code")
    check({"key": "download", "value": "factors not received, factor file not written"}
          in history[0]["notes"], f"history notes: {history[0]['notes']}")


def case_download_confirmed(work):
    """The second "U" cut and joined to its next attempt, or the first led by
    line noise: the two do not give the same factors, nothing is written;
    Retry, and the next two give a whole file."""
    for fault, sent in (("U=cut:half@2-2", 5), ("U=junk:16@1-1", 4)):
        round_work = work / fault.replace(":", "_").replace("@", "_")
        round_work.mkdir()
        with e367(round_work, "4.30", 42, "0", "--fault", fault) as cal:
            run = run_program("ietrim", round_work, tester_record(), "Retry\nOK\n", cal.device,
                              args=["Download"])
            commands = cal.commands()
        common_end(run)
        expect_equal(commands, ["V", "V"] + ["U"] * sent, f"{fault}: commands")
        expect_equal(box_titles(run), ["Problem Receiving Calibration data",
                                       "Cal Factors Saved To Drive C"], f"{fault}: boxes")
        expect_equal(read_factor_file(round_work), factor_lines(numbered()),
                     f"{fault}: factor file")
        refused = run.of("refused")
        check(refused and refused[0]["command"] == "U", f"{fault}: refused {refused}")


def adjust(work, args, operator, nominal="0.05", slot=42, firmware="4.30"):
    (work / FACTOR_FILE).write_bytes(factor_lines(numbered()).encode("cp1252"))
    with e367(work, firmware, slot) as cal:
        run = run_program("ietrim", work, tester_record(nominal), operator, cal.device,
                          args=args)
        return run, cal.commands()


def case_ebr(work):
    """EBR 0.05 on firmware 4.30: Z51200, slot 42, resultText 0.0512."""
    run, commands = adjust(work, ["EBR", "0.05"], "type 0.0512\nclick OK\n")
    common_end(run)
    expect_equal(commands, ["V", "V", "Z51200"], "commands")
    expect_equal(saved_slot(work, 42), "51200", "calibrator's slot 42")
    factors = numbered()
    factors[42] = "51200"
    expect_equal(read_factor_file(work), factor_lines(factors), "factor file")
    expect_equal(run.record["resultText"], "0.0512".ljust(20), "resultText")
    expect_equal(run.record["restartFlag"], -1, "restartFlag")
    expect_equal(run.record["rerunCountOut"], 0, "rerunCountOut")
    expect_equal(run.record["FactorFileStem1"], "UNIT".ljust(15), "stem kept")
    texts = {e["control"]: e["text"] for e in run.of("text")}
    expect_equal(texts, {"MainDescLab": "E367 Earth Bond Resistance Adjust",
                         "CalDescLab": "0.05 [42]", "IPText": "0.05"}, "window texts")
    expect_equal(run.of("caption")[0]["text"], "ietrim Utility", "caption")


def case_cont_i_f(work):
    """CONT_I_F with blanks: F80/R15/Z1.23, slot 135 holds 1.23."""
    run, commands = adjust(work, ["cont_i_f"], "type  1.23 \nclick OK\n", "")
    common_end(run)
    expect_equal(commands, ["V", "V", "F80/R15/Z1.23"], "commands")
    expect_equal(saved_slot(work, 135), "1.23", "calibrator's slot 135")
    check('"135","1.23"\r\n' in read_factor_file(work), "slot 135 in the file")
    expect_equal(run.record["resultText"], "host text".ljust(20), "resultText as read")


def case_refused_then_cancel(work):
    """The 40 % entry refused, then Cancel No, Cancel Yes."""
    operator = "type 0.02\nclick OK\nOK\nclick Cancel\nNo\nclick Cancel\nYes\n"
    run, commands = adjust(work, ["EBR", "0.05"], operator)
    common_end(run)
    expect_equal(commands, ["V", "V"], "nothing sent")
    expect_equal(box_titles(run), ["Value Out of Range", "Abort Calibration of This Value",
                                   "Abort Calibration of This Value"], "boxes")
    expect_equal(read_factor_file(work), factor_lines(numbered()), "factor file untouched")
    expect_equal(run.record["restartFlag"], 0, "restartFlag")
    expect_equal(run.record["rerunCountOut"], 0, "rerunCountOut")
    expect_equal(run.record["resultText"], "host text".ljust(20), "resultText")


def case_quote_refused(work):
    """An entry with a double quote: refused, the window stays for a good one."""
    run, commands = adjust(work, ["AUTOLOOP"], "type 1\"2\nclick OK\nOK\ntype 12\nclick OK\n", "")
    common_end(run)
    expect_equal(box_titles(run), ["Invalid Value"], "boxes")
    expect_equal(commands, ["V", "V", "Z12"], "commands")
    check('"121","12"\r\n' in read_factor_file(work), "slot 121 in the file")


def case_missing_file(work):
    """No factor file: File Not Found, no record written."""
    record = tester_record()
    with e367(work) as cal:
        run = run_program("ietrim", work, record, "OK\n", cal.device, args=["EBR", "0.05"])
    common_end(run)
    expect_equal(box_titles(run), ["File Not Found"], "boxes")
    expect_equal(run.record_bytes, record, "record untouched")


def case_fifo_factor_file(work):
    """A FIFO where the factor file should be: the load error box at once,
    nothing sent, no record written."""
    record = tester_record()
    fifo = work / FACTOR_FILE
    os.mkfifo(fifo)
    with e367(work) as cal:
        try:
            run = run_program("ietrim", work, record, "OK\n", cal.device, args=["EBR", "0.05"],
                              timeout=60)
        except subprocess.TimeoutExpired:
            # Let the blocked program go before failing.
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            raise AssertionError("ietrim was held by a FIFO as its factor file")
        commands = cal.commands()
    common_end(run)
    expect_equal(box_titles(run), ["Error Loading Data File"], "boxes")
    check("Error 75 : Path/File access error" in run.of("box")[0]["text"], run.of("box")[0])
    expect_equal(commands, ["V", "V"], "nothing sent")
    expect_equal(run.record_bytes, record, "record untouched")
    check(fifo.is_fifo(), "the FIFO left as it was")


def case_tmp_link(work):
    """A link planted at the factor file's name with ".tmp" added: the file it
    points to is left alone, the factor file is a regular file with the new
    factor, and no temporary file stays behind."""
    elsewhere = work / "elsewhere.txt"
    elsewhere.write_text("not a factor file\n")
    link = work / (FACTOR_FILE + ".tmp")
    link.symlink_to(elsewhere)
    run, commands = adjust(work, ["EBR", "0.05"], "type 0.0512\nclick OK\n")
    common_end(run)
    expect_equal(commands, ["V", "V", "Z51200"], "commands")
    expect_equal(elsewhere.read_text(), "not a factor file\n", "the linked file")
    check(link.is_symlink(), "the planted link left as it was")
    factor_file = work / FACTOR_FILE
    check(factor_file.is_file() and not factor_file.is_symlink(), "a regular factor file")
    factors = numbered()
    factors[42] = "51200"
    expect_equal(read_factor_file(work), factor_lines(factors), "factor file")
    left = sorted(p.name for p in work.iterdir() if FACTOR_FILE in p.name)
    expect_equal(left, [FACTOR_FILE, link.name], "files beside the factor file")


def case_unsafe_stem(work):
    """A stem naming another directory: refused, nothing written anywhere."""
    inner = work / "inner"
    inner.mkdir()
    record = tester_record(stem1="../UNIT")
    with e367(work) as cal:
        run = run_program("ietrim", inner, record, "OK\n", cal.device, args=["Download"])
        commands = cal.commands()
    common_end(run)
    expect_equal(box_titles(run), ["Invalid Factor File Name"], "boxes")
    expect_equal(commands, ["V", "V"], "no download")
    check(not (work / FACTOR_FILE).exists(), "no file escaped")
    expect_equal(list(inner.glob("*-42.txt*")), [], "no file written")


# ietrim-keyin ---------------------------------------------------------------

def keyin(work, operator, nominal, firmware="4.30", env=None):
    record = pack_record(SHORT_RECORD_LENGTH, nominal=nominal, reading="host reading",
                         resultText="host text", restartFlag=5, rerunCountOut=7)
    with e367(work, firmware, 101) as cal:
        run = run_program("ietrim-keyin", work, record, operator, cal.device, extra_env=env)
        return run, cal.commands()


def case_keyin_ok(work):
    """100 Ohm and 100.02 by Enter: 100.020Ohm, Z100020000."""
    run, commands = keyin(work, "type 100.02\nkey Enter\n", "100 Ohm")
    common_end(run)
    expect_equal(commands, ["V", "V", "Z100020000"], "commands")
    expect_equal(saved_slot(work, 101), "100020000", "calibrator's slot")
    expect_equal(run.record["reading"], "100.020Ohm".ljust(20), "reading")
    expect_equal(run.record["resultText"], "100.020Ohm".ljust(20), "resultText")
    expect_equal(run.record["restartFlag"], -1, "restartFlag")
    expect_equal(len(run.record_bytes), SHORT_RECORD_LENGTH, "record length")
    expect_equal(run.of("status")[0]["text"], "FirmWare : V 4.3\r", "firmware line")


def case_keyin_comma(work):
    """A decimal-comma system sends the same factor (firmware 4.10: Z51.2)."""
    run, commands = keyin(work, "type 0.01\nclick OK\nOK\ntype 0.0512\nclick OK\n", "0.05",
                          "4.10", {"LC_ALL": "de_DE.UTF-8"})
    common_end(run)
    expect_equal(box_titles(run), ["Value Out of Range"], "boxes")
    expect_equal(commands, ["V", "V", "Z51.2"], "commands")
    expect_equal(run.record["resultText"], ",0512".ljust(20), "resultText")
    expect_equal(run.of("status")[0]["text"], "FirmWare : V 4,1\r", "firmware line")


def case_keyin_cancel(work):
    """Cancel then Yes: resultText empty, restartFlag -1."""
    run, commands = keyin(work, "click Cancel\nYes\n", "0.05")
    common_end(run)
    expect_equal(commands, ["V", "V"], "commands")
    expect_equal(run.record["resultText"], BLANK20, "resultText")
    expect_equal(run.record["reading"], "host reading".ljust(20), "reading kept")
    expect_equal(run.record["restartFlag"], -1, "restartFlag")
    expect_equal(run.record["rerunCountOut"], 0, "rerunCountOut")


# All three -------------------------------------------------------------------

def case_version_cut(work):
    """Either "V" cut in its version and joined to its next attempt: the
    firmware is unknown, so no resistance factor is sent (ietrim, ietrim-keyin)
    and no readback handed on (iepeek); the other "V", whole, does not stand
    alone."""
    cancel = "type 0.0512\nclick OK\nOK\nclick Cancel\nYes\n"
    for fault in ("V=cut:3@1-1", "V=cut:3@2-2"):
        for program in ("ietrim", "ietrim-keyin", "iepeek"):
            what = f"{program} {fault}"
            run_work = work / f"{program}-{fault[-3]}"
            run_work.mkdir()
            if program == "ietrim":
                (run_work / FACTOR_FILE).write_bytes(factor_lines(numbered()).encode("cp1252"))
                record, args, operator = tester_record(), ["EBR", "0.05"], cancel
            elif program == "ietrim-keyin":
                record = pack_record(SHORT_RECORD_LENGTH, nominal="0.05", resultText="host text")
                args, operator = [], cancel
            else:
                record = pack_record(resultText="host text", serialPort="COM1")
                args, operator = ["Loop"], ""
            with e367(run_work, "4.30", 42, "51200", "--fault", fault) as cal:
                run = run_program(program, run_work, record, operator, cal.device, args=args)
                commands = cal.commands()
            common_end(run)
            expect_equal(commands, ["V"] * 3, f"{what}: commands")
            refused = run.of("refused")
            check(refused and refused[0]["command"] == "V", f"{what}: refused {refused}")
            if program == "iepeek":
                expect_equal(run.status(), "FirmWare : V unknown\r*** NO READBACK ***",
                             f"{what}: status")
                expect_equal(run.record["resultText"], BLANK20, f"{what}: resultText")
                continue
            expect_equal(box_titles(run), ["Reading Calibrator Version",
                                           "Abort Calibration of This Value"], f"{what}: boxes")
            if program == "ietrim":
                expect_equal(read_factor_file(run_work), factor_lines(numbered()),
                             f"{what}: factor file")
            else:
                expect_equal(run.of("status")[0]["text"], "FirmWare : V unknown\r",
                             f"{what}: firmware line")


# iepeek ---------------------------------------------------------------------

def peek(work, kind, measured, firmware="4.30", *extra):
    record = pack_record(resultText="host text", restartFlag=5, rerunCountOut=7,
                         serialPort="COM1")
    with e367(work, firmware, 7, measured, *extra) as cal:
        run = run_program("iepeek", work, record, "", cal.device, args=[kind] if kind else [])
        return run, cal.commands()


def case_peek_loop(work):
    """Loop on firmware 4.30: 51200 reads 0.0512R."""
    run, commands = peek(work, "Loop", "51200")
    common_end(run)
    expect_equal(commands, ["V", "V", "T", "T"], "commands")
    expect_equal(run.record["resultText"], "0.0512R".ljust(20), "resultText")
    expect_equal(run.record["restartFlag"], 0, "restartFlag")
    expect_equal(run.record["rerunCountOut"], 0, "rerunCountOut")
    expect_equal(run.status(), "FirmWare : V 4.3\rReading from E367...\r\r"
                 "Value = 0.0512R\r\rPassing value to Quillon...", "status")


def case_peek_volt(work):
    """VoltMeasure: one more reading, asked twice ("T" twice more); 2305 reads
    230.5V."""
    run, commands = peek(work, "VoltMeasure", "2305")
    common_end(run)
    expect_equal(commands, ["V", "V", "T", "T", "T", "T"], "commands")
    expect_equal(run.record["resultText"], "230.5V".ljust(20), "resultText")


def case_peek_other(work):
    """Another kind: the reply as received, cut to 20 characters."""
    run, commands = peek(work, "", "123456789012345678")
    common_end(run)
    expect_equal(run.record["resultText"], "  123456789012345678", "resultText")


def case_peek_silent(work):
    """No reply to "T": *** NO READBACK *** and an empty resultText."""
    run, commands = peek(work, "TripCurrent", "5", "4.30", "--fault", "T=silent")
    common_end(run)
    expect_equal(run.record["resultText"], BLANK20, "resultText")
    check(run.status().endswith("*** NO READBACK ***"), f"status: {run.status()!r}")


def case_peek_first_unreadable(work):
    """Line noise before the first "T": the second, whole, is not handed on,
    for the first does not read the same."""
    run, commands = peek(work, "Loop", "51200", "4.30", "--fault", "T=junk:16@1-1")
    common_end(run)
    expect_equal(commands, ["V", "V", "T", "T"], "commands")
    expect_equal(run.record["resultText"], BLANK20, "resultText")
    check(run.status().endswith("*** NO READBACK ***"), f"status: {run.status()!r}")
    refused = run.of("refused")
    check(refused and refused[-1]["command"] == "T", f"refused {refused}")


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    case = sys.argv[1]
    sys.exit(run_case(f"tester {case}", CASES[case]))
