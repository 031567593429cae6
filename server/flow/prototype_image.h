#pragma once
// The main picture of the group's prototype in step 05: which kind of picture
// the group's prototype form asks for, the English prompt the image engine
// draws from, and what the drawing leaves in the workshop.
#include <cstdint>
#include <optional>
#include <string>

#include "server/base/chat.h"
#include "server/base/json_text.h"
#include "server/flow/flow_sources.h"

namespace velk {

inline constexpr const char* IMAGE_PROMPT_SYSTEM_PROMPT =
    "You output only a single concise English Stable Diffusion prompt with no explanations.";

// Steps 01 to 04 are confirmed.
bool prototype_image_unlocked(const Json& doc);

// What one drawing request asks for, from the body and the document.
struct PrototypeBrief {
  Json type;  // the prototype type, an integer
  std::int64_t steps = 6;
  std::string style;
  int width = 768;
  int height = 512;
  std::string idea;
  std::string purpose;
  std::string visual_description;
};

PrototypeBrief read_prototype_brief(const Json& doc, const Json& body);

// The prompt drawn when no language model writes one.
std::string base_image_prompt(const PrototypeBrief& brief);

// The turn that asks the language model for an English prompt.
ChatRequest image_prompt_chat_request(const PrototypeBrief& brief, std::string model, std::uint16_t port);

// The ImageGenerateRequest for the prompt.
Json image_generate_request(const PrototypeBrief& brief, const std::string& prompt);

struct PrototypeImage {
  std::string data_url;
  std::uint64_t elapsed_ms = 0;
  std::string english_prompt;
  std::string model;

  // The route's reply without "workshop".
  Json to_json() const;
};

// The picture in the image engine's answer, or nothing when the answer holds
// none.
std::optional<PrototypeImage> read_image_reply(const Json& answer, std::string prompt);

// Stores the type, the picture and the prompt in step 05 and notes the drawing.
void record_prototype_image(Json& doc, const PrototypeBrief& brief, const PrototypeImage& image,
                            const FlowSources& sources = system_flow_sources());

}  // namespace velk
