#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The Windows package's text files, made from the source tree's at build
time.

    windows_text.py crlf IN OUT       IN with CR LF line ends
    windows_text.py settings IN OUT   the example station settings
                                      (docs/examples/caltrim.ini) for
                                      Windows, with CR LF line ends

The example settings' comments and commented-out keys name the Linux places,
devices and defaults; the Windows file names Windows' own in their place
(the same keys, the same order). Every passage replaced must stand in the
source exactly once, and no Linux place may be left in the result: a change
to the source that this does not know ends the build with the passage named,
rather than shipping a Windows file that speaks of Linux."""

import re
import sys
from pathlib import Path

# (the passage in docs/examples/caltrim.ini, its Windows form).
SETTINGS = [
    (""";
; Per user:         ~/.config/caltrim/caltrim.ini
;                   ($XDG_CONFIG_HOME/caltrim/caltrim.ini when that is set)
; Whole machine:    /etc/xdg/caltrim/caltrim.ini
;                   (the first folder of $XDG_CONFIG_DIRS when that is set)
""", r""";
; Per user:         %APPDATA%\caltrim\caltrim.ini
;                   (C:\Users\<name>\AppData\Roaming\caltrim\caltrim.ini)
; Whole machine:    %PROGRAMDATA%\caltrim\caltrim.ini
;                   (C:\ProgramData\caltrim\caltrim.ini)
"""),
    ("""; Without a key, port n is /dev/ttyS<n-1> (on Windows COM<n>).
""", """; Without a key, port n is COM<n> itself (COM3 opens COM3).
"""),
    ("""; all (on Windows: COM1=COM7, library=C:\\Program Files\\caltrim\\x.dll).
""", """; all (COM1=COM7, library=C:\\Program Files\\caltrim\\x.dll); forward
; slashes work too.
"""),
    ("""; The bench user needs read and write access (group dialout on Debian).
""", """; A port opens unless another program holds it. A USB adapter's number is
; in the Device Manager under "Ports (COM & LPT)".
"""),
    (""";COM1=/dev/serial/by-id/usb-FTDI_USB_Serial-if00-port0
;COM2=/dev/ttyUSB1
;COM3=/dev/ttyS2
""", """;COM1=COM7
;COM2=COM12
;COM3=COM3
"""),
    ("""; searches for. Default libgpib.so.0 (on Windows ni4882.dll).
""", """; searches for. Default ni4882.dll (the 64-bit library that comes with the
; GPIB board's driver); caltrim_simmeter.dll beside the programs plays a
; simulated meter.
"""),
    (""";library=/usr/local/lib/libgpib.so.0
""", r""";library=C:\Program Files\caltrim\caltrim_simmeter.dll
"""),
    ("""; The adjustment history, one JSON line appended per run. Default
; ~/.local/share/caltrim/history.jsonl (on Windows
; %LOCALAPPDATA%\\caltrim\\history.jsonl). Environment: CALTRIM_HISTORY (set
; but empty, it switches the history off).
""", r"""; The adjustment history, one JSON line appended per run. Default
; %LOCALAPPDATA%\caltrim\history.jsonl
; (C:\Users\<name>\AppData\Local\caltrim\history.jsonl). Environment:
; CALTRIM_HISTORY (set but empty, it switches the history off).
"""),
    (""";path=/srv/caltrim/history.jsonl
""", r""";path=D:\caltrim\history.jsonl
"""),
]

# What only a Linux file names.
LINUX = re.compile(r"~/|/dev/|/etc/|/usr/|/srv/|\$XDG|\.so\b|dialout|Debian|Linux")


def crlf(text: str) -> str:
    return text.replace("\r\n", "\n").replace("\n", "\r\n")


def windows_settings(text: str, source: str) -> str:
    for linux, windows in SETTINGS:
        count = text.count(linux)
        if count != 1:
            raise SystemExit(f"windows_text.py: {source} holds this passage {count} times, not "
                             f"once; give cmake/windows_text.py its new form:\n{linux}")
        text = text.replace(linux, windows)
    for number, line in enumerate(text.splitlines(), 1):
        if LINUX.search(line):
            raise SystemExit(f"windows_text.py: line {number} of the Windows example settings "
                             f"still names a Linux place; give cmake/windows_text.py its Windows "
                             f"form: {line}")
    return text


def main(argv):
    if len(argv) != 3 or argv[0] not in ("crlf", "settings"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, source, target = argv
    text = Path(source).read_bytes().decode("utf-8")
    if mode == "settings":
        text = windows_settings(text.replace("\r\n", "\n"), source)
    out = Path(target)
    out.parent.mkdir(parents=True, exist_ok=True)
    out.write_bytes(crlf(text).encode("utf-8"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
