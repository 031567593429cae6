/*
 * Covers the data side of drawing the prototype picture: it turns the request body and the
 * document into a brief, builds the requests for the language model and the image engine from that
 * brief, reads the engine's answer and records the result in step 05. Nothing here sends a
 * request; the caller does that between the calls. The brief is read once and carried through to
 * the recording, so the type that is stored is the type that was drawn.
 */
#include "server/flow/prototype_image.h"

#include <algorithm>
#include <cstdio>

#include "server/base/json_read.h"
#include "server/flow/step_rules.h"

namespace velk {
namespace {

constexpr std::int64_t kDefaultDiffusionSteps = 6;
constexpr std::int64_t kFewestDiffusionSteps = 4;
constexpr std::int64_t kMostDiffusionSteps = 8;
constexpr double kGuidanceScale = 1.5;

constexpr const char* kPhysicalStyle =
    "isometric architectural and industrial product concept illustration, bright studio lighting, clean diagram, no "
    "text";
constexpr const char* kStoryboardStyle =
    "3x3 grid comic storyboard illustration, 9 square panels, warm modern animation illustration style, NO text, NO "
    "subtitles, NO speech bubbles";
constexpr const char* kInterfaceStyle =
    "clean modern UI dashboard wireframe mockup, flat vector interface design, crisp minimal layout, soft neutral "
    "background, high readability";
// Begins with a comma because it is appended straight to one of the styles above.
constexpr const char* kBasePromptAfterStyle =
    ", design thinking prototype concept for modern smart campus and collaborative service";
constexpr const char* kPromptTemplateIntro =
    "Convert this Chinese design-thinking prototype brief into ONE concise English Stable Diffusion 1.5 prompt (max 50 "
    "words, comma-separated visual tags, no Chinese, no markdown):\nIdea: ";
constexpr const char* kPromptTemplatePurpose = "\nPurpose: ";
constexpr const char* kPromptTemplateVisual = "\nVisual description: ";
constexpr const char* kPromptTemplateStyle = "\nRequired style: ";
constexpr const char* kNegativePrompt = "blurry, low quality, distorted, watermark, ugly, text, letters, subtitle";
constexpr float kPromptTemperature = 0.3f;
constexpr std::int32_t kPromptTokens = 120;

constexpr const char* kDefaultMimeType = "image/png";
constexpr const char* kDefaultModel = "SD 1.5 + LCM";
constexpr const char* kNoteValue = "🎨 使用本地 SD 1.5 + LCM 生成原型主图";
constexpr const char* kNoteReplyBefore = "已由本机 SD 1.5 + LCM 极速生成原型主图（耗时 ";
constexpr const char* kNoteReplyAfter = " 秒），右侧原型展示板已自动更新。";

// Any integer counts, however large; a number with a fraction does not.
std::optional<Json> integer_value(const Json& doc, const char* pointer) {
  const Json* value = value_at(doc, pointer);
  // The value stays JSON instead of becoming a signed number, so an integer beyond the signed
  // range is kept exactly. 2 counts, 2.0 does not.
  if (value == nullptr || !value->is_number_integer()) return std::nullopt;
  return *value;
}

// Any integer counts, clamped to what the engine draws with; anything else
// gives the default.
std::int64_t diffusion_steps(const Json& body) {
  if (const std::optional<std::int64_t> steps = integer_at(body, "/steps")) {
    // A request for 2 steps draws with 4, one for 20 draws with 8, and 5 stays 5.
    return std::clamp(*steps, kFewestDiffusionSteps, kMostDiffusionSteps);
  }
  // An integer past the signed range is a very large count.
  return unsigned_at(body, "/steps") ? kMostDiffusionSteps : kDefaultDiffusionSteps;
}

std::string seconds_text(std::uint64_t elapsed_ms) {
  char text[32];
  // One decimal: 2345 ms becomes "2.3". Even the largest 64-bit count needs fewer than 20
  // characters, so the buffer cannot cut it short.
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(elapsed_ms) / 1000.0);
  return text;
}

}  // namespace

bool prototype_image_unlocked(const Json& doc) {
  const Json* steps = value_at(doc, "/steps");
  // The null test has to come first, and an object under "steps" does not count even if its keys
  // look like indexes.
  return steps != nullptr && steps->is_array() && earlier_steps_confirmed(doc, STEP_05);
}

