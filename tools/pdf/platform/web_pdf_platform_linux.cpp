// Linux: GTK 4 and WebKitGTK for the offscreen page, poppler-glib and cairo for
// reading the engine's PDF and drawing the target pages.
#include <X11/Xlib.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <poppler.h>
#include <webkit/webkit.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "tools/pdf/error_output.h"
#include "tools/pdf/page_rules.h"
#include "tools/pdf/pdf_text_map.h"
#include "tools/pdf/platform/web_pdf_platform.h"

namespace velk::pdf {
namespace {

constexpr const char* kNoDisplay =
    "No display to render on: set DISPLAY or WAYLAND_DISPLAY "
    "(without a desktop session, run velk-pdf under xvfb-run -a)";
constexpr const char* kFatalEngineMessage = "the web engine stopped on a fatal error: ";
constexpr const char* kDisplayLost = "Lost the connection to the display ";
constexpr const char* kProcessCrashed = "it crashed";
constexpr const char* kProcessOutOfMemory = "it went over its memory limit";
constexpr const char* kProcessEndedByApi = "it was ended by the application";
constexpr const char* kPdfFileMissing = "the web engine wrote no PDF";
constexpr const char* kNoContentSize = "the page size could not be measured";
constexpr const char* kRulesRefused = "the page's load rules could not be set up: ";
constexpr const char* kRulesName = "velk-page";
// GTK names its file printer in the user's language; looking the name up in
// GTK's own catalogue finds it whatever the locale.
constexpr const char* kGtkTextDomain = "gtk40";
constexpr const char* kFilePrinterName = "Print to File";
constexpr const char* kEnginePdfName = "page.pdf";
// The print path lays pages out at 96 CSS pixels to 72 points.
constexpr double kPointsPerCssPixel = 0.75;

// Whole-page size in CSS pixels, as "width height".
constexpr const char* kContentSizeScript = R"JS(
(function () {
  var root = document.documentElement;
  var body = document.body;
  var width = Math.max(root.scrollWidth, root.clientWidth, body ? body.scrollWidth : 0);
  var height = Math.max(root.scrollHeight, root.clientHeight, body ? body.scrollHeight : 0);
  return width + " " + height;
})()
)JS";

// Never cleared, so the loop can run once per process; it also keeps a quit requested before the
// loop starts.
bool quit_requested = false;

struct SecurityOriginUnref {
  void operator()(WebKitSecurityOrigin* origin) const { webkit_security_origin_unref(origin); }
};

// The engine's own reading of the base URL's origin, so the prefix is spelled
// as the addresses it checks are.
OwnFiles own_files_of(const std::string& base_url) {
  const std::string address = base_url.substr(0, base_url.find_first_of("?#"));
  constexpr std::string_view kFileScheme = "file:";
  if (g_ascii_strncasecmp(address.c_str(), kFileScheme.data(), kFileScheme.size()) == 0) {
    const std::size_t slash = address.rfind('/');
    if (slash == std::string::npos) return {};
    // The engine writes schemes in lower case.
    const std::size_t path = kFileScheme.size();
    return {OwnFiles::Kind::folder, std::string(kFileScheme) + address.substr(path, slash + 1 - path)};
  }
  std::unique_ptr<WebKitSecurityOrigin, SecurityOriginUnref> origin(
      webkit_security_origin_new_for_uri(base_url.c_str()));
  const char* protocol = webkit_security_origin_get_protocol(origin.get());
  const char* host = webkit_security_origin_get_host(origin.get());
  if (host == nullptr || *host == '\0') return {};
  if (g_strcmp0(protocol, "http") != 0 && g_strcmp0(protocol, "https") != 0) return {};
  std::string prefix = std::string(protocol) + "://";
  const bool bare_ipv6 = std::string_view(host).find(':') != std::string_view::npos && host[0] != '[';
  prefix += bare_ipv6 ? "[" + std::string(host) + "]" : std::string(host);
  // 0 stands for the scheme's default port, which addresses leave out.
  if (const guint16 port = webkit_security_origin_get_port(origin.get()); port != 0) {
    prefix += ":" + std::to_string(port);
  }
  return {OwnFiles::Kind::web_server, prefix + "/"};
}

std::string log_field_text(const GLogField& field) {
  const auto* text = static_cast<const char*>(field.value);
  if (text == nullptr) return {};
  return field.length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(field.length));
}

