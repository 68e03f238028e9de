#!/usr/bin/env bash
# The Windows tabcraft.exe under Wine on a console of its own and on a shared one. Started as
# Explorer starts it (a new console window, nothing redirected) it must wait for Enter after its
# line; started from cmd it shares cmd's console and must end at once. On a terminal console
# (script, from util-linux, gives Wine one) the prompt can be read, and a folder name that the
# console's code page cannot show (Cyrillic under code page 850) must still come out right.
# The console window needs xvfb-run and xdotool; without them that part is skipped, saying so.
#
# usage: windowsconsole.sh WINE TABCRAFT.EXE   (called by verify.sh's windows step)
set -euo pipefail
inwindow=false
[ "${1:-}" = --windowed ] && { inwindow=true; shift; }
wine=$1
tabcraft=$(realpath "$2")
fail() { echo "console: $*"; exit 1; }
winpath() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
program=$(winpath "$tabcraft")

# The console window, run inside xvfb-run: "start /wait" gives the program a new console.
windowed() {
  cd "$1"
  # A Wine server started before this display has its desktop without one, and a console window
  # would have nowhere to open: start afresh, on the virtual display.
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 # the first start on this display, out of the way
  head -c 19000 /dev/zero >maps.dat
  "$wine" start /wait "$program" </dev/null >/dev/null 2>&1 &
  local alone=$!
  for _ in $(seq 1 120); do [ -f maps.dat.mac.1 ] && break; sleep 0.25; done
  [ -f maps.dat.mac.1 ] || fail "tabcraft.exe in a console of its own did not do its job"
  sleep 2
  kill -0 "$alone" 2>/dev/null || fail "tabcraft.exe in a console of its own ended without waiting for Enter"
  local window
  window=$(xdotool search --name 'tabcraft\.exe' | head -n 1)
  [ -n "$window" ] || fail "no console window for tabcraft.exe"
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers Return
  for _ in $(seq 1 80); do kill -0 "$alone" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$alone" 2>/dev/null; then
    kill "$alone"
    fail "tabcraft.exe in a console of its own did not end on Enter"
  fi
  wait "$alone" || fail "tabcraft.exe in a console of its own failed"

  rm -f maps.dat.mac.*
  "$wine" start /wait cmd /c "$program" </dev/null >/dev/null 2>&1 &
  local shared=$!
  for _ in $(seq 1 80); do kill -0 "$shared" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$shared" 2>/dev/null; then
    kill "$shared"
    fail "tabcraft.exe sharing cmd's console waited (for Enter?)"
  fi
  [ -f maps.dat.mac.1 ] || fail "tabcraft.exe sharing cmd's console did not do its job"
  echo "console: in a window of its own tabcraft.exe waits for Enter and ends on it; from cmd it does not wait"
}

if $inwindow; then
  windowed "$3"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

# A terminal console of its own: the line, then the prompt; a line end closes it.
mkdir "$work/alone" && head -c 19000 /dev/zero >"$work/alone/maps.dat"
# (The line end is typed after three seconds; one that ends sooner leaves it unread, unwaited.)
shown=$(cd "$work/alone" && (sleep 3; printf '\r') | timeout 60 script -qec "stty cols 400; $wine '$program'" /dev/null |
  tr -d '\r' || true)
grep -q 'File converted\.' <<<"$shown" || fail "on a terminal console of its own: no success line in: $shown"
grep -q 'Press Enter to close this window\.' <<<"$shown" || fail "on a terminal console of its own: no prompt in: $shown"

# Sharing cmd's console under code page 850: no prompt, and the Cyrillic folder shown rightly.
folder="$work/карты"
mkdir "$folder"
# (It fails, finding no maps.dat there: that failure's line is what is looked at.)
shown=$(cd "$folder" && timeout 60 script -qec "stty cols 400; $wine cmd /c \"chcp 850 >nul & $program\"" /dev/null \
  </dev/null | tr -d '\r' || true)
grep -qF "tabcraft: cannot open maps.dat in $(winpath "$folder"): No such file or directory" <<<"$shown" ||
  fail "under code page 850 the folder's name did not come out right: $shown"
! grep -q 'Press Enter' <<<"$shown" || fail "sharing cmd's console, tabcraft.exe asked for Enter"
echo "console: on a terminal console of its own the prompt follows the line; under code page 850 a Cyrillic name is shown rightly"

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
  echo "console: xvfb-run or xdotool is missing: the console window is not checked"
  exit 0
fi
mkdir "$work/window"
xvfb-run -a bash "$0" --windowed "$wine" "$tabcraft" "$work/window"
