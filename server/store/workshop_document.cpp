/*
 * Builds a new workshop document in memory from fixed templates, the caller's trimmed texts and an
 * id drawn from the given UUID source. The id is drawn first, so a failing source ends the call
 * before anything else is built.
 */
#include "server/store/workshop_document.h"

#include "server/base/text.h"
#include "server/base/timestamp.h"
#include "server/base/uuid.h"

namespace velk {
namespace {

constexpr int kStepCount = 6;
constexpr int kArtifactSlots = 10;
constexpr const char kDefaultModel[] = "qwen3.5:4b";
constexpr int kDefaultEnginePort = 11434;
constexpr const char kFirstIdeaMethod[] = "S · 替换";
constexpr const char kIdFailure[] = "无法生成工作坊编号：";

// A braced list of pairs that start with a string becomes a JSON object. The empty lists are
// spelled out as Json::array() because a bare {} would become null.
Json idea_board() {
  return Json{{"phase", "start"},           {"sketches", Json::array()}, {"seed", ""},
              {"method", kFirstIdeaMethod}, {"scamperQuestion", ""},     {"variants", Json::array()},
              {"votes", Json::object()}};
}

// Every step starts with the same full set of keys. Values not there yet are null or empty rather
// than left out.
Json step_template() {
  Json step = Json::object();
  step["confirmed"] = false;
  step["needsReview"] = false;
  step["ready"] = false;
  step["canConfirm"] = false;
  step["fields"] = Json::object();
  step["notes"] = Json::array();
  step["candidates"] = nullptr;
  step["chosen"] = nullptr;
  step["studentQuestion"] = "";
  step["guideDraft"] = nullptr;
  step["guideVersion"] = 0;
  step["discoveryPhoto"] = nullptr;
  step["interviewTranscript"] = "";
  step["interviewQuotes"] = Json::array();
  step["personaChosen"] = nullptr;
  step["personaDetails"] = nullptr;
  step["hmwOriginal"] = nullptr;
  step["hmwRewrites"] = Json::array();
  step["hmwChoice"] = nullptr;
  step["ideas"] = idea_board();
  step["prototypeImage"] = nullptr;
  step["customPrototypeImage"] = nullptr;
  step["generatedPrompt"] = nullptr;
  step["storyboardPanels"] = Json::array();
  step["storyApproved"] = false;
  step["feedbackGrid"] = nullptr;
  step["testChecklist"] = nullptr;
  return step;
}

}  // namespace

Outcome<std::string> new_workshop_id(const UuidSource& uuid) {
  Outcome<std::string> drawn = uuid();
  if (!drawn) return Outcome<std::string>::failure(kIdFailure + drawn.error());
  std::string hex;
  // A UUID like 3f2a9c41-7b10-... gives "ws-3f2a9c41". In that form the eighth digit ends the loop
  // before the first dash; the dash test matters only for a source that places dashes earlier.
  for (char c : drawn.value()) {
    if (c != '-') hex.push_back(c);
    if (hex.size() == 8) break;
  }
  return Outcome<std::string>::success("ws-" + hex);
}

Outcome<Json> new_workshop(std::string_view title, std::string_view team_name, std::string_view members,
                           const UuidSource& uuid) {
  Outcome<std::string> id = new_workshop_id(uuid);
  if (!id) return Outcome<Json>::failure(id.error());
  // Read once, so that both times of a new document are equal; saving it later renews updatedAt
  // alone.
  std::string now = timestamp_text_now();
  Json steps = Json::array();
  for (int i = 0; i < kStepCount; ++i) steps.push_back(step_template());
  Json slots = Json::array();
  // Slots are filled with null instead of starting as an empty list, because they are addressed by
  // position and apply_turn_changes can merge them slot by slot while their number stays the same.
  for (int i = 0; i < kArtifactSlots; ++i) slots.push_back(nullptr);
  Json doc = Json::object();
  doc["id"] = id.value();
  doc["title"] = trim(title);
  doc["teamName"] = trim(team_name);
  doc["members"] = trim(members);
  doc["createdAt"] = now;
  doc["updatedAt"] = now;
  // Starting values only: create_workshop replaces whichever of the two the request names.
  doc["engine"] = Json{{"model", kDefaultModel}, {"port", kDefaultEnginePort}};
  doc["steps"] = std::move(steps);
  // Each use copies `slots`, so drafts and saved are separate arrays and filling one leaves the
  // other alone.
  doc["artifacts"] = Json{{"drafts", slots}, {"saved", slots}};
  doc["report"] = Json{{"markdown", nullptr}, {"confirmed", false}, {"facts", Json::object()}};
  return Outcome<Json>::success(std::move(doc));
}

Outcome<Json> new_workshop(std::string_view title, std::string_view team_name, std::string_view members) {
  return new_workshop(title, team_name, members, random_uuid_v4);
}

}  // namespace velk
