/*
 * Drives the HTTP client against small local servers that record what they receive and reply as
 * told. The tests cover the client's contract: an HTTP status of any kind is a successful answer,
 * while a refused connection, a timeout, too many redirects or a cancelled stream is an error with
 * a text. build_http_client takes just a time limit; build_client takes settings for redirects,
 * ranges and streaming.
 */
#include "server/engines/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/velk_server.h"

namespace velk {
namespace {

using fakes::FakeHttpServer;
using fakes::FakeRequest;
using fakes::FakeResponse;

// Makes a responder that gives the same reply to each request. The reply is captured by value, so
// the caller's copy may change or go away.
FakeHttpServer::Responder always(FakeResponse response) {
  return [response](const FakeRequest&) { return response; };
}

TEST(HttpClient, IgnoresProxyVariablesOfTheEnvironment) {
  FakeHttpServer engine(always(FakeResponse::text(200, "direct")));
  // The proxy address points at a port picked as free, so a client that obeyed any of these
  // variables would fail to connect instead of reaching the engine.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(velk::testing::free_port());
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) {
    setenv(name, dead_proxy.c_str(), 1);
  }
  // An exception for local addresses in these variables would bypass the proxy and let the test
  // pass for the wrong reason.
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
  auto answer = build_http_client(5).request("GET", engine.url("/health"));
  // Cleared before the first ASSERT, because a fatal failure returns at once and would leave the
  // dead proxy set for later tests in this process.
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
    unsetenv(name);

  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().status, 200);
  EXPECT_EQ(answer.value().body, "direct");
  ASSERT_EQ(engine.requests().size(), 1u);
  EXPECT_EQ(engine.requests()[0].target, "/health");  // origin form, not a proxy's absolute URL
}

TEST(HttpClient, HandsRedirectsToTheCallerUnlessAskedToFollow) {
  FakeHttpServer target(always(FakeResponse::text(200, "moved here")));
  FakeHttpServer engine(always(FakeResponse::redirect(302, target.url("/there"))));

  auto plain = build_http_client(5).request("GET", engine.url("/here"));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value().status, 302);
  // header gives a pointer that is null for an absent header, so it is checked before the next
  // line reads through it.
  ASSERT_NE(plain.value().header("location"), nullptr);
  EXPECT_EQ(*plain.value().header("location"), target.url("/there"));
  EXPECT_TRUE(target.requests().empty());

  HttpClientSettings following;
  following.timeout_seconds = 5;
  // One hop is enough here: the engine redirects to the target, and the target answers 200.
  following.max_redirects = 1;
  auto followed = build_client(following).request("GET", engine.url("/here"));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_EQ(followed.value().status, 200);
  EXPECT_EQ(followed.value().body, "moved here");
}

TEST(HttpClient, RedirectLimitStopsALoop) {
  // The server must be running before its own URL is known, so it starts with a default reply and
  // gets the redirect to itself afterwards.
  FakeHttpServer loop(always(FakeResponse{}));
  loop.set_responder(always(FakeResponse::redirect(302, loop.url("/again"))));
  HttpClientSettings settings;
  settings.timeout_seconds = 5;
  settings.max_redirects = 3;
  auto answer = build_client(settings).request("GET", loop.url("/start"));
  EXPECT_FALSE(answer.ok());
  // The first request plus the three redirects allowed make four; the fourth 302 goes over the
  // limit and becomes an error instead of a reply.
  EXPECT_EQ(loop.requests().size(), 4u);
}

TEST(HttpClient, TimeLimitCoversReadingTheBody) {
  // Headers come at once; the body trickles in for longer than the limit.
  FakeResponse slow_body = FakeResponse::text(200, "");
  slow_body.chunks = {"a", "b", "c", "d"};
  // Four chunks with 700 ms between them take about 2.1 seconds, past the limit of one second. No
  // single pause reaches the limit, so a timeout that restarted with each read would not catch
  // this.
  slow_body.chunk_pause = std::chrono::milliseconds(700);
  FakeHttpServer engine(always(slow_body));

  auto answer = build_http_client(1).request("GET", engine.url("/slow"));
  ASSERT_FALSE(answer.ok());
  // The request was answered and then cut off by the limit, not refused.
  EXPECT_EQ(engine.requests().size(), 1u);
  EXPECT_THAT(answer.error(), ::testing::HasSubstr("timed out"));
}

