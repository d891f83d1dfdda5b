"""The main road of every program: one ordinary test point, as the host
would hand it over, with the simulated calibrator set up to answer it. Shared
by the fault matrix and the suite benchmark.

Each road gives the record, the simulator's options and state, the operator
script, the program's arguments, and the floor that the protocol fixes for
the run's wall time (the exchanges' polls and the waits the program must make).
"""

from dataclasses import dataclass, field

from caltrim_harness import pack_record

# One exchange whose reply comes at once is collected at the second 0.1 s poll.
EXCHANGE = 0.2
VERDICT_WAIT = 0.5


@dataclass
class Road:
    program: str
    record: bytes
    calsim: list = field(default_factory=list)   # simulator options
    state: str = ""                               # simulator state file text
    operator: str = ""
    args: list = field(default_factory=list)
    floor: float = 0.0                            # seconds
    # Commands whose replies carry the factors the computation reads.
    data_query: str = "Y"
    # Letters of the commands that carry a computed factor.
    factor_letters: str = "PNZ"
    needs_calibrator: bool = True
    extra_env: dict = field(default_factory=dict)


def _ac(program, function, firmware, query):
    return Road(
        program=program,
        record=pack_record(functionCode="ACV", frequency="1000Hz", nominal="1.00000V",
                           range="1.00000V", reading="1.00010V", percentOfSpec=3,
                           rerunCountIn=2, serialPort="COM1"),
        calsim=["--function", function, "--firmware", firmware, "--frequency", "1000",
                "--slot", "7"],
        state="[ac]\n7 = 268435456 0\n",
        # T, T, query twice, Y twice and the new gain.
        floor=7 * EXCHANGE + VERDICT_WAIT,
    )


ROADS = {
    "trim-ac3": _ac("trim-ac3", "ac3", "10.2", "%"),
    "trim-ac": _ac("trim-ac", "ac", "7.50", "X"),
    "trim-acx": _ac("trim-acx", "acx", "9.50", "X"),
}
