#include "server/routes/route_saving.h"

#include "server/store/workshop_files.h"

namespace velk {

// The caller's stamped document is exactly what was written, so it moves into
// the reply instead of being copied, and the text of the save is the snapshot:
// a workshop with photos is tens of megabytes, written once rather than twice.
Reply save_and_answer(const AppState& state, Json& doc, Json reply, AfterSave after, std::string buffer,
                      const std::function<void()>& written) {
  Outcome<std::string> saved = save_workshop_text(state.data_dir, doc, std::move(buffer));
  if (!saved) return json_error_response(500, saved.error());
  std::string text = std::move(saved).value();
  if (after == AfterSave::export_outputs || after == AfterSave::export_outputs_named) {
    std::filesystem::path folder = export_workshop_outputs(state.output_dir, doc, text);
    if (after == AfterSave::export_outputs_named) reply["outputDir"] = folder.string();
  }
  if (written) written();
  reply["workshop"] = std::move(doc);
  // The listing reads every file through the save's buffer, which is free now.
  if (after == AfterSave::list_workshops) reply["workshops"] = list_workshop_summaries(state.data_dir, text);
  return json_reply_in(std::move(text), reply);
}

}  // namespace velk
