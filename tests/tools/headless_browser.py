# SPDX-License-Identifier: GPL-3.0-or-later
"""A page drawn by headless Chromium into a PNG, with nothing left behind:
the browser's profile, home and temporary files stay in a folder the caller
owns, and its whole process group is ended on the way out."""

import os
import shutil
import signal
import subprocess
from pathlib import Path


def chromium():
    """The browser's path, or None when it is not installed."""
    return shutil.which("chromium")


def screenshot(page: Path, picture: Path, work: Path, width=1280, height=2000, timeout=180):
    """Draws `page` into `picture`, `width` by `height` pixels; its files go
    under `work`. Raises RuntimeError when the browser fails or times out."""
    home = work / "browser-home"
    for folder in ("profile", "tmp"):
        (home / folder).mkdir(parents=True, exist_ok=True)
    env = {**os.environ, "HOME": str(home), "TMPDIR": str(home / "tmp"),
           "XDG_CONFIG_HOME": str(home / ".config"), "XDG_CACHE_HOME": str(home / ".cache")}
    command = [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--hide-scrollbars", f"--user-data-dir={home / 'profile'}",
               f"--screenshot={picture}", f"--window-size={width},{height}",
               Path(page).resolve().as_uri()]
    proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                            start_new_session=True)
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        err = b"timed out"
    finally:
        # Its helpers (zygote, utility processes) may outlive it.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if proc.returncode is None:
            proc.communicate()
    if proc.returncode != 0 or not Path(picture).is_file():
        raise RuntimeError(f"chromium ended with {proc.returncode}: "
                           f"{err.decode(errors='replace')[-2000:]}")
