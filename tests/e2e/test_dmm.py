# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of gpibmeter: the real binary, offscreen, against a GPIB
driver library of our own that plays the 34401A (tests/support/fake_gpib),
bound through CALTRIM_GPIB_LIBRARY, and against the simulated multimeter that
the suite installs (tools/simmeter).

    python3 test_dmm.py <case>
"""

import ctypes
import os
import shutil
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import pack_record, run_program, scratch  # noqa: E402

FULL = os.environ.get("FAKE_GPIB_FULL", "")
NO_REGISTRATION = os.environ.get("FAKE_GPIB_NOREGISTRATION", "")
NO_IBRD = os.environ.get("FAKE_GPIB_NOIBRD", "")
SIMMETER = os.environ.get("CALTRIM_SIMMETER_LIBRARY", "")

REPLY = "+1.23456789E+00\n"
BLANKS30 = " " * 30
TITLE = "gpibmeter"
CAPTION = "HP / Agilent gpibmeter"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expect_equal(actual, expected, what):
    check(actual == expected, f"{what}: expected {expected!r}, got {actual!r}")


def host_record(functionCode="DCV", serialPort="22"):
    # Verdict fields that the program must set to 0, and fields it must keep.
    return pack_record(functionCode=functionCode, nominal="1.00000V", reading="host reading",
                       percentOfSpec=7, rerunCountIn=4, text13="  kept", restartFlag=-1,
                       rerunCountOut=3, serialPort=serialPort)


# The scratch directories of this run's cases: removed when the case passes.
WORK_DIRS = []


class Meter:
    """One run of gpibmeter against the driver library `library`."""

    def __init__(self, case, library=FULL, reply=REPLY, record=None, operator="",
                 more_env=None, **fake):
        self.work = scratch(f"caltrim-dmm-{case}-")
        WORK_DIRS.append(self.work)
        self.log = self.work / "gpib.log"
        env = {"CALTRIM_GPIB_LIBRARY": library, "FAKE_GPIB_LOG": str(self.log),
               "FAKE_GPIB_REPLY": reply}
        env.update({f"FAKE_GPIB_{key.upper()}": value for key, value in fake.items()})
        env.update(more_env or {})
        self.sent = record if record is not None else host_record()
        self.run = run_program("gpibmeter", self.work, self.sent, operator, extra_env=env)
        self.entries = []
        if self.log.exists():
            for line in self.log.read_text(encoding="latin-1").splitlines():
                stamp, _, call = line.partition("\t")
                self.entries.append((float(stamp), call))

    def calls(self):
        return [call for _, call in self.entries]

    def time_of(self, prefix):
        for stamp, call in self.entries:
            if call.startswith(prefix):
                return stamp
        raise AssertionError(f"no call {prefix}: {self.calls()}")


def transaction(address=22):
    return [f"ibdev 0 {address} 0 11 1 0", "ibclr 16", 'ibwrt 16 "READ?\\n" 6',
            f'ibrd 16 "{BLANKS30}" 30', "ibclr 16", "ibonl 16 0"]


def statuses(first_word, reading):
    begun = "Reading from DMM..."
    answered = begun + first_word + "\r"
    shown = answered + "Reading = " + reading + "\r"
    return [begun, answered, shown, shown + "Passing data back to Quillon..."]


def handed_back(meter, reading, first_word="OK"):
    """The run ended normally and handed `reading` (the 30-character text) back."""
    run = meter.run
    expect_equal(run.code, 0, "exit code")
    expect_equal(run.events[-1], {"event": "exit", "code": 0}, "last event")
    check(not run.of("stuck") and not run.of("box"), f"no box, not stuck: {run.events}")
    expect_equal(run.of("show"), [{"event": "show", "window": "DMMForm"}], "window shown")
    expect_equal(run.of("caption"), [{"event": "caption", "window": "DMMForm", "text": CAPTION}],
                 "caption")
    expect_equal([e["text"] for e in run.of("status")], statuses(first_word, reading), "status")
    expect_equal([e["shape"] for e in run.of("cursor") if e["window"] == "DMMForm"],
                 ["wait", "default"], "pointer")
    record = run.record
    expect_equal(record["reading"], reading[:20].ljust(20), "reading")
    expect_equal((record["restartFlag"], record["rerunCountOut"]), (0, 0), "verdict")
    expect_equal((record["rerunCountIn"], record["percentOfSpec"]), (4, 7), "counts kept")
    expect_equal(record["text13"], "  kept".ljust(20), "text13 kept")
    expect_equal(record["nominal"], "1.00000V".ljust(20), "nominal kept")
    expect_equal(len(run.record_bytes), 215, "record length")


def ended_with_box(meter, text):
    """The run ended at a critical box and left the record as the host wrote it."""
    run = meter.run
    expect_equal(run.code, 0, "exit code")
    expect_equal(run.of("box"), [{"event": "box", "title": TITLE, "text": text,
                                  "icon": "critical", "buttons": "OK", "answer": "OK"}], "box")
    expect_equal(run.events[-1], {"event": "exit", "code": 0}, "last event")
    expect_equal(run.record_bytes, meter.sent, "record untouched")


def case_sequence():
    """The meter's settings, the query and the read, and the reading handed back."""
    meter = Meter("sequence")
    expect_equal(meter.calls(), ["RegisterGpibGlobalsForThread"] + transaction(), "calls")
    handed_back(meter, REPLY + " " * 14)
    expect_equal(meter.run.record["serialPort"], "22   ", "serialPort kept")


