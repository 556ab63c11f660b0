#!/usr/bin/env bash
# Builds the release configuration and starts the scheduler in console mode,
# with ./data as the data directory (log files, backups).
#
#   ./run.sh [DOCUMENT] [OPTION]...
#
# DOCUMENT, an XML file given first, is the document to run (default
# examples/default.xml). The options go to the scheduler, for example
#   ./run.sh -l 95
#   ./run.sh examples/gateway.xml --no-persist
# Stop it with Ctrl-C: the document is written back before it ends.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, is the number of build jobs.
set -euo pipefail
cd "$(dirname "$0")"

document=examples/default.xml
if [ $# -gt 0 ] && [[ "$1" != -* ]]; then
  if [ ! -f "$1" ]; then
    echo "run.sh: no such document: $1 (usage: ./run.sh [DOCUMENT] [OPTION]...)" >&2
    exit 2
  fi
  document=$1
  shift
fi

./scripts/install-deps --run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARY_BUILD_TESTS=OFF
cmake --build build/release -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

mkdir -p data
# The server writes its document back while it runs and at exit, so it runs
# on a copy in the data directory, made once under the document's own name;
# the file given stays as it is. Remove the copy to start again from it.
copy="data/$(basename "$document")"
if [ "$(realpath "$document")" != "$(realpath -m "$copy")" ]; then
  if [ ! -e "$copy" ]; then
    cp "$document" "$copy"
    echo "run.sh: copied $document to $copy" >&2
  else
    echo "run.sh: $copy exists, running on it (remove it to start again from $document)" >&2
  fi
fi
echo "run.sh: document $copy, data directory data/ (stop with Ctrl-C)" >&2
# Not exec'd: when the server cannot start, its message names only the
# copy, so this says which file to remove to start again from the one given.
# So a stop signal sent to this script alone (a service manager, kill) would
# end the script and leave the server running: the script passes each on and
# waits for the server's end. It runs as a child that keeps the terminal as
# its input (its console reads it; without the redirection a background
# command reads /dev/null). Ctrl-C reaches both; the server takes a repeated
# stop signal as the same stop.
# A signal is passed on once the server has taken the stop signals over (it
# blocks them first thing and waits for them on a thread of its own): one
# sent before would end it at once, or be lost (SIGINT, which a background
# command starts ignoring). One that comes before the server's process id
# is known is kept until it is.
server_pid=
kept_signal=
# Whether the server blocks signal $1, or is gone (a zombie blocks nothing).
# Until the child has become the server (its name), what it blocks is this
# shell's doing and says nothing.
server_takes() {
  local status mask
  status=$(cat "/proc/$server_pid/status" 2>/dev/null) || return 0
  if [[ "$status" =~ State:[[:space:]]*Z ]]; then return 0; fi
  [[ "$status" =~ Name:[[:space:]]*scheduler[[:space:]] ]] || return 1
  [[ "$status" =~ SigBlk:[[:space:]]*([0-9a-f]+) ]] || return 0
  mask=${BASH_REMATCH[1]}
  (( (16#$mask >> ($(kill -l "$1") - 1)) & 1 ))
}
pass_on() {
  if [ -z "$server_pid" ]; then
    kept_signal=$1
    return
  fi
  while ! server_takes "$1"; do sleep 0.01; done
  kill -s "$1" "$server_pid" 2>/dev/null || true
}
for stop_signal in TERM HUP INT; do
  trap "pass_on $stop_signal" "$stop_signal"
done
build/release/bin/scheduler --data-directory data "$@" "$copy" <&0 &
server_pid=$!
if [ -n "$kept_signal" ]; then pass_on "$kept_signal"; fi
# wait returns early when a signal is trapped: wait again while the server runs.
while kill -0 "$server_pid" 2>/dev/null; do
  wait "$server_pid" || true
done
code=0
wait "$server_pid" || code=$?
if [ "$code" -ne 0 ] && [ "$(realpath "$document")" != "$(realpath -m "$copy")" ]; then
  echo "run.sh: the server ran on $copy, the copy of $document made at its first run, not on $document;" \
       "to start again from $document, remove $copy (and $copy.1, $copy.2 where they exist)" >&2
fi
exit "$code"
