#!/usr/bin/env bash
# Installs what is missing, builds the server and the web page, and starts
# velk-server on its defaults from the repository root (port 3456, folders
# under data/ and output/). Environment variables are passed through.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh
if node -e 'process.exit(require("./package.json").scripts?.build ? 0 : 1)' 2>/dev/null; then
  npm run build
fi
if [[ -z "${VELK_PDF_BIN:-}" && -f build/tools/pdf/velk-pdf ]]; then export VELK_PDF_BIN="$PWD/build/tools/pdf/velk-pdf"; fi
exec build/server/velk-server
