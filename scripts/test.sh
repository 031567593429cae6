#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++
# suites through ctest, the web page's lint and browser tests (which build the
# page first), then a short fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
# The page first: the build assembles build/Velk/ with the built page in it,
# and the desktop app's window tests run on that bundle.
npm run build
scripts/build.sh -DVELK_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
npm run test:web
scripts/fuzz.sh 15  # four fuzz targets, about a minute in all
