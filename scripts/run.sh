#!/usr/bin/env bash
# Installs what building and running need, builds the page and the programs,
# and starts Velk on its defaults: the desktop app when a display is present,
# else velk-server alone from the repository root (port 3456, folders under
# data/ and output/). Environment variables are passed through.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
npm run build
scripts/build.sh -DVELK_BUILD_TESTS=OFF
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -x build/Velk/Velk ]]; then
  echo "Display found: starting the Velk desktop app (its server listens on 127.0.0.1:13456)."
  exec build/Velk/Velk
fi
echo "No display: starting velk-server alone; open the address below in a browser."
if [[ -z "${VELK_PDF_BIN:-}" && -x build/tools/pdf/velk-pdf ]]; then
  export VELK_PDF_BIN="$PWD/build/tools/pdf/velk-pdf"
fi
# The offline voice, when the build assembled one (VELK_KOKORO_MODEL_DIR).
if [[ -z "${VELK_SPEECH_RUNTIME:-}" && -f build/speech-output/wexmoor-tts ]]; then
  export VELK_SPEECH_RUNTIME="$PWD/build/speech-output"
fi
exec build/server/velk-server
