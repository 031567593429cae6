/*
 * Turns an engine's health answer into the status object for the page, and builds the plan by
 * which start_and_wait launches an engine. The status functions double as the plan's probe, so a
 * successful start returns the same kind of JSON as a plain status query. Callers may pass their
 * own slot; the shorter overloads use the process-wide one. Image and voice starts differ in
 * script, interpreter, number of polls and texts, and share the rest.
 */
#include "server/engines/sidecar_status.h"

#include <chrono>
#include <string>

#include "server/base/file_lookup.h"
#include "server/base/json_read.h"
#include "server/engines/speech_runtime.h"

namespace velk {
namespace {

// The two defaults fill in for a healthy engine that does not name its model or device;
// kImageDownModel is shown when the health check fails.
constexpr const char* kImageDefaultModel = "SD 1.5 + LCM";
constexpr const char* kImageDefaultDevice = "mps";
constexpr const char* kImageDownModel = "SD 1.5 + LCM (4-6步加速)";
constexpr const char* kImageReady = "本地图片引擎就绪 · ";
constexpr const char* kImageDownBefore = "未检测到 127.0.0.1:";
constexpr const char* kImageDownAfter = " 的 SD 1.5 + LCM 图片引擎";

constexpr const char* kVoiceDuplexMode = "minicpm-o-4.5-4bit";
constexpr const char* kVoiceKokoroMode = "kokoro-v1.1-zh";
constexpr const char* kVoiceLocalSpeechMode = "fallback-local-speech";
constexpr const char* kVoiceBrowserMode = "browser-speech";
constexpr const char* kVoiceDefaultModel = "MiniCPM-o 4.5 (4-bit · ~5.5GB)";
constexpr const char* kKokoroModel = "Kokoro v1.1-zh (开源神经中文语音 · 音色 zf_001)";
constexpr const char* kVoiceReady = "全双工语音就绪 · ";
constexpr const char* kKokoroBefore = "开源神经语音 Kokoro v1.1-zh 已就绪（MiniCPM-o 4.5 全双工端口 ";
constexpr const char* kKokoroAfter = " 未启动）";
constexpr const char* kVoiceDownBefore = "未检测到 127.0.0.1:";
constexpr const char* kVoiceDownAfter = " 的 MiniCPM-o 4.5 (4-bit) 服务，当前使用本机语音兜底模式";

// These must stay relative: joining an absolute path to the root with operator/ would discard the
// root.
constexpr const char* kImageScript = "image-engine/sd15_lcm_server.py";
constexpr const char* kImageVenvPython = "image-engine/.venv/bin/python3";
constexpr const char* kVoiceScript = "voice/minicpm_o_server.py";
constexpr const char* kPlainPython = "python3";

constexpr const char* kImageScriptMissing = "缺少 image-engine/sd15_lcm_server.py 启动脚本。";
constexpr const char* kVoiceScriptMissing = "缺少 voice/minicpm_o_server.py 启动脚本。";
constexpr const char* kLockBroken = "锁异常";
constexpr const char* kImageStartFailed = "启动 SD 1.5 + LCM 失败：";
constexpr const char* kVoiceStartFailed = "启动 MiniCPM-o 4.5 失败：";
constexpr const char* kImageTimeoutBefore = "未能在端口 ";
constexpr const char* kImageTimeoutAfter =
    " 连接到 SD 1.5 + LCM 服务。请先在「模型管理」下载模型并按 image-engine/README.md 安装依赖。";
constexpr const char* kVoiceTimeoutBefore = "未能在端口 ";
constexpr const char* kVoiceTimeoutAfter =
    " 连接到 MiniCPM-o 4.5 (4-bit) 服务。请先在「模型管理」下载模型并按 voice/README.md "
    "安装依赖，期间可继续使用 Kokoro 开源神经语音。";

// With a 400 ms pause before each poll, 25 polls wait at least 10 seconds and 20 polls at least 8.
// Every probe adds its own health request of up to 3 seconds, so an engine that accepts
// connections but does not answer stretches the wait well beyond that.
constexpr int kImagePolls = 25;
constexpr int kVoicePolls = 20;
constexpr std::chrono::milliseconds kPauseBeforePoll{400};

// The interpreter runs the script with the engine's address; a missing script
// is reported before anything is started or replaced.
Outcome<ProcessSpec> engine_command(const std::filesystem::path& interpreter, const std::filesystem::path& script,
                                    const char* missing_text, std::uint16_t port) {
  if (!is_regular_file_at(script)) return Outcome<ProcessSpec>::failure(missing_text);
  ProcessSpec spec;
  spec.program = interpreter;
  spec.args = {script.string(), "--host", "127.0.0.1", "--port", std::to_string(port)};
  // Without it the engine's log lines sit in a buffer and are lost when it is
  // killed.
  spec.env_additions = {{"PYTHONUNBUFFERED", "1"}};
  spec.own_process_group = true;
  return Outcome<ProcessSpec>::success(std::move(spec));
}

// Prefers the engine's own virtual environment and otherwise gives the bare name python3 instead
// of a path. The disk is checked on each call, so an environment created while the server runs is
// picked up by the next start.
std::filesystem::path image_interpreter(const std::filesystem::path& root) {
  const std::filesystem::path venv = root / kImageVenvPython;
  return is_regular_file_at(venv) ? venv : std::filesystem::path(kPlainPython);
}

// Fills in only what both engines share. The caller must still set probe and command, because
// calling an empty std::function throws, and also the start and timeout texts; spawn keeps its
// default.
SidecarStartPlan engine_plan(std::uint16_t port, int polls) {
  SidecarStartPlan plan;
  plan.port = port;
  plan.polls = polls;
  plan.pause_before_poll = kPauseBeforePoll;
  plan.lock_error = kLockBroken;
  return plan;
}

}  // namespace

Json image_engine_status(std::uint16_t port) {
  const EngineAnswer health = engine_health(port);
  Json status = Json::object();
  status["port"] = port;
  // start_and_wait reads this field through "/ok" to decide whether the engine is up, so its name
  // and boolean type must not change.
  status["ok"] = health.ok();
  // The kind of failure is not passed on: a refused connection, a 404 and a body that is not JSON
  // give the same message.
  if (!health.ok()) {
    status["device"] = "";
    status["model"] = kImageDownModel;
    status["message"] = kImageDownBefore + std::to_string(port) + kImageDownAfter;
    return status;
  }
  // A healthy answer with neither field still yields a full message, ending in "SD 1.5 + LCM
  // (mps)".
  const std::string model = string_at(health.body, "/model").value_or(kImageDefaultModel);
  const std::string device = string_at(health.body, "/device").value_or(kImageDefaultDevice);
  status["device"] = device;
  status["model"] = model;
  status["message"] = kImageReady + model + " (" + device + ")";
  return status;
}

// Works only from its arguments, without touching network or disk, so every combination can be
// tried directly. The engine wins over the speech runtime, and the runtime over the system
// command.
Json voice_engine_status_of(const EngineAnswer& health, std::uint16_t port, bool speech_runtime_found,
                            bool system_speech_found) {
  Json status = Json::object();
  status["port"] = port;
  status["ok"] = health.ok();
  status["duplex"] = health.ok();
  // Reported independently of the engine, so it can be true while the mode names the duplex
  // engine.
  status["kokoroReady"] = speech_runtime_found;
  if (health.ok()) {
    const std::string model = string_at(health.body, "/model").value_or(kVoiceDefaultModel);
    status["mode"] = kVoiceDuplexMode;
    status["model"] = model;
    status["message"] = kVoiceReady + model;
  } else if (speech_runtime_found) {
    status["mode"] = kVoiceKokoroMode;
    status["model"] = kKokoroModel;
    status["message"] = kKokoroBefore + std::to_string(port) + kKokoroAfter;
  } else {
    // Only the mode tells these two cases apart; model and message are the same for both.
    status["mode"] = system_speech_found ? kVoiceLocalSpeechMode : kVoiceBrowserMode;
    status["model"] = kVoiceDefaultModel;
    status["message"] = kVoiceDownBefore + std::to_string(port) + kVoiceDownAfter;
  }
  return status;
}

Json voice_engine_status(std::uint16_t port, const std::filesystem::path& root) {
  const EngineAnswer health = engine_health(port);
  // Looked up even when the engine answers, because kokoroReady is part of every status.
  const bool runtime = find_speech_runtime(root).has_value();
  // The system command matters only when neither the engine nor the runtime
  // is there.
  const bool system_speech = !health.ok() && !runtime && system_speech_available();
  return voice_engine_status_of(health, port, runtime, system_speech);
}

// Blocks the calling thread until the engine answers, the start fails or the polls run out. If the
// engine already answers, the command is not even built.
Outcome<Json> start_image_engine(std::uint16_t port, const std::filesystem::path& root, SidecarSlot& slot) {
  SidecarStartPlan plan = engine_plan(port, kImagePolls);
  plan.probe = [port] { return image_engine_status(port); };
  plan.command = [port, root] {
    return engine_command(image_interpreter(root), root / kImageScript, kImageScriptMissing, port);
  };
  plan.start_error_prefix = kImageStartFailed;
  plan.timeout_error = kImageTimeoutBefore + std::to_string(port) + kImageTimeoutAfter;
  return start_and_wait(slot, plan);
}

Outcome<Json> start_voice_engine(std::uint16_t port, const std::filesystem::path& root, SidecarSlot& slot) {
  SidecarStartPlan plan = engine_plan(port, kVoicePolls);
  // A fallback voice cannot end the wait early, since ok follows the engine's health alone.
  plan.probe = [port, root] { return voice_engine_status(port, root); };
  plan.command = [port, root] { return engine_command(kPlainPython, root / kVoiceScript, kVoiceScriptMissing, port); };
  plan.start_error_prefix = kVoiceStartFailed;
  plan.timeout_error = kVoiceTimeoutBefore + std::to_string(port) + kVoiceTimeoutAfter;
  return start_and_wait(slot, plan);
}

// Sharing one slot means a second start for the same port finds the held child and only polls,
// while a start for another port replaces that child.
Outcome<Json> start_image_engine(std::uint16_t port, const std::filesystem::path& root) {
  return start_image_engine(port, root, image_engine_child());
}

Outcome<Json> start_voice_engine(std::uint16_t port, const std::filesystem::path& root) {
  return start_voice_engine(port, root, voice_engine_child());
}

}  // namespace velk
