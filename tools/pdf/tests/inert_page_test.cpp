// HTML that reaches the tool is rendered as an inert document: none of its
// scripts run, and it loads nothing but data: addresses and its own server's
// static files (or its own folder's files), however it asks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "server/base/base64.h"
#include "tests/fakes/fake_http_server.h"
#include "tools/pdf/tests/tool_run.h"

namespace velk::pdf {
namespace {

namespace fs = std::filesystem;
using fakes::FakeHttpServer;
using fakes::FakeRequest;
using fakes::FakeResponse;
using testing::fixture;
using testing::PdfPage;
using testing::pixel_at;
using testing::read_file;
using testing::read_pdf;
using testing::Rgb;
using testing::run_tool;
using testing::SilentPort;
using testing::TempFolder;
using testing::write_file;

constexpr const char* kSecret = "SECRET";
// The body's top band, where a style's background shows, is free of text and
// pictures.
const std::string kLayout =
    "<style>html, body, p { margin: 0; } p { padding: 40px 20px 0; } iframe { width: 600px; height: 200px; }</style>";
constexpr double kBackgroundX = 400;
constexpr double kBackgroundY = 10;

FakeResponse typed(std::string type, std::string body) {
  FakeResponse r = FakeResponse::text(200, std::move(body));
  r.headers = {{"Content-Type", std::move(type)}, {"Access-Control-Allow-Origin", "*"}};
  return r;
}

// A server that hands out whatever is asked for, each thing with a secret in
// it a page could draw: pictures, styles, pages and API answers.
FakeResponse anything(const FakeRequest& request) {
  const std::string& path = request.path;
  auto ends_with = [&](const std::string& end) { return path.ends_with(end); };
  if (ends_with(".png")) return typed("image/png", read_file(fixture("dot.png")));
  if (ends_with(".css")) {
    return typed("text/css", "body { background: #00ff00; } .card::after { content: \"SECRET-STYLE\"; }");
  }
  if (ends_with(".js")) return typed("text/javascript", "document.write('SCRIPT-FILE-RAN');");
  if (path.starts_with("/api/")) return FakeResponse::json(200, "[{\"title\":\"SECRET-WORKSHOP\"}]");
  return typed("text/html", "<p>SECRET-PAGE</p>");
}

// `text` with each key replaced by its value wherever it occurs.
std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size())) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

std::string origin_of(int port) { return "http://127.0.0.1:" + std::to_string(port); }

struct Rendered {
  std::string pdf;
  std::vector<PdfPage> pages;
};

// Writes `html` to `page`, renders it beside it and expects a clean
// one-page success.
Rendered render_page(const fs::path& page, const std::string& html, const std::vector<std::string>& more_arguments) {
  fs::path out = page;
  out.replace_extension(".pdf");
  write_file(page, html);
  std::vector<std::string> arguments{"--in", page.string(), "--out", out.string()};
  arguments.insert(arguments.end(), more_arguments.begin(), more_arguments.end());
  const auto run = run_tool(arguments);
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  Rendered rendered{read_file(out), {}};
  rendered.pages = read_pdf(rendered.pdf).value_or(std::vector<PdfPage>{});
  EXPECT_EQ(rendered.pages.size(), 1u) << "no one-page PDF at " << out;
  if (rendered.pages.empty()) rendered.pages.emplace_back();
  return rendered;
}

std::vector<std::string> asked_of(const FakeHttpServer& server) {
  std::vector<std::string> asked;
  for (const auto& r : server.requests()) asked.push_back(r.method + " " + r.path);
  std::sort(asked.begin(), asked.end());
  return asked;
}

std::tuple<int, int, int> background_of(const Rendered& rendered) {
  const Rgb colour = pixel_at(rendered.pdf, 0, kBackgroundX, kBackgroundY);
  return {colour.r, colour.g, colour.b};
}

const std::tuple<int, int, int> kWhite{255, 255, 255};
const std::tuple<int, int, int> kGreen{0, 255, 0};

struct ScriptCase {
  const char* name;
  // {script} stands for a script that leaves "SCRIPT-RAN" in the page, then
  // asks another port and the page's own API for something and sends a
  // DELETE to one of its static files.
  std::string html;
};

