/*
 * Builds the start-up settings from an environment lookup that the caller passes in, so the same
 * rules run over `process_env` or any other source. Each variable is resolved on its own, and a
 * folder without a usable value falls back to a place under the root folder. The models folder is
 * the exception: its default follows the data folder, which therefore has to be settled first.
 */
#include "server/server_config.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include "server/base/port_text.h"
#include "server/base/text.h"

namespace velk {
namespace {

std::optional<std::string> utf8_env(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  // The result is copied at once because a later change to the environment may invalidate the
  // pointer from `getenv`.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path default_models_dir(const std::filesystem::path& data_dir) {
  // Component-wise, so that "ws/" has the parent "" like "ws", and "/" or the
  // empty path have none.
  std::string text = data_dir.string();
  bool absolute = !text.empty() && text.front() == '/';
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t slash = text.find('/', pos);
    if (slash == std::string::npos) slash = text.size();
    std::string part = text.substr(pos, slash - pos);
    // A "." counts only as the very first component of a relative path: "./ws" gives "./models",
    // while "a/./ws" gives "a/models".
    bool leading_dot = part == "." && parts.empty() && !absolute && pos == 0;
    if (!part.empty() && (part != "." || leading_dot)) parts.push_back(part);
    pos = slash + 1;
  }
  if (parts.empty()) return std::filesystem::path(".") / "models";
  parts.pop_back();
  // The root slash is put back here, so "/ws" yields "/models" and "/srv/ws" yields "/srv/models".
  std::string parent = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) parent += (i ? "/" : "") + parts[i];
  if (parent.empty()) return std::filesystem::path("models");
  return std::filesystem::path(parent) / "models";
}

ServerConfig read_server_config(const EnvLookup& env, const std::filesystem::path& root_dir) {
  ServerConfig config;
  config.root_dir = root_dir;
  if (std::optional<std::string> port = utf8_env(env, "VELK_PORT")) {
    config.port = parse_port_text(*port).value_or(DEFAULT_SERVER_PORT);
  }
  std::optional<std::string> data = utf8_env(env, "VELK_DATA_DIR");
  config.data_dir = data ? std::filesystem::path(*data) : root_dir / "data" / "workshops";
  std::optional<std::string> output = utf8_env(env, "VELK_OUTPUT_DIR");
  config.output_dir = output ? std::filesystem::path(*output) : root_dir / "output";
  std::optional<std::string> models = utf8_env(env, "VELK_MODELS_DIR");
  config.models_dir = models ? std::filesystem::path(*models) : default_models_dir(config.data_dir);
  return config;
}

std::filesystem::path resource_root() {
  // The `error_code` overload reports a failure, such as a deleted working directory, without
  // throwing.
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return ".";
  return cwd;
}

}  // namespace velk
