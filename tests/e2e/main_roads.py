# SPDX-License-Identifier: GPL-3.0-or-later
"""The main road of every program: one ordinary test point, as the host
would hand it over, with the simulated calibrator (or, for gpibmeter, the test
GPIB driver) set up to answer it. Shared by the fault matrix, the history
tests and the suite benchmark.

Each road gives the record, the simulator's options and state, the files the
program finds beside the record, the operator script, the program's
arguments, the floor that the protocol fixes for the run's wall time (the
exchanges' polls and the waits the program must make), the simulator's reply
layouts the program reads, and what the run leaves: the commands the
calibrator receives and the record written back, the same in every layout
and, for a program that reads the factor dump, in every field style of it.
"""

from dataclasses import dataclass, field
from pathlib import Path

from caltrim_harness import (FIELD_STYLES, RECORD_LENGTH, SHORT_RECORD_LENGTH,
                             TESTER_RECORD_LENGTH, Calibrator, build_dir, pack_record, run_program,
                             unpack_record)

# One exchange whose reply comes at once is collected at the second 0.1 s poll.
EXCHANGE = 0.2
# The pause after the restart or re-run line before the record is written.
VERDICT_WAIT = 0.5
# The pause after the value read back is shown (factorpeek, iepeek).
READBACK_WAIT = 1.0


# The layouts every program with a calibrator reads; "unterminated" only the
# programs whose link takes a reply that ends with CR LF alone (trim-ac3).
READ_LAYOUTS = ("standard", "compact", "loose")

# The K615/K819 factor dump, whose fields the simulator writes in the style
# calsim --fields names.
DUMP_QUERY = "Y"
# The dump's field styles beside the instrument's own: a road whose program
# reads the dump runs against each of them too.
OTHER_FIELD_STYLES = tuple(style for style in FIELD_STYLES if style != "right")


@dataclass
class Road:
    program: str
    record: bytes
    calsim: list = field(default_factory=list)   # simulator options
    state: str = ""                               # simulator state file text
    operator: str = ""
    args: list = field(default_factory=list)
    floor: float = 0.0                            # seconds
    # The command whose reply the program reads to compute or show its
    # result (where the line faults strike).
    data_query: str = "Y"
    # Which reply to that command the program reads (the K615/K819 programs
    # send "Y" twice and read the second).
    data_reply: int = 1
    # The program asks once more when that reply came without "*0", and
    # reads the new one (factorpeek).
    asks_again_without_end: bool = False
    # Letters of the commands that carry a computed factor.
    factor_letters: str = "PNZ"
    needs_calibrator: bool = True
    extra_env: dict = field(default_factory=dict)
    # Files the program finds beside the record: name -> bytes.
    files: dict = field(default_factory=dict)
    # The factors the history line holds as read before the adjustment, or
    # None for a family that reads none.
    factors_before: list = None
    # What a run of the road leaves: the commands the calibrator receives, in
    # order, and the record fields written back, {name: value} (texts
    # without their padding); every other field stays as the host handed it
    # over.
    commands: list = field(default_factory=list)
    written: dict = field(default_factory=dict)
    # The simulator's reply layouts (calsim --layout) the program reads, each
    # to the same commands and record.
    layouts: tuple = READ_LAYOUTS

    @property
    def field_styles(self):
        """The dump's field styles (calsim --fields) the road runs against
        besides the instrument's own: every one when its program computes or
        shows its result from the dump, else none."""
        return OTHER_FIELD_STYLES if self.data_query == DUMP_QUERY else ()

    @property
    def record_length(self):
        return len(self.record)

    def prepare(self, work: Path):
        """Puts the road's files into the work directory."""
        for name, data in self.files.items():
            (work / name).write_bytes(data)

    def deviations(self, record: bytes, commands: list) -> list:
        """How a run that left `record` and sent `commands` strays from the
        road (nothing for a run that keeps to it)."""
        problems = []
        if commands != self.commands:
            problems.append(f"commands {commands}, the road's {self.commands}")
        if len(record) != self.record_length:
            problems.append(f"record of {len(record)} bytes, not {self.record_length}")
        left, handed = unpack_record(record), unpack_record(self.record)
        for name, value in handed.items():
            owed = self.written.get(name, value)
            if isinstance(owed, str):
                owed = owed.ljust(len(value))
            if left[name] != owed:
                problems.append(f"{name} {left[name]!r}, owed {owed!r}")
        return problems


