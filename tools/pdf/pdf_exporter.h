#pragma once
// One run of velk-pdf: load the HTML offscreen, wait until its images and
// fonts are ready, make the PDF, fit it to the format and write it.
#include <memory>
#include <string>

#include "tools/pdf/cli_options.h"
#include "tools/pdf/platform/web_pdf_platform.h"

namespace velk::pdf {

class PDFExporterDelegate : public std::enable_shared_from_this<PDFExporterDelegate> {
 public:
  explicit PDFExporterDelegate(CLIOptions options) : options_(std::move(options)) {}

  // Must be owned by a shared_ptr: every delayed step holds it weakly.
  void start();
  bool hasFinished() const { return hasFinished_; }
  // 0 once the PDF is written, 1 after a failure.
  int exitStatus() const { return exitStatus_; }

 private:
  void didFinishNavigation();
  void waitForAssetsAndExport(int attemptsRemaining);
  void exportPDF();
  void writePDF(const std::string& pdf);
  void fail(const std::string& message);
  void finish(int status);

  CLIOptions options_;
  std::unique_ptr<OffscreenWebView> webView_;
  bool hasFinished_ = false;
  int exitStatus_ = 1;
};

}  // namespace velk::pdf
