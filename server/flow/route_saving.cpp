#include "server/flow/route_saving.h"

#include "server/store/workshop_files.h"

namespace velk {

// The caller's stamped document is exactly what was written, so it moves into
// the reply instead of being copied, and the text of the save is the snapshot:
// a workshop with photos is tens of megabytes, written once rather than twice.
Reply save_and_answer(const AppState& state, Json& doc, Json reply, AfterSave after, std::string buffer) {
  Outcome<std::string> saved = save_workshop_text(state.data_dir, doc, std::move(buffer));
  if (!saved) return json_error_response(500, saved.error());
  if (after != AfterSave::reply_only) {
    std::filesystem::path folder = export_workshop_outputs(state.output_dir, doc, saved.value());
    if (after == AfterSave::export_outputs_named) reply["outputDir"] = folder.string();
  }
  reply["workshop"] = std::move(doc);
  return json_reply_in(std::move(saved).value(), reply);
}

}  // namespace velk
