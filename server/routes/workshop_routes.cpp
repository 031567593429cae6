/*
 * Joins the store's functions to JSON replies. Listing and deleting both end in active_reply,
 * which hands back one active workshop together with the list. Creating and updating decode the
 * body into a WorkshopEdit and end in a save that lists the workshops. The update alone goes
 * through WorkshopChange here, because its load, edit and save must happen as one step.
 */
#include "server/routes/workshop_routes.h"

#include "server/base/json_read.h"
#include "server/routes/route_saving.h"
#include "server/routes/workshop_change.h"
#include "server/store/workshop_edits.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char kNotFound[] = "未找到对应的工作坊";

// The struct is filled by position, so this order must follow its fields; two swapped strings
// would still compile.
WorkshopEdit decode_edit(const Json& body) {
  return WorkshopEdit{string_at(body, "/title"), string_at(body, "/teamName"), string_at(body, "/members"),
                      unsigned_at(body, "/engine/port"), string_at(body, "/engine/model")};
}

Reply active_reply(const AppState& state, const UuidSource& uuid) {
  std::string buffer;
  // Not a pure read: when no workshop is listed or the newest does not load, this creates and
  // saves a first one, so even a list request can fail with 500.
  Outcome<ActiveWorkshop> active = load_active_workshop_and_list(state.data_dir, uuid, buffer);
  if (!active) return json_error_response(500, active.error());
  Json reply = Json::object();
  reply["active"] = std::move(active.value().active);
  reply["workshops"] = std::move(active.value().workshops);
  return json_reply_in(std::move(buffer), reply);
}

}  // namespace

Reply list_workshops_handler(const AppState& state, const RouteInput&) { return active_reply(state, state.new_uuid); }

Reply create_workshop_handler(const AppState& state, const RouteInput& input) {
  const WorkshopEdit edit = decode_edit(input.body);
  Outcome<Json> created = create_workshop(state.data_dir, edit, state.new_uuid);
  if (!created) return json_error_response(500, created.error());
  return save_and_answer(state, created.value(), Json::object(), AfterSave::list_workshops);
}

Reply get_workshop_handler(const AppState& state, const RouteInput& input) {
  std::string buffer;
  std::optional<Json> doc = load_workshop(state.data_dir, input.id, buffer);
  if (!doc) return json_error_response_static(404, kNotFound);
  Json reply = Json::object();
  reply["workshop"] = std::move(*doc);
  return json_reply_in(std::move(buffer), reply);
}

Reply update_workshop_handler(const AppState& state, const RouteInput& input) {
  const WorkshopEdit edit = decode_edit(input.body);
  WorkshopChange change(state, input.id);
  if (!change.found()) return json_error_response_static(404, kNotFound);
  // A refusal can come after some fields were already changed; returning before the save drops
  // that half-edited copy.
  if (std::optional<std::string> refusal = apply_workshop_edit(change.doc(), edit)) {
    return json_error_response(500, *refusal);
  }
  return change.save_and_answer(Json::object(), AfterSave::list_workshops);
}

Reply delete_workshop_handler(const AppState& state, const RouteInput& input) {
  // An id without a file is no error. Once the last workshop is gone, the reply creates a new
  // first one.
  delete_workshop(state.data_dir, input.id);
  return active_reply(state, state.new_uuid);
}

}  // namespace velk
