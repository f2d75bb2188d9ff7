#!/usr/bin/env bash
# Runs the native example strategy of the Windows build under wine against
# the kit's local market-data peer, as a Windows user would run it.
#
# Usage: run_native_windows.sh [windows build folder [build folder]]
#        (defaults: build-win and build beside examples/)
#
# ma_crossover_native.exe runs from <windows build folder>/bin, beside
# vqsdk.dll, which starts vqserver-term.exe and Halvorn.exe from there. The
# vendor's two servers are not reachable from here: the Linux build's
# tamber_market_peer --vendor plays them on two free loopback TCP ports,
# serving the synthetic daily bars of examples/data/daily_bars_2020.csv (made
# up, not market data), and HALVORN_DATA_SERVER and HALVORN_SUB_SERVER point
# the relay at it. The run has a wine prefix of its own, made afresh, and the
# exchanges' clock (TZ=Asia/Shanghai).
#
# It prints what the example prints (its indicator, a summary of its orders
# and final positions), then what the peer served. Afterwards, also when it
# is interrupted, it ends the prefix's wine server, which ends the relay and
# the data server (the library never stops them), then the peer, and removes
# the prefix (scripts/end-wine-prefix.sh ends the prefix's programs, also
# any that the wine server leaves behind); a Ctrl-C or SIGTERM during that
# clean-up does not cut it short. Nothing of the run is left outside its
# temporary folder: wine's menu builder, which would write menu and file-type
# folders into HOME, is off. It builds nothing. Exit status:
# the example's; 1 when a program is missing or the peer does not start; 2
# for a wrong command line.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 2 ] || [ "${1:-}" = "-h" ] || [ "${1:-}" = "--help" ]; then
  echo "usage: $0 [windows build folder [build folder]]" >&2
  exit 2
fi
windows_build=${1:-$here/../build-win}
build=${2:-$here/../build}
example=$windows_build/bin/ma_crossover_native.exe
peer=$build/examples/tamber_market_peer
bars=$here/data/daily_bars_2020.csv
wine=/usr/lib/wine/wine64
end_wine_prefix=$here/../scripts/end-wine-prefix.sh
for program in "$example" "$windows_build/bin/vqsdk.dll" "$windows_build/bin/vqserver-term.exe" \
  "$windows_build/bin/Halvorn.exe" "$peer" "$wine"; do
  if [ ! -e "$program" ]; then
    echo "$program is missing: build it first (see the README's Windows build)" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/native-windows-XXXXXX")
# wine keeps its server's socket folder under TMPDIR: in the run's folder too.
# Its menu builder off: no menu or file-type folders in the user's HOME.
export WINEPREFIX=$work/prefix TMPDIR=$work WINEDEBUG=-all WINEDLLOVERRIDES=winemenubuilder.exe=d \
  TZ=Asia/Shanghai
peer_pid=
wine_pid=

# Ends the wine server of the prefix (and with it every Windows program
# of the run), then the peer; removes the prefix. A terminal's Ctrl-C goes to
# the whole process group: ignored from here on, by the runner and by what
# it starts, so that neither it nor the removal is cut short.
# shellcheck disable=SC2317  # run by the trap
stop_all() {
  trap '' INT TERM HUP
  if [ -d "$WINEPREFIX" ]; then
    bash "$end_wine_prefix" || true
  fi
  [ -z "$wine_pid" ] || wait "$wine_pid" 2>/dev/null || true
  if [ -n "$peer_pid" ]; then
    # Its input ends it; before that pipe is open, only a signal does.
    if [ -n "${to_peer:-}" ]; then exec {to_peer}>&-; else kill "$peer_pid" 2>/dev/null || true; fi
    wait "$peer_pid" 2>/dev/null || true
    peer_pid=
  fi
  rm -rf "$work"
}
trap stop_all EXIT
trap "trap '' INT TERM HUP; exit 130" INT
trap "trap '' INT TERM HUP; exit 143" TERM

# The peer reads its input from one pipe (it runs until that ends) and
# prints its addresses, "ready" and at the end its summary into the other.
mkfifo "$work/peer-in" "$work/peer-out"
"$peer" --vendor "$bars" < "$work/peer-in" > "$work/peer-out" &
peer_pid=$!
exec {to_peer}> "$work/peer-in" {from_peer}< "$work/peer-out"
data_server='' sub_server='' line=''
while [ "$line" != ready ] && read -r -t 30 -u "$from_peer" line; do
  case $line in
    "data server "*) data_server=${line#data server } ;;
    "subscription server "*) sub_server=${line#subscription server } ;;
  esac
done
if [ "$line" != ready ] || [ -z "$data_server" ] || [ -z "$sub_server" ]; then
  echo "the market-data peer did not start (${line:-no output})" >&2
  exit 1
fi
echo "Market data: the synthetic daily bars of examples/data/daily_bars_2020.csv (made up, not market" \
  "data), served by the local peer as the vendor's servers ($data_server, $sub_server)"

# The prefix, made first: wine's lines about setting it up are shown only
# when that fails.
if ! "$wine" wineboot --init {to_peer}>&- {from_peer}<&- > "$work/wineboot.log" 2>&1; then
  cat "$work/wineboot.log" >&2
  echo "wine could not set up its prefix $WINEPREFIX" >&2
  exit 1
fi
# In the background, so that an interrupt reaches the trap at once.
# The peer's pipes stay with the runner: a Windows program must not hold the
# peer's input open past the run.
HALVORN_DATA_SERVER=$data_server HALVORN_SUB_SERVER=$sub_server "$wine" "$example" {to_peer}>&- \
  {from_peer}<&- &
wine_pid=$!
status=0
wait "$wine_pid" || status=$?
wine_pid=

# The relay and the data server outlive the example: end them, then the peer,
# which prints what it served.
bash "$end_wine_prefix" || true
exec {to_peer}>&-
cat <&"$from_peer"
wait "$peer_pid" || true
peer_pid=
if [ "$status" -ne 0 ]; then
  echo "ma_crossover_native.exe failed with status $status" >&2
fi
exit "$status"
