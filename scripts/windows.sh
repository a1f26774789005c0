#!/usr/bin/env bash
# Builds the x86_64 and i686 DLLs with MinGW-w64, checks that each exports
# exactly the C API and imports nothing but KERNEL32, msvcrt and USER32, and
# runs the test suites on them under Wine (headless, see cmake/wine-run.sh).
# Installs the cross compilers and Wine first when they are missing
# (--packages-only: that alone).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
start=$(date +%s)
jobs=$(nproc)

# ---- Packages -------------------------------------------------------------------
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }
need64=()
for p in g++-mingw-w64-x86-64-posix wine64; do installed "$p" || need64+=("$p"); done
need32=()
for p in g++-mingw-w64-i686-posix wine32:i386; do installed "$p" || need32+=("$p"); done
if [ ${#need64[@]} -gt 0 ] || [ ${#need32[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "windows: missing packages (run as root to install): ${need64[*]} ${need32[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if [ ${#need64[@]} -gt 0 ]; then
    echo "windows: installing ${need64[*]}"
    apt-get install -y -q --no-install-recommends "${need64[@]}" ||
      { apt-get update -q && apt-get install -y -q --no-install-recommends "${need64[@]}"; }
  fi
  if [ ${#need32[@]} -gt 0 ]; then
    # wine32 has no install candidate until the i386 architecture is known.
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
      dpkg --add-architecture i386
    fi
    apt-get update -q
    echo "windows: installing ${need32[*]}"
    apt-get install -y -q --no-install-recommends "${need32[@]}"
  fi
fi
echo "windows: packages ready after $(( $(date +%s) - start )) s"
[ "${1:-}" = --packages-only ] && exit 0

# ---- Build, check and test both DLLs ---------------------------------------------
# One WoW64 prefix for both arches; the arches run one after the other because
# tests share its Windows directory (pexlor.ini).
export SCANCOLOR_WINEPREFIX="$root/build-win/wineprefix"
stop_wine() { WINEPREFIX="$SCANCOLOR_WINEPREFIX" /usr/lib/wine/wineserver -k 2>/dev/null || true; }
trap stop_wine EXIT

failed=()
expected_exports=$(tr -d '\r' < cmake/exports.txt | sed '/^$/d' | sort)
for arch in x86_64 i686; do
  t0=$(date +%s)
  bdir="$root/build-win/$arch"
  cmake -S . -B "$bdir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
        -DSCANCOLOR_BUILD_TOOLS=OFF -DSCANCOLOR_BUILD_BENCH=OFF -DSCANCOLOR_WERROR=ON
  cmake --build "$bdir" -j"$jobs"

  dll="$bdir/bin/scancolor.dll"
  dump=$("$arch-w64-mingw32-objdump" -p "$dll")
  exports=$(printf '%s\n' "$dump" |
            awk '/\[Ordinal\/Name Pointer\] Table/ {t=1; next} t && /^[[:space:]]*$/ {t=0}
                 t && match($0, /\][[:space:]]+[^[:space:]]+/) {
                   s = substr($0, RSTART + 1, RLENGTH - 1); gsub(/[[:space:]]/, "", s); print s }' |
            sort)
  if [ "$exports" != "$expected_exports" ]; then
    echo "windows: $arch: the export table is not exactly cmake/exports.txt:" >&2
    diff <(printf '%s\n' "$expected_exports") <(printf '%s\n' "$exports") >&2 || true
    exit 1
  fi
  imports=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr -d '\r' | sort -uf)
  unexpected=$(printf '%s\n' "$imports" | grep -vixE 'KERNEL32\.dll|msvcrt\.dll|USER32\.dll' || true)
  if [ -n "$unexpected" ]; then
    echo "windows: $arch: scancolor.dll imports more than KERNEL32, msvcrt and USER32:" >&2
    printf '  %s\n' $unexpected >&2
    exit 1
  fi
  echo "windows: $arch: $(printf '%s\n' "$exports" | wc -l) exports, imports $(echo $imports)"

  # Both arches are tested even when the first fails: a failure on one
  # only is the platform-specific kind worth knowing about.
  if ! ctest --test-dir "$bdir" -j"$jobs" --timeout 300 --output-on-failure; then
    failed+=("$arch")
  fi
  echo "windows: $arch done in $(( $(date +%s) - t0 )) s"
done

stop_wine
echo "windows: finished in $(( $(date +%s) - start )) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "windows: tests failed on ${failed[*]}" >&2
  exit 1
fi
