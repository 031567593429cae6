#include "app/core/server_launch.h"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <system_error>

namespace velk::app {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

std::string local_address() { return "http://127.0.0.1:" + std::to_string(kServerPort); }

}  // namespace

std::filesystem::path app_support_dir() {
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home) / "Velk";
  const char* home = std::getenv("HOME");
  std::filesystem::path base = home != nullptr && home[0] != '\0' ? home : "/";
  return base / ".local" / "share" / "Velk";
}

AppFolders app_folders(const std::filesystem::path& support_dir) {
  return {support_dir / "Workshops", support_dir / "Output", support_dir / "Models"};
}

void create_app_folders(const AppFolders& folders) {
  for (const std::filesystem::path* folder : {&folders.workshops, &folders.output, &folders.models}) {
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
  }
}

std::optional<std::filesystem::path> resource_dir_of_executable() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<std::filesystem::path> resolve_node_binary(const std::filesystem::path& resource_dir) {
  const std::array<std::filesystem::path, 3> candidates = {resource_dir / "runtime" / "node", "/usr/local/bin/node",
                                                           "/usr/bin/node"};
  for (const std::filesystem::path& candidate : candidates) {
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<ProcessSpec> server_launch_spec(const std::filesystem::path& resource_dir, const AppFolders& folders) {
  ProcessSpec spec;
  std::filesystem::path server = resource_dir / "runtime" / "velk-server";
  if (is_executable_file(server)) {
    spec.program = server;
  } else {
    std::optional<std::filesystem::path> node = resolve_node_binary(resource_dir);
    if (!node) return std::nullopt;
    spec.program = *node;
    spec.args = {(resource_dir / "app" / "server" / "index.mjs").string()};
  }
  spec.working_dir = resource_dir / "app";
  spec.env_additions = {{"VELK_PORT", std::to_string(kServerPort)},
                        {"VELK_DATA_DIR", folders.workshops.string()},
                        {"VELK_OUTPUT_DIR", folders.output.string()},
                        {"VELK_MODELS_DIR", folders.models.string()}};
  std::filesystem::path speech = resource_dir / "speech-output";
  if (path_exists(speech)) spec.env_additions.emplace_back("VELK_SPEECH_RUNTIME", speech.string());
  std::filesystem::path pdf = resource_dir / "runtime" / "velk-pdf";
  if (path_exists(pdf)) spec.env_additions.emplace_back("VELK_PDF_BIN", pdf.string());
  return spec;
}

std::string server_page_url() { return local_address() + "/"; }
std::string server_probe_url() { return local_address() + "/api/workshops"; }

}  // namespace velk::app
