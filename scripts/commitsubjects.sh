#!/usr/bin/env bash
# Fails on a commit whose subject is longer than 72 characters, naming each.
#
#   bash scripts/commitsubjects.sh [RANGE]   the commits of RANGE (git log's), by default those
#                                            since the last release tag (v*), or, before the first
#                                            one, from the commit that brought in this script
#   bash scripts/commitsubjects.sh --message FILE   one commit message, as a commit-msg hook
#   bash scripts/commitsubjects.sh --selftest
#
# Older commits are left as they are: history on main is never rewritten.
set -euo pipefail
message=${2:-}
[ "${1:-}" = --message ] && message=$(realpath "$2")
cd "$(dirname "$0")/.."

limit=72

# Prints "LENGTH: HASH SUBJECT" for each subject over the limit, read as "HASH SUBJECT" lines.
overlong() {
  local hash subject
  while IFS=' ' read -r hash subject; do
    # Characters, not bytes: a subject may hold any letter.
    if [ "$(printf '%s' "$subject" | LC_ALL=C.UTF-8 wc -m)" -gt "$limit" ]; then
      echo "$(printf '%s' "$subject" | LC_ALL=C.UTF-8 wc -m): $hash $subject"
    fi
  done
}

defaultrange() {
  local tag added
  if tag=$(git describe --tags --abbrev=0 --match 'v*' 2>/dev/null); then
    echo "$tag..HEAD"
    return
  fi
  # Before the first release tag: from the commit that brought in this check.
  added=$(git log --diff-filter=A --format=%H -- scripts/commitsubjects.sh | tail -n 1)
  if [ -z "$added" ]; then
    echo "commitsubjects: no release tag, and no commit brought in this script (a shallow clone?):" \
      "give a range" >&2
    return 1
  fi
  echo "$added^..HEAD"
}

checkrange() { # checkrange RANGE
  local found count
  found=$(git log --no-merges --format='%H %s' "$1" | overlong)
  count=$(git rev-list --no-merges --count "$1")
  if [ -n "$found" ]; then
    echo "$found"
    echo "commitsubjects: $(echo "$found" | wc -l) of the $count commits of $1 have a subject longer than" \
      "$limit characters: reword them before they reach main (git rebase -i)"
    return 1
  fi
  echo "commitsubjects: every subject of the $count commits of $1 is at most $limit characters"
}

checkmessage() { # checkmessage FILE
  local subject
  subject=$(grep -v '^#' "$1" | head -n 1)
  if [ -n "$(echo "message $subject" | overlong)" ]; then
    echo "commitsubjects: the subject is $(printf '%s' "$subject" | LC_ALL=C.UTF-8 wc -m) characters," \
      "more than $limit: put the detail in the body"
    return 1
  fi
}

# A repository of three commits, one with a subject of 73 characters: it must be found, alone,
# and one of exactly 72 (with a letter of two bytes) must pass.
selftest() {
  local work
  work=$(mktemp -d)
  trap 'rm -rf "$work"' RETURN
  git -C "$work" init -q
  local ok="Subject of exactly seventy-two characters, one of them ä, as many allows" \
    over="Subject of seventy-three characters, one over the limit the project keeps"
  git -C "$work" -c user.name=t -c user.email=t@localhost commit -q --allow-empty -m "first"
  git -C "$work" -c user.name=t -c user.email=t@localhost commit -q --allow-empty -m "$ok"
  git -C "$work" -c user.name=t -c user.email=t@localhost commit -q --allow-empty -m "$over"
  [ "$(printf '%s' "$ok" | LC_ALL=C.UTF-8 wc -m)" = 72 ] && [ "$(printf '%s' "$over" | wc -m)" = 73 ] ||
    { echo "commitsubjects: selftest: its subjects are not 72 and 73 characters long"; return 1; }
  local found
  found=$(git -C "$work" log --format='%H %s' | overlong)
  [ "$(echo "$found" | wc -l)" = 1 ] && [[ $found == "73: "*" $over" ]] ||
    { echo "commitsubjects: selftest: found '$found' where only the 73-character subject is over"; return 1; }
  printf '%s\n\nbody\n' "$ok" >"$work/message"
  checkmessage "$work/message" >/dev/null || { echo "commitsubjects: selftest: 72 characters refused"; return 1; }
  printf '%s\n\nbody\n' "$over" >"$work/message"
  if checkmessage "$work/message" >/dev/null; then
    echo "commitsubjects: selftest: 73 characters let through"
    return 1
  fi
  echo "commitsubjects: selftest: a subject of 73 characters is found, one of 72 passes"
}

case "${1:-}" in
--selftest) selftest ;;
--message) checkmessage "$message" ;;
"")
  range=$(defaultrange)
  checkrange "$range"
  ;;
*) checkrange "$1" ;;
esac
