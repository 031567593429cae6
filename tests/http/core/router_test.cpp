// The router and HTTP layer against a table of echoing handlers shaped like
// the real one, so these rules are tested whatever routes are registered.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "server/http_server.h"
#include "server/router.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using testing::HttpRequest;
using testing::HttpResponse;

// Sends back exactly what the router handed to the handler, so a test can compare one string and
// cover matching, decoding and body parsing at once. Keys are written in sorted order, hence
// "body" comes first in the expected replies. Parts that a route has no use for show up as null, 0
// or an empty object.
Reply echo(const AppState&, const RouteInput& input) {
  Json out = {{"id", input.id}, {"index", input.index}, {"body", input.body}, {"query", input.query}};
  return json_reply(out);
}

Reply named(const char* name) { return json_reply(Json{{"route", name}}); }

// One server serves the whole suite. The handlers in its table keep nothing between requests, so
// the tests can run in any order; a route that stored something would break that. The fixture also
// hides the class under test from unqualified lookup, which is why the latter is written
// velk::Router.
class Router : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The order of the entries is part of the tests: the Allow header lists methods as registered
    // here. The literal step 4 route stands after the :idx routes, so a literal match cannot win
    // merely by being registered first.
    std::vector<RouteSpec> table = {
        {"GET", "/api/health", RouteTakes::nothing, [](const AppState&, const RouteInput&) { return named("health"); }},
        {"GET", "/api/engine/status", RouteTakes::query, echo},
        {"POST", "/api/voice/tts", RouteTakes::body, echo},
        {"GET", "/api/workshops", RouteTakes::nothing, echo},
        {"POST", "/api/workshops", RouteTakes::body, echo},
        {"GET", "/api/workshops/:id", RouteTakes::nothing, echo},
        {"PATCH", "/api/workshops/:id", RouteTakes::body, echo},
        {"DELETE", "/api/workshops/:id", RouteTakes::nothing, echo},
        {"POST", "/api/workshops/:id/steps/:idx/enter", RouteTakes::nothing, echo},
        {"POST", "/api/workshops/:id/steps/:idx/message", RouteTakes::body, echo},
        {"POST", "/api/workshops/:id/steps/4/generate-image", RouteTakes::body,
         [](const AppState&, const RouteInput&) { return named("generate-image"); }},
        {"PUT", "/api/workshops/:id/artifacts/:card_idx", RouteTakes::body, echo},
        {"GET", "/boom", RouteTakes::nothing,
         [](const AppState&, const RouteInput&) -> Reply { throw std::runtime_error("fault"); }},
    };
    auto state = std::make_shared<AppState>();
    // The fallback repeats the target as it received it, query string included, so a reply shows
    // both that no route matched and that nothing was decoded on the way.
    auto router = std::make_shared<velk::Router>(std::move(table), [](const AppState&, std::string_view target) {
      return plain_text_reply(200, "fallback " + std::string(target));
    });
    // The first option is the number of I/O threads.
    server_ = new HttpServer(state, router, HttpServerOptions{2, 4});
    // Port 0 lets the system pick a free port, so parallel test runs do not collide. The port
    // returned by bind is the one that send() connects to, so it has to be stored before any test
    // runs.
    port_ = server_->bind(0).value();
    server_->start();
  }
  static void TearDownTestSuite() { delete server_; }

  // Sends one request to the shared server. The content type defaults to JSON for every method;
  // pass std::nullopt to leave the header out altogether, which is not the same as sending an
  // empty one.
  static HttpResponse send(std::string method, std::string target, std::string body = "",
                           std::optional<std::string> type = "application/json") {
    HttpRequest req;
    req.method = std::move(method);
    req.target = std::move(target);
    req.body = std::move(body);
    if (type) req.headers.emplace_back("Content-Type", *type);
    return http_request(port_, req);
  }

  static inline HttpServer* server_ = nullptr;
  static inline std::uint16_t port_ = 0;
};

