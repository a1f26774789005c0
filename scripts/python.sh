#!/usr/bin/env bash
# The Python package: installed the way the README says (pip with Debian's
# packages alone, nothing downloaded) into a private folder, then its tests
# with Debian's /usr/bin/python3, against the program in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
py=/usr/bin/python3
export SCANCOLOR_JOBS=${SCANCOLOR_JOBS:-$(nproc)}
if [ ! -x build/bin/scancolor ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build build -j"$SCANCOLOR_JOBS" --target scancolor_tool
fi
site=$PWD/build-python/site
rm -rf "$site"
"$py" -m pip install -q --no-build-isolation --no-index --no-deps \
  --target "$site" ./python
# Everything the tests write, pytest's tmp_path folders and whatever the
# batch, its workers and the program put in the temporary folder, goes below
# one folder removed at the end (Debian's pytest has no bound on the
# tmp_path folders it keeps: retention counts came with pytest 7.3).
scratch=$PWD/build-python/tmp
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
PYTHONPATH="$site" SCANCOLOR_PROGRAM="$PWD/build/bin/scancolor" TMPDIR="$scratch" \
  "$py" -m pytest -q -p no:cacheprovider --basetemp "$scratch/pytest" python/tests
