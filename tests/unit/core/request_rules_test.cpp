/*
 * Checks the rules that decide how a request is handled: the content type of a static file, which
 * Host values and media types are accepted, which route wins and how a step index is read. Most
 * tests are tables of accepted and refused texts. The routing test builds real routers and runs
 * the chosen handler, so its replies show both the route and the values taken from the path.
 */
#include <gtest/gtest.h>

#include "server/router.h"
#include "server/static_files.h"

namespace velk {
namespace {

// The part after the last dot counts: "x.tar.png" is a PNG, while "a.js.map" ends in an unknown
// extension. A name whose only dot comes first, such as ".html", has no extension and gets the
// fallback type.
TEST(StaticContentType, ByLowerCasedExtension) {
  struct Case {
    const char* name;
    const char* type;
  } cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"APP.JS", "application/javascript; charset=utf-8"},
      {"m.mjs", "application/javascript; charset=utf-8"},
      {"s.Css", "text/css; charset=utf-8"},
      {"d.json", "application/json; charset=utf-8"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.svg", "image/svg+xml"},
      {"favicon.ico", "image/x-icon"},
      {"a.webp", "image/webp"},
      {"voice.wav", "audio/wav"},
      {"x.tar.png", "image/png"},
      {"logo.gif", "application/octet-stream"},
      {"a.htm", "application/octet-stream"},
      {"f.woff2", "application/octet-stream"},
      {"a.js.map", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".env", "application/octet-stream"},
      {".html", "application/octet-stream"},
      {"name.", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(static_content_type(c.name), c.type) << c.name;
}

// The whole host must match, with an optional numeric port after it, so a known name used as a
// prefix, as in "127.0.0.1.evil.com", is refused. An empty port and the bracketed IPv6 form are
// refused as well.
TEST(LoopbackHost, OnlyThisMachinesNames) {
  for (const char* ok : {"127.0.0.1", "127.0.0.1:3456", "localhost", "localhost:13456", "LocalHost:1"}) {
    EXPECT_TRUE(is_loopback_host(ok)) << ok;
  }
  for (const char* bad : {"evil.com", "evil.com:3456", "127.0.0.1.evil.com", "localhost.evil.com", "127.0.0.2",
                          "localhost:", "localhost:80x", "[::1]:3456", "0.0.0.0", "attacker:127.0.0.1"}) {
    EXPECT_FALSE(is_loopback_host(bad)) << bad;
  }
}

// Parameters must be well formed too: "charset" without a value or a non-ASCII parameter name
// turns an otherwise good type into a refusal.
TEST(JsonMediaType, ApplicationJsonOrPlusJsonWithParameters) {
  for (const char* ok :
       {"application/json", "application/json; charset=utf-8", "Application/JSON", "application/vnd.api+json",
        "application/+json", "application/json;charset=\"utf-8\"", " application/json "}) {
    EXPECT_TRUE(is_json_media_type(ok)) << ok;
  }
  for (const char* bad : {"text/plain", "text/json", "application/jsonx", "application/json+", "application",
                          "application/json; charset", "json", "", "application/json; \xe6\x99\xa8=1"}) {
    EXPECT_FALSE(is_json_media_type(bad)) << bad;
  }
}

// Registered in either order, the literal 4 wins over :idx even though both
// patterns start with the same parameter; other numbers take the :idx route.
TEST(PathMatching, LiteralSegmentBeatsAParameterAtTheSamePosition) {
  // Builds a handler that answers with its own name, the id and the index, so one string
  // comparison covers both the route choice and the parsed parameters.
  auto named = [](const char* name) {
    return [name](const AppState&, const RouteInput& input) {
      return plain_text_reply(200, std::string(name) + " " + input.id + " " + std::to_string(input.index));
    };
  };
  std::vector<RouteSpec> param_first = {
      {"POST", "/api/workshops/:id/steps/:idx/generate-image", RouteTakes::nothing, named("param")},
      {"POST", "/api/workshops/:id/steps/4/generate-image", RouteTakes::nothing, named("literal")},
      {"POST", "/api/workshops/:id/steps/:idx/message", RouteTakes::nothing, named("message")},
  };
  // The same three routes with the first two swapped; a router that took the first match would
  // fail with one of the tables.
  std::vector<RouteSpec> literal_first = {param_first[1], param_first[0], param_first[2]};
  // The literal route replies with index 0 because its 4 is not captured as a parameter. "04"
  // differs from the literal text, so it takes the parameter route and is then parsed to 4.
  struct Case {
    const char* target;
    const char* reply;
  } cases[] = {
      {"/api/workshops/ws-1/steps/4/generate-image", "literal ws-1 0"},
      {"/api/workshops/ws-1/steps/5/generate-image", "param ws-1 5"},
      {"/api/workshops/ws-1/steps/04/generate-image", "param ws-1 4"},
      {"/api/workshops/ws-1/steps/4/message", "message ws-1 4"},
  };
  AppState state;
  for (auto* table : {&param_first, &literal_first}) {
    Router router(*table, [](const AppState&, std::string_view) { return plain_text_reply(200, "fallback"); });
    for (const auto& c : cases) {
      Dispatch d = router.route(RequestHead{"POST", c.target, std::nullopt, {}});
      // A refused dispatch has no reply worth comparing, so the test stops here before run is
      // called.
      ASSERT_FALSE(d.refusal.has_value()) << c.target;
      EXPECT_EQ(router.run(state, d).body, c.reply) << c.target;
    }
  }
}

// The limit is that of 64 bits: 18446744073709551615 is accepted, and one more is refused instead
// of wrapping to 0.
TEST(IndexText, OptionalPlusThenDigitsWithinU64) {
  EXPECT_EQ(parse_index_text("4"), 4u);
  EXPECT_EQ(parse_index_text("+2"), 2u);
  EXPECT_EQ(parse_index_text("0004"), 4u);
  EXPECT_EQ(parse_index_text("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"18446744073709551616", "-1", "abc", "+", "", " 1", "1 ", "++1", "1e3"}) {
    EXPECT_FALSE(parse_index_text(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace velk
