#!/usr/bin/env bash
# Installs the packages the build, the tests and the program need, when they
# are missing and we are root (apt-get). As another user it only reports
# what is missing. Extra package names may be passed as arguments.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config googletest libgtest-dev libbenchmark-dev
          libtiff-dev zlib1g-dev liblcms2-dev libopencv-dev clang libclang-rt-14-dev
          colord-data icc-profiles-free libgs-common liblcms2-utils "$@")
# The Python package: its build (pip without downloads) and its tests (tiffcp,
# of libtiff-tools, makes their TIFF forms).
packages+=(python3-dev pybind11-dev python3-pip python3-setuptools python3-wheel python3-numpy
           python3-pytest python3-tifffile python3-pil python3-dask python3-distributed
           libtiff-tools)
# The roll's page (python3 -m scancolor.view): its server, and the headless
# browser its tests drive.
packages+=(python3-aiohttp chromium chromium-driver python3-selenium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
else
  echo "deps: missing packages (run as root to install): ${missing[*]}" >&2
fi
