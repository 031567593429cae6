// Step 03 messages: once a persona focus is chosen, the group's own HMW
// question (原稿) gets three rewrites to compare it with.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/flow/card_generator.h"
#include "server/flow/flow_text.h"
#include "server/flow/message_stages.h"

namespace velk {
namespace {

// Turns a group's own HMW question into three rewrites to choose from. The stage acts only when a
// persona focus is stored as a string and original_of recognises a question; otherwise the turn
// goes on unchanged. It fills three local templates from the step's fields, lets a complete set
// from the model replace them, and stores the original and the rewrites together. The earlier
// choice is reset to null in the same turn, since it was made before these rewrites existed.
constexpr std::array<std::string_view, 4> kOriginalPrefixes = {"HMW 原稿：", "HMW 原稿:", "HMW原稿：", "HMW原稿:"};
// Button words the page sends; they are never a question of the group's own.
constexpr std::array<std::string_view, 3> kCommandWords = {"确认", "生成", "确认生成产物"};
constexpr std::array<std::string_view, 3> kQuestionWords = {"如何", "怎样", "怎么"};
constexpr std::string_view kHmwWord = "hmw";

constexpr const char* kUserStandIn = "目标用户";
constexpr const char* kSceneStandIn = "关键场景";
constexpr const char* kObstacleStandIn = "核心阻碍";
constexpr const char* kOutcomeStandIn = "期望结果";

constexpr const char* kRewriteHelp = "我们如何帮助{}在{}中克服{}，从而{}？";
constexpr const char* kRewriteEase = "在{}中，我们如何让{}更容易{}？";
constexpr const char* kRewriteSupport = "面对{}，我们如何支持{}在{}中{}？";

constexpr const char* HMW_REWRITE_PROMPT =
    "学生提交了 HMW 原稿：「{}」\n要素：用户={}；场景={}；阻碍={}；期望={}。\n请提供 3 个开放式 HMW "
    "改写版本（以问号结尾）。";
constexpr float kRewriteTemperature = 0.4f;
constexpr std::int32_t kRewriteTokens = 400;
// Serves as both the limit on texts taken from the answer and the number required to accept it; it
// also matches the three local templates.
constexpr std::size_t kRewriteCount = 3;

constexpr const char* kRewrittenByModel =
    "本地模型已基于你的 HMW 原稿生成 3 个不同侧重的改写候选。请对比原稿与改写版本，点选定稿本轮 HMW。";
constexpr const char* kRewrittenLocally = "已基于你的 HMW 原稿生成 3 个改写候选。请对比原稿与改写版本，选定本轮 HMW。";

Json hmw_rewrite_schema() { return object_schema({{"rewrites", string_list_schema()}}); }

// A labelled message is accepted whatever its wording and loses its label. Without a label, the
// text must contain a question word or "hmw" in any letter case, and it is returned whole:
// 我们怎样减少排队？ qualifies through 怎样.
std::optional<std::string> original_of(const std::string& message) {
  for (std::string_view prefix : kOriginalPrefixes) {
    if (!starts_with(message, prefix)) continue;
    std::string rest = trim(std::string_view(message).substr(prefix.size()));
    // Returning here matters: the bare label itself contains "HMW", so falling through to the
    // keyword test would store the label as the question.
    if (rest.empty()) return std::nullopt;
    return rest;
  }
  if (std::find(kCommandWords.begin(), kCommandWords.end(), message) != kCommandWords.end()) return std::nullopt;
  const bool asks = std::any_of(kQuestionWords.begin(), kQuestionWords.end(),
                                [&](std::string_view word) { return contains(message, word); });
  // Only ASCII letters can lower-case into "hmw", so ASCII folding is enough.
  if (asks || contains(ascii_lower(message), kHmwWord)) return message;
  return std::nullopt;
}

std::string element_or(const Json& fields, const char* key, const char* stand_in) {
  auto it = fields.find(key);
  return it != fields.end() && it->is_string() ? it->get<std::string>() : std::string(stand_in);
}

}  // namespace

StageOutcome hmw_original_stage(MessageTurn& turn) {
  const Json* persona = value_at(turn.doc, "/steps/2/personaChosen");
  // Without a chosen persona the message is left to the rest of the turn, even when it carries the
  // 原稿 label.
  if (persona == nullptr || !persona->is_string()) return StageOutcome::go_on();
  std::optional<std::string> original = original_of(turn.message);
  if (!original) return StageOutcome::go_on();
  Json* step = turn.step();
  if (step == nullptr) return StageOutcome::fail(step_not_found_error());

  const Json* stored = value_at(*step, "/fields");
  const Json fields = stored != nullptr && stored->is_object() ? *stored : Json::object();
  const std::string user = element_or(fields, "目标用户", kUserStandIn);
  const std::string scene = element_or(fields, "具体场景", kSceneStandIn);
  const std::string obstacle = element_or(fields, "核心阻碍", kObstacleStandIn);
  const std::string outcome = element_or(fields, "期望结果", kOutcomeStandIn);

  // Built before the model is asked, so a missing model, a failed call or a short answer still
  // leaves three usable rewrites.
  std::vector<std::string> rewrites = {fill_placeholders(kRewriteHelp, {user, scene, obstacle, outcome}),
                                       fill_placeholders(kRewriteEase, {scene, user, outcome}),
                                       fill_placeholders(kRewriteSupport, {obstacle, user, scene, outcome})};
  bool ai_powered = false;
  if (turn.engine.has_model()) {
    const ModelAsk ask{fill_placeholders(HMW_REWRITE_PROMPT, {*original, user, scene, obstacle, outcome}),
                       kRewriteTemperature, kRewriteTokens, hmw_rewrite_schema()};
    if (auto answer = turn.engine.json_turn(ask)) {
      std::vector<std::string> kept = trimmed_texts_of(answer.value(), "rewrites", kRewriteCount);
      // The model's set is taken whole or not at all: if two texts remain after trimming, all
      // three local rewrites stay and the turn is not marked as AI-powered.
      if (kept.size() == kRewriteCount) {
        rewrites = std::move(kept);
        ai_powered = true;
      }
    }
  }

  (*step)["hmwOriginal"] = *original;
  (*step)["hmwChoice"] = nullptr;
  (*step)["hmwRewrites"] = Json(rewrites);
  return end_turn_with_note(turn, ai_powered ? kRewrittenByModel : kRewrittenLocally, ai_powered);
}

}  // namespace velk
