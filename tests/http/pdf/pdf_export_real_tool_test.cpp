// POST /api/export/pdf with the real velk-pdf: once with nothing to draw on,
// and once rendering on a display (suites *OnDisplay run under xvfb-run).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/velk_server.h"

#ifndef VELK_PDF_TOOL_BIN
// Runs the export with the velk-pdf whose path the build supplies, each test in a server process
// of its own. RealToolServer gives that server its own temporary and runtime folders; a test sends
// one export, then checks the reply and that the temporary folder is empty again. When
// tool_built() finds no path configured, the test without a display is skipped, while the one on a
// display fails.
#define VELK_PDF_TOOL_BIN ""
#endif

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::read_text_file;
using testing::ServerProcess;
using testing::TempDir;

class RealToolServer {
 public:
  explicit RealToolServer(std::map<std::string, std::optional<std::string>> env = {}) {
    // Entries passed in by the test stay as they are; emplace only fills in what is absent.
    env.emplace("VELK_PDF_BIN", VELK_PDF_TOOL_BIN);
    env.emplace("TMPDIR", temp_.path().string());
    // The web engine's sandbox keeps a small folder per run there.
    env.emplace("XDG_RUNTIME_DIR", runtime_.path().string());
    ServerProcess::Options options;
    options.env = std::move(env);
    server_.emplace(options);
  }
  const ServerProcess& server() const { return *server_; }
  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  TempDir temp_;
  TempDir runtime_;
  // Declared last, so it is destroyed before the two folders it uses.
  std::optional<ServerProcess> server_;
};

bool tool_built() { return std::string(VELK_PDF_TOOL_BIN).size() > 0; }

TEST(PdfExportRealTool, WithoutADisplayTheToolsOwnErrorReachesThePage) {
  if (!tool_built()) GTEST_SKIP() << "built without the tools";
  RealToolServer real({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
  const HttpResponse r = real.server().json("POST", "/api/export/pdf", {{"html", "<p>卡片</p>"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json(), Json({{"error",
                             "PDF 渲染失败：Error: No display to render on: set DISPLAY or "
                             "WAYLAND_DISPLAY (without a desktop session, run velk-pdf under "
                             "xvfb-run -a)"}}));
  EXPECT_EQ(real.temp_entries(), std::vector<std::string>{});
}

TEST(PdfExportOnDisplay, CardBecomesADownloadAndACopy) {
  ASSERT_TRUE(tool_built());
  RealToolServer real;
  const std::string html =
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"></head>"
      "<body><h1>同理心地图</h1><p>工作坊、用户、小组</p></body></html>";
  const HttpResponse r = real.server().json(
      "POST", "/api/export/pdf",
      {{"html", html}, {"filename", "卡片 1"}, {"workshopId", "ws-1a2b3c4d"}, {"format", "a4-portrait"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  // The rendered bytes are not known in advance, so only the start of the file is checked here;
  // the saved copy is compared with this body below.
  EXPECT_EQ(r.body.rfind("%PDF-", 0), 0u);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // The space becomes %20 and the dot %2E, while the digit stays plain.
  EXPECT_EQ(r.header("Content-Disposition"),
            "attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''%E5%8D%A1%E7%89%87%201%2Epdf");
  EXPECT_EQ(read_text_file(real.server().output_dir() / "ws-1a2b3c4d" / "卡片 1.pdf"), r.body);
  EXPECT_EQ(real.temp_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace velk
