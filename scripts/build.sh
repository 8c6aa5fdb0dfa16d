#!/usr/bin/env bash
# Configures and builds into build/ (BUILD_DIR overrides it, BUILD_TYPE the build type), with
# compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo} \
  -DVISTELO_WERROR=ON "$@" >/dev/null
ninja -C "$build_dir" ${JOBS:+-j "$JOBS"}
