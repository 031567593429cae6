#pragma once
// What the shell starts as its local server: the program, its arguments, its
// working directory and the folder settings in its environment.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "server/base/outcome.h"
#include "server/base/process.h"

namespace velk::app {

inline constexpr int kServerPort = 13456;

struct AppFolders {
  std::filesystem::path workshops;
  std::filesystem::path output;
  std::filesystem::path models;
};

// $XDG_DATA_HOME/Velk, or ~/.local/share/Velk when the variable is unset or
// not absolute.
std::filesystem::path app_support_dir();
AppFolders app_folders(const std::filesystem::path& support_dir);
// Creates the three folders with their parents; failures are left to the
// server, which creates its folders again at start.
void create_app_folders(const AppFolders& folders);

// The folder holding the running executable: the bundle's resource folder.
std::optional<std::filesystem::path> resource_dir_of_executable();

// The first executable node runtime: the bundle's own, then the system's.
std::optional<std::filesystem::path> resolve_node_binary(const std::filesystem::path& resource_dir);

// The launch of the bundled server, or of the fallback script with a node
// runtime when the server program is missing; no value when neither can run
// (a node runtime without the script is no server).
std::optional<ProcessSpec> server_launch_spec(const std::filesystem::path& resource_dir, const AppFolders& folders);

// True when another program listens on (or holds) the port on 127.0.0.1, so
// that a server started now could not bind it.
bool local_port_taken(int port);

// What the start-up alert says when the server ended before it answered:
// the port taken (named), else its exit status or signal and the last line
// it wrote to standard error.
struct ServerEnd;
std::string port_taken_text(int port);
std::string server_ended_text(const ServerEnd& end);

std::string server_page_url();
std::string server_probe_url();

}  // namespace velk::app
