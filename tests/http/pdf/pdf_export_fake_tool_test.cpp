// POST /api/export/pdf against stand-in tools: small shell scripts that
// record how they were started and then succeed or fail in one chosen way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/velk_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::HttpResponse;
using testing::read_text_file;
using testing::ServerProcess;
using testing::TempDir;
using testing::write_text_file;

// Drives the PDF export endpoint through a real server process whose renderer is replaced by a
// shell script. A test calls start(), which writes the script into tools_ and by default points
// the server at it and at temp_; post() then sends one export. The script leaves its arguments and
// its HTML input beside itself, and the tests compare these with the reply, with what remains in
// temp_ and with the copies under the output folder. start() has to come before post() and
// output_entries(), which use the running server.
constexpr const char* kDisposition = "attachment; filename=\"velk-export.pdf\"; filename*=UTF-8''";
constexpr const char* kFakePdf = "%PDF-1.7\nfake pages\n";

// Every stand-in first records its arguments (one a line) and the HTML it was
// handed beside itself, then does `behaviour`.
std::string fake_tool_script(const std::string& behaviour) {
  // The argument positions tie the script to the server's command line: $2 is the path after --in
  // and $4 the path after --out, so a behaviour writes its PDF to "$4". The records are
  // overwritten by each run and show only the latest one.
  return "#!/bin/sh\n"
         "here=$(dirname \"$0\")\n"
         "printf '%s\\n' \"$@\" > \"$here/args\"\n"
         "cat \"$2\" > \"$here/html\"\n" +
         behaviour + "\n";
}

// The shell's printf takes this text as its format, so %% comes out as one % and \n as a line
// break; the file then holds exactly kFakePdf.
const std::string kWritesPdf = "printf '" + std::string("%%PDF-1.7\\nfake pages\\n") + "' > \"$4\"";

class PdfExportFakeTool : public ::testing::Test {
 protected:
  // Starts the server with the stand-in as VELK_PDF_BIN and a temporary
  // folder of its own.
  void start(const std::string& behaviour, std::map<std::string, std::optional<std::string>> env = {}) {
    write_tool(tools_.path() / "velk-pdf", behaviour);
    // emplace keeps an entry that is already there, so a test that passes its own VELK_PDF_BIN or
    // TMPDIR overrides these defaults.
    env.emplace("VELK_PDF_BIN", (tools_.path() / "velk-pdf").string());
    env.emplace("TMPDIR", temp_.path().string());
    ServerProcess::Options options;
    options.env = std::move(env);
    server_.emplace(options);
  }

  static void write_tool(const fs::path& path, const std::string& behaviour, bool executable = true) {
    write_text_file(path, fake_tool_script(behaviour));
    fs::permissions(path, executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
  }

  HttpResponse post(const Json& body) const { return server_->json("POST", "/api/export/pdf", body); }

  // The script writes args before its behaviour, so this is true even for a tool that fails at
  // once. A script run from another folder does not count.
  bool tool_ran() const { return fs::exists(tools_.path() / "args"); }

  // Entries count from 0 while the shell counts from 1: entry 1 is $2, entry 7 is $8.
  std::vector<std::string> tool_arguments() const {
    std::vector<std::string> lines;
    std::string text = read_text_file(tools_.path() / "args");
    for (std::size_t at = 0; at < text.size();) {
      const auto end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      // Every line has to end in a line break, as the script's printf format ensures; without one,
      // end would be npos and end + 1 would wrap to 0.
      at = end + 1;
    }
    return lines;
  }

  std::vector<std::string> temp_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(temp_.path())) names.push_back(entry.path().filename().string());
    return names;
  }

  // Everything under the output folder, as paths relative to it.
  std::vector<std::string> output_entries() const {
    std::vector<std::string> names;
    // With an error code, a folder that does not exist gives the end iterator instead of an
    // exception, so the list is simply empty.
    std::error_code ignored;
    for (const auto& entry : fs::recursive_directory_iterator(server_->output_dir(), ignored)) {
      names.push_back(fs::relative(entry.path(), server_->output_dir()).string());
    }
    return names;
  }

  TempDir tools_;
  TempDir temp_;
  // Declared last and so destroyed first, before the folders the server works in.
  std::optional<ServerProcess> server_;
};

