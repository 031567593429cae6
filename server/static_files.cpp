/*
 * Turns a request target into a file under the resource root and answers with its whole contents.
 * The built folder is tried first, then the public one, and a path found in neither gets the built
 * index page with status 200, so page addresses handled in the browser still load. Only when that
 * page cannot be read either does the caller see the 404 with the build hint.
 */
#include "server/static_files.h"

#include <optional>
#include <utility>

#include "server/base/file_read.h"

namespace velk {
namespace {

constexpr const char kNotBuilt[] = "Not Found (请先运行 npm run build)";
constexpr const char kHtml[] = "text/html; charset=utf-8";
constexpr const char kOctetStream[] = "application/octet-stream";

constexpr std::pair<const char*, const char*> STATIC_CONTENT_TYPES[] = {
    {"html", "text/html; charset=utf-8"},
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"webp", "image/webp"},
    {"wav", "audio/wav"},
};

Reply file_reply(const char* content_type, std::string bytes) {
  return Reply{200, {{"content-type", content_type}}, std::move(bytes)};
}

}  // namespace

std::string static_content_type(std::string_view file_name) {
  std::size_t dot = file_name.rfind('.');
  // A name that only starts with a dot has no extension here, so ".json" is served as a plain byte
  // stream, while "a.min.JS" is typed by "js".
  if (dot == std::string_view::npos || dot == 0) return kOctetStream;
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (const auto& [known, type] : STATIC_CONTENT_TYPES) {
    if (ext == known) return type;
  }
  return kOctetStream;
}

Reply static_files_handler(const AppState& state, std::string_view target) {
  // No percent-decoding: %20 names a file whose name holds "%20".
  std::string_view path = target.substr(0, target.find('?'));
  std::string relative;
  if (path == "/") {
    relative = "index.html";
  } else {
    // All leading slashes go, so "//app.js" and "/app.js" name the same file.
    std::size_t start = path.find_first_not_of('/');
    relative = start == std::string_view::npos ? std::string() : std::string(path.substr(start));
  }
  // Any two adjacent dots are refused before a file is read, even inside a name such as "a..b.js".
  if (relative.find("..") != std::string::npos) return Reply{400, {}, ""};

  // The order matters: a file in dist hides one of the same name in public.
  for (const char* folder : {"dist", "public"}) {
    std::string candidate = (state.root_dir / folder).string() + "/" + relative;
    if (std::optional<std::string> bytes = read_whole_file(candidate)) {
      std::string_view name = candidate;
      name = name.substr(name.rfind('/') + 1);
      return Reply{200, {{"content-type", static_content_type(name)}}, std::move(*bytes)};
    }
  }
  if (std::optional<std::string> index = read_whole_file((state.root_dir / "dist" / "index.html").string())) {
    return file_reply(kHtml, std::move(*index));
  }
  return plain_text_reply(404, kNotBuilt);
}

}  // namespace velk