PrototypeBrief read_prototype_brief(const Json& doc, const Json& body) {
  PrototypeBrief brief;
  // The body's type wins, then the one saved in step 05, then 0. record_prototype_image writes
  // that saved value, so a request without a type repeats the kind drawn last.
  brief.type =
      integer_value(body, "/prototypeType").value_or(integer_value(doc, "/steps/4/prototypeImage").value_or(Json(0)));
  brief.steps = diffusion_steps(body);
  // JSON numbers compare by value, whether stored signed or unsigned.
  if (brief.type == 1) {
    brief.style = kPhysicalStyle;
  } else if (brief.type == 2) {
    brief.style = kStoryboardStyle;
    // With the default width of 768 this makes the picture square, which suits the 3x3 grid; the
    // other styles keep 768 by 512.
    brief.height = 768;
  } else {
    // Type 0 and every integer other than 1 and 2 end here; brief.type still holds the number as
    // it was given.
    brief.style = kInterfaceStyle;
  }
  brief.idea = text_at(doc, "/steps/3/fields/一句话点子");
  brief.purpose = text_at(doc, "/steps/4/fields/原型用途");
  brief.visual_description = text_at(doc, "/steps/4/fields/展示图说明");
  return brief;
}

// Uses the style alone; the group's idea, purpose and description do not enter this prompt.
std::string base_image_prompt(const PrototypeBrief& brief) { return brief.style + kBasePromptAfterStyle; }

ChatRequest image_prompt_chat_request(const PrototypeBrief& brief, std::string model, std::uint16_t port) {
  ChatRequest request;
  request.port = port;
  request.model = std::move(model);
  request.system = IMAGE_PROMPT_SYSTEM_PROMPT;
  // The labels bring their own line breaks, so each text follows its label on the same line. The
  // style goes in last, as the requirement the English prompt has to meet.
  request.user = kPromptTemplateIntro + brief.idea + kPromptTemplatePurpose + brief.purpose + kPromptTemplateVisual +
                 brief.visual_description + kPromptTemplateStyle + brief.style;
  request.temperature = kPromptTemperature;
  request.num_predict = kPromptTokens;
  return request;
}

Json image_generate_request(const PrototypeBrief& brief, const std::string& prompt) {
  return Json{{"guidance_scale", kGuidanceScale},
              {"height", brief.height},
              {"negative_prompt", kNegativePrompt},
              {"prompt", prompt},
              {"steps", brief.steps},
              {"width", brief.width}};
}

Json PrototypeImage::to_json() const {
  return Json{{"dataUrl", data_url}, {"elapsedMs", elapsed_ms}, {"englishPrompt", english_prompt}, {"model", model}};
}

std::optional<PrototypeImage> read_image_reply(const Json& answer, std::string prompt) {
  if (!answer.is_object()) return std::nullopt;
  const std::optional<std::string> picture = string_at(answer, "/image_base64");
  // The picture is the one part that must be present; the type, time and model below have
  // defaults.
  if (!picture) return std::nullopt;
  PrototypeImage image;
  // With "iVBO" as the picture and no mime type this gives "data:image/png;base64,iVBO". The
  // base64 text is passed on without being decoded.
  image.data_url = "data:" + string_at(answer, "/mime_type").value_or(kDefaultMimeType) + ";base64," + *picture;
  // A missing time counts as 0, and the note then reads 0.0 秒.
  image.elapsed_ms = unsigned_at(answer, "/elapsed_ms").value_or(0);
  image.english_prompt = std::move(prompt);
  image.model = string_at(answer, "/model").value_or(kDefaultModel);
  return image;
}

void record_prototype_image(Json& doc, const PrototypeBrief& brief, const PrototypeImage& image,
                            const FlowSources& sources) {
  Json* step = step_object(doc, STEP_05);
  // Without a step 05 object nothing is stored or noted, and the caller gets no sign of it.
  if (step == nullptr) return;
  (*step)["prototypeImage"] = brief.type;
  (*step)["customPrototypeImage"] = image.data_url;
  (*step)["generatedPrompt"] = image.english_prompt;
  // The note's value is fixed text, as no student message led to it, and the flag marks it as made
  // by AI. An elapsed time of 2345 ms reads （耗时 2.3 秒）.
  append_step_note(*step, kNoteValue, kNoteReplyBefore + seconds_text(image.elapsed_ms) + kNoteReplyAfter, true,
                   sources);
}

}  // namespace velk