class InertPageScripts : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(InertPageScripts, NeitherRunNorReachOut) {
  FakeHttpServer own(anything);
  FakeHttpServer collector(anything);
  const std::string script = filled(
      "document.documentElement.append('SCRIPT-RAN'); fetch('{collector}/collect'); fetch('/api/workshops'); "
      "fetch('/assets/card.css', {method: 'DELETE'});",
      {{"{collector}", origin_of(collector.port())}});
  const std::string html =
      filled("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><p>Inert card</p>{case}</body></html>",
             {{"{case}", GetParam().html}, {"{script}", script}});
  TempFolder temp;
  const auto rendered = render_page(temp / "page.html", html, {"--base-url", own.url("/")});
  const std::string& text = rendered.pages[0].text;
  EXPECT_NE(text.find("Inert card"), std::string::npos) << text;
  EXPECT_EQ(text.find("RAN"), std::string::npos) << text;
  EXPECT_EQ(asked_of(collector), std::vector<std::string>{});
  for (const auto& request : own.requests()) {
    EXPECT_EQ(request.method, "GET") << request.path;
    EXPECT_FALSE(request.path.starts_with("/api/")) << request.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    , InertPageScripts,
    ::testing::Values(
        ScriptCase{"inline_script", "<script>{script}</script>"},
        ScriptCase{"script_file_of_the_own_server", "<script src=\"/card.js\"></script><script>{script}</script>"},
        ScriptCase{"script_of_a_data_frame", "<iframe src=\"data:text/html,<script>{script}</script>\"></iframe>"},
        ScriptCase{"onerror_attribute", "<img src=\"data:,broken\" onerror=\"{script}\">"},
        ScriptCase{"onload_attribute", "<svg onload=\"{script}\" width=\"1\" height=\"1\"></svg>"},
        // Nothing clicks a link here; a frame is what follows a javascript:
        // address on its own.
        ScriptCase{"javascript_address_followed_by_a_frame",
                   "<iframe src=\"javascript:{script} 'SCRIPT-RAN'\"></iframe>"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(InertPageLoads, OtherPortsSeeNoRequestAndGiveNothing) {
  FakeHttpServer own(anything);
  FakeHttpServer other(anything);
  // Never answers: it shows a connection that carries no request yet.
  SilentPort silent;
  const std::string html = filled(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
      "<link rel=\"stylesheet\" href=\"{other}/card.css\"><link rel=\"preconnect\" href=\"{silent}/\">{layout}"
      "</head><body><p class=\"card\">Card</p>"
      "<img src=\"{other}/photo.png\"><iframe src=\"{other}/secret-page\"></iframe></body></html>",
      {{"{other}", origin_of(other.port())}, {"{silent}", origin_of(silent.port())}, {"{layout}", kLayout}});
  TempFolder temp;
  const auto rendered = render_page(temp / "page.html", html, {"--base-url", own.url("/")});
  EXPECT_EQ(asked_of(other), std::vector<std::string>{});
  EXPECT_FALSE(silent.wait_for_connection(std::chrono::milliseconds(0)));
  EXPECT_NE(rendered.pages[0].text.find("Card"), std::string::npos);
  EXPECT_EQ(rendered.pages[0].text.find(kSecret), std::string::npos) << rendered.pages[0].text;
  EXPECT_EQ(rendered.pages[0].images, 0);
  // The other port's style would paint it green.
  EXPECT_EQ(background_of(rendered), kWhite);
}

TEST(InertPageLoads, OwnServerGivesItsStaticFilesButNothingUnderItsApi) {
  FakeHttpServer own(anything);
  const std::string html = filled(
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/assets/card.css\">"
      "{layout}</head><body><p>Card</p>"
      "<img src=\"/assets/photo.png\"><img src=\"data:image/png;base64,{dot}\">"
      "<img src=\"/api/photo.png\"><img src=\"/API/photo.png\"><img src=\"{own}/./api/photo.png\">"
      "<img src=\"file://{fixture}\"><iframe src=\"/api/workshops\"></iframe></body></html>",
      {{"{layout}", kLayout},
       {"{dot}", base64_encode(read_file(fixture("dot.png")))},
       {"{own}", origin_of(own.port())},
       {"{fixture}", fixture("dot.png").string()}});
  TempFolder temp;
  const auto rendered = render_page(temp / "page.html", html, {"--base-url", own.url("/")});
  EXPECT_EQ(asked_of(own), (std::vector<std::string>{"GET /assets/card.css", "GET /assets/photo.png"}));
  // The static picture and the data: one.
  EXPECT_EQ(rendered.pages[0].images, 2);
  EXPECT_EQ(rendered.pages[0].text.find("SECRET-WORKSHOP"), std::string::npos) << rendered.pages[0].text;
  // The own server's style still applies.
  EXPECT_EQ(background_of(rendered), kGreen);
}

TEST(InertPageLoads, WithoutABaseUrlOnlyTheHtmlsOwnFolderIsRead) {
  // Characters that mean something to a pattern must not widen the folder.
  TempFolder temp;
  const fs::path folder = temp / "cards (v1.2)+[x]";
  const fs::path outside = temp / "outside";
  fs::create_directories(folder);
  fs::create_directories(outside);
  fs::copy_file(fixture("dot.png"), folder / "dot.png");
  fs::copy_file(fixture("dot.png"), outside / "dot.png");
  const auto rendered = render_page(folder / "card.html",
                                    filled("<p>Card</p><img src=\"dot.png\"><img src=\"../outside/dot.png\">"
                                           "<img src=\"..%2Foutside%2Fdot.png\"><img src=\"file://{outside}\">",
                                           {{"{outside}", (outside / "dot.png").string()}}),
                                    {});
  EXPECT_EQ(rendered.pages[0].images, 1);
}

}  // namespace
}  // namespace velk::pdf
