#pragma once
// The end of every route that changed a workshop: save the whole document once
// and answer with it under "workshop". Kept in one place so that what a
// failed save answers is decided once for all of them.
#include <functional>

#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/base/reply.h"

namespace velk {

enum class AfterSave {
  reply_only,
  export_outputs,
  // Export, and name the folder written under "outputDir".
  export_outputs_named,
  // Also list every workshop under "workshops", the saved one included.
  list_workshops,
};

// `reply` is the answer object without "workshop"; the saved document is moved
// into it, leaving `doc` empty. When the save fails the route answers 500 with
// the save's error text and exports nothing: the team must never be told its
// work was kept when it was not. The file text and the reply are written into
// `buffer`'s memory (for instance the buffer the document was loaded through).
// `written` runs once the files are written, before the reply is built (a
// change lets the workshop's lock go there).
Reply save_and_answer(const AppState& state, Json& doc, Json reply, AfterSave after, std::string buffer = {},
                      const std::function<void()>& written = {});

}  // namespace velk
