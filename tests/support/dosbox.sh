# shellcheck shell=bash
# What the DOSBox scenario runners share (sourced, not run): the rule for a missing program,
# the failure count, DOSBox's configuration and its headless run, and the scenario's end.
#
# A runner sets `scenario` (its name in messages) before it sources this file. Nothing here
# sets shell options: the runner's own hold (`set -e` callers test dosbox_run's status).

failures=0

# fail TEXT...: one failed check; the scenario goes on and fails at dosbox_finish.
fail() {
  echo "FAIL [$scenario]: $*"
  failures=$((failures + 1))
}

# dosbox_need PROGRAM: returns when PROGRAM is on PATH. Otherwise the scenario cannot run:
# a developer's run is skipped loudly (77, the SKIP_RETURN_CODE CTest is told about); under
# CI (CI=true, or 1, in any letter case) it fails, so a run that could not test never passes.
dosbox_need() {
  command -v "$1" > /dev/null 2>&1 && return 0
  local line="*** NOT RUN [$scenario]: $1 is not installed ***"
  echo "$line"
  echo "$line" >&2
  case ${CI:-} in
    [Tt][Rr][Uu][Ee] | 1) echo "FAIL [$scenario]: $1 is required under CI=true"; exit 1 ;;
  esac
  exit 77
}

# The machine DOSBox emulates; a scenario may change these before its run.
dosbox_machine=svga_s3        # the video adapter (DOSBox's own default)
dosbox_memsize=16             # MB of memory
dosbox_cycles="fixed 100000"  # fixed, so that a run takes the same time on every host
dosbox_xms=true
dosbox_ems=false
dosbox_umb=false
dosbox_timeout=60             # seconds after which a run counts as a hang

# dosbox_conf AUTOEXEC-LINE...: prints a configuration with the settings above, no sound, and
# these lines as its AUTOEXEC.
dosbox_conf() {
  cat <<CONF
[sdl]
fullscreen=false
output=surface
[dosbox]
machine=$dosbox_machine
memsize=$dosbox_memsize
[cpu]
core=normal
cycles=$dosbox_cycles
[dos]
xms=$dosbox_xms
ems=$dosbox_ems
umb=$dosbox_umb
[mixer]
nosound=true
[speaker]
pcspeaker=false
[autoexec]
CONF
  printf '%s\n' "$@"
}

# dosbox_run DIR AUTOEXEC-LINE...: writes DIR/dosbox.conf and runs DOSBox on it without a
# window or sound, its output in DIR/dosbox.log. DOSBox's exit code says nothing: this returns
# 1 when it had to be ended after dosbox_timeout seconds (a hang), else 0. It is ended with
# SIGTERM (SIGKILL only 5 s later), since a kill would lose its redirected output.
dosbox_run() {
  local dir=$1
  shift
  dosbox_conf "$@" > "$dir/dosbox.conf"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 -s TERM "$dosbox_timeout" \
    dosbox -conf "$dir/dosbox.conf" -noconsole > "$dir/dosbox.log" 2>&1
  case $? in 124 | 137) return 1 ;; esac
  return 0
}

# dosbox_run_batch DIR DRIVE FOLDER [DRIVE FOLDER...]: mounts each folder as its drive, the
# first as the current one, and runs its RUN.BAT; a hang is a failed check.
dosbox_run_batch() {
  local dir=$1 lines=() first=$2
  shift
  while [ $# -ge 2 ]; do
    lines+=("mount $1 \"$2\"")
    shift 2
  done
  dosbox_run "$dir" "${lines[@]}" "$first:" "call RUN.BAT" exit ||
    fail "DOSBox did not finish within $dosbox_timeout seconds (a hang)"
}

# dosbox_watch FOLDER FILE...: from now until dosbox_unwatch, notes in the background the
# host's wall clock at which each FILE of FOLDER first holds bytes (DOSBox writes a file of a
# mounted folder through at its close, so that is when the DOS program that wrote it closed
# it). dosbox_seen FILE then prints that moment in microseconds, or nothing. This is how a
# scenario times a DOS program by the host's clock and not by the emulated machine's.
dosbox_watch_log=
dosbox_watcher=
dosbox_watch() {
  local dir=$1
  shift
  dosbox_watch_dir=$dir
  dosbox_watch_log=$(mktemp)
  (
    declare -A seen=()
    while :; do
      for f in "$@"; do
        if [ -z "${seen[$f]:-}" ] && [ -s "$dir/$f" ]; then
          seen[$f]=1
          echo "$f ${EPOCHREALTIME/./}"
        fi
      done
      sleep 0.004
    done
  ) > "$dosbox_watch_log" &
  dosbox_watcher=$!
}
dosbox_unwatch() {
  [ -n "$dosbox_watcher" ] && kill "$dosbox_watcher" 2> /dev/null && wait "$dosbox_watcher" 2> /dev/null
  dosbox_watcher=
}
# dosbox_seen FILE: the host's wall clock (microseconds) when the watcher first saw FILE written;
# where a loaded host kept the watcher from running meanwhile, the file's own time of its last
# write, which the host's file system noted when DOSBox wrote it.
dosbox_seen() {
  local at
  at=$(awk -v f="$1" '$1 == f { print $2; exit }' "$dosbox_watch_log" 2> /dev/null)
  if [ -z "$at" ] && [ -s "$dosbox_watch_dir/$1" ]; then
    at=$(stat -c %.6Y "$dosbox_watch_dir/$1" 2> /dev/null | tr -d .)
  fi
  echo "$at"
}

# dosbox_finish FILE-OR-FOLDER...: ends the scenario. After a failed check it shows each of
# these files that exists (without carriage returns, control characters made visible) and
# lists each folder, and exits 1; otherwise it says PASS.
dosbox_finish() {
  if [ "$failures" -ne 0 ]; then
    local p
    for p in "$@"; do
      if [ -d "$p" ]; then
        echo "--- $(basename "$p")/"
        ls -la "$p"
      elif [ -f "$p" ]; then
        echo "--- $(basename "$p")"
        tr -d '\r' < "$p" | cat -v
      fi
    done
    exit 1
  fi
  echo "PASS [$scenario]"
  exit 0
}
