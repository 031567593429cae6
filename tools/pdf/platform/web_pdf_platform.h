#pragma once
// What velk-pdf needs from the system it runs on: an event loop with timers,
// an offscreen web view that turns a loaded page into one PDF page, and PDF
// reading and drawing. Each platform has one implementation file, chosen by
// CMake; the rest of the tool sees only this header.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/base/outcome.h"
#include "tools/pdf/export_format.h"

namespace velk::pdf {

// Connects to the windowing system; gives the reason when there is nothing to
// draw on. Call once, before any web view is made. From then on a fault that
// ends the process inside the libraries (a fatal log message of the web
// engine, the display going away) is reported through exit_with_fatal_error.
std::optional<std::string> open_display();

// Runs the main event loop until quit_event_loop(); a quit asked for before
// the loop starts ends it at once.
void run_event_loop();
void quit_event_loop();
// Runs `task` on the main loop after `seconds`.
void run_later(double seconds, std::function<void()> task);

bool is_valid_url(const std::string& text);
// The file URL of the folder that holds `path` (made absolute first), ending in "/".
std::string folder_file_url(const std::string& path);

enum class ScriptResult { true_value, false_value, other };

struct WebViewEvents {
  std::function<void()> finished;
  std::function<void(const std::string& description)> failed;
  std::function<void(const std::string& description)> provisional_failed;
  // The process that runs the page ended (crashed, killed, out of memory);
  // the page will not finish.
  std::function<void(const std::string& reason)> web_process_ended;
};

class OffscreenWebView {
 public:
  virtual ~OffscreenWebView() = default;
  // Relative references in `html` resolve against `base_url`. The page is
  // inert: none of its own scripts run, and it loads only what the rules of
  // page_rules.h let through, refusing the rest before it is asked for.
  virtual void load_html(const std::string& html, const std::string& base_url) = 0;
  virtual void evaluate_script(const std::string& script, std::function<void(ScriptResult)> done) = 0;
  // The whole rendered page as the first page of a PDF; the bytes, or the
  // system's description of the failure.
  virtual void create_pdf(std::function<void(velk::Outcome<std::string>)> done) = 0;
};

// The view sits in a never-shown window of the viewport size, so the page lays
// out as it would on screen.
std::unique_ptr<OffscreenWebView> make_offscreen_web_view(PixelSize viewport, WebViewEvents events);

// Every code point that the installed font of this PostScript name maps to
// the glyph; empty when there is no such font.
std::vector<char32_t> font_glyph_code_points(const std::string& font_name, unsigned glyph);

class SourcePdf {
 public:
  virtual ~SourcePdf() = default;
  // Size of the first page in points; nothing when the document has no page.
  virtual std::optional<PointSize> first_page_size() const = 0;
};

std::unique_ptr<SourcePdf> open_source_pdf(const std::string& bytes);

// A PDF being written page by page. Coordinates are points from the top-left
// corner of the page.
class PdfCanvas {
 public:
  virtual ~PdfCanvas() = default;
  virtual void begin_page() = 0;
  virtual void fill_page_white() = 0;
  // Draws the source's first page with its top-left corner at (left, top),
  // scaled by `scale`, clipped to the page.
  virtual void draw_source_page(const SourcePdf& source, double left, double top, double scale) = 0;
  virtual void end_page() = 0;
  // The finished document; nothing when writing failed.
  virtual std::optional<std::string> finish() = 0;
};

std::unique_ptr<PdfCanvas> make_pdf_canvas(PointSize page);

}  // namespace velk::pdf