TEST_F(PdfExportFakeTool, SuccessAnswersThePdfAsADownloadAndKeepsACopy) {
  start(kWritesPdf);
  const std::string html = "  <!DOCTYPE html><p>同理心地图</p>\n";
  const fs::path copy = server_->output_dir() / "ws-1a2b3c4d" / "同理心地图.pdf";
  write_text_file(copy, "an older export under the same name");

  const HttpResponse r =
      post({{"html", html}, {"filename", " 同理心地图 "}, {"workshopId", "ws-1a2b3c4d"}, {"format", "a4-portrait"}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, kFakePdf);
  EXPECT_EQ(r.header("Content-Type"), "application/pdf");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // The name is trimmed, given .pdf and percent-encoded as UTF-8: five characters of three bytes
  // make fifteen escapes, and even the dot becomes %2E.
  EXPECT_EQ(r.header("Content-Disposition"),
            std::string(kDisposition) + "%E5%90%8C%E7%90%86%E5%BF%83%E5%9C%B0%E5%9B%BE%2Epdf");
  EXPECT_EQ(read_text_file(copy), kFakePdf);

  // The tool got the HTML untrimmed, in a temporary pair named alike, and the
  // server's own address as the base for relative references.
  EXPECT_EQ(read_text_file(tools_.path() / "html"), html);
  const auto args = tool_arguments();
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(args[0], "--in");
  EXPECT_EQ(args[2], "--out");
  EXPECT_EQ(args[4], "--base-url");
  EXPECT_EQ(args[5], "http://127.0.0.1:" + std::to_string(server_->port()) + "/");
  EXPECT_EQ(args[6], "--format");
  EXPECT_EQ(args[7], "a4-portrait");
  const fs::path in(args[1]), out(args[3]);
  EXPECT_EQ(in.parent_path(), temp_.path());
  EXPECT_EQ(out.parent_path(), temp_.path());
  const std::string stem = in.stem().string();
  // The prefix has 9 characters and 32 hex digits follow. A wrong length must stop the test here,
  // since the search from position 9 would also report npos for a stem with nothing after the
  // prefix.
  ASSERT_EQ(stem.size(), 9u + 32u) << stem;
  EXPECT_EQ(stem.substr(0, 9), "velk-pdf-");
  EXPECT_EQ(stem.find_first_not_of("0123456789abcdef", 9), std::string::npos) << stem;
  EXPECT_EQ(in.extension(), ".html");
  EXPECT_EQ(out, temp_.path() / (stem + ".pdf"));
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(PdfExportFakeTool, FormatAndDefaultsAsTheToolSeesThem) {
  start(kWritesPdf);
  // The empty object marks the request sent without a format. The match is exact: upper case,
  // a3-landscape and a number all fall back to a4-landscape.
  const std::pair<Json, std::string> cases[] = {
      {Json::object(), "a4-landscape"},
      {"a1-landscape", "a1-landscape"},
      {"A4-PORTRAIT", "a4-landscape"},
      {"a3-landscape", "a4-landscape"},
      {7, "a4-landscape"},
  };
  for (const auto& [format, expected] : cases) {
    Json body = {{"html", "<p>x</p>"}};
    if (!format.is_object()) body["format"] = format;
    const HttpResponse r = post(body);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(tool_arguments().at(7), expected) << format;
    // No name given, or one that is not text: the default name.
    EXPECT_EQ(r.header("Content-Disposition"), std::string(kDisposition) + "velk%2Dexport%2Epdf");
  }
  EXPECT_EQ(post({{"html", "<p>x</p>"}, {"filename", 12}}).header("Content-Disposition"),
            std::string(kDisposition) + "velk%2Dexport%2Epdf");
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(PdfExportFakeTool, CopyOnlyForAWorkshopIdWithSomethingSafeInIt) {
  start(kWritesPdf);
  // Three ids that yield no folder: one with nothing left once dots and slashes are dropped, a
  // number, and none at all. The download succeeds all the same.
  ASSERT_EQ(post({{"html", "<p>x</p>"}, {"workshopId", "../../"}, {"filename", "a.pdf"}}).status, 200u);
  ASSERT_EQ(post({{"html", "<p>x</p>"}, {"workshopId", 42}, {"filename", "b.pdf"}}).status, 200u);
  ASSERT_EQ(post({{"html", "<p>x</p>"}, {"filename", "c.pdf"}}).status, 200u);
  EXPECT_EQ(output_entries(), std::vector<std::string>{});
  // The id loses its dots and slashes and becomes wsx, while the slash in the file name turns into
  // an underscore: a/b is saved as a_b.pdf.
  ASSERT_EQ(post({{"html", "<p>x</p>"}, {"workshopId", "../ws/x"}, {"filename", "a/b"}}).status, 200u);
  EXPECT_EQ(output_entries(), (std::vector<std::string>{"wsx", "wsx/a_b.pdf"}));
  EXPECT_EQ(read_text_file(server_->output_dir() / "wsx" / "a_b.pdf"), kFakePdf);
}

// A name the system would cut at a NUL ("workshop-snapshot.json" before
// ".pdf") must not land on the workshop's snapshot; a link placed at the
// copy's name is replaced, not written through.
TEST_F(PdfExportFakeTool, TheCopyLandsOnlyOnItsOwnName) {
  start(kWritesPdf);
  const fs::path folder = server_->output_dir() / "ws-1a2b3c4d";
  write_text_file(folder / "workshop-snapshot.json", "the snapshot");
  write_text_file(tools_.path() / "victim", "someone else's file");
  fs::create_symlink(tools_.path() / "victim", folder / "velk-export.pdf");

  // Appending the character keeps the NUL in the string, whereas inside the literal it would end
  // the text. The server puts an underscore in its place, which gives workshop-snapshot.json_.pdf.
  const std::string cut_name = std::string("workshop-snapshot.json") + '\0';
  const HttpResponse r = post({{"html", "<p>x</p>"}, {"workshopId", "ws-1a2b3c4d"}, {"filename", cut_name}});
  ASSERT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.header("Content-Disposition"), std::string(kDisposition) + "workshop%2Dsnapshot%2Ejson%5F%2Epdf");
  EXPECT_EQ(read_text_file(folder / "workshop-snapshot.json"), "the snapshot");
  EXPECT_EQ(read_text_file(folder / "workshop-snapshot.json_.pdf"), kFakePdf);

  ASSERT_EQ(post({{"html", "<p>x</p>"}, {"workshopId", "ws-1a2b3c4d"}}).status, 200u);
  EXPECT_EQ(read_text_file(tools_.path() / "victim"), "someone else's file");
  EXPECT_FALSE(fs::is_symlink(folder / "velk-export.pdf"));
  EXPECT_EQ(read_text_file(folder / "velk-export.pdf"), kFakePdf);
  std::vector<std::string> entries = output_entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"ws-1a2b3c4d", "ws-1a2b3c4d/velk-export.pdf",
                                               "ws-1a2b3c4d/workshop-snapshot.json",
                                               "ws-1a2b3c4d/workshop-snapshot.json_.pdf"}));
}