// The engine and GTK log through GLib. Ordinary messages go where standard
// error now goes (nowhere); a fatal one would end the process by a trap with
// nothing said, so it is reported first.
GLogWriterOutput on_log_message(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL)) == 0) {
    return g_log_writer_standard_streams(level, fields, count, data);
  }
  std::string domain;
  std::string message;
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(fields[i].key, "GLIB_DOMAIN") == 0) domain = log_field_text(fields[i]);
    if (g_strcmp0(fields[i].key, "MESSAGE") == 0) message = log_field_text(fields[i]);
  }
  exit_with_fatal_error(kFatalEngineMessage + (domain.empty() ? message : domain + ": " + message));
}

// Xlib ends the process once this returns; GDK's own handler does the same
// with a message on the silenced standard error.
int on_display_lost(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  exit_with_fatal_error(std::string(kDisplayLost) + (name != nullptr ? name : ""));
}

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFree>;

std::string description_of(const GError* error) {
  return error != nullptr && error->message != nullptr ? error->message : "unknown error";
}

// Runs the stored function once: G_SOURCE_REMOVE ends the timer, and GLib then frees the function
// through delete_task.
gboolean run_task(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

class GtkOffscreenWebView final : public OffscreenWebView {
 public:
  GtkOffscreenWebView(PixelSize viewport, WebViewEvents events) : events_(std::move(events)) {
    window_ = GTK_WINDOW(gtk_window_new());
    g_object_ref_sink(window_);
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, viewport.width, viewport.height);
    // An ephemeral session keeps caches, cookies and storage in memory only,
    // so one run leaves nothing behind for the next.
    WebKitNetworkSession* session = webkit_network_session_new_ephemeral();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr));
    g_object_unref(session);
    gtk_widget_set_size_request(GTK_WIDGET(view_), viewport.width, viewport.height);
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_print_backgrounds(settings, TRUE);
    // The page's own scripts (script elements, event-handler attributes,
    // javascript: addresses) stay off; the tool's checks of the page still
    // run, since they are evaluated from outside the page.
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    // Offscreen displays (Xvfb) rarely offer GL; software drawing is enough here.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_window_set_child(window_, GTK_WIDGET(view_));
    // A window that is never shown gets no size from GTK, and the page would
    // lay out in a zero-sized viewport; so the size is handed out by hand
    // (GTK wants a measure before each allocation).
    gtk_widget_realize(GTK_WIDGET(window_));
    int minimum = 0;
    gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_HORIZONTAL, -1, &minimum, nullptr, nullptr, nullptr);
    gtk_widget_measure(GTK_WIDGET(window_), GTK_ORIENTATION_VERTICAL, viewport.width, &minimum, nullptr, nullptr,
                       nullptr);
    GtkAllocation allocation{0, 0, viewport.width, viewport.height};
    gtk_widget_size_allocate(GTK_WIDGET(window_), &allocation, -1);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  }

  ~GtkOffscreenWebView() override {
    g_cancellable_cancel(rules_cancellable_);
    g_object_unref(rules_cancellable_);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_window_destroy(window_);
    g_object_unref(window_);
  }

  // The page loads only once its load rules are in force; the engine compiles
  // them into a file, kept in a private folder only until they are compiled.
  void load_html(const std::string& html, const std::string& base_url) override {
    GError* error = nullptr;
    GText folder(g_dir_make_tmp("velk-pdf-XXXXXX", &error));
    if (!folder) {
      events_.provisional_failed(kRulesRefused + description_of(error));
      g_clear_error(&error);
      return;
    }
    const std::string rules = page_load_rules(own_files_of(base_url));
    auto* job = new RulesJob{this, html, base_url, folder.get(), webkit_user_content_filter_store_new(folder.get())};
    GBytes* source = g_bytes_new(rules.data(), rules.size());
    webkit_user_content_filter_store_save(job->store, kRulesName, source, rules_cancellable_, on_rules_compiled, job);
    g_bytes_unref(source);
  }

  // A null value (the script failed) and a non-boolean both become other, which the exporter
  // treats as no reason to wait.
  void evaluate_script(const std::string& script, std::function<void(ScriptResult)> done) override {
    evaluate(script, [done = std::move(done)](JSCValue* value) {
      if (value == nullptr || !jsc_value_is_boolean(value)) {
        done(ScriptResult::other);
      } else {
        done(jsc_value_to_boolean(value) ? ScriptResult::true_value : ScriptResult::false_value);
      }
    });
  }

  // Measures the laid-out page, then prints it on paper of that size. A page of 1280 x 905 CSS
  // pixels becomes 960 x 678.75 points, rounded up to 960 x 679.
  void create_pdf(std::function<void(Outcome<std::string>)> done) override {
    evaluate(kContentSizeScript, [this, done = std::move(done)](JSCValue* value) mutable {
      double width = 0;
      double height = 0;
      if (value != nullptr && jsc_value_is_string(value)) {
        GText text(jsc_value_to_string(value));
        // Both numbers are needed: text such as "1280" would fill only width, so a partial match
        // resets the pair and fails below.
        if (std::sscanf(text.get(), "%lf %lf", &width, &height) != 2) width = height = 0;
      }
      if (!(width > 0) || !(height > 0)) {
        done(Outcome<std::string>::failure(kNoContentSize));
        return;
      }
      // The engine rounds page sizes to whole points; rounding up first keeps
      // the last fraction of a point of content on the page.
      print_first_page({std::ceil(width * kPointsPerCssPixel), std::ceil(height * kPointsPerCssPixel)},
                       std::move(done));
    });
  }

 private:
  using ScriptDone = std::function<void(JSCValue*)>;

  struct RulesJob {
    GtkOffscreenWebView* view;
    std::string html;
    std::string base_url;
    std::string folder;
    WebKitUserContentFilterStore* store;
  };

  static void on_rules_compiled(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<RulesJob> job(static_cast<RulesJob*>(data));
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &error);
    g_object_unref(job->store);
    // The engine keeps the compiled rules mapped; the file itself is not needed.
    std::error_code ignored;
    std::filesystem::remove_all(job->folder, ignored);
    // Cancelled: the view is gone.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_clear_error(&error);
      return;
    }
    GtkOffscreenWebView* self = job->view;
    if (filter == nullptr) {
      self->events_.provisional_failed(kRulesRefused + description_of(error));
      g_clear_error(&error);
      return;
    }
    webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(self->view_), filter);
    webkit_user_content_filter_unref(filter);
    webkit_web_view_load_html(self->view_, job->html.c_str(), job->base_url.c_str());
  }

  void evaluate(const std::string& script, ScriptDone done) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, on_script_done, new ScriptDone(std::move(done)));
  }

  static void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    g_clear_error(&error);
    (*done)(value);
    if (value != nullptr) g_object_unref(value);
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<GtkOffscreenWebView*>(data);
    // WebKit sends the finished event after a failed load too, so the flag keeps a failure from
    // being reported as success.
    if (event == WEBKIT_LOAD_FINISHED && !self->load_failed_) self->events_.finished();
  }

  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent event, gchar*, GError* error, gpointer data) {
    auto* self = static_cast<GtkOffscreenWebView*>(data);
    self->load_failed_ = true;
    // Before the load is committed the failure is a provisional one.
    if (event == WEBKIT_LOAD_STARTED) {
      self->events_.provisional_failed(description_of(error));
    } else {
      self->events_.failed(description_of(error));
    }
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* self = static_cast<GtkOffscreenWebView*>(data);
    switch (reason) {
      case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: self->events_.web_process_ended(kProcessOutOfMemory); break;
      case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: self->events_.web_process_ended(kProcessEndedByApi); break;
      case WEBKIT_WEB_PROCESS_CRASHED:
      default: self->events_.web_process_ended(kProcessCrashed); break;
    }
  }

  // One print job to a private folder: a single page exactly the content's
  // size, so the whole page lands on page 1 unscaled.
  struct PrintJob {
    std::function<void(Outcome<std::string>)> done;
    std::string folder;
    std::string file;
    // Filled by on_print_failed; empty means that printing reported no failure.
    std::string error;
  };

  void print_first_page(PointSize paper, std::function<void(Outcome<std::string>)> done) {
    GError* error = nullptr;
    GText folder(g_dir_make_tmp("velk-pdf-XXXXXX", &error));
    if (!folder) {
      done(Outcome<std::string>::failure(description_of(error)));
      g_clear_error(&error);
      return;
    }
    auto* job = new PrintJob{std::move(done), folder.get(), {}, {}};
    GText file(g_build_filename(folder.get(), kEnginePdfName, nullptr));
    job->file = file.get();
    GText uri(g_filename_to_uri(file.get(), nullptr, &error));
    g_clear_error(&error);

    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_printer(settings, g_dgettext(kGtkTextDomain, kFilePrinterName));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri ? uri.get() : "");
    // Without the range the engine adds a blank second page.
    gtk_print_settings_set_print_pages(settings, GTK_PRINT_PAGES_RANGES);
    GtkPageRange first_page{0, 0};
    gtk_print_settings_set_page_ranges(settings, &first_page, 1);

    GtkPaperSize* paper_size =
        gtk_paper_size_new_custom("velk-page", "velk-page", paper.width, paper.height, GTK_UNIT_POINTS);
    GtkPageSetup* page_setup = gtk_page_setup_new();
    gtk_page_setup_set_orientation(page_setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_paper_size(page_setup, paper_size);
    gtk_page_setup_set_top_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_bottom_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_left_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_page_setup_set_right_margin(page_setup, 0, GTK_UNIT_POINTS);
    gtk_print_settings_set_paper_size(settings, paper_size);

    WebKitPrintOperation* operation = webkit_print_operation_new(view_);
    webkit_print_operation_set_print_settings(operation, settings);
    webkit_print_operation_set_page_setup(operation, page_setup);
    g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), job);
    g_signal_connect(operation, "finished", G_CALLBACK(on_print_finished), job);
    webkit_print_operation_print(operation);
    g_object_unref(page_setup);
    gtk_paper_size_free(paper_size);
    g_object_unref(settings);
  }

  static void on_print_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    // Only records the reason, because on_print_finished still needs the job.
    static_cast<PrintJob*>(data)->error = description_of(error);
  }

  // "finished" follows "failed" too, so the job ends here either way.
  static void on_print_finished(WebKitPrintOperation* operation, gpointer data) {
    std::unique_ptr<PrintJob> job(static_cast<PrintJob*>(data));
    g_signal_handlers_disconnect_by_data(operation, data);
    g_object_unref(operation);
    gchar* contents = nullptr;
    gsize length = 0;
    const bool read = job->error.empty() && g_file_get_contents(job->file.c_str(), &contents, &length, nullptr);
    g_remove(job->file.c_str());
    g_rmdir(job->folder.c_str());
    if (!job->error.empty()) {
      job->done(Outcome<std::string>::failure(job->error));
    } else if (!read) {
      job->done(Outcome<std::string>::failure(kPdfFileMissing));
    } else {
      std::string bytes(contents, length);
      g_free(contents);
      auto repaired = repair_shared_glyph_text(bytes, font_glyph_code_points);
      job->done(Outcome<std::string>::success(repaired ? std::move(*repaired) : std::move(bytes)));
    }
  }

  WebViewEvents events_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GCancellable* rules_cancellable_ = g_cancellable_new();
  bool load_failed_ = false;
};