def case_empty_address():
    meter = Meter("empty_address", record=host_record(serialPort=""))
    expect_equal(meter.calls()[1:], transaction(address=0), "calls")
    handed_back(meter, REPLY + " " * 14)


def case_freq_pause():
    """"FREQ" waits a second between query and read; "freq" does not."""
    upper = Meter("freq_upper", record=host_record(functionCode="FREQ"))
    lower = Meter("freq_lower", record=host_record(functionCode="freq"))
    for meter in (upper, lower):
        expect_equal(meter.calls()[1:], transaction(), "calls")
        handed_back(meter, REPLY + " " * 14)
    check(upper.time_of("ibrd") - upper.time_of("ibwrt") >= 1.0, "FREQ pauses 1 s")
    check(lower.time_of("ibrd") - lower.time_of("ibwrt") < 1.0, "freq does not pause")


def case_clamped():
    meter = Meter("clamped", reply="+9.90000000E+37\n")
    expect_equal(meter.calls()[1:], transaction(), "calls")
    handed_back(meter, "1.0E20")


def case_reply_kept():
    """The reply's line feed and the buffer's blanks are part of the reading."""
    meter = Meter("reply_kept", reply="-1.23456789E-03\n")
    handed_back(meter, "-1.23456789E-03\n" + " " * 14)
    expect_equal(meter.run.record_bytes[140:160], b"-1.23456789E-03\n    ", "reading bytes")


def case_timeout():
    """No reply: the host gets the out-of-range value, not blanks."""
    meter = Meter("timeout", timeout="1")
    expect_equal(meter.calls()[1:], transaction(), "calls")
    handed_back(meter, "1.0E20", first_word="NO READING")


def case_failed_call():
    """A failed write ends the transaction; the handle still goes offline."""
    meter = Meter("failed_call", fail="ibwrt")
    expect_equal(meter.calls()[1:], transaction()[:3] + ["ibonl 16 0"], "calls")
    handed_back(meter, "1.0E20", first_word="NO READING")


def case_registered_again():
    meter = Meter("registered_again", register="1,0")
    expect_equal(meter.calls(), ["RegisterGpibGlobalsForThread", "UnregisterGpibGlobalsForThread",
                                 "RegisterGpibGlobalsForThread"] + transaction(), "calls")
    handed_back(meter, REPLY + " " * 14)


def case_not_multithreaded():
    meter = Meter("not_multithreaded", register="2", operator="OK\n")
    expect_equal(meter.calls(), ["RegisterGpibGlobalsForThread",
                                 "UnregisterGpibGlobalsForThread"], "calls")
    ended_with_box(meter, "Operating System is not multi-threaded. Quitting the Program!")


