#!/usr/bin/env bash
# Builds the release configuration and starts the scheduler in console mode
# on the example document, with ./data as the data directory (log files,
# backups). Arguments go to the scheduler, for example
#   ./run.sh -l 95
#   ./run.sh --no-persist
# Stop it with Ctrl-C: the document is written back before it ends.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLLARY_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)"

mkdir -p data
# The server writes its document back while it runs and at exit, so it runs
# on a copy in the data directory; the example in the repository stays as
# it is. Remove data/default.xml to start again from the example.
if [ ! -e data/default.xml ]; then
  cp examples/default.xml data/default.xml
  echo "run.sh: copied examples/default.xml to data/default.xml" >&2
fi
echo "run.sh: document data/default.xml, data directory data/ (stop with Ctrl-C)" >&2
exec build/release/bin/scheduler --data-directory data "$@" data/default.xml