def run_road(road, work, layout="standard", operator=None, timeout=120, extra_env=None,
             fields=None, calsim=()):
    """Runs `road` in `work` (its state, files and record put there first)
    with the simulator's replies in `layout`, the dump's fields in the style
    `fields` when given, the simulator's further options `calsim` (a
    --fault, say), and with `operator` for the road's script when given.
    Returns the run and the commands the calibrator received."""
    (work / "state.txt").write_text(road.state)
    road.prepare(work)
    cal = Calibrator(work, *road.calsim, "--state", str(work / "state.txt"), *calsim,
                     layout=layout, fields=fields) if road.needs_calibrator else None
    try:
        run = run_program(road.program, work, road.record,
                          road.operator if operator is None else operator,
                          cal.device if cal else None, road.args, timeout=timeout,
                          extra_env={**road.extra_env, **(extra_env or {})})
        commands = cal.commands() if cal else []
    finally:
        if cal:
            cal.stop()
    return run, commands


# --- K615/K819 AC --------------------------------------------------------------

def _ac(program, function, firmware, query, frequency=1000, slot=7, nominal="1.00000V",
        reading="1.00010V", state="7 = 268435456 0", factors=("P268408615",),
        written=None, unterminated=False):
    return Road(
        program=program,
        record=pack_record(functionCode="ACV", frequency=f"{frequency}Hz", nominal=nominal,
                           range="1.00000V", reading=reading, percentOfSpec=3,
                           rerunCountIn=2, serialPort="COM1"),
        calsim=["--function", function, "--firmware", firmware, "--frequency", str(frequency),
                "--slot", str(slot)],
        state=f"[ac]\n{state}\n",
        # T, T, query twice, Y twice and the new gain (a zero point: the zero
        # factor and the balance, eight exchanges).
        floor=(6 + len(factors)) * EXCHANGE + VERDICT_WAIT,
        data_reply=2,
        factors_before=[{"slot": 7, "values": {"fullScale": 268435456}}],
        commands=["T", "T", query, query, "Y", "Y", *factors],
        written=written or {"restartFlag": -1},
        layouts=READ_LAYOUTS + (("unterminated",) if unterminated else ()),
    )


# --- DC, oscilloscope, OHMSYN, power -------------------------------------------

def _gain(program, function, code, nominal, reading, state, firmware_query, values, factor,
          written, range_=None):
    return Road(
        program=program,
        record=pack_record(functionCode=code, nominal=nominal,
                           range=range_ or nominal.lstrip("-"),
                           reading=reading, percentOfSpec=4, rerunCountIn=3,
                           serialPort="COM1"),
        calsim=["--function", function],
        state=f"[{function}]\n{state}",
        # (T, T,) Y twice and the one gain command.
        floor=((2 if firmware_query else 0) + 3) * EXCHANGE + VERDICT_WAIT,
        data_reply=2,
        factors_before=[{"slot": 0, "values": values}],
        # `factor`: the factor command, or the list of them.
        commands=(["T", "T"] if firmware_query else []) + ["Y", "Y"] +
        ([factor] if isinstance(factor, str) else list(factor)),
        written=written,
    )


# --- resistance, capacitance, inductance, PRT -----------------------------------

def _rlc(program, function, nominal, reading, letter, factor, written, length=RECORD_LENGTH):
    # The 210-byte record has no port field (the program always uses COM1).
    port = {"serialPort": "COM1"} if length > SHORT_RECORD_LENGTH else {}
    return Road(
        program=program,
        record=pack_record(length, functionCode="OHMS", nominal=nominal, reading=reading,
                           percentOfSpec=5, resultText="host text", rerunCountIn=2,
                           rerunCountOut=9, restartFlag=1, **port),
        calsim=["--function", function],
        # The factor command alone (no query), then the restart pause.
        floor=1 * EXCHANGE + VERDICT_WAIT,
        data_query=letter,
        commands=[letter + factor],
        written={"rerunCountOut": 0, **written},
    )


# --- E367 tester ----------------------------------------------------------------

FACTOR_FILE = "UNIT-42.txt"


def factor_file_text(factors=None):
    """The factor file of 140 quoted lines ietrim reads and writes."""
    factors = factors or {n: str(1000 + n) for n in range(1, 141)}
    return "".join(f'"{n}","{factors[n]}"\r\n' for n in range(1, 141))


def _e367(slot, measured="0"):
    return dict(calsim=["--model", "e367", "--firmware", "4.30", "--slot", str(slot)],
                state=f"[e367]\nmeasured = {measured}\n" +
                "".join(f"{n} = {1000 + n}\n" for n in range(1, 141)))


# --- gpibmeter ------------------------------------------------------------------

GPIB_REPLY = "+1.23456789E+00\n"


def _gpib_env():
    return {"CALTRIM_GPIB_LIBRARY": str(build_dir() / "tests" / "libfake_gpib.so"),
            "FAKE_GPIB_REPLY": GPIB_REPLY}


