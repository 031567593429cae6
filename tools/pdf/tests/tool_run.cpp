/*
 * Runs the tool binary as a child process and opens PDF bytes with Poppler to report on their
 * pages. A run is either waited for in one call or held by a StartedTool, which keeps the pid and
 * both pipes until finish() drains and reaps them. Both ways share the argument vector, the
 * environment and the exit status rule. The PDF readers share one opening step, which hands them a
 * document and its bytes to release.
 */
#include "tools/pdf/tests/tool_run.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cairo.h>
#include <glib.h>
#include <poppler.h>

#include <cerrno>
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
  // Both statics are made on the first call and last until the process ends, so every run shares
  // one folder, removed at normal exit.
  static const TempFolder folder;
  static const std::string path = folder.path().string();
  return path;
}

// The tool's argument vector in the form the spawn calls take; the pointers
// point into `text`, so it stays where it was made.
struct ToolArgv {
  explicit ToolArgv(const std::vector<std::string>& arguments) : text{VELK_PDF_BIN} {
    text.insert(text.end(), arguments.begin(), arguments.end());
    // Taken only once `text` has its final size: growing the vector moves the strings, and a short
    // string keeps its characters inside itself.
    for (auto& a : text) pointers.push_back(a.data());
    pointers.push_back(nullptr);
  }
  ToolArgv(const ToolArgv&) = delete;
  ToolArgv& operator=(const ToolArgv&) = delete;
  std::vector<std::string> text;
  std::vector<char*> pointers;
};

// The test's environment with the tool's runtime folder; freed by the caller.
gchar** tool_environment() {
  // The GLib call takes over the array and may reallocate it, so only the returned pointer may be
  // used afterwards.
  return g_environ_setenv(g_get_environ(), "XDG_RUNTIME_DIR", runtime_folder().c_str(), TRUE);
}

[[noreturn]] void throw_spawn_failure(GError* error) {
  // The message is copied first because clearing the error frees it.
  std::string message = error ? error->message : "spawn failed";
  g_clear_error(&error);
  throw std::runtime_error(message);
}

}  // namespace

ToolRun run_tool(const std::vector<std::string>& arguments, const std::vector<std::string>& unset,
                 const std::filesystem::path& working_folder) {
  ToolArgv argv(arguments);
  gchar** env = tool_environment();
  // Applied last, so a caller can also take away XDG_RUNTIME_DIR.
  for (const auto& name : unset) env = g_environ_unsetenv(env, name.c_str());

  ToolRun run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  GError* error = nullptr;
  const std::string folder = working_folder.string();
  const auto started = std::chrono::steady_clock::now();
  // An empty folder becomes null, which leaves the child in the test's own working directory. A
  // true result means only that the child started; its failure shows in wait_status.
  const bool spawned = g_spawn_sync(folder.empty() ? nullptr : folder.c_str(), argv.pointers.data(), env,
                                    G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err, &wait_status, &error);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  g_strfreev(env);
  if (!spawned) throw_spawn_failure(error);
  run.out = out ? out : "";
  run.err = err ? err : "";
  g_free(out);
  g_free(err);
  // An exit code of 3 is reported as 3, while death by SIGKILL (9) gives 137, as a shell reports
  // it.
  run.exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  return run;
}

namespace {

std::string read_to_end(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal that interrupts the read is no end of the stream. Zero comes once every holder of
    // the pipe's write end has closed it; any other error ends the text with what was read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

}  // namespace

StartedTool::StartedTool(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& env) {
  ToolArgv argv(arguments);
  gchar** environment = tool_environment();
  for (const auto& [name, value] : env) {
    environment = g_environ_setenv(environment, name.c_str(), value.c_str(), TRUE);
  }
  GError* error = nullptr;
  GPid pid = 0;
  started_ = std::chrono::steady_clock::now();
  // Without the do-not-reap flag GLib would not leave the child for waitpid in finish(), and the
  // exit status would be lost.
  const bool spawned = g_spawn_async_with_pipes(nullptr, argv.pointers.data(), environment, G_SPAWN_DO_NOT_REAP_CHILD,
                                                nullptr, nullptr, &pid, nullptr, &out_, &err_, &error);
  g_strfreev(environment);
  if (!spawned) throw_spawn_failure(error);
  pid_ = pid;
}

StartedTool::~StartedTool() {
  // The kill comes before finish(), which would otherwise block until the tool ended by itself.
  if (!finished_) {
    ::kill(pid_, SIGKILL);
    finish();
  }
}

ToolRun StartedTool::finish() {
  ToolRun run;
  run.err = read_to_end(err_);
  run.out = read_to_end(out_);
  ::close(err_);
  ::close(out_);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from signalling a pid that is already reaped and may belong to another
  // process.
  finished_ = true;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

SilentPort::SilentPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still has port 0, so the kernel picks a free port and getsockname reads back which
  // one.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 16) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  port_ = ntohs(address.sin_port);
}

SilentPort::~SilentPort() { ::close(fd_); }

bool SilentPort::wait_for_connection(std::chrono::milliseconds timeout) const {
  pollfd waiting{fd_, POLLIN, 0};
  // A listening socket polls readable while a connection waits to be accepted. None is accepted
  // here, so it stays queued; a timeout or an error gives false.
  return ::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

std::filesystem::path fixture(const std::string& name) { return std::filesystem::path(VELK_PDF_FIXTURES) / name; }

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
  std::error_code ec;
  // The error_code form reports a failed removal without throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string read_file(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

PopplerDocument* open_document(const std::string& bytes, GBytes** data) {
  *data = g_bytes_new(bytes.data(), bytes.size());
  // On success the caller must release both the document and `*data`; on null the bytes are
  // already released and must not be touched.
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

// Pages count from 0, and y runs downwards from the top edge.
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
  // Shifts the wanted point onto the only pixel: for (50, 20) the page area from 50 to 51 across
  // and 20 to 21 down lands on it.
  cairo_translate(cr, -x, -y);
  poppler_page_render_for_printing(page, cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  // RGB24 keeps each pixel in a native-endian 32-bit word with blue lowest, so 0x00FF8000 comes
  // out as 255, 128, 0.
  const auto pixel = *reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(surface));
  cairo_surface_destroy(surface);
  g_object_unref(page);
  g_object_unref(document);
  g_bytes_unref(data);
  return {static_cast<int>((pixel >> 16) & 0xff), static_cast<int>((pixel >> 8) & 0xff),
          static_cast<int>(pixel & 0xff)};
}

}  // namespace velk::pdf::testing
