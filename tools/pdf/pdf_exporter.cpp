/*
 * Turns one HTML file into a PDF on disk through a chain of event-loop callbacks. start() reads
 * the file and begins the load; the finished event leads to polling for images and fonts, a short
 * settling delay, the engine's PDF, the fit to the format and an atomic write. Failures go through
 * fail(), which prints one error line, and both outcomes end in finish(), which stores the exit
 * status and asks the event loop to quit. hasFinished_ is the guard they share: a callback that
 * arrives after an outcome does nothing, so the first outcome stands.
 */
#include "tools/pdf/pdf_exporter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "server/base/text.h"
#include "tools/pdf/error_output.h"
#include "tools/pdf/pdf_normalize.h"

namespace velk::pdf {
namespace {

constexpr std::string_view kErrorPrefix = "Error: ";
constexpr std::string_view kReadFailed = "Failed to read HTML file '";
constexpr std::string_view kNotUtf8 = "the file is not valid UTF-8 text";
constexpr std::string_view kNavigationFailed = "WebView navigation failed: ";
constexpr std::string_view kProvisionalFailed = "WebView provisional navigation failed: ";
constexpr std::string_view kWebProcessEnded = "WebView web content process ended: ";
constexpr std::string_view kCreatePdfFailed = "WKWebView.createPDF failed: ";
constexpr std::string_view kWriteFailed = "Failed to write PDF to '";
constexpr std::string_view kTimedOut = "Timed out waiting for HTML rendering / PDF export";

constexpr double kTimeoutSeconds = 30;
constexpr int kReadinessAttempts = 20;
constexpr double kRetryDelaySeconds = 0.1;
constexpr double kSettleDelaySeconds = 0.25;

// True once every image has completed and the font set (where the engine has
// one) reports "loaded".
constexpr const char* kAssetsReadyScript = R"JS(
(function () {
  var images = Array.prototype.slice.call(document.images || []);
  var imagesReady = images.every(function (image) { return image.complete; });
  var fontsReady = !document.fonts || document.fonts.status === "loaded";
  return imagesReady && fontsReady;
})()
)JS";

std::string quoted_path_failure(std::string_view start, const std::string& path, const std::string& description) {
  return std::string(start) + path + "': " + description;
}

Outcome<std::string> read_utf8_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Outcome<std::string>::failure(std::strerror(errno));
  std::string bytes;
  int error = 0;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // open() with O_RDONLY succeeds on a directory, so the case is caught here and reported as
    // EISDIR before any read.
    error = errno;
  } else if (S_ISDIR(info.st_mode)) {
    error = EISDIR;
  }
  char buffer[65536];
  while (error == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt read() before it delivers data; that is a retry, not a failure.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (error != 0) return Outcome<std::string>::failure(std::strerror(error));
  if (!velk::is_valid_utf8(bytes)) return Outcome<std::string>::failure(std::string(kNotUtf8));
  return Outcome<std::string>::success(std::move(bytes));
}

// Writes beside the target and renames over it, so readers see either the old
// file or the whole new one. Gives the failure's description, empty on success.
std::string write_atomically(const std::filesystem::path& target, const std::string& bytes) {
  std::error_code ec;
  const auto folder = target.parent_path();
  if (!folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return ec.message();
  }
  // The temporary file has to sit in the target's own folder because rename() cannot cross
  // filesystems. For "out/a.pdf" the template is "out/.a.pdf.XXXXXX", and mkstemp() overwrites the
  // X's in place, so `temp` then holds the real name.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return std::strerror(errno);
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // write() may accept fewer bytes than it was given, so the loop goes on from the first
    // unwritten byte.
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename; otherwise a crash could leave the new name pointing at
  // incomplete contents.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // mkstemp makes the file private; give it the mode a plain create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (error == 0 && ::fchmod(fd, 0666 & ~mask) != 0) error = errno;
  // The descriptor is closed even after an earlier error, and that first error is the one kept for
  // the message.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::strerror(error);
  }
  return {};
}

}  // namespace