ROADS = {
    "trim-ac3": _ac("trim-ac3", "ac3", "10.2", "%", unterminated=True),
    "trim-ac": _ac("trim-ac", "ac", "7.50", "X"),
    "trim-acx": _ac("trim-acx", "acx", "9.50", "X"),
    # T, T, Y, Y, P: a positive gain point.
    "trim-dc": _gain("trim-dc", "dc", "DCV", "10.0000V", "9.999V",
                     "positive = 268435000\nnegative = 268000000\nzero = 5\n", True,
                     {"positive": 268435000, "negative": 268000000, "zero": 5}, "P268461846",
                     {"restartFlag": -1}),
    # T, T, Y, Y, P: the amplitude's gain.
    "trim-osclevel": _gain("trim-osclevel", "osclevel", "SCOPE", "1.00000V", "0.9999V",
                           "amplitude = 268435000\nzero = 77\n", True,
                           {"positive": 268435000}, "P268461846", {"restartFlag": -1}),
    # T, T, Y, Y, P: the reference's gain.
    "trim-oscref": _gain("trim-oscref", "oscref", "SCOPE", "1.00000V", "0.9999V",
                         "reference = 268435000\nzero = 77\n", True,
                         {"positive": 268435000}, "P268461846", {"restartFlag": -1}),
    # Y, Y, N: a full-scale point.
    "trim-ohmsyn": _gain("trim-ohmsyn", "ohmsyn", "OHM", "-100.00R", "-101.00R",
                         "zero = -7\nfullscale = 268435000\n", False,
                         {"zero": -7, "fullScale": 268435000}, "N265777227",
                         {"restartFlag": -1}),
    # Y, Y, P: a full-scale point (a re-run).
    "trim-watt": _gain("trim-watt", "power", "PWR", "10.000W", "10.1W",
                       "positive = 268435000\nnegative = 268000000\nzero = 12\n", False,
                       {"zero": 12, "fullScale": 268435000}, "P265777227",
                       {"rerunCountOut": 2}),
    # One factor command each; the resistance programs hand the reading back
    # as the result.
    "trim-2t": _rlc("trim-2t", "2w", "1k", "1.000012k", "P", "10000119",
                    {"restartFlag": -1, "resultText": "1.000012k"}),
    "trim-2t-b": _rlc("trim-2t-b", "2w", "1k", "1.000012k", "P", "10000119",
                      {"restartFlag": -1, "resultText": "1.000012k"}),
    "trim-2t-a": _rlc("trim-2t-a", "2w", "1k", "1.000012k", "P", "10000119",
                      {"restartFlag": -1, "resultText": "1.000012k"}, SHORT_RECORD_LENGTH),
    "trim-4t": _rlc("trim-4t", "4w", "1M", "1.0000120M", "N", "10000119",
                    {"restartFlag": -1, "resultText": "1.0000120M"}),
    "trim-farad": _rlc("trim-farad", "farad", "1u", "1.00012u", "P", "10001199",
                       {"restartFlag": 0}),
    "trim-henry": _rlc("trim-henry", "henry", "10m", "10.002m", "P", "10002000",
                       {"restartFlag": 0}),
    "trim-thermo": _rlc("trim-thermo", "thermo", "-50", "-49.98", "P", "-4998000",
                        {"restartFlag": 0}),
    # The one checked "P" with the value typed.
    "trim-keyin": Road(
        program="trim-keyin",
        record=pack_record(functionCode="LCR", nominal="10mH", reading="host reading",
                           resultText="host text", rerunCountIn=2, rerunCountOut=5,
                           restartFlag=3, serialPort="COM1"),
        calsim=["--function", "henry"],
        operator="type 10.0234\nkey Enter\n",
        floor=1 * EXCHANGE,
        data_query="P",
        commands=["P10023000"],
        written={"reading": "10.023mH", "resultText": "10.023mH", "restartFlag": -1,
                 "rerunCountOut": 0},
    ),
    # Y twice (the second reply holds "*0", so no third), then the pause.
    "factorpeek": Road(
        program="factorpeek",
        record=pack_record(functionCode="LCR", nominal="1k", reading="host reading",
                           resultText="host text", rerunCountIn=2, rerunCountOut=5,
                           restartFlag=3, serialPort="COM1"),
        calsim=["--function", "2w"],
        state="[2w]\ntwowire = 10000120\n",
        args=["res2"],
        floor=2 * EXCHANGE + READBACK_WAIT,
        data_reply=2,
        asks_again_without_end=True,
        factor_letters="",
        factors_before=[{"slot": 0, "values": {"res2": 10000120}}],
        commands=["Y", "Y"],
        written={"resultText": "1.0000120k", "restartFlag": 0, "rerunCountOut": 0},
    ),
    # V twice, then the entry's "Z": an earth-bond point with its factor file.
    "ietrim": Road(
        program="ietrim",
        record=pack_record(TESTER_RECORD_LENGTH, nominal="0.05", resultText="host text",
                           restartFlag=5, rerunCountOut=7, serialPort="COM1",
                           FactorFileStem1="UNIT", FactorFileStem2="42"),
        **_e367(42),
        operator="type 0.0512\nclick OK\n",
        args=["EBR", "0.05"],
        floor=3 * EXCHANGE,
        data_query="V",
        data_reply=2,
        factor_letters="Z",
        files={FACTOR_FILE: factor_file_text().encode("cp1252")},
        commands=["V", "V", "Z51200"],
        written={"resultText": "0.0512", "restartFlag": -1, "rerunCountOut": 0},
    ),
    # V twice, then the entry's "Z".
    "ietrim-keyin": Road(
        program="ietrim-keyin",
        record=pack_record(SHORT_RECORD_LENGTH, nominal="100 Ohm", reading="host reading",
                           resultText="host text", restartFlag=5, rerunCountOut=7),
        **_e367(101),
        operator="type 100.02\nkey Enter\n",
        floor=3 * EXCHANGE,
        data_query="V",
        data_reply=2,
        factor_letters="Z",
        commands=["V", "V", "Z100020000"],
        written={"reading": "100.020Ohm", "resultText": "100.020Ohm", "restartFlag": -1,
                 "rerunCountOut": 0},
    ),
    # V, V, T, T (a loop reading), then the pause.
    "iepeek": Road(
        program="iepeek",
        record=pack_record(resultText="host text", restartFlag=5, rerunCountOut=7,
                           serialPort="COM1"),
        **_e367(7, "51200"),
        args=["Loop"],
        floor=4 * EXCHANGE + READBACK_WAIT,
        data_query="T",
        factor_letters="",
        commands=["V", "V", "T", "T"],
        written={"resultText": "0.0512R", "restartFlag": 0, "rerunCountOut": 0},
    ),
    # No serial exchange: the reading's two pauses (0.4 s and 0.2 s).
    "gpibmeter": Road(
        program="gpibmeter",
        record=pack_record(functionCode="DCV", nominal="1.00000V", reading="host reading",
                           percentOfSpec=7, rerunCountIn=4, text13="  kept", restartFlag=-1,
                           rerunCountOut=3, serialPort="22"),
        floor=0.6,
        data_query="",
        factor_letters="",
        needs_calibrator=False,
        extra_env=_gpib_env(),
        layouts=("standard",),
        written={"reading": GPIB_REPLY, "restartFlag": 0, "rerunCountOut": 0},
    ),
}