def case_cannot_register():
    meter = Meter("cannot_register", register="3", operator="OK\n")
    expect_equal(meter.calls(), ["RegisterGpibGlobalsForThread",
                                 "UnregisterGpibGlobalsForThread"], "calls")
    ended_with_box(meter, "Unable to register GPIB thread globals. Quitting the Program!")


def case_unknown_registration():
    meter = Meter("unknown_registration", register="7", operator="OK\n")
    expect_equal(meter.calls(), ["RegisterGpibGlobalsForThread"], "calls")
    ended_with_box(meter, "Unknown Error for Registering GPIB Globals!!! Quitting the Program!")


def case_no_registration():
    """A driver without the registration functions counts as registered."""
    meter = Meter("no_registration", library=NO_REGISTRATION)
    expect_equal(meter.calls(), transaction(), "calls")
    handed_back(meter, REPLY + " " * 14)


def case_missing_library():
    missing = "/nonexistent/libnogpib.so.0"
    meter = Meter("missing_library", library=missing, operator="OK\n")
    ended_with_box(meter, f"Unable to load the GPIB driver library {missing}. "
                          "Quitting the Program!")
    # Without CALTRIM_GPIB_LIBRARY the platform's driver is taken.
    try:
        ctypes.CDLL("libgpib.so.0")
        return  # a real driver on this machine: not tried
    except OSError:
        pass
    meter = Meter("default_library", library="", operator="OK\n")
    ended_with_box(meter, "Unable to load the GPIB driver library libgpib.so.0. "
                          "Quitting the Program!")


def case_missing_function():
    meter = Meter("missing_function", library=NO_IBRD, operator="OK\n")
    expect_equal(meter.calls(), [], "no call made")
    ended_with_box(meter, f"The GPIB driver library {NO_IBRD} has no function ibrd. "
                          "Quitting the Program!")


def case_simmeter():
    """The simulated multimeter: its default reading, a fixed one, a list read
    in turn over successive runs, and the user's own list with the library
    named in the station settings (as the host starts gpibmeter)."""
    config = scratch("caltrim-dmm-simmeter-config-")
    WORK_DIRS.append(config)
    quiet = {"XDG_CONFIG_HOME": str(config), "XDG_CONFIG_DIRS": str(config)}

    def read(name, library=SIMMETER, **settings):
        meter = Meter(f"simmeter_{name}", library=library, more_env={**quiet, **settings})
        expect_equal(meter.calls(), [], "the simulated meter keeps no call log")
        return meter

    handed_back(read("default"), "+1.00000000E+00\n" + " " * 14)
    handed_back(read("fixed", CALTRIM_SIMMETER_READING="-1.23456789E-03"),
                "-1.23456789E-03\n" + " " * 14)

    readings = config / "readings.txt"
    readings.write_text("# a list read in turn\n+1.00012000E+00\n\n+9.99870000E-01\n")
    for turn, reading in enumerate(["+1.00012000E+00", "+9.99870000E-01", "+1.00012000E+00"]):
        handed_back(read(f"list{turn}", CALTRIM_SIMMETER_READINGS=str(readings)),
                    reading + "\n" + " " * (29 - len(reading)))

    (config / "caltrim").mkdir()
    (config / "caltrim" / "caltrim.ini").write_text(f"[gpib]\nlibrary={SIMMETER}\n")
    (config / "caltrim" / "simmeter.txt").write_text("+2.00000000E+00\n")
    handed_back(read("settings", library=""), "+2.00000000E+00\n" + " " * 14)


if __name__ == "__main__":
    try:
        globals()["case_" + sys.argv[1]]()
    except BaseException:
        # A failed check, or a run that did not end: the folders stay for a look.
        print(f"(work directories kept: {', '.join(map(str, WORK_DIRS))})")
        raise
    for work in WORK_DIRS:
        shutil.rmtree(work, ignore_errors=True)