// Takes over one reference each to the bytes and the document and drops them in the destructor,
// the document first because it reads from the bytes.
class PopplerSourcePdf final : public SourcePdf {
 public:
  PopplerSourcePdf(GBytes* bytes, PopplerDocument* document) : bytes_(bytes), document_(document) {}
  ~PopplerSourcePdf() override {
    g_object_unref(document_);
    g_bytes_unref(bytes_);
  }

  std::optional<PointSize> first_page_size() const override {
    if (poppler_document_get_n_pages(document_) < 1) return std::nullopt;
    PopplerPage* page = poppler_document_get_page(document_, 0);
    if (page == nullptr) return std::nullopt;
    PointSize size{};
    poppler_page_get_size(page, &size.width, &size.height);
    g_object_unref(page);
    return size;
  }

  PopplerDocument* document() const { return document_; }

 private:
  GBytes* bytes_;
  PopplerDocument* document_;
};

// Collects in data_ the PDF that cairo streams out. The surface holds that string's address, so
// the canvas must stay where it was built. The destructor releases the surface while data_ still
// exists, since destroying it may write again.
class CairoPdfCanvas final : public PdfCanvas {
 public:
  explicit CairoPdfCanvas(PointSize page) : page_(page) {
    surface_ = cairo_pdf_surface_create_for_stream(append, &data_, page.width, page.height);
    cr_ = cairo_create(surface_);
  }
  ~CairoPdfCanvas() override {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }

