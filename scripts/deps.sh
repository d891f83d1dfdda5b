#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages that building, testing and the demo need, or
# only the packages named on the command line; packages already installed are
# skipped, so a second run costs nothing.
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev libbenchmark-dev
          qt6-base-dev qt6-serialport-dev libqt6serialport6 fonts-dejavu-core
          python3 locales procps time clang libclang-rt-14-dev dpkg-dev file ccache
          scdoc man-db lintian qt6-charts-dev libqt6opengl6-dev qt6-svg-dev libsimdjson-dev chromium python3-html5lib
          librsvg2-bin icoutils python3-markdown)
if [ $# -gt 0 ]; then
    packages=("$@")
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -q
    as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# A decimal-comma locale for the regional-settings tests.
if [ $# -eq 0 ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    as_root sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen >/dev/null
fi