// Both .../steps/4/generate-image and .../steps/4/message have the segment 4, but only the first
// has a literal route, so the second must still reach :idx and give index 4. Literal segments are
// compared undecoded, so %68ealth is not health, while parameters are decoded: %32 becomes 2. A
// plus sign stays a plus in an id, a malformed escape such as %zz is kept as text, and an empty
// segment does not count as an id.
TEST_F(Router, MatchesPathsByteForByteWithTheLiteralBeforeTheParameter) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;  // expected reply body, or its start for the fallback
  } cases[] = {
      {"POST", "/api/workshops/ws-1/steps/4/generate-image", R"({"route":"generate-image"})"},
      {"POST", "/api/workshops/ws-1/steps/4/message", R"({"body":{},"id":"ws-1","index":4,"query":{}})"},
      {"POST", "/api/workshops/ws-1/steps/+2/message", R"({"body":{},"id":"ws-1","index":2,"query":{}})"},
      {"POST", "/api/workshops/ws%2D1/steps/%32/message", R"({"body":{},"id":"ws-1","index":2,"query":{}})"},
      {"GET", "/api/workshops/%E6%99%A8%E5%85%89", R"({"body":null,"id":"晨光","index":0,"query":{}})"},
      {"GET", "/api/workshops/a+b%zz", R"({"body":null,"id":"a+b%zz","index":0,"query":{}})"},
      {"GET", "/api/health", R"({"route":"health"})"},
      {"GET", "/api/health/", "fallback /api/health/"},
      {"GET", "/api//health", "fallback /api//health"},
      {"GET", "/API/health", "fallback /API/health"},
      {"GET", "/api/%68ealth", "fallback /api/%68ealth"},
      {"GET", "/api/workshops/", "fallback /api/workshops/"},
      {"GET", "/api/nothing?x=1", "fallback /api/nothing?x=1"},
  };
  for (const auto& c : cases) {
    // The POST routes reached here with a body parse it, so they need valid JSON and echo {}. The
    // GET routes take none and echo null.
    HttpResponse r = send(c.method, c.target, std::string(c.method) == "POST" ? "{}" : "");
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

// A path that fits a route is answered from that route's methods even when the fallback could
// serve it: GET on the tts path gives 405 with "POST". HEAD is listed right after GET without
// being registered. An unknown path belongs to the fallback, which takes only GET and HEAD, so PUT
// there is 405 and not 404. Step 04 is not the literal 4, so it ends up there as well.
TEST_F(Router, OtherMethodsGet405WithTheAllowListInRegistrationOrder) {
  struct Case {
    const char* method;
    const char* target;
    const char* allow;
  } cases[] = {
      {"DELETE", "/api/health", "GET,HEAD"},
      {"GET", "/api/voice/tts", "POST"},
      {"PUT", "/api/workshops", "GET,HEAD,POST"},
      {"POST", "/api/workshops/ws-1", "GET,HEAD,PATCH,DELETE"},
      {"GET", "/api/workshops/ws-1/artifacts/3", "PUT"},
      {"GET", "/api/workshops/ws-1/steps/4/generate-image", "POST"},
      {"PUT", "/no/such/path", "GET,HEAD"},
      {"POST", "/api/workshops/ws-1/steps/04/generate-image", "GET,HEAD"},
      {"OPTIONS", "/api/workshops", "GET,HEAD,POST"},
  };
  for (const auto& c : cases) {
    HttpResponse r = send(c.method, c.target, "{}");
    EXPECT_EQ(r.status, 405u) << c.method << " " << c.target;
    // header() gives an optional, so a missing Allow header fails this comparison too.
    EXPECT_EQ(r.header("allow"), c.allow) << c.method << " " << c.target;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("content-type").has_value());
  }
}

TEST_F(Router, HeadRunsTheGetHandlerAndSendsNoBody) {
  HttpResponse get = send("GET", "/api/health");
  HttpResponse head = send("HEAD", "/api/health");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
  // The length is that of the body GET would have sent, although none follows.
  EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.header("content-type"), "application/json");
  // The fallback answers HEAD the same way: "fallback /anything" makes 18.
  EXPECT_EQ(send("HEAD", "/anything").header("content-length"),
            std::to_string(std::string("fallback /anything").size()));
  // The raw bytes: nothing follows the blank line of a HEAD reply.
  std::string raw = testing::http_raw(port_, "HEAD /api/health HTTP/1.1\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
  EXPECT_NE(raw.find("Date: "), std::string::npos);
}

