#!/usr/bin/env bash
# The Windows tabcraft.exe under Wine, started the ways Windows programs are started. Only a
# double-click in Explorer (emulated by a program named explorer.exe that starts it as Explorer
# does: no flags, nothing inherited) gives it a window that must wait for Enter after its line.
# Started by a program without a console (a launcher, with each of CreateProcessW's flags for a
# console: none, CREATE_NO_WINDOW, CREATE_NEW_CONSOLE, DETACHED_PROCESS), by Explorer asked to
# hide the window (SW_HIDE), by cmd's start, or from cmd sharing its console, it must end at
# once after a whole job, with exit status 0. On a
# terminal console (script, from util-linux, gives Wine one) started from the shell it shows its
# line and no prompt, and a folder name that the console's code page cannot show (Cyrillic under
# code page 850) must still come out right. Started by Explorer on a console whose window is not
# shown (as Windows Terminal shows a console) it waits all the same; and an argument that no
# UTF-8 can hold (half of a surrogate pair alone, given by HELPERS/unpaired.exe) is refused. The console windows need xvfb-run and xdotool (Wine
# makes no working console window without a display); without them that part is skipped.
#
# usage: windowsconsole.sh WINE TABCRAFT.EXE HELPERS   (called by verify.sh's windows step;
#   HELPERS is the folder of the built launch.exe, unpaired.exe and standin/explorer.exe)
set -euo pipefail
inwindow=false
[ "${1:-}" = --windowed ] && { inwindow=true; shift; }
wine=$1
tabcraft=$(realpath "$2")
helpers=$(realpath "$3")
fail() { echo "console: $*"; exit 1; }
winpath() { local path=${1//\//\\}; printf 'Z:%s' "$path"; }
program=$(winpath "$tabcraft")

# Waits for the background job to end by itself within the seconds given, and gives its status.
endswithin() { # endswithin PID SECONDS
  for _ in $(seq 1 $(($2 * 4))); do kill -0 "$1" 2>/dev/null || break; sleep 0.25; done
  if kill -0 "$1" 2>/dev/null; then
    kill "$1"
    return 124
  fi
  local status=0
  wait "$1" || status=$?
  return "$status"
}

# The console windows, run inside xvfb-run.
windowed() {
  cd "$1"
  # A Wine server started before this display has its desktop without one, and a console window
  # would have nowhere to open: start afresh, on the virtual display.
  "$(dirname "$wine")/wineserver" -k 2>/dev/null || true
  "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 # the first start on this display, out of the way
  head -c 19000 /dev/zero >maps.dat

  # A double-click: Explorer's child waits in its window until Enter is pressed there.
  "$wine" "$(winpath "$helpers/standin/explorer.exe")" 60 "$program" </dev/null >/dev/null 2>&1 &
  local alone=$!
  for _ in $(seq 1 120); do [ -f maps.dat.mac.1 ] && break; sleep 0.25; done
  [ -f maps.dat.mac.1 ] || fail "tabcraft.exe started by Explorer did not do its job"
  sleep 2
  kill -0 "$alone" 2>/dev/null || fail "tabcraft.exe started by Explorer ended without waiting for Enter"
  local window
  window=$(xdotool search --name 'tabcraft\.exe' | head -n 1)
  [ -n "$window" ] || fail "no console window for tabcraft.exe started by Explorer"
  xdotool windowfocus --sync "$window"
  xdotool key --clearmodifiers Return
  local status=0
  endswithin "$alone" 20 || status=$?
  [ "$status" != 124 ] || fail "tabcraft.exe started by Explorer did not end on Enter"
  [ "$status" = 0 ] || fail "tabcraft.exe started by Explorer ended with exit status $status after its job"

  # Every other start: the launcher gives the tool 8 seconds, then ends it with status 124.
  # Explorer too, where it was asked to hide the window: nobody could press Enter there.
  local how
  for how in "" --no-window --new-console --detached "explorer --hidden" "start /wait" "start /wait cmd /c"; do
    rm -f maps.dat.mac.*
    case $how in
    start*) # shellcheck disable=SC2086 # the words of the command
      "$wine" $how "$program" </dev/null >/dev/null 2>&1 & ;;
    explorer*) "$wine" "$(winpath "$helpers/standin/explorer.exe")" --hidden 8 "$program" </dev/null >/dev/null 2>&1 & ;;
    *) "$wine" "$(winpath "$helpers/launch.exe")" $how 8 "$program" </dev/null >/dev/null 2>&1 & ;;
    esac
    status=0
    endswithin $! 30 || status=$?
    local named=${how:-"CreateProcessW with no flag"}
    [ "$status" != 124 ] || fail "tabcraft.exe started by $named waited (for Enter?)"
    [ "$status" = 0 ] || fail "tabcraft.exe started by $named ended with exit status $status"
    [ -f maps.dat.mac.1 ] || fail "tabcraft.exe started by $named did not do its job"
  done
  echo "console: started by Explorer tabcraft.exe waits for Enter and ends on it; started by a launcher" \
    "(no flag, CREATE_NO_WINDOW, CREATE_NEW_CONSOLE, DETACHED_PROCESS), by Explorer with the window hidden," \
    "by start or from cmd it ends at once, status 0"
}

