#pragma once
// The language model as the flow sees it: the engine one request resolved
// (model and port) together with the chat that reaches it. Every turn of the
// flow carries the same facilitator system prompt, so it is added here once.
#include <cstdint>
#include <optional>
#include <string>

#include "server/base/chat.h"
#include "server/base/json_text.h"
#include "server/base/outcome.h"

namespace velk {

inline constexpr const char* FACILITATOR_SYSTEM_PROMPT =
    "你是星槎大学澜岫学院 Velk "
    "七步工作坊的「现场引导师」。学生小组正围坐在实体工作桌旁，手边有便利贴和大白板，这台电脑放在桌面上作为你们的实时语"
    "音引导师。在每个环节中，请引导小组进行限时线下白板/便利贴共创（明确给出几分钟的限时建议，如「请小组进行 5 "
    "分钟头脑风暴」），并在讨论结束后提醒大家拍照上传白板与便利贴成果。请只使用自然、亲切、适合现场口头播报的中文回复（"
    "每次 2-4 句，简洁有力）。严格区分学生提交的真实材料、推论与待核实项；不要编造未发生的访谈原话或实测结论。";

// One chat turn of the flow: the user text and the sampling settings.
struct ModelAsk {
  std::string user;
  float temperature = 0.0f;
  std::int32_t num_predict = 0;
  std::optional<Json> schema;  // a JSON schema asks for a JSON answer
};

class FlowEngine {
 public:
  // `chat` may be null (no language model reachable at all); every turn then
  // fails like a chat error.
  FlowEngine(Chat* chat, std::string model, std::uint16_t port);

  const std::string& model() const { return model_; }
  std::uint16_t port() const { return port_; }
  // A blank model means this request uses no language model.
  bool has_model() const;

  // A blank model fails at once without reaching the chat.
  Outcome<std::string> text_turn(const ModelAsk& ask) const;
  Outcome<Json> json_turn(const ModelAsk& ask) const;

 private:
  ChatRequest request_for(const ModelAsk& ask) const;

  Chat* chat_;
  std::string model_;
  std::uint16_t port_;
};

}  // namespace velk