// The index must fit an unsigned 64-bit number: 18446744073709551616 is one more than the largest,
// and a minus sign or a leading space is refused, though "+2" passes in the matching test. "index
// 1" is the parameter's position counted from 0, after id. The value is quoted after decoding,
// with quotes, backslashes and control characters escaped and other text left readable. A bad id
// is reported even when the index is bad too.
TEST_F(Router, PathParametersThatDoNotDecodeAreRefusedFirst) {
  struct Case {
    const char* target;
    const char* text;
  } cases[] = {
      {"/api/workshops/ws-1/steps/abc/message",
       "Invalid URL: Cannot parse value at index 1 with value `\"abc\"` to a `u64`"},
      {"/api/workshops/ws-1/steps/-1/message",
       "Invalid URL: Cannot parse value at index 1 with value `\"-1\"` to a `u64`"},
      {"/api/workshops/ws-1/steps/18446744073709551616/message",
       "Invalid URL: Cannot parse value at index 1 with value `\"18446744073709551616\"` to a `u64`"},
      {"/api/workshops/ws-1/steps/%22a%5C%0A/message",
       "Invalid URL: Cannot parse value at index 1 with value `\"\\\"a\\\\\\n\"` to a `u64`"},
      {"/api/workshops/ws-1/steps/%201/message",
       "Invalid URL: Cannot parse value at index 1 with value `\" 1\"` to a `u64`"},
      {"/api/workshops/ws-1/steps/%C2%85%01%E6%99%A8/message",
       "Invalid URL: Cannot parse value at index 1 with value `\"\\u{85}\\u{1}晨\"` to a `u64`"},
      {"/api/workshops/%FF/steps/1/message", "Invalid URL: Invalid UTF-8 in `id`"},
      {"/api/workshops/%FF/steps/x/message", "Invalid URL: Invalid UTF-8 in `id`"},
      {"/api/workshops/ws-1/steps/%FF/message", "Invalid URL: Invalid UTF-8 in `idx`"},
      {"/api/workshops/ws-1/artifacts/x1", "Invalid URL: Cannot parse value at index 1 with value `\"x1\"` to a `u64`"},
  };
  for (const auto& c : cases) {
    // A bad body as well: the path is answered first.
    std::string method = std::string(c.target).find("artifacts") != std::string::npos ? "PUT" : "POST";
    // Content type and JSON are both wrong here, so checking either before the path would give
    // another status or text.
    HttpResponse r = send(method, c.target, "{", "text/plain");
    EXPECT_EQ(r.status, 400u) << c.target;
    EXPECT_EQ(r.body, c.text) << c.target;
    EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  }
}

TEST_F(Router, QueryMapForRoutesThatTakeIt) {
  HttpResponse r = send("GET", "/api/engine/status?port=%2B11500&x=a+b&x=c&flag");
  // %2B decodes to a plus while a bare plus becomes a space, the last of two equal keys wins, and
  // a key without "=" gets an empty string. Values stay strings: "+11500" is not turned into a
  // number.
  EXPECT_EQ(r.json()["query"], (Json{{"port", "+11500"}, {"x", "c"}, {"flag", ""}}));
  // Routes that do not take the query ignore it.
  EXPECT_EQ(send("GET", "/api/workshops/ws-1?id=other").json()["id"], "ws-1");
}

