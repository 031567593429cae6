#pragma once
// Start-up configuration, read once from the environment.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace velk {

inline constexpr std::uint16_t DEFAULT_SERVER_PORT = 3456;

struct ServerConfig {
  std::uint16_t port = DEFAULT_SERVER_PORT;
  std::filesystem::path root_dir;
  std::filesystem::path data_dir;
  std::filesystem::path output_dir;
  std::filesystem::path models_dir;
};

// The raw bytes of an environment variable, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_env(const char* name);

// VELK_PORT, VELK_DATA_DIR, VELK_OUTPUT_DIR, VELK_MODELS_DIR over `root_dir`.
// A variable that is unset or not valid UTF-8 gets its default.
ServerConfig read_server_config(const EnvLookup& env, const std::filesystem::path& root_dir);

// The models folder that goes with a workshops folder: its parent joined with
// "models", "./models" when it has no parent.
std::filesystem::path default_models_dir(const std::filesystem::path& data_dir);

// The working directory, or "." when it cannot be determined.
std::filesystem::path resource_root();

}  // namespace velk
