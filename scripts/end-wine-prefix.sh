#!/usr/bin/env bash
# Ends every program of the wine prefix $WINEPREFIX and returns once they are
# gone: first through the prefix's wine server (wineserver -k, then -w until
# the server has ended), then by SIGKILL any wine process of the prefix the
# server left behind. A wine program caught starting as its server ends is
# one: it waits for the server for ever, holding open whatever it inherited
# (the output of the command that started wine, say), so that nothing
# reading that output ever sees it end.
#
# A process belongs to the prefix when its program lies under /usr/lib/wine/
# and its environment sets WINEPREFIX to this prefix. The runners of the
# Windows programs (examples/run_native_windows.sh, scripts/test-windows.sh)
# run it on their way out.
set -uo pipefail

wine_folder=/usr/lib/wine
if [ -z "${WINEPREFIX:-}" ]; then
  echo "$0: WINEPREFIX is not set" >&2
  exit 2
fi
"$wine_folder/wineserver" -k 2>/dev/null
# Bounded: a server still there afterwards is one of the prefix's processes
# below.
timeout 30 "$wine_folder/wineserver" -w 2>/dev/null

# The pids of the prefix's wine processes still there.
prefix_processes() {
  local environ pid entry
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    # The environment first: it is read without starting a program.
    while IFS= read -r -d '' entry; do
      if [ "$entry" = "WINEPREFIX=$WINEPREFIX" ]; then
        [[ $(readlink "/proc/$pid/exe" 2>/dev/null) != "$wine_folder"/* ]] || echo "$pid"
        break
      fi
    done 2>/dev/null < "$environ"
  done
}

# A killed process leaves /proc once its parent has reaped it, or at once
# when that parent is gone: wait up to 10 s for the last one.
for _ in $(seq 100); do
  left=$(prefix_processes)
  [ -n "$left" ] || exit 0
  # shellcheck disable=SC2086  # one pid per word
  kill -KILL $left 2>/dev/null
  sleep 0.1
done
echo "$0: processes of $WINEPREFIX still there: $left" >&2
exit 1
