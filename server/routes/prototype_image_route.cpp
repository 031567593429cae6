#include "server/routes/prototype_image_route.h"

#include "server/base/text.h"
#include "server/engines/engine_ports.h"
#include "server/engines/sidecar_engines.h"
#include "server/flow/prototype_image.h"
#include "server/flow/step_rules.h"
#include "server/routes/route_flow.h"
#include "server/routes/workshop_change.h"
#include "server/store/engine_config.h"
#include "server/store/workshop_files.h"

namespace velk {
namespace {

constexpr const char* kLockedText = "请先完成前四步，再生成原型主图。";
constexpr const char* kNoEngineBefore = "未检测到 127.0.0.1:";
constexpr const char* kNoEngineAfter =
    " 上的 SD 1.5 + LCM 本地图片引擎，请先在右上角「本地引擎」或「模型管理」中启动。";
constexpr const char* kHttpStatus = "SD 1.5 + LCM 返回 HTTP ";
constexpr const char* kNoPicture = "图片引擎未返回图像数据";

// The language model's English prompt when a model is set and answers with
// text; the fixed prompt of the style otherwise, without telling anyone why.
std::string image_prompt(Chat* chat, const PrototypeBrief& brief, const EngineChoice& engine) {
  if (chat == nullptr || is_blank(engine.model)) return base_image_prompt(brief);
  auto written = chat->chat(image_prompt_chat_request(brief, engine.model, engine.port));
  if (!written || written.value().empty()) return base_image_prompt(brief);
  return written.value();
}

Outcome<PrototypeImage> draw(std::uint16_t port, const PrototypeBrief& brief, std::string prompt) {
  using Result = Outcome<PrototypeImage>;
  EngineAnswer answer = image_engine_generate(port, image_generate_request(brief, prompt));
  switch (answer.failure) {
    case EngineAnswer::Failure::none: break;
    case EngineAnswer::Failure::transport:
      // The client's own words would not help the group find the engine.
      return Result::failure(kNoEngineBefore + std::to_string(port) + kNoEngineAfter);
    case EngineAnswer::Failure::status: return Result::failure(kHttpStatus + answer.detail);
    case EngineAnswer::Failure::not_json: return Result::failure(answer.detail);
  }
  auto image = read_image_reply(answer.body, std::move(prompt));
  if (!image) return Result::failure(kNoPicture);
  return Result::success(std::move(*image));
}

struct Drawn {
  PrototypeBrief brief;
  PrototypeImage image;
};

// Asks the language model for the prompt, then the image engine for the
// picture; the document is not touched.
Outcome<Drawn> generate_prototype_image(const AppState& state, const Json& doc, const Json& body) {
  PrototypeBrief brief = read_prototype_brief(doc, body);
  std::string prompt = image_prompt(state.chat.get(), brief, resolve_engine_config(body, doc));
  auto image = draw(body_port(body, "/imagePort", IMAGE_ENGINE_DEFAULT_PORT), brief, std::move(prompt));
  if (!image) return Outcome<Drawn>::failure(image.error());
  return Outcome<Drawn>::success(Drawn{std::move(brief), std::move(image).value()});
}

}  // namespace

Reply generate_image_handler(const AppState& state, const RouteInput& input) {
  auto doc = load_workshop(state.data_dir, input.id);
  if (!doc) return workshop_not_found_reply();
  if (!prototype_image_unlocked(*doc)) return json_error_response_static(403, kLockedText);

  auto drawn = generate_prototype_image(state, *doc, input.body);
  if (!drawn) return json_error_response(502, drawn.error());
  // The drawing took the engines' time without the workshop's lock; what it
  // changes goes onto the document as stored now.
  WorkshopChange change(state, input.id);
  if (!change.found()) return workshop_not_found_reply();
  record_prototype_image(change.doc(), drawn.value().brief, drawn.value().image, flow_sources_of(state));
  return change.save_and_answer(drawn.value().image.to_json(), AfterSave::reply_only);
}

}  // namespace velk
