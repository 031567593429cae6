/*
 * Turns a WorkshopEdit into a new document or writes it onto a loaded one. Both paths trim the
 * texts and share apply_engine; neither saves, so the caller must store the result.
 */
#include "server/store/workshop_edits.h"

#include "server/base/text.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char kTeamTitleSuffix[] = " · 设计思维工作坊";
constexpr const char kNumberedTitlePrefix[] = "设计思维工作坊 · 第 ";
constexpr const char kNumberedTitleSuffix[] = " 轮";
constexpr const char kStoredNotObject[] = "工作坊文件内容不是对象，无法更新";
constexpr const char kEngineNotObject[] = "工作坊的 engine 不是对象，无法更新引擎设置";

// False when the document's `engine` exists but cannot hold the choice.
bool apply_engine(const WorkshopEdit& edit, Json& doc) {
  // With no engine choice in the edit, `engine` is not even looked at, so a title can still be
  // changed where `engine` has the wrong shape.
  if (!edit.engine_port && !edit.engine_model) return true;
  auto engine = doc.find("engine");
  if (engine == doc.end()) engine = doc.emplace("engine", Json::object()).first;
  if (!engine->is_object()) return false;
  if (edit.engine_port) (*engine)["port"] = *edit.engine_port;
  if (edit.engine_model) (*engine)["model"] = *edit.engine_model;
  return true;
}

// Makes an absent text and a blank one look the same.
std::string trimmed(const std::optional<std::string>& text) { return text ? trim(*text) : std::string(); }

}  // namespace

Outcome<Json> create_workshop(const std::filesystem::path& data_dir, const WorkshopEdit& edit, const UuidSource& uuid) {
  const std::string team_name = trimmed(edit.team_name);
  const std::string members = trimmed(edit.members);
  std::string title = trimmed(edit.title);
  if (title.empty()) {
    if (!team_name.empty()) {
      title = team_name + kTeamTitleSuffix;
    } else {
      // Reached only without a title and a team, as the count reads the workshop files. Three
      // listed workshops give number 4.
      std::size_t number = list_workshop_summaries(data_dir).size() + 1;
      title = kNumberedTitlePrefix + std::to_string(number) + kNumberedTitleSuffix;
    }
  }
  Outcome<Json> created = new_workshop(title, team_name, members, uuid);
  // The result can be ignored because the template's `engine` is an object.
  if (created) apply_engine(edit, created.value());
  return created;
}

std::optional<std::string> apply_workshop_edit(Json& doc, const WorkshopEdit& edit) {
  // Must come first: setting a key on an array or a number would throw.
  if (!doc.is_object()) return kStoredNotObject;
  if (std::string title = trimmed(edit.title); !title.empty()) doc["title"] = std::move(title);
  // Unlike the title, a team name or members text sent blank clears the stored one; only an absent
  // one keeps it.
  if (edit.team_name) doc["teamName"] = trim(*edit.team_name);
  if (edit.members) doc["members"] = trim(*edit.members);
  if (!apply_engine(edit, doc)) return kEngineNotObject;
  return std::nullopt;
}

}  // namespace velk
