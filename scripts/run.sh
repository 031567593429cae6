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
# The offline voice, when the build assembled one (VELK_KOKORO_MODEL_DIR).
if [[ -z "${VELK_SPEECH_RUNTIME:-}" && -f build/speech-output/wexmoor-tts ]]; then
  export VELK_SPEECH_RUNTIME="$PWD/build/speech-output"
fi
exec build/server/velk-server