// The content type is judged before the body, so a valid {} is still refused with 415 under
// text/plain or no type at all. Parameters after the type and any +json suffix tried here are
// accepted. The document may be any JSON value, with blanks around it, but nothing else may
// follow: in "{} x" the x is the fourth character, hence column 4.
TEST_F(Router, BodyRulesAndTheirPlainTextRefusals) {
  struct Case {
    std::optional<std::string> type;
    std::string body;
    unsigned status;
    const char* reply;  // exact body, or nullptr for an echo
  } cases[] = {
      {"text/plain", "{}", 415, "Expected request with `Content-Type: application/json`"},
      {std::nullopt, "{}", 415, "Expected request with `Content-Type: application/json`"},
      {"application/json; charset=utf-8", "{\"a\":1}", 200, nullptr},
      {"application/merge-patch+json", "[1]", 200, nullptr},
      {"application/json", "", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {"application/json", "{} x", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 4"},
      {"application/json", " 5 ", 200, nullptr},
  };
  for (const auto& c : cases) {
    HttpResponse r = send("POST", "/api/workshops", c.body, c.type);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.reply != nullptr) {
      EXPECT_EQ(r.body, c.reply);
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
    }
  }
  // Of two equal keys in an object the later one is kept.
  EXPECT_EQ(send("POST", "/api/workshops", R"({"a":1,"a":2})").json()["body"], (Json{{"a", 2}}));
  // A route without a body ignores body and content type alike.
  EXPECT_EQ(send("POST", "/api/workshops/ws-1/steps/0/enter", "not json", std::nullopt).status, 200u);
  // An unread body reaches the handler as null, not as an empty object.
  EXPECT_EQ(send("POST", "/api/workshops/ws-1/steps/0/enter", "", std::nullopt).json()["body"], Json());
  // Nesting: 128 levels parse, 129 do not.
  EXPECT_EQ(send("POST", "/api/workshops", std::string(128, '[') + std::string(128, ']')).status, 200u);
  HttpResponse deep = send("POST", "/api/workshops", std::string(129, '[') + std::string(129, ']'));
  EXPECT_EQ(deep.status, 400u);
  // Only the prefix is compared, so the wording for too deep nesting is left open.
  EXPECT_TRUE(deep.body.starts_with("Failed to parse the request body as JSON: ")) << deep.body;
}

TEST_F(Router, BodyLimitIsExactlyThirtyMebibytes) {
  // Two quotes plus limit - 2 letters make a valid JSON string of exactly the limit.
  std::string exact = "\"" + std::string(REQUEST_BODY_LIMIT - 2, 'x') + "\"";
  HttpResponse ok = send("POST", "/api/voice/tts", exact);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.json()["body"].get<std::string>().size(), REQUEST_BODY_LIMIT - 2);

  // One trailing blank keeps the JSON valid, so the length alone can cause the refusal.
  HttpResponse over = send("POST", "/api/voice/tts", exact + " ");
  EXPECT_EQ(over.status, 413u);
  EXPECT_EQ(over.body, "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(over.header("content-type"), "text/plain; charset=utf-8");

  // Without a length up front the limit is met while reading.
  std::string chunk(1 << 20, ' ');
  // Written by hand because the request must carry no Content-Length; the server cannot know the
  // size until the chunks arrive.
  std::string raw =
      "POST /api/voice/tts HTTP/1.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  char size_line[32];
  // Chunk sizes are hexadecimal: 1 << 20 bytes are announced as 100000.
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", chunk.size());
  // Thirty chunks of one mebibyte would just reach the limit; the thirty-first goes over it. The
  // content is only blanks, which is no JSON value, so getting 413 and not 400 shows that the
  // limit comes before parsing.
  for (int i = 0; i < 31; ++i) raw += size_line + chunk + "\r\n";
  raw += "0\r\n\r\n";
  std::string reply = testing::http_raw(port_, raw);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 413")) << reply.substr(0, 100);
  EXPECT_TRUE(reply.ends_with("Failed to buffer the request body: length limit exceeded"));
}

// The host is compared as a whole name without its port, so 127.0.0.1.evil.example is refused
// despite how it starts. A request with no Host header is let through; the raw requests in the
// other tests rely on that.
TEST_F(Router, ForeignHostIsRefusedBeforeAnyHandler) {
  struct Case {
    std::optional<std::string> host;
    unsigned status;
  } cases[] = {
      {"127.0.0.1:1", 200},  {"localhost", 200},         {"localhost:3456", 200},         {std::nullopt, 200},
      {"evil.example", 403}, {"evil.example:3456", 403}, {"127.0.0.1.evil.example", 403},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.target = "/api/health";
    // Keeps the helper from adding a Host of its own, so that each case sends precisely the header
    // it names, or none.
    req.send_host = false;
    if (c.host) req.headers.emplace_back("Host", *c.host);
    HttpResponse r = http_request(port_, req);
    EXPECT_EQ(r.status, c.status) << c.host.value_or("(none)");
    if (c.status == 403) {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_FALSE(r.body.empty());
    }
  }
  // Even a route that would change something never runs.
  HttpRequest del;
  del.method = "DELETE";
  del.target = "/api/workshops/ws-1";
  del.headers.emplace_back("Host", "rebound.example");
  // DELETE on this path is registered and would echo with 200, so 403 means the host was checked
  // first.
  EXPECT_EQ(http_request(port_, del).status, 403u);
}

TEST_F(Router, KeepAliveServesSeveralRequestsOnOneConnection) {
  // All three requests are written at once, so the server must find where each ends: the second by
  // its Content-Length. The last asks for the connection to close, which ends the reply that
  // http_raw collects.
  std::string raw =
      "GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n"
      "POST /api/workshops HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"
      "GET /api/health HTTP/1.1\r\nConnection: close\r\n\r\n";
  std::string reply = testing::http_raw(port_, raw);
  std::size_t count = 0;
  // The step past each hit keeps the search from finding the same status line again.
  for (std::size_t pos = 0; (pos = reply.find("HTTP/1.1 200 OK", pos)) != std::string::npos; ++pos) ++count;
  EXPECT_EQ(count, 3u) << reply;
  // HTTP/1.0 closes after one reply unless asked otherwise.
  std::string old = testing::http_raw(port_, "GET /api/health HTTP/1.0\r\n\r\nGET /api/health HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(old.starts_with("HTTP/1.0 200 OK"));
  // Starting at offset 5 skips the first status line, so a hit would mean that the second request
  // was answered as well.
  EXPECT_EQ(old.find("HTTP/1.0 200", 5), std::string::npos);
}

// A fault is answered, not hung up on, and told once on standard error.
TEST_F(Router, FaultInAHandlerIsAnswered500AndWrittenOnOneLine) {
  ::testing::internal::CaptureStderr();
  HttpResponse r = send("GET", "/boom");
  // Capturing ends before the checks, so their own failure messages are not swallowed.
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.status, 500u) << r.body;
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.body, "{\"error\":\"服务内部错误\"}");
  ASSERT_FALSE(err.empty());
  // The first newline is also the last character, so exactly one line was written.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
  EXPECT_NE(err.find("/boom"), std::string::npos) << err;
  EXPECT_NE(err.find("fault"), std::string::npos) << err;
  // The fault must not take down the thread or the server that handled it.
  EXPECT_EQ(send("GET", "/api/health").status, 200u);
}