if $inwindow; then
  windowed "$4"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true

# A terminal console of its own, started from the shell: the line, and no prompt.
mkdir "$work/alone" && head -c 19000 /dev/zero >"$work/alone/maps.dat"
shown=$(cd "$work/alone" && timeout 60 script -qec "stty cols 400; $wine '$program'" /dev/null </dev/null | tr -d '\r' ||
  true)
grep -q 'File converted\.' <<<"$shown" || fail "on a terminal console of its own: no success line in: $shown"
! grep -q 'Press Enter' <<<"$shown" || fail "on a terminal console of its own, started from the shell, it asked for Enter"

# Sharing cmd's console under code page 850: no prompt, and the Cyrillic folder shown rightly.
folder="$work/карты"
mkdir "$folder"
# (It fails, finding no maps.dat there: that failure's line is what is looked at.)
shown=$(cd "$folder" && timeout 60 script -qec "stty cols 400; $wine cmd /c \"chcp 850 >nul & $program\"" /dev/null \
  </dev/null | tr -d '\r' || true)
grep -qF "tabcraft: cannot open maps.dat in $(winpath "$folder"): No such file or directory" <<<"$shown" ||
  fail "under code page 850 the folder's name did not come out right: $shown"
! grep -q 'Press Enter' <<<"$shown" || fail "sharing cmd's console, tabcraft.exe asked for Enter"
echo "console: on a terminal console of its own the line comes and no prompt; under code page 850 a Cyrillic name is shown rightly"

# Started by Explorer on a console without a visible window, as a console that Windows Terminal
# shows has (here CREATE_NO_WINDOW, the nearest Wine comes to one): the console is its own all
# the same, so it waits for Enter; the stand-in ends it after 5 seconds, with status 124.
mkdir "$work/terminal" && head -c 19000 /dev/zero >"$work/terminal/maps.dat"
status=0
(cd "$work/terminal" && timeout 60 "$wine" "$(winpath "$helpers/standin/explorer.exe")" --no-window 5 "$program" \
  </dev/null >/dev/null 2>&1) || status=$?
[ -f "$work/terminal/maps.dat.mac.1" ] || fail "tabcraft.exe started by Explorer without a console window did not do its job"
[ "$status" = 124 ] || fail "tabcraft.exe started by Explorer without a console window did not wait (status $status)"
echo "console: started by Explorer on a console whose window is not shown, it does its job and waits for Enter"

# An argument that holds half of a UTF-16 surrogate pair alone has no UTF-8 name: the command
# line is refused, status 2, and the working folder's maps.dat is not converted in its place.
mkdir "$work/unpaired" && head -c 19000 /dev/zero >"$work/unpaired/maps.dat"
shown=$(cd "$work/unpaired" && {
  timeout 60 "$wine" "$(winpath "$helpers/unpaired.exe")" "$program" 'Legacy ?\maps.dat' </dev/null 2>&1
  echo "status $?"
} | tr -d '\r')
status=${shown##*status }
shown=${shown%$'\n'status *}
[ "$status" = 2 ] || fail "given an argument with a lone surrogate half, tabcraft.exe ended with status $status: $shown"
[ "$shown" = "tabcraft: cannot read argument 1: it holds half of a UTF-16 surrogate pair alone, which has no UTF-8 form, so nothing was done" ] ||
  fail "given an argument with a lone surrogate half, tabcraft.exe said: $shown"
[ ! -e "$work/unpaired/maps.dat.mac.0" ] || fail "given an argument with a lone surrogate half, tabcraft.exe converted maps.dat"
echo "console: an argument with half of a surrogate pair alone is refused, status 2, and nothing is converted"

if ! command -v xvfb-run >/dev/null || ! command -v xdotool >/dev/null; then
  echo "console: xvfb-run or xdotool is missing: the console window is not checked"
  exit 0
fi
mkdir "$work/window"
xvfb-run -a bash "$0" --windowed "$wine" "$tabcraft" "$helpers" "$work/window"
