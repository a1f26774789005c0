#!/bin/sh
# wine-run.sh WINEPREFIX LOADER program.exe [args...]
# - creates the prefix once: null graphics driver (windows exist, nothing is drawn, no X server),
#   no crash dialog (a crash prints a backtrace and ends the process);
# - keeps one Wine session alive 30 s between processes, booted with /dev/null as its standard
#   streams, so that its service processes never hold a test's output pipe open;
# - all under a lock, so parallel ctest is safe;
# - runs the program without address-space randomisation (see below);
# - says how the program ended when it did not end well: a Windows exception
#   reaches the shell as the low byte of its code (5 for 0xC0000005), after
#   Wine's own report and backtrace; a signal means the Wine process itself
#   died, which is re-raised so that ctest reports it as such.
set -e
prefix=${SCANCOLOR_WINEPREFIX:-$1}; loader=$2; shift 2   # one shared prefix can serve both arches
export WINEPREFIX="$prefix"
export WINEDEBUG="${WINEDEBUG:-fixme-all}"   # Wine's own errors reach the test's log, its fixme notes do not
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"   # no Mono/Gecko, no menu entries
unset DISPLAY WAYLAND_DISPLAY
server=/usr/lib/wine/wineserver
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/.ready" ]; then
    "$loader" wineboot --init </dev/null >/dev/null 2>&1 9>&-
    "$loader" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1 9>&-
    "$loader" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1 9>&-
    "$server" -w 9>&-          # end this session, so that the next one reads the keys
    touch "$prefix/.ready"
  fi
  # rc 0: a new server was started -> boot the session's services now, on /dev/null;
  # rc 2: a server is already running for this prefix.
  if "$server" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    "$loader" cmd /c exit 0 </dev/null >/dev/null 2>&1 9>&- || true
  fi
) 9>"$prefix.lock"
# Without address-space randomisation: now and then the 64-bit loader found
# the fixed address of the shared user data taken by a randomly placed mapping
# and ended before the program ran ("err:virtual:virtual_alloc_first_teb wine:
# failed to map the shared user data: c0000018", status 1, about once in 30
# runs of the suite). The fixed layout leaves that address free every time.
status=0
setarch "$(uname -m)" -R "$loader" "$@" || status=$?
program=$(basename "$1")
if [ "$status" -gt 128 ]; then
  sig=$(kill -l "$((status - 128))" 2>/dev/null || echo "$((status - 128))")
  echo "wine-run: $program: the Wine process died of SIG$sig (status $status), not of a Windows exception" >&2
  trap - "$sig" 2>/dev/null || true
  kill -s "$sig" $$
elif [ "$status" -ne 0 ]; then
  echo "wine-run: $program exited with status $status (a Windows exception arrives as the low byte of its code, after Wine's report above)" >&2
fi
exit "$status"
