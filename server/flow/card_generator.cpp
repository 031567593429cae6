/*
 * Builds the strict object schemas sent with JSON turns and reads text lists back out of the
 * answers. The reader checks each shape itself and does not rely on the model having followed the
 * schema.
 */
#include "server/flow/card_generator.h"

#include "server/base/text.h"

namespace velk {

Json object_schema(const SchemaProperties& properties) {
  Json members = Json::object();
  Json required = Json::array();
  for (const auto& [name, schema] : properties) {
    members[name] = schema;
    required.push_back(name);
  }
  return Json{{"additionalProperties", false},
              {"properties", std::move(members)},
              {"required", std::move(required)},
              {"type", "object"}};
}

Json string_schema() { return Json{{"type", "string"}}; }

Json string_list_schema() { return Json{{"items", string_schema()}, {"type", "array"}}; }

std::vector<std::string> trimmed_texts_of(const Json& answer, const char* key, std::size_t limit) {
  std::vector<std::string> texts;
  if (!answer.is_object()) return texts;
  auto list = answer.find(key);
  if (list == answer.end() || !list->is_array()) return texts;
  for (const Json& element : *list) {
    // The limit counts kept texts, not elements read: with limit 3, the list "a", " ", 7, "b",
    // "c", "d" gives a, b and c.
    if (texts.size() >= limit) break;
    if (!element.is_string()) continue;
    std::string text = trim(element.get<std::string>());
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

}  // namespace velk
