#include "server/flow/route_saving.h"

#include "server/store/workshop_files.h"

namespace velk {

Reply save_and_answer(const AppState& state, Json& doc, Json reply, AfterSave after) {
  auto saved = save_workshop(state.data_dir, doc);
  // A failed save is not reported: the answer carries the changed document.
  reply["workshop"] = saved ? saved.value() : doc;
  if (after == AfterSave::export_outputs) export_workshop_outputs(state.output_dir, reply["workshop"]);
  return json_reply(reply);
}

}  // namespace velk
