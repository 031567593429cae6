/*
 * Asks Ollama on a loopback port for its models, condenses the answer into a status object and, on
 * request, starts the server process. ollama_list_models filters the raw list;
 * ollama_engine_status picks the active model from it and folds a failure into a status with ok
 * false. start_ollama hands that same status call to start_and_wait as its probe, next to a
 * command that finds the executable. The one-argument overload works with the process-wide slot
 * from ollama_child.
 */
#include "server/engines/ollama_engine.h"

#include <chrono>

#include "server/base/file_lookup.h"
#include "server/base/json_read.h"
#include "server/base/text.h"
#include "server/engines/http_client.h"

namespace velk {
namespace {

constexpr const char* kDefaultModel = "qwen3.5:4b";
constexpr const char* kPreferredFamily = "qwen3.5";

constexpr const char* kNotDetectedBefore = "未检测到 127.0.0.1:";
constexpr const char* kNotDetectedAfter = " 上的本地 Ollama 引擎";
constexpr const char* kReady = "本地引擎就绪 · ";
constexpr const char* kNoChatModels = "本地 Ollama 已连接，但未检测到对话模型权重";
constexpr const char* kCannotConnect = "无法连接本地 Ollama (";
constexpr const char* kHttpStatus = "Ollama HTTP ";

constexpr const char* kNoExecutable = "未在本机找到 Ollama 可执行文件，请先安装 Ollama。";
constexpr const char* kLockBroken = "锁状态异常";
constexpr const char* kStartFailed = "启动 Ollama 失败：";
constexpr const char* kTimeoutBefore = "已启动本地 Ollama（端口 ";
constexpr const char* kTimeoutAfter = "），但等待连接超时。";

constexpr long kTagsTimeoutSeconds = 5;
constexpr int kStartPolls = 25;
constexpr std::chrono::milliseconds kPauseBeforePoll{300};
constexpr std::size_t kDigestChars = 12;

// Signed and unsigned numbers are read separately so that a size above the signed 64-bit range
// does not turn negative. A missing size, a fraction or a string counts as not positive.
bool positive_integer(const Json* size) {
  if (size == nullptr) return false;
  if (size->is_number_unsigned()) return size->get<std::uint64_t>() > 0;
  if (size->is_number_integer()) return size->get<std::int64_t>() > 0;
  return false;
}

// Entries served from elsewhere and embedding models cannot answer a chat
// turn on this machine, so they are not offered.
bool is_local_chat_model(const Json& entry) {
  if (!entry.is_object()) return false;
  const std::string name = text_at(entry, "/name");
  if (name.empty()) return false;
  if (!positive_integer(value_at(entry, "/size"))) return false;
  if (string_at(entry, "/remote_host") || string_at(entry, "/remote_model")) return false;
  // The name is lowered first, so Nomic-Embed-Text is dropped just like nomic-embed-text.
  return !contains(ascii_lower(name), "embed");
}

// Falls through from the requested name to the default model, then to the preferred family, then
// to the first entry. With llama3:8b and qwen3.5:9b installed and nothing requested, the default
// is absent and qwen3.5:9b wins by its prefix. A requested model that is not installed is passed
// over without an error, and an empty list gives an empty name.
std::string choose_active_model(const Json& models, const std::string& requested) {
  std::vector<std::string> names;
  for (const auto& model : models) names.push_back(text_at(model, "/name"));
  if (!requested.empty()) {
    for (const auto& name : names) {
      if (name == requested) return name;
    }
  }
  for (const auto& name : names) {
    if (name == kDefaultModel) return name;
  }
  for (const auto& name : names) {
    if (name.size() >= 7 && starts_with(name, kPreferredFamily)) return name;
  }
  return names.empty() ? std::string() : names.front();
}

Outcome<ProcessSpec> ollama_command(std::uint16_t port, const std::vector<std::filesystem::path>& candidates) {
  for (const auto& candidate : candidates) {
    if (!is_regular_file_at(candidate)) continue;
    ProcessSpec spec;
    spec.program = candidate;
    spec.args = {"serve"};
    // The child must listen on the port that the probe asks, so the address is set here instead of
    // left to Ollama's default.
    spec.env_additions = {
        {"OLLAMA_HOST", "127.0.0.1:" + std::to_string(port)}, {"OLLAMA_NO_CLOUD", "1"}, {"OLLAMA_NOPRUNE", "1"}};
    spec.own_process_group = true;
    return Outcome<ProcessSpec>::success(std::move(spec));
  }
  return Outcome<ProcessSpec>::failure(kNoExecutable);
}

}  // namespace

const std::vector<std::filesystem::path>& ollama_executable_candidates() {
  static const std::vector<std::filesystem::path> candidates = {
      "/Applications/Ollama.app/Contents/Resources/ollama",
      "/opt/homebrew/bin/ollama",
      "/usr/local/bin/ollama",
      "/usr/bin/ollama",
  };
  return candidates;
}

SidecarSlot& ollama_child() {
  static SidecarSlot slot;
  return slot;
}

Outcome<Json> ollama_list_models(std::uint16_t port) {
  const std::string url = loopback_url(port, "/api/tags");
  auto answer = build_http_client(kTagsTimeoutSeconds).request("GET", url);
  if (!answer) return Outcome<Json>::failure(kCannotConnect + url + "): " + answer.error());
  if (answer.value().status < 200 || answer.value().status > 299) {
    return Outcome<Json>::failure(kHttpStatus + status_line_text(answer.value().status));
  }
  auto body = json_body(answer.value());
  if (!body) return Outcome<Json>::failure(body.error());

  Json models = Json::array();
  const Json* listed = value_at(body.value(), "/models");
  // An answer without a models array still shows that something replied on the port, so it yields
  // an empty list, not a failure.
  if (listed == nullptr || !listed->is_array()) return Outcome<Json>::success(std::move(models));
  for (const auto& entry : *listed) {
    if (!is_local_chat_model(entry)) continue;
    Json info = Json::object();
    info["digest"] = first_chars(text_at(entry, "/digest"), kDigestChars);
    info["modified_at"] = text_at(entry, "/modified_at");
    info["name"] = text_at(entry, "/name");
    // The key is present here because is_local_chat_model has already required a positive size.
    info["size"] = entry.at("size");
    models.push_back(std::move(info));
  }
  return Outcome<Json>::success(std::move(models));
}

Json ollama_engine_status(std::uint16_t port, const std::string& requested_model) {
  Json status = Json::object();
  status["port"] = port;
  auto models = ollama_list_models(port);
  if (!models) {
    status["activeModel"] = "";
    status["message"] = kNotDetectedBefore + std::to_string(port) + kNotDetectedAfter;
    status["models"] = Json::array();
    status["ok"] = false;
    return status;
  }
  const std::string active = choose_active_model(models.value(), requested_model);
  status["activeModel"] = active;
  status["message"] = active.empty() ? std::string(kNoChatModels) : kReady + active;
  // Moved only now, after choose_active_model has read the names from it.
  status["models"] = std::move(models.value());
  // A true ok means that Ollama answered, even when it has no chat model to offer.
  status["ok"] = true;
  return status;
}

Outcome<Json> start_ollama(std::uint16_t port, SidecarSlot& slot,
                           const std::vector<std::filesystem::path>& candidates) {
  SidecarStartPlan plan;
  plan.port = port;
  plan.probe = [port] { return ollama_engine_status(port, ""); };
  // The candidates are held by reference and must outlive the plan; here both last until
  // start_and_wait returns.
  plan.command = [port, &candidates] { return ollama_command(port, candidates); };
  // 25 polls at 300 ms apiece come to 7.5 seconds of pauses, not counting the time the probes
  // themselves take.
  plan.polls = kStartPolls;
  plan.pause_before_poll = kPauseBeforePoll;
  plan.lock_error = kLockBroken;
  plan.start_error_prefix = kStartFailed;
  plan.timeout_error = kTimeoutBefore + std::to_string(port) + kTimeoutAfter;
  return start_and_wait(slot, plan);
}

Outcome<Json> start_ollama(std::uint16_t port) {
  return start_ollama(port, ollama_child(), ollama_executable_candidates());
}

}  // namespace velk
