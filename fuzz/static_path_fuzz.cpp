// Request targets through the static file handler against a small page tree.
// Whatever the target, the answer is 200, 400 or 404; a target whose path
// holds ".." is refused; and a 200 carries the bytes of a file inside dist/
// or public/, never the file kept beside them in the resource root or one
// outside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "server/base/app_state.h"
#include "server/static_files.h"

namespace {

namespace fs = std::filesystem;
using velk::fuzz::require;

struct PageTree {
  velk::AppState state;
  std::set<std::string> servable;
};

void put(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

const PageTree& tree() {
  static const PageTree instance = [] {
    PageTree t;
    fs::path base = fs::temp_directory_path() / ("velk-fuzz-static-" + std::to_string(::getpid()));
    fs::path root = base / "root";
    const std::pair<const char*, const char*> files[] = {
        {"dist/index.html", "<!doctype html>dist index"},
        {"dist/assets/app.js", "console.log('app')"},
        {"dist/a b.css", "body{}"},
        {"dist/%41.txt", "percent file"},
        {"public/index.html", "public index"},
        {"public/logo.svg", "<svg/>"},
        {"public/only-public.json", "{}"},
    };
    for (const auto& [name, text] : files) {
      put(root / name, text);
      t.servable.insert(text);
    }
    put(root / "secret.txt", "SECRET beside the page folders");
    put(base / "outside.txt", "SECRET outside the resource root");
    fs::create_directories(root / "dist" / "folder.js");
    t.state.root_dir = root;
    return t;
  }();
  return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const PageTree& t = tree();
  std::string target = "/";
  target.append(reinterpret_cast<const char*>(data), size);
  velk::Reply reply = velk::static_files_handler(t.state, target);

  std::string_view path = std::string_view(target).substr(0, target.find('?'));
  if (path.find("..") != std::string_view::npos) {
    require(reply.status == 400 && reply.body.empty(), "a path with .. was not refused");
    return 0;
  }
  require(reply.status == 200 || reply.status == 404, "unexpected status");
  if (reply.status == 200) {
    require(t.servable.count(reply.body) == 1, "served bytes that are not a page file");
    require(reply.header("content-type") != nullptr, "served without a content type");
  }
  return 0;
}
