#include "server/flow/route_saving.h"

#include "server/store/workshop_files.h"

namespace velk {

Reply save_and_answer(const AppState& state, Json& doc, Json reply, AfterSave after) {
  Outcome<Json> saved = save_workshop(state.data_dir, doc);
  if (!saved) return json_error_response(500, saved.error());
  if (after != AfterSave::reply_only) {
    std::filesystem::path folder = export_workshop_outputs(state.output_dir, saved.value());
    if (after == AfterSave::export_outputs_named) reply["outputDir"] = folder.string();
  }
  reply["workshop"] = std::move(saved).value();
  return json_reply(reply);
}

}  // namespace velk