// A handler that waits does not hold up another request: the slow one is
// released only after the fast one has been answered.
TEST(HttpLayer, SlowHandlerNeverDelaysAnotherRequest) {
  constexpr int kSlowRequests = 3;
  std::promise<void> release;
  // Several handler calls wait for the same event, which a plain future does not allow; each copy
  // of a shared future can be waited on.
  std::shared_future<void> released = release.get_future().share();
  // The fast request goes out only once every slow one is inside its handler.
  auto slow_inside = std::make_shared<std::atomic<int>>(0);
  std::promise<void> all_inside;
  std::shared_future<void> all_slow_inside = all_inside.get_future().share();
  // A promise can only be moved, but the initializer list below copies its entries and so their
  // handlers. The shared pointer makes the lambda copyable.
  auto all_inside_setter = std::make_shared<std::promise<void>>(std::move(all_inside));
  std::vector<RouteSpec> table = {
      {"GET", "/slow", RouteTakes::nothing,
       [released, slow_inside, all_inside_setter](const AppState&, const RouteInput&) {
         // The atomic increment lets exactly one call see 3, so set_value runs once; a second call
         // would throw.
         if (++*slow_inside == kSlowRequests) all_inside_setter->set_value();
         // The time limit turns a missing release into a "timed out" reply instead of a test that
         // hangs.
         bool in_time = released.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
         return plain_text_reply(200, in_time ? "released" : "timed out");
       }},
      {"GET", "/fast", RouteTakes::nothing,
       [](const AppState&, const RouteInput&) { return plain_text_reply(200, "fast"); }},
  };
  auto router =
      std::make_shared<velk::Router>(std::move(table), [](const AppState&, std::string_view) { return Reply{}; });
  // One I/O thread on purpose: waiting must not happen on it.
  HttpServer server(std::make_shared<AppState>(), router, HttpServerOptions{1, 8});
  std::uint16_t port = server.bind(0).value();
  server.start();
  std::vector<std::future<HttpResponse>> slow;
  for (int i = 0; i < kSlowRequests; ++i) {
    // launch::async gives each request its own thread. A deferred one would not be sent until
    // get(), and the handlers would never all be occupied.
    slow.push_back(std::async(std::launch::async, [port] { return testing::http_get(port, "/slow"); }));
  }
  const bool arrived = all_slow_inside.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(arrived) << "the slow requests never reached their handler";
  // Without all slow requests waiting, a quick answer would prove nothing.
  if (arrived) {
    EXPECT_EQ(testing::http_get(port, "/fast").body, "fast");
  }
  // Runs whether or not the checks above passed, so waiting handlers finish and get() below can
  // return.
  release.set_value();
  for (auto& s : slow) EXPECT_EQ(s.get().body, "released");
}

}  // namespace
}  // namespace velk
