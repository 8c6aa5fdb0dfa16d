#!/usr/bin/env bash
# Sets up, builds and starts the viewer; passes its arguments to it. Without arguments it opens
# the sample photo that the repository ships.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if [ "$#" -eq 0 ]; then
  set -- "$PWD/share/sample/sample.jpg"
fi
exec build/src/vistelo "$@"