  // cairo opens a page implicitly and a new one after each show_page.
  void begin_page() override {}

  void fill_page_white() override {
    cairo_save(cr_);
    cairo_set_source_rgb(cr_, 1, 1, 1);
    cairo_rectangle(cr_, 0, 0, page_.width, page_.height);
    cairo_fill(cr_);
    cairo_restore(cr_);
  }

  void draw_source_page(const SourcePdf& source, double left, double top, double scale) override {
    // The cast holds because open_source_pdf() is the one maker of SourcePdf objects here.
    const auto& poppler_source = static_cast<const PopplerSourcePdf&>(source);
    PopplerPage* page = poppler_document_get_page(poppler_source.document(), 0);
    if (page == nullptr) return;
    cairo_save(cr_);
    // Clipped before the transform, in page points, so the parts of the source that belong to
    // other slices stay off this page.
    cairo_rectangle(cr_, 0, 0, page_.width, page_.height);
    cairo_clip(cr_);
    // Translating before scaling keeps left in unscaled points: with left 25 and scale 0.5, source
    // x = 100 lands at 25 + 50 = 75.
    cairo_translate(cr_, left, top);
    cairo_scale(cr_, scale, scale);
    // The printing path keeps text as text (with its Unicode) and images as images.
    poppler_page_render_for_printing(page, cr_);
    cairo_restore(cr_);
    g_object_unref(page);
  }

