#include "server/routes/workshop_routes.h"

#include <unistd.h>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/routes/route_saving.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char kNotFound[] = "未找到对应的工作坊";
constexpr const char kTeamTitleSuffix[] = " · 设计思维工作坊";
constexpr const char kNumberedTitlePrefix[] = "设计思维工作坊 · 第 ";
constexpr const char kNumberedTitleSuffix[] = " 轮";
// Only a hand-edited file can be shaped like this; refusing keeps the file as
// it is instead of guessing how to merge into it.
constexpr const char kStoredNotObject[] = "工作坊文件内容不是对象，无法更新";
constexpr const char kEngineNotObject[] = "工作坊的 engine 不是对象，无法更新引擎设置";

// Writes the body's /engine/port (a non-negative integer) and /engine/model
// (any text) into the document. False when the document's `engine` exists but
// cannot hold them.
bool apply_engine(const Json& body, Json& doc) {
  std::optional<std::uint64_t> port = unsigned_at(body, "/engine/port");
  std::optional<std::string> model = string_at(body, "/engine/model");
  if (!port && !model) return true;
  auto engine = doc.find("engine");
  if (engine == doc.end()) engine = doc.emplace("engine", Json::object()).first;
  if (!engine->is_object()) return false;
  if (port) (*engine)["port"] = *port;
  if (model) (*engine)["model"] = *model;
  return true;
}

Reply active_reply(const AppState& state, const UuidSource& uuid) {
  std::string buffer;
  Outcome<ActiveWorkshop> active = load_active_workshop_and_list(state.data_dir, uuid, buffer);
  if (!active) return json_error_response(500, active.error());
  Json reply = Json::object();
  reply["active"] = std::move(active.value().active);
  reply["workshops"] = std::move(active.value().workshops);
  return json_reply_in(std::move(buffer), reply);
}

Reply saved_reply(const AppState& state, Json& doc, std::string buffer = {}) {
  return save_and_answer(state, doc, Json::object(), AfterSave::list_workshops, std::move(buffer));
}

}  // namespace

Reply list_workshops_handler(const AppState& state, const RouteInput&) { return active_reply(state, state.new_uuid); }

Reply create_workshop_handler(const AppState& state, const RouteInput& input) {
  std::string team_name = trim(text_at(input.body, "/teamName"));
  std::string members = trim(text_at(input.body, "/members"));
  std::string title = trim(text_at(input.body, "/title"));
  if (title.empty()) {
    if (!team_name.empty()) {
      title = team_name + kTeamTitleSuffix;
    } else {
      std::size_t number = list_workshop_summaries(state.data_dir).size() + 1;
      title = kNumberedTitlePrefix + std::to_string(number) + kNumberedTitleSuffix;
    }
  }
  Outcome<Json> created = new_workshop(title, team_name, members, state.new_uuid);
  if (!created) return json_error_response(500, created.error());
  Json doc = std::move(created).value();
  apply_engine(input.body, doc);
  return saved_reply(state, doc);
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
  std::string buffer;
  std::optional<Json> loaded = load_workshop(state.data_dir, input.id, buffer);
  if (!loaded) return json_error_response_static(404, kNotFound);
  Json& doc = *loaded;
  if (!doc.is_object()) return json_error_response_static(500, kStoredNotObject);
  if (std::optional<std::string> title = string_at(input.body, "/title")) {
    std::string trimmed = trim(*title);
    if (!trimmed.empty()) doc["title"] = std::move(trimmed);
  }
  if (std::optional<std::string> team = string_at(input.body, "/teamName")) doc["teamName"] = trim(*team);
  if (std::optional<std::string> members = string_at(input.body, "/members")) doc["members"] = trim(*members);
  if (!apply_engine(input.body, doc)) return json_error_response_static(500, kEngineNotObject);
  return saved_reply(state, doc, std::move(buffer));
}

Reply delete_workshop_handler(const AppState& state, const RouteInput& input) {
  if (Outcome<std::filesystem::path> path = resolve_workshop_path(state.data_dir, input.id)) {
    // unlink, not remove: a folder that happens to be named like a workshop
    // file is not a workshop.
    ::unlink(path.value().c_str());
  }
  return active_reply(state, state.new_uuid);
}

}  // namespace velk
