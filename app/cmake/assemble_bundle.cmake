# Run at build time: fills the bundle folder beside the Velk executable.
# Inputs: BUNDLE, SERVER, PDF (optional), DIST, SPEECH.
file(MAKE_DIRECTORY "${BUNDLE}/runtime" "${BUNDLE}/app")
file(COPY_FILE "${SERVER}" "${BUNDLE}/runtime/velk-server" ONLY_IF_DIFFERENT)
if(PDF)
  file(COPY_FILE "${PDF}" "${BUNDLE}/runtime/velk-pdf" ONLY_IF_DIFFERENT)
endif()

# The page is built by `npm run build` into dist/; a bundle without it still
# starts, and the server then answers that the page is not built.
if(EXISTS "${DIST}/index.html")
  file(REMOVE_RECURSE "${BUNDLE}/app/dist")
  file(COPY "${DIST}/" DESTINATION "${BUNDLE}/app/dist")
else()
  message(WARNING "No built page in ${DIST} (run npm run build); the bundle has no app/dist/")
endif()

if(IS_DIRECTORY "${SPEECH}" AND EXISTS "${SPEECH}/wexmoor-tts")
  file(REMOVE_RECURSE "${BUNDLE}/speech-output")
  file(COPY "${SPEECH}/" DESTINATION "${BUNDLE}/speech-output")
else()
  file(REMOVE_RECURSE "${BUNDLE}/speech-output")
endif()