// Covers two ways to fail: nobody listens on the port, or the server takes the request and closes
// without a reply.
TEST(HttpClient, TransportFailuresAreDescribed) {
  FakeResponse silent;
  silent.kind = FakeResponse::Kind::close_silently;
  FakeHttpServer engine(always(silent));

  auto refused =
      build_http_client(5).request("GET", "http://127.0.0.1:" + std::to_string(velk::testing::free_port()) + "/");
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(refused.error().empty());

  auto empty = build_http_client(5).request("GET", engine.url("/"));
  ASSERT_FALSE(empty.ok());
  EXPECT_FALSE(empty.error().empty());
  // The texts must differ, so that a log tells an engine that is not running from one that hangs
  // up.
  EXPECT_NE(empty.error(), refused.error());
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  FakeHttpServer engine(always(FakeResponse::json(200, "{}")));
  const std::string body(5000, 'x');  // large enough that a client might ask for 100-continue
  auto answer =
      build_http_client(5).request("DELETE", engine.url("/api/delete"), {{"Content-Type", "application/json"}}, body);
  ASSERT_TRUE(answer.ok()) << answer.error();
  const auto requests = engine.requests();
  ASSERT_EQ(requests.size(), 1u);
  const FakeRequest& seen = requests[0];
  EXPECT_EQ(seen.method, "DELETE");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.headers.at("content-type"), "application/json");
  // With an Expect header the client would hold the body back until the server agreed, which a
  // simple engine may never do.
  EXPECT_EQ(seen.headers.count("expect"), 0u);
}

// While streaming, a successful body goes to the callback and the body field of the answer stays
// empty, so a large download is not kept in memory as well. A resume_from of 100 asks for
// everything from byte 100 on.
TEST(HttpClient, StreamsSuccessfulBodiesAndAsksForRanges) {
  FakeResponse pieces = FakeResponse::text(206, "");
  pieces.chunks = {"first,", "second,", "third"};
  pieces.chunk_pause = std::chrono::milliseconds(20);
  FakeHttpServer engine(always(pieces));

  std::string streamed;
  HttpClientSettings settings;
  settings.timeout_seconds = 5;
  settings.resume_from = 100;
  settings.on_body_chunk = [&](std::string_view chunk) {
    streamed.append(chunk);
    return true;
  };
  auto answer = build_client(settings).request("GET", engine.url("/file"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().status, 206);
  EXPECT_EQ(streamed, "first,second,third");
  EXPECT_EQ(answer.value().body, "");
  EXPECT_EQ(engine.requests()[0].headers.at("range"), "bytes=100-");

  // Returning false cancels the transfer, and that is reported as a failure although the server
  // had answered 206.
  settings.on_body_chunk = [](std::string_view) { return false; };
  EXPECT_FALSE(build_client(settings).request("GET", engine.url("/file")).ok());
}

// The callback is meant for file content; an error page sent to it would end up in the caller's
// download, so a 404 body goes into the answer instead.
TEST(HttpClient, ErrorBodiesAreCollectedEvenWhenStreaming) {
  FakeHttpServer engine(always(FakeResponse::text(404, "no such file")));
  bool sink_called = false;
  HttpClientSettings settings;
  settings.timeout_seconds = 5;
  // The assignment both records the call and yields true, so the transfer would go on if the
  // callback were ever used.
  settings.on_body_chunk = [&](std::string_view) { return sink_called = true; };
  auto answer = build_client(settings).request("GET", engine.url("/missing"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().status, 404);
  EXPECT_EQ(answer.value().body, "no such file");
  EXPECT_FALSE(sink_called);
}

TEST(HttpClient, EngineClientReportsAnErrorStatusWithoutWaitingForItsBody) {
  FakeResponse endless = FakeResponse::text(503, "");
  endless.chunks = {"still", "going"};
  // Far longer than the client's limit of two seconds. Insisting on the whole body would turn the
  // 503 into a timeout and lose the status.
  endless.chunk_pause = std::chrono::seconds(30);
  FakeHttpServer engine(always(endless));
  auto answer = build_http_client(2).request("GET", engine.url("/api/tags"));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(answer.value().status, 503);
}

// 299 and 599 have no standard phrase, so they get a fixed placeholder; error texts shown to users
// are built in this form.
TEST(HttpClient, StatusLineTextUsesStandardPhrases) {
  const std::pair<long, const char*> cases[] = {
      {200, "200 OK"},
      {302, "302 Found"},
      {404, "404 Not Found"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299 <unknown status code>"},
      {599, "599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(status_line_text(status), text) << status;
}

}  // namespace
}  // namespace velk
