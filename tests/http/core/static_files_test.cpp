/*
 * Writes small files under the root of a running in-process server, requests them over HTTP and
 * compares status, body and content type. gtest builds a new fixture, and so a new server, for
 * every test, and put() runs after that server has started, so a file has to be found at request
 * time. The lookup order that emerges is dist, then public, then dist/index.html as the fallback,
 * with 404 when that index is absent.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::InProcessServer;
using testing::write_text_file;

constexpr const char kNotBuilt[] = "Not Found (请先运行 npm run build)";

class StaticFiles : public ::testing::Test {
 protected:
  void put(const std::string& relative, std::string_view text) { write_text_file(server_.root() / relative, text); }
  InProcessServer server_;
};

TEST_F(StaticFiles, ServesDistThenPublicByPath) {
  put("dist/index.html", "<dist index>");
  put("dist/assets/APP.JS", "js");
  put("dist/logo.gif", "gif");
  put("dist/favicon.ico", "ico");
  // The percent sign is part of the file name on disk: the target is matched without decoding, so
  // a file called "my page.html" would not answer this request.
  put("dist/my%20page.html", "percent");
  put("public/only-public.svg", "svg");
  // Same path as the dist file above with other text, so a reply of "js" shows that dist wins. The
  // upper-case extension must still map to the JavaScript type.
  put("public/assets/APP.JS", "shadowed");
  put("dist/a/b/x.json", "{}");
  struct Case {
    const char* target;
    const char* body;
    const char* type;
  } cases[] = {
      {"/", "<dist index>", "text/html; charset=utf-8"},
      {"/index.html?v=3", "<dist index>", "text/html; charset=utf-8"},
      {"/assets/APP.JS", "js", "application/javascript; charset=utf-8"},
      {"/logo.gif", "gif", "application/octet-stream"},
      {"//favicon.ico", "ico", "image/x-icon"},
      {"/my%20page.html", "percent", "text/html; charset=utf-8"},
      {"/only-public.svg", "svg", "image/svg+xml"},
      {"/a/b/x.json", "{}", "application/json; charset=utf-8"},
      {"/a/b/c", "<dist index>", "text/html; charset=utf-8"},
      {"/assets", "<dist index>", "text/html; charset=utf-8"},
      {"/missing.png", "<dist index>", "text/html; charset=utf-8"},
      {"/api/nothing-here", "<dist index>", "text/html; charset=utf-8"},
      {"/api/health/", "<dist index>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    HttpResponse r = server_.get(c.target);
    EXPECT_EQ(r.status, 200u) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    EXPECT_EQ(r.header("content-type"), c.type) << c.target;
    EXPECT_FALSE(r.header("cache-control").has_value());
  }
  HttpResponse head = server_.request({"HEAD", "/", {}, ""});
  EXPECT_EQ(head.status, 200u);
  // HEAD reports the length GET would have: "<dist index>" is 12 bytes, though no body follows.
  EXPECT_EQ(head.header("content-length"), "12");
  EXPECT_EQ(head.body, "");
}

TEST_F(StaticFiles, DotDotAnywhereIs400WithNothingElse) {
  put("dist/index.html", "i");
  // This file exists, so its 400 below shows that two adjacent dots are refused before any lookup,
  // even inside an ordinary name.
  put("dist/notes..txt", "n");
  for (const char* target : {"/../secret", "/x/..%2F..y", "/notes..txt", "/a..b.js", "/.."}) {
    HttpResponse r = server_.get(target);
    EXPECT_EQ(r.status, 400u) << target;
    EXPECT_EQ(r.body, "");
    EXPECT_FALSE(r.header("content-type").has_value()) << target;
  }
}

TEST_F(StaticFiles, WithoutADistIndexMissingFilesAre404) {
  // A public index answers "/" but is no fallback for unknown paths, which is why /a/b/c still
  // gets 404.
  put("public/index.html", "<public index>");
  HttpResponse root = server_.get("/");
  EXPECT_EQ(root.body, "<public index>");
  HttpResponse r = server_.get("/a/b/c");
  EXPECT_EQ(r.status, 404u);
  EXPECT_EQ(r.body, kNotBuilt);
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");

  // Rebuilt while serving: served at once.
  put("dist/index.html", "<new build>");
  EXPECT_EQ(server_.get("/a/b/c").body, "<new build>");
}

// A named pipe is no regular file: skipped at once like a folder, not waited on.
TEST_F(StaticFiles, NamedPipeIsSkippedWithoutWaiting) {
  put("dist/index.html", "<dist index>");
  fs::path pipe = server_.root() / "dist" / "pipe.js";
  // Opening a pipe for reading normally blocks until a writer appears, which would hang the
  // handler.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  std::string reply = testing::http_raw(server_.port(), "GET /pipe.js HTTP/1.1\r\nConnection: close\r\n\r\n", 3000);
  // Lets a handler stuck opening the pipe go on, so a failure ends cleanly.
  if (int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200")) << reply;
  EXPECT_TRUE(reply.ends_with("<dist index>")) << reply;
}

TEST_F(StaticFiles, HealthReportsWholeSecondsOfUptime) {
  HttpResponse r = server_.get("/api/health");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, R"({"ok":true,"server":"velk-kern","uptimeSecs":0,"version":"2.1.0"})");
  EXPECT_EQ(r.header("content-type"), "application/json");

  // 65900 ms is 65.9 s and must show as 65: the fraction is cut off, not rounded to 66.
  InProcessServer older([](AppState& s) { s.started_at -= std::chrono::milliseconds(65900); });
  EXPECT_EQ(older.get("/api/health").json()["uptimeSecs"], 65);
}

}  // namespace
}  // namespace velk