// The script gives up after 600 rounds of 0.05 s, about 30 seconds of sleep, and exits 3, so
// exports run one after the other fail instead of hanging. The marker carries the HTML file's
// name: two exports sharing one temporary name would leave a single marker and time out too.
TEST_F(PdfExportFakeTool, ExportsAtTheSameTimeRunSideBySideOnTheirOwnFiles) {
  // Each stand-in marks its start and answers only once the other has
  // started too, so two exports that waited for each other would fail.
  start(
      "touch \"$here/started-$(basename \"$2\")\"\n"
      "i=0\n"
      "while [ \"$(ls \"$here\" | grep -c '^started-')\" -lt 2 ]; do\n"
      "  i=$((i+1)); [ $i -gt 600 ] && exit 3; sleep 0.05\n"
      "done\n" +
      kWritesPdf);
  HttpResponse replies[2];
  std::thread other([&] { replies[1] = post({{"html", "<p>二</p>"}, {"workshopId", "ws-2"}}); });
  replies[0] = post({{"html", "<p>一</p>"}, {"workshopId", "ws-1"}});
  other.join();
  for (const auto& r : replies) {
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, kFakePdf);
  }
  std::set<std::string> started;
  for (const auto& entry : fs::directory_iterator(tools_.path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("started-", 0) == 0) started.insert(name);
  }
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(read_text_file(server_->output_dir() / "ws-1" / "velk-export.pdf"), kFakePdf);
  EXPECT_EQ(read_text_file(server_->output_dir() / "ws-2" / "velk-export.pdf"), kFakePdf);
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(PdfExportFakeTool, BlankHtmlIsRefusedWithoutRunningTheTool) {
  start(kWritesPdf);
  for (const Json& html : {Json(" \n\t\u3000"), Json(""), Json(5), Json(nullptr)}) {
    const HttpResponse r = post({{"html", html}, {"workshopId", "ws-1"}});
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.body, R"({"error":"缺少要导出的 HTML 内容"})");
  }
  EXPECT_EQ(post(Json::object()).status, 400u);
  EXPECT_FALSE(tool_ran());
  EXPECT_EQ(output_entries(), std::vector<std::string>{});
}

// The label becomes the end of the test's name, so it keeps to letters, digits and underscores;
// error is the whole expected message.
struct FailureCase {
  const char* label;
  std::string behaviour;
  std::string error;
};

