#!/usr/bin/env bash
# Sets up, builds and starts the viewer; passes its arguments to it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
exec build/src/vistelo "$@"
