#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the C++
# suites through ctest, then the web page's tests when package.json has them
# (they drive the built page, so the page is built first).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"
if node -e 'process.exit(require("./package.json").scripts?.["test:web"] ? 0 : 1)' 2>/dev/null; then
  npm run build
  npm run test:web
fi
scripts/fuzz.sh 15  # four fuzz targets, about a minute in all
