# SPDX-License-Identifier: GPL-3.0-or-later
"""The main road of one program per K615/K819 family with the reply it reads
(the second "Y") collected over more than one attempt of its exchange, and
confirmed by the whole first reply:

- split: the first 20 bytes at once, the rest 2.5 s later, past the
  attempt's wait; the "Y" written again meanwhile goes unanswered (calsim
  --fault split), so the exchange collects the one reply whole over two
  attempts;
- crlf: every attempt answered with the dump ended by CR LF without "*0", so
  the exchange writes "Y" five times and collects five copies of it (a link
  that takes a CR LF-ended reply as whole, as trim-ac3's, takes the first);
  a program that asks once more after a reply without "*0" (factorpeek)
  reads the next, whole reply instead.

Each run owes what the fault-free run does: exit code 0, the record written
back and the commands of its road, the struck "Y" written as many times as
the exchange writes it (and asked once more where the program does so).

    python3 test_joined_replies.py split|crlf [program ...]
"""

import dataclasses
import sys
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from caltrim_harness import report_runs  # noqa: E402
from main_roads import ROADS  # noqa: E402
from test_main_roads import WORKERS, check_road  # noqa: E402

# One program per family that reads the dump.
FAMILIES = ("trim-ac3", "trim-ac", "trim-dc", "trim-ohmsyn", "trim-watt", "factorpeek")

# The attempts a link makes of one exchange before it gives up.
ATTEMPTS = 5


def takes_crlf_end(road):
    """Whether the program's link takes a reply ended by CR LF alone as whole
    (the programs that read the unterminated layout)."""
    return "unterminated" in road.layouts


@dataclasses.dataclass
class Joined:
    # The simulator's --fault, "{q}" the dump's query and "{n}" which of its
    # replies the program reads.
    fault: str
    # How many times the struck exchange writes the query, for a road.
    writings: callable
    # Whether the reply the program collects has "*0", for a road.
    ended: callable


JOINED = {
    # The first attempt times out with part of the reply; the second writing
    # is not answered, and the rest arrives during it.
    "split": Joined("{q}=split:20@{n}-{n}", lambda road: 2, lambda road: True),
    "crlf": Joined("{q}=crlf@{n}-{n_last}",
                   lambda road: 1 if takes_crlf_end(road) else ATTEMPTS, lambda road: False),
}


def aimed(text, road):
    """`text` with the road's data query and the numbers of its replies put in."""
    return text.format(q=road.data_query, n=road.data_reply,
                       n_last=road.data_reply + ATTEMPTS - 1)


def owed_commands(road, writings, again):
    """The road's commands with the query of the struck reply written
    `writings` times in its place, and once more after them when `again`."""
    out, seen = [], 0
    for command in road.commands:
        if command == road.data_query:
            seen += 1
            if seen == road.data_reply:
                out += [command] * (writings - 1 + again)
        out.append(command)
    return out


def main(argv):
    if not argv or argv[0] not in JOINED:
        print(f"usage: test_joined_replies.py {'|'.join(JOINED)} [program ...]", file=sys.stderr)
        return 2
    kind, programs = JOINED[argv[0]], argv[1:] or list(FAMILIES)
    unknown = [p for p in programs if p not in FAMILIES]
    if unknown:
        print(f"not a program of the families here: {', '.join(unknown)}", file=sys.stderr)
        return 2
    points = []
    for program in programs:
        road = ROADS[program]
        again = road.asks_again_without_end and not kind.ended(road)
        owed = dataclasses.replace(road,
                                   commands=owed_commands(road, kind.writings(road), again))
        points.append((f"{program} {argv[0]}", owed, ("--fault", aimed(kind.fault, road))))
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(
            lambda point: check_road(point[0], point[1], "standard", calsim=point[2]), points))
    return report_runs([name for name, _, _ in points], results,
                       f"the read reply joined, {argv[0]}")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
