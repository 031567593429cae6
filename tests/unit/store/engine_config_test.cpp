/*
 * Pins how resolve_engine_config settles the model and the port: each key on its own, from the
 * request body, then the document, then the defaults of an empty model and port 11434. A value of
 * the wrong type or range is passed over, not reported.
 */
#include <gtest/gtest.h>

#include "server/store/engine_config.h"

namespace velk {
namespace {

TEST(ResolveEngineConfig, BodyThenDocumentThenDefaults) {
  const Json doc = {{"engine", {{"model", "qwen3.5:4b"}, {"port", 11500}}}};
  // An empty model in the body is still text, so it beats the document's. Ports are whole numbers
  // from 0 to 65535, both ends included. The range has to be checked before narrowing to 16 bits,
  // where 70000 would turn into 4464.
  struct Case {
    const char* name;
    Json body;
    Json doc;
    std::string model;
    std::uint16_t port;
  } cases[] = {
      {"no body keys", Json::object(), doc, "qwen3.5:4b", 11500},
      {"empty body model wins", {{"engine", {{"model", ""}}}}, doc, "", 11500},
      {"body model and port", {{"engine", {{"model", "m"}, {"port", 9000}}}}, doc, "m", 9000},
      {"port above range", {{"engine", {{"port", 70000}}}}, doc, "qwen3.5:4b", 11500},
      {"negative port", {{"engine", {{"port", -1}}}}, doc, "qwen3.5:4b", 11500},
      {"fractional port", {{"engine", {{"port", 11600.5}}}}, doc, "qwen3.5:4b", 11500},
      {"port as text", {{"engine", {{"port", "9000"}}}}, doc, "qwen3.5:4b", 11500},
      {"port 0 and 65535 are ports", {{"engine", {{"port", 0}}}}, {{"engine", {{"port", 65535}}}}, "", 0},
      {"unusable everywhere", {{"engine", {{"port", 70000}}}}, {{"engine", {{"port", 70000}}}}, "", 11434},
      {"model not text", {{"engine", {{"model", 5}}}}, {{"engine", {{"model", false}}}}, "", 11434},
      {"bodies that are not objects", Json::array({1}), Json("x"), "", 11434},
      {"document engine not an object", Json(nullptr), {{"engine", "qwen"}}, "", 11434},
      {"keys resolve independently", {{"engine", {{"port", 9100}}}}, doc, "qwen3.5:4b", 9100},
  };
  for (const auto& c : cases) {
    EngineChoice choice = resolve_engine_config(c.body, c.doc);
    EXPECT_EQ(choice.model, c.model) << c.name;
    EXPECT_EQ(choice.port, c.port) << c.name;
  }
}

}  // namespace
}  // namespace velk