# Other test points of a program beside its main road, for the faults that
# strike them: {(program, name): Road}.
OTHER_ROADS = {
    # T, T, %, %, Y, Y, Z, P: an AC voltage zero point at 206 Hz, the zero slot
    # (5 from firmware 9.6), whose zero factor comes from the dump: d = 12e-6 V,
    # 1e-8 V a count, so Z1460 from -40; the balance 1 / (1 - 12e-6) x 268400000
    # is P268403220. Then the test runs again.
    ("trim-ac3", "zero"): _ac("trim-ac3", "ac3", "10.2", "%", frequency=206, slot=5,
                              nominal="0.0000mV", reading="0.012mV",
                              state="5 = 268400000 -40", factors=("Z1460", "P268403220"),
                              written={"restartFlag": 0, "rerunCountOut": 1},
                              unterminated=True),
    # T, T, Y, Y, Z: a DC voltage zero point.
    ("trim-dc", "zero"): _gain("trim-dc", "dc", "DCV", "0.00000V", "0.0001V",
                               "positive = 268435000\nnegative = 268000000\nzero = 0\n", True,
                               {"positive": 268435000, "negative": 268000000, "zero": 0},
                               "Z1000", {"restartFlag": -1}, range_="10.0000V"),
    # Y, Y and the zero factor twice: a zero point.
    ("trim-ohmsyn", "zero"): _gain("trim-ohmsyn", "ohmsyn", "OHM", "0.0000R", "0.01000R",
                                   "zero = 5000\nfullscale = 268435000\n", False,
                                   {"zero": 5000, "fullScale": 268435000},
                                   ["Z4000", "Z4000"], {"restartFlag": -1},
                                   range_="100.00R"),
    # P: a two-wire zero point; the reading 0.0123 ohm shown as 0.012 at 1e8
    # counts an ohm is P1200000, and 0.012 is the result.
    ("trim-2t", "zero"): _rlc("trim-2t", "2w", "0", "0.0123", "P", "1200000",
                              {"restartFlag": -1, "resultText": "0.012"}),
}
