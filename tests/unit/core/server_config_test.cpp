/*
 * Feeds read_server_config a made-up environment and a root of "/w", then compares the port and
 * folders it settles on. Nothing touches the real process environment, so the tests cannot affect
 * each other.
 */
#include <gtest/gtest.h>

#include <map>

#include "server/server_config.h"

namespace velk {
namespace {

// The map is captured by value, so the lookup stays valid after the caller's map is gone. A
// missing name gives nullopt, which differs from a variable set to an empty string.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ServerConfig, PortFromEnvironmentWithFallbackTo3456) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  } cases[] = {
      {std::nullopt, 3456}, {"13456", 13456}, {"+8080", 8080}, {"008080", 8080}, {"65535", 65535}, {"0", 0},
      {"65536", 3456},      {"-1", 3456},     {"80a", 3456},   {"+", 3456},      {" 8080", 3456},  {"8080 ", 3456},
      {"", 3456},           {"\xff", 3456},
  };
  for (const auto& c : cases) {
    std::map<std::string, std::string> vars;
    // An empty optional leaves the variable out altogether, which is a different case from the ""
    // row.
    if (c.value) vars["VELK_PORT"] = *c.value;
    EXPECT_EQ(read_server_config(env_of(vars), "/w").port, c.port) << c.value.value_or("(unset)");
  }
}

// The models folder sits beside the data folder: "/srv/ws" and "/srv/ws/" both give "/srv/models".
// Where no usable parent is left, as with "" or "/", it becomes "./models". VELK_MODELS_DIR
// overrides this, and a value that is not UTF-8 counts as unset.
TEST(ServerConfig, FoldersDefaultUnderTheRootAndModelsFollowTheDataFolder) {
  struct Case {
    std::map<std::string, std::string> vars;
    const char* data;
    const char* output;
    const char* models;
  } cases[] = {
      {{}, "/w/data/workshops", "/w/output", "/w/data/models"},
      {{{"VELK_DATA_DIR", "/srv/ws"}}, "/srv/ws", "/w/output", "/srv/models"},
      {{{"VELK_DATA_DIR", "/srv/ws/"}}, "/srv/ws/", "/w/output", "/srv/models"},
      {{{"VELK_DATA_DIR", "ws"}}, "ws", "/w/output", "models"},
      {{{"VELK_DATA_DIR", ""}}, "", "/w/output", "./models"},
      {{{"VELK_DATA_DIR", "/"}}, "/", "/w/output", "./models"},
      {{{"VELK_DATA_DIR", "/ws"}}, "/ws", "/w/output", "/models"},
      {{{"VELK_DATA_DIR", " /a b "}}, " /a b ", "/w/output", " /models"},  // used unchanged: " " is the parent
      {{{"VELK_DATA_DIR", "/srv/ws"}, {"VELK_MODELS_DIR", "/m"}, {"VELK_OUTPUT_DIR", "o"}}, "/srv/ws", "o", "/m"},
      {{{"VELK_DATA_DIR", "/bad\xff"}, {"VELK_OUTPUT_DIR", "\xc3"}},
       "/w/data/workshops",
       "/w/output",
       "/w/data/models"},
  };
  for (const auto& c : cases) {
    ServerConfig config = read_server_config(env_of(c.vars), "/w");
    EXPECT_EQ(config.root_dir, "/w");
    EXPECT_EQ(config.data_dir, c.data);
    EXPECT_EQ(config.output_dir, c.output);
    // Path comparison is lexical, so "models" and "./models" are still told apart.
    EXPECT_EQ(config.models_dir, std::filesystem::path(c.models)) << c.data;
  }
}

}  // namespace
}  // namespace velk