  void end_page() override { cairo_show_page(cr_); }

  std::optional<std::string> finish() override {
    // Finishing writes the rest of the file through append(), so it must come before the status
    // check and the move of data_. The canvas cannot be drawn on afterwards.
    cairo_surface_finish(surface_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return std::move(data_);
  }

 private:
  static cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }

  PointSize page_;
  std::string data_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
};

}  // namespace

std::optional<std::string> open_display() {
  g_log_set_writer_func(on_log_message, nullptr, nullptr);
  if (!gtk_init_check()) return std::string(kNoDisplay);
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) XSetIOErrorHandler(on_display_lost);
  return std::nullopt;
}

void run_event_loop() {
  while (!quit_requested) g_main_context_iteration(nullptr, TRUE);
}

void quit_event_loop() {
  quit_requested = true;
  // Ends a pass that is asleep, so the loop notices the flag.
  g_main_context_wakeup(nullptr);
}

void run_later(double seconds, std::function<void()> task) {
  const auto milliseconds = static_cast<guint>(seconds * 1000 + 0.5);
  g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, run_task, new std::function<void()>(std::move(task)),
                     delete_task);
}

bool is_valid_url(const std::string& text) { return g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr); }

std::string folder_file_url(const std::string& path) {
  GText absolute(g_canonicalize_filename(path.c_str(), nullptr));
  GText folder(g_path_get_dirname(absolute.get()));
  GText uri(g_filename_to_uri(folder.get(), nullptr, nullptr));
  std::string url = uri ? uri.get() : "file:///";
  // Without the final slash, URL resolution would replace the folder's own name; the root folder
  // already ends in one.
  if (url.back() != '/') url += '/';
  return url;
}

std::unique_ptr<OffscreenWebView> make_offscreen_web_view(PixelSize viewport, WebViewEvents events) {
  return std::make_unique<GtkOffscreenWebView>(viewport, std::move(events));
}

std::unique_ptr<SourcePdf> open_source_pdf(const std::string& bytes) {
  GBytes* data = g_bytes_new(bytes.data(), bytes.size());
  PopplerDocument* document = poppler_document_new_from_bytes(data, nullptr, nullptr);
  if (document == nullptr) {
    g_bytes_unref(data);
    return nullptr;
  }
  return std::make_unique<PopplerSourcePdf>(data, document);
}

std::unique_ptr<PdfCanvas> make_pdf_canvas(PointSize page) { return std::make_unique<CairoPdfCanvas>(page); }

}  // namespace velk::pdf