void PDFExporterDelegate::start() {
  auto html = read_utf8_file(options_.inputPath);
  if (!html) {
    fail(quoted_path_failure(kReadFailed, options_.inputPath, html.error()));
    return;
  }
  // Only now: a file that cannot be read is reported the same with or
  // without a display.
  if (const auto no_display = open_display()) {
    fail(*no_display);
    return;
  }

  // The callbacks hold the delegate weakly because it owns the web view that keeps them; a
  // shared_ptr here could form a cycle. It also lets a timer that outlives the delegate do
  // nothing.
  std::weak_ptr<PDFExporterDelegate> weak = weak_from_this();
  WebViewEvents events;
  events.finished = [weak] {
    if (auto self = weak.lock()) self->didFinishNavigation();
  };
  events.failed = [weak](const std::string& description) {
    if (auto self = weak.lock()) self->fail(std::string(kNavigationFailed) + description);
  };
  events.provisional_failed = [weak](const std::string& description) {
    if (auto self = weak.lock()) self->fail(std::string(kProvisionalFailed) + description);
  };
  events.web_process_ended = [weak](const std::string& reason) {
    if (auto self = weak.lock()) self->fail(std::string(kWebProcessEnded) + reason);
  };
  webView_ = make_offscreen_web_view(options_.format.viewportSize(), std::move(events));

  // The limit covers the whole run, from before the load to the written file. The timer is not
  // cancelled on completion; it finds hasFinished_ set and does nothing.
  run_later(kTimeoutSeconds, [weak] {
    if (auto self = weak.lock(); self && !self->hasFinished_) self->fail(std::string(kTimedOut));
  });
  webView_->load_html(html.value(), options_.baseURL);
}

void PDFExporterDelegate::didFinishNavigation() {
  if (hasFinished_) return;
  waitForAssetsAndExport(kReadinessAttempts);
}

// Polls by scheduling itself again with one attempt fewer. Starting at 20 with 0.1 s between
// checks, it runs the script at most 21 times and spends about 2 s waiting before it exports
// anyway.
void PDFExporterDelegate::waitForAssetsAndExport(int attemptsRemaining) {
  std::weak_ptr<PDFExporterDelegate> weak = weak_from_this();
  webView_->evaluate_script(kAssetsReadyScript, [weak, attemptsRemaining](ScriptResult result) {
    auto self = weak.lock();
    if (!self || self->hasFinished_) return;
    // Only a definite "not ready" is worth another try; a script that gave no usable answer would
    // hold up the export for nothing.
    if (result == ScriptResult::false_value && attemptsRemaining > 0) {
      run_later(kRetryDelaySeconds, [weak, attemptsRemaining] {
        if (auto again = weak.lock(); again && !again->hasFinished_) {
          again->waitForAssetsAndExport(attemptsRemaining - 1);
        }
      });
      return;
    }
    // Ready, undecidable, or out of patience: give late layout a moment and export.
    run_later(kSettleDelaySeconds, [weak] {
      if (auto again = weak.lock()) again->exportPDF();
    });
  });
}

void PDFExporterDelegate::exportPDF() {
  if (hasFinished_) return;
  std::weak_ptr<PDFExporterDelegate> weak = weak_from_this();
  webView_->create_pdf([weak](Outcome<std::string> pdf) {
    auto self = weak.lock();
    if (!self || self->hasFinished_) return;
    if (!pdf) {
      self->fail(std::string(kCreatePdfFailed) + pdf.error());
      return;
    }
    // A PDF that cannot be redrawn is still the page; better unfitted than lost.
    auto normalized = normalizePDFData(pdf.value(), self->options_.format);
    self->writePDF(normalized ? *normalized : pdf.value());
  });
}

void PDFExporterDelegate::writePDF(const std::string& pdf) {
  const std::string error = write_atomically(options_.outputPath, pdf);
  if (!error.empty()) {
    fail(quoted_path_failure(kWriteFailed, options_.outputPath, error));
    return;
  }
  finish(0);
}

// Later failures are dropped here, so a load error followed by the timeout prints one line and not
// two.
void PDFExporterDelegate::fail(const std::string& message) {
  if (hasFinished_) return;
  write_error_line(std::string(kErrorPrefix) + message);
  finish(1);
}

void PDFExporterDelegate::finish(int status) {
  hasFinished_ = true;
  exitStatus_ = status;
  quit_event_loop();
}

}  // namespace velk::pdf
