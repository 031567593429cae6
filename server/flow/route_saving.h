#pragma once
// The end of every flow route that changed a workshop: save the whole document
// once and answer with it under "workshop". Kept in one place so that what a
// failed save answers is decided once for all of them.
#include "server/base/app_state.h"
#include "server/base/json_text.h"
#include "server/base/reply.h"

namespace velk {

enum class AfterSave { reply_only, export_outputs };

// `reply` is the answer object without "workshop"; the saved document (or,
// when the save failed, the document as changed in memory) is added to it.
Reply save_and_answer(const AppState& state, Json& doc, Json reply, AfterSave after);

}  // namespace velk
