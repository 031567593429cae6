#pragma once
// Creating a workshop and editing its details: the title, the team, the
// members and the engine the team chose.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "server/base/json_text.h"
#include "server/base/outcome.h"
#include "server/store/workshop_document.h"

namespace velk {

// What a request asks to set; a member left empty keeps what the document has.
struct WorkshopEdit {
  std::optional<std::string> title;
  std::optional<std::string> team_name;
  std::optional<std::string> members;
  std::optional<std::uint64_t> engine_port;
  std::optional<std::string> engine_model;
};

// A new document from the trimmed details. A blank title becomes
// "<team> · 设计思维工作坊", or "设计思维工作坊 · 第 <n> 轮" without a team, n
// counting the workshops of the data folder with this one. Fails only when no
// id can be drawn.
Outcome<Json> create_workshop(const std::filesystem::path& data_dir, const WorkshopEdit& edit, const UuidSource& uuid);

// Applies the trimmed details (a blank title keeps the old one). Fails, with
// the document possibly changed in part, when the stored document or its
// `engine` is not an object; only a hand-edited file is shaped like that.
std::optional<std::string> apply_workshop_edit(Json& doc, const WorkshopEdit& edit);

}  // namespace velk
