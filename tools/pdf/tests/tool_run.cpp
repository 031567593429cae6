/*
 * Runs the tool as a child process and turns the PDFs it wrote into values that tests can compare.
 * `run_tool` blocks until the child ends and returns its streams, status and duration. `read_pdf`
 * and `pixel_at` both open bytes in memory through `open_document`, one for sizes, text and image
 * counts, the other for a single rendered colour. Runs within one test process share one runtime
 * folder.
 */
#include "tools/pdf/tests/tool_run.h"

#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velk::pdf::testing {

namespace {

// The web engine's sandbox leaves a small folder per run in the runtime
// folder (the cache folder when none is set); the tests give it one that goes
// away with them.
const std::string& runtime_folder() {
  // Made on first use and removed when the test process exits normally. `path` keeps its own copy
  // of the text, so the reference handed out stays valid between calls.
  static const TempFolder folder;
  static const std::string path = folder.path().string();
  return path;
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& arguments, const std::vector<std::string>& unset,
                 const std::filesystem::path& working_folder) {
  std::vector<std::string> argv_text{VELK_PDF_BIN};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  // These pointers lead into the strings of `argv_text`, which must not change from here until the
  // spawn. GLib finds the end of the list by the closing null.
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A private copy of the environment; each call below consumes the array and returns the one to
  // use next. Removal comes after the runtime folder is set, so `unset` can take away that
  // variable too.
  gchar** env = g_get_environ();
  env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime_folder().c_str(), TRUE);
  for (const auto& name : unset) env = g_environ_unsetenv(env, name.c_str());

  ToolRun run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const std::string folder = working_folder.string();
  const auto started = std::chrono::steady_clock::now();
  // A null folder lets the child inherit the test's working directory. The call returns false only
  // when the run itself could not be carried out; a child that ends with an error still counts as
  // spawned.
  const bool spawned = g_spawn_sync(folder.empty() ? nullptr : folder.c_str(), argv.data(), env,
                                    G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status,
                                    &error);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  g_strfreev(env);
  if (!spawned) {
    // The text is copied before the GError that owns it is freed.
    std::string message = error ? error->message : "spawn failed";
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  // A child killed by a signal gets the shell's convention: signal 11 is reported as 139.
  run.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(VELK_PDF_FIXTURES) / name;
}

TempFolder::TempFolder() {
  GError* error = nullptr;
  gchar* made = g_dir_make_tmp("velk-pdf-test-XXXXXX", &error);
  if (made == nullptr) {
    std::string message = error->message;
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  path_ = made;
  g_free(made);
}

TempFolder::~TempFolder() {
  // The overload with an error code reports failed removal without throwing, since an exception
  // leaving a destructor would end the test process.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A file that cannot be opened yields an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// On success the caller owns both the document and `*data` and must release both. On failure the
// bytes are already released, so `*data` must not be touched.
PopplerDocument* open_document(const std::string& bytes, GBytes** data) {
  *data = g_bytes_new(bytes.data(), bytes.size());
  PopplerDocument* document = poppler_document_new_from_bytes(*data, nullptr, nullptr);
  if (document == nullptr) g_bytes_unref(*data);
  return document;
}

}  // namespace

std::optional<std::vector<PdfPage>> read_pdf(const std::string& bytes) {
  GBytes* data = nullptr;
  PopplerDocument* document = open_document(bytes, &data);
  if (document == nullptr) return std::nullopt;
  std::vector<PdfPage> pages;
  for (int i = 0; i < poppler_document_get_n_pages(document); ++i) {
    PopplerPage* page = poppler_document_get_page(document, i);
    PdfPage read;
    poppler_page_get_size(page, &read.width, &read.height);
    gchar* text = poppler_page_get_text(page);
    read.text = text ? text : "";
    g_free(text);
    GList* images = poppler_page_get_image_mapping(page);
    read.images = static_cast<int>(g_list_length(images));
    poppler_page_free_image_mapping(images);
    pages.push_back(std::move(read));
    g_object_unref(page);
  }
  g_object_unref(document);
  g_bytes_unref(data);
  return pages;
}

Rgb pixel_at(const std::string& pdf, int page_index, double x, double y) {
  GBytes* data = nullptr;
  PopplerDocument* document = open_document(pdf, &data);
  if (document == nullptr) throw std::runtime_error("not a PDF");
  PopplerPage* page = poppler_document_get_page(document, page_index);
  if (page == nullptr) throw std::runtime_error("no such page");
  // One pixel around the point is enough, so render just that spot.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);  // neither white nor a content colour
  cairo_paint(cr);
  // Moves the wanted point onto the single pixel: for (300, 5) the page is drawn 300 to the left
  // and 5 up, and the rest is clipped.
  cairo_translate(cr, -x, -y);
  // Poppler paints no paper of its own, so the grey survives wherever the page draws nothing. A
  // white result means that the PDF itself paints white there.
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  // Pending drawing must reach the memory before it is read directly.
  cairo_surface_flush(surface);
  // RGB24 keeps each pixel in a 32-bit word with the top byte unused, so pure red has 0xff in bits
  // 16 to 23.
  const auto pixel = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
  cairo_surface_destroy(surface);
  g_object_unref(page);
  g_object_unref(document);
  g_bytes_unref(data);
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

}  // namespace velk::pdf::testing
