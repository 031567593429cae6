/*
 * Works out how the shell starts its local server and what it says when that fails. The resource
 * folder and the data folders feed server_launch_spec, which picks a program and sets its
 * environment; nothing is started here. The launch environment and the page and probe addresses
 * take their port from the same constant, so they agree.
 */
#include "app/core/server_launch.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "app/core/server_process.h"

namespace velk::app {
namespace {

bool is_executable_file(const std::filesystem::path& path) {
  std::error_code ec;
  // Directories usually carry the execute bit, so access alone would accept them.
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
  // A relative value such as "data" is passed over in favour of HOME.
  if (data_home != nullptr && data_home[0] == '/') return std::filesystem::path(data_home) / "Velk";
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the result is "/.local/share/Velk".
  std::filesystem::path base = home != nullptr && home[0] != '\0' ? home : "/";
  return base / ".local" / "share" / "Velk";
}

AppFolders app_folders(const std::filesystem::path& support_dir) {
  return {support_dir / "Workshops", support_dir / "Output", support_dir / "Models"};
}

void create_app_folders(const AppFolders& folders) {
  for (const std::filesystem::path* folder : {&folders.workshops, &folders.output, &folders.models}) {
    // One failure does not keep the other folders from being tried.
    std::error_code ec;
    std::filesystem::create_directories(*folder, ec);
  }
}

std::optional<std::filesystem::path> resource_dir_of_executable() {
  std::error_code ec;
  // /proc/self/exe is a link to the running program, so the result does not depend on the working
  // directory or on how the program was called.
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
    std::filesystem::path script = resource_dir / "app" / "server" / "index.mjs";
    // The script is read by node, so it needs to exist but not to be executable.
    if (!node || !path_exists(script)) return std::nullopt;
    spec.program = *node;
    spec.args = {script.string()};
  }
  spec.working_dir = resource_dir / "app";
  spec.env_additions = {{"VELK_PORT", std::to_string(kServerPort)},
                        {"VELK_DATA_DIR", folders.workshops.string()},
                        {"VELK_OUTPUT_DIR", folders.output.string()},
                        {"VELK_MODELS_DIR", folders.models.string()}};
  // The two optional variables are set only when their path exists, so the server is not pointed
  // at a missing one.
  std::filesystem::path speech = resource_dir / "speech-output";
  if (path_exists(speech)) spec.env_additions.emplace_back("VELK_SPEECH_RUNTIME", speech.string());
  std::filesystem::path pdf = resource_dir / "runtime" / "velk-pdf";
  if (path_exists(pdf)) spec.env_additions.emplace_back("VELK_PDF_BIN", pdf.string());
  return spec;
}

bool local_port_taken(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Without a socket nothing is known about the port, so it is reported as free.
  if (fd < 0) return false;
  // The server binds the same way: a port held only by connections that are
  // closing (TIME_WAIT) is free for it.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Only EADDRINUSE counts as taken; a refusal for lack of rights (EACCES) does not. errno is read
  // before close, which may change it.
  bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
  ::close(fd);
  return taken;
}

std::string port_taken_text(int port) {
  std::string number = std::to_string(port);
  return "端口 " + number + " 已被其他程序占用，本地工作坊服务无法启动。请关闭占用端口 " + number +
         " 的程序后再打开 Velk。";
}

std::string server_ended_text(const ServerEnd& end) {
  std::string text = "本地工作坊服务未能启动就已退出";
  // Exit status 1 and a last line "boom" add "（退出状态 1）：boom" before the full stop. With neither
  // status nor signal known, the brackets are left out.
  if (end.exit_code) {
    text += "（退出状态 " + std::to_string(*end.exit_code) + "）";
  } else if (end.signal) {
    text += "（被信号 " + std::to_string(*end.signal) + " 终止）";
  }
  if (!end.last_error_line.empty()) text += "：" + end.last_error_line;
  return text + "。";
}

std::string server_page_url() { return local_address() + "/"; }
std::string server_probe_url() { return local_address() + "/api/workshops"; }

}  // namespace velk::app
