// velk-pdf: renders one HTML file to a PDF of a fixed page format.
#include <memory>
#include <string>
#include <vector>

#include "tools/pdf/cli_options.h"
#include "tools/pdf/error_output.h"
#include "tools/pdf/pdf_exporter.h"
#include "tools/pdf/platform/web_pdf_platform.h"

int main(int argc, char** argv) {
  using namespace velk::pdf;
  // With argc 0 there is no program name to skip, and the range stays empty instead of starting
  // past its end.
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedArguments parsed = parseArguments(arguments);
  if (std::holds_alternative<ShowUsage>(parsed)) {
    write_error_line(kUsageLine);
    return 0;
  }
  if (const auto* error = std::get_if<ArgumentError>(&parsed)) {
    write_error_line(error->message);
    write_error_line(kUsageLine);
    return 2;
  }

  // Comes before the delegate exists, so whatever the libraries print from its creation on is
  // discarded. Usage errors have already returned above, with standard error still untouched.
  silence_library_output();
  auto delegate = std::make_shared<PDFExporterDelegate>(std::get<CLIOptions>(parsed));
  delegate->start();
  if (!delegate->hasFinished()) run_event_loop();
  return delegate->exitStatus();
}