class PdfExportToolFailures : public PdfExportFakeTool, public ::testing::WithParamInterface<FailureCase> {};

// The script records its start before it misbehaves, so tool_ran() holds in every case. No copy
// may appear even when a complete PDF was written before the failure.
TEST_P(PdfExportToolFailures, AnswerTheErrorAndLeaveNothingBehind) {
  const auto& c = GetParam();
  start(c.behaviour);
  const HttpResponse r = post({{"html", "<p>卡片</p>"}, {"workshopId", "ws-1a2b3c4d"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json(), Json({{"error", c.error}})) << r.body;
  EXPECT_TRUE(tool_ran());
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
  EXPECT_EQ(output_entries(), std::vector<std::string>{});
}

// The message tells which stage failed: the run, reading the file or the check of its header. The
// killed script wrote nothing to standard error, so its message ends at the colon. The folder case
// also shows that cleanup removes a directory left at the output path.
INSTANTIATE_TEST_SUITE_P(
    , PdfExportToolFailures,
    ::testing::Values(
        // What the tool half wrote goes too; its standard error is trimmed and
        // bytes that are no UTF-8 become U+FFFD.
        FailureCase{"tool_reports_an_error",
                    kWritesPdf + "\nprintf 'progress on stdout\\n'\n"
                                 "printf '\\n Error: No display to render on: set DISPLAY \\377\\n\\n' >&2\nexit 1",
                    "PDF 渲染失败：Error: No display to render on: set DISPLAY \uFFFD"},
        FailureCase{"tool_killed_by_a_signal", kWritesPdf + "\nkill -9 $$", "PDF 渲染失败："},
        FailureCase{"tool_exits_0_without_a_pdf", "exit 0",
                    "读取生成的 PDF 失败：No such file or directory (os error 2)"},
        FailureCase{"tool_writes_no_pdf", "printf 'PDF-1.7 not quite' > \"$4\"", "生成的 PDF 文件头校验失败。"},
        FailureCase{"tool_writes_four_bytes", "printf '%%PDF' > \"$4\"", "生成的 PDF 文件头校验失败。"},
        FailureCase{"tool_makes_a_folder", "mkdir \"$4\"", "读取生成的 PDF 失败：Is a directory (os error 21)"}),
    [](const auto& test_info) { return std::string(test_info.param.label); });

TEST_F(PdfExportFakeTool, ToolThatCannotStart) {
  start(kWritesPdf);
  // The file still exists, so the lookup finds it; starting it is what fails, with EACCES (13 on
  // Linux), because no execute bit is set.
  write_tool(tools_.path() / "velk-pdf", kWritesPdf, /*executable=*/false);
  const HttpResponse r = post({{"html", "<p>x</p>"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json(), Json({{"error", "执行 PDF 渲染失败：Permission denied (os error 13)"}}));
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});
}

TEST_F(PdfExportFakeTool, TemporaryFolderThatIsMissing) {
  // The HTML is written before the tool is started, so a missing folder ends the export at that
  // step.
  start(kWritesPdf, {{"TMPDIR", (temp_.path() / "gone").string()}});
  const HttpResponse r = post({{"html", "<p>x</p>"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json(), Json({{"error", "写入临时 HTML 失败：No such file or directory (os error 2)"}}));
  EXPECT_FALSE(tool_ran());
}

TEST_F(PdfExportFakeTool, ToolLookedForUnderTheResourceRootWhenTheVariableNamesNoFile) {
  // The variable names a folder, which is not accepted as the tool, and runtime/velk-pdf does not
  // exist yet, so the first request finds nothing.
  start(kWritesPdf, {{"VELK_PDF_BIN", tools_.path().string()}});
  HttpResponse r = post({{"html", "<p>x</p>"}});
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.json(), Json({{"error", "未找到原生 PDF 渲染工具 velk-pdf。"}}));
  EXPECT_FALSE(tool_ran());
  EXPECT_EQ(temp_entries(), std::vector<std::string>{});

  // The server's resource root is its working folder.
  const fs::path runtime_tool = server_->root() / "runtime" / "velk-pdf";
  // Added while the server runs and found by the next request, so the lookup is not settled once
  // at startup.
  write_tool(runtime_tool, kWritesPdf);
  r = post({{"html", "<p>x</p>"}});
  EXPECT_EQ(r.status, 200u) << r.body;
  EXPECT_EQ(r.body, kFakePdf);
  EXPECT_TRUE(fs::exists(runtime_tool.parent_path() / "args"));
}

}  // namespace
}  // namespace velk
