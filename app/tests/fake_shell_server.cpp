// Stands in for velk-server inside a test bundle, so a test can see what the
// shell started and what its page did. Everything it learns goes to files in
// the folder named by VELK_TEST_CONTROL:
//   launch.txt    working directory, arguments and VELK_* variables at start
//   requests.log  one line per request to /record, its query
//   terminated    written when SIGTERM arrived
//   launches.log  one line per start
// When the file "fail" exists there, it writes that file's text to standard
// error and exits with status 3 before it listens, as a server that gives up.
// It answers /api/workshops with 503 until the file "go" exists there, then
// with 200; "/" with the page in app/dist/ of its working directory; and
// /report.pdf with a small PDF as an attachment; /pdf-wanted with 200 once
// the file "pdf" exists there.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/fakes/fake_http_server.h"
#include "tests/support/velk_server.h"

namespace {

using velk::fakes::FakeHttpServer;
using velk::fakes::FakeRequest;
using velk::fakes::FakeResponse;

constexpr const char* kPdf =
    "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Count 0/Kids[]>>endobj\n"
    "trailer<</Root 1 0 R>>\n%%EOF\n";

}  // namespace

int main(int argc, char** argv) {
  const char* control_text = std::getenv("VELK_TEST_CONTROL");
  const char* port_text = std::getenv("VELK_PORT");
  if (control_text == nullptr || port_text == nullptr) return 2;
  const std::filesystem::path control = control_text;
  const std::filesystem::path cwd = std::filesystem::current_path();

  std::ofstream(control / "launches.log", std::ios::app) << ::getpid() << "\n" << std::flush;
  if (std::filesystem::exists(control / "fail")) {
    std::cerr << velk::testing::read_text_file(control / "fail") << std::flush;
    return 3;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  {
    std::ofstream launch(control / "launch.txt.part");
    launch << "pid=" << ::getpid() << "\n";
    launch << "cwd=" << cwd.string() << "\n";
    for (int i = 1; i < argc; ++i) launch << "arg=" << argv[i] << "\n";
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string(*entry).rfind("VELK_", 0) == 0 && std::string(*entry).rfind("VELK_TEST_", 0) != 0) {
        launch << *entry << "\n";
      }
    }
  }
  FakeHttpServer server(
      [&](const FakeRequest& request) {
        if (request.path == "/api/workshops") {
          bool go = std::filesystem::exists(control / "go");
          return FakeResponse::json(go ? 200 : 503, go ? "[]" : "{\"error\":\"starting\"}");
        }
        if (request.path == "/record") {
          std::ofstream(control / "requests.log", std::ios::app) << request.query << "\n" << std::flush;
          return FakeResponse::text(204, "");
        }
        if (request.path == "/pdf-wanted") {
          return FakeResponse::text(std::filesystem::exists(control / "pdf") ? 200 : 404, "");
        }
        if (request.path == "/report.pdf") {
          FakeResponse pdf;
          pdf.status = 200;
          pdf.headers = {{"Content-Type", "application/pdf"},
                         {"Content-Disposition", "attachment; filename*=UTF-8''%E6%8A%A5%E5%91%8A.pdf"}};
          pdf.body = kPdf;
          return pdf;
        }
        if (request.path == "/") {
          FakeResponse page;
          page.status = 200;
          page.headers = {{"Content-Type", "text/html; charset=utf-8"}};
          page.body = velk::testing::read_text_file(cwd / "dist" / "index.html");
          return page;
        }
        return FakeResponse::text(404, "not here");
      },
      static_cast<std::uint16_t>(std::atoi(port_text)));
  // Ready for the test to read only once the port is open.
  std::filesystem::rename(control / "launch.txt.part", control / "launch.txt");

  int received = 0;
  sigwait(&signals, &received);
  std::ofstream(control / "terminated") << received << "\n";
  return 0;
}
