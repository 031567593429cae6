/*
 * Runs one model pull and copies its progress into the registry entry while the response streams
 * in. ollama_pull first tries to have Ollama running, then posts the request; body chunks pass
 * through PullLineSplitter, read_pull_line and PullSpeedSampler before the entry is updated under
 * the progress lock. The callbacks share the locals answered and line_error with the code after
 * the request, which uses them to choose the text returned. Cancellation is checked before, during
 * and after the transfer.
 */
#include "server/engines/ollama_pull.h"

#include <mutex>

#include "server/base/json_read.h"
#include "server/base/json_text.h"
#include "server/base/percent.h"
#include "server/base/text.h"
#include "server/engines/http_client.h"
#include "server/engines/ollama_engine.h"

namespace velk {
namespace {

constexpr std::chrono::milliseconds kSpeedSampleSpan{500};
constexpr const char* kStopped = "stopped";

struct PullLine {
  std::optional<std::string> error;
  std::string stage;
  std::uint64_t completed = 0;
  std::uint64_t total = 0;
};

// Gives nothing for a blank or unparsable line, which the caller skips. Absent counters become 0,
// and a total of 0 tells the caller that the line has no byte counts to record.
std::optional<PullLine> read_pull_line(const std::string& raw) {
  const std::string line = trim(utf8_lossy(raw));
  if (line.empty()) return std::nullopt;
  auto parsed = parse_json_text(line);
  if (!parsed) return std::nullopt;
  const Json& value = parsed.value();
  PullLine read;
  if (value.is_object()) read.error = string_at(value, "/error");
  read.stage = text_at(value, "/status");
  read.completed = unsigned_at(value, "/completed").value_or(0);
  read.total = unsigned_at(value, "/total").value_or(0);
  return read;
}

}  // namespace

std::vector<std::string> PullLineSplitter::feed(std::string_view chunk) {
  std::vector<std::string> lines;
  // The rest held over has no line feed; searching only the new bytes keeps
  // a long line arriving in many chunks from being scanned again each time.
  const std::size_t unseen = rest_.size();
  rest_.append(chunk);
  std::size_t start = 0;
  for (std::size_t end = rest_.find('\n', unseen); end != std::string::npos; end = rest_.find('\n', start)) {
    lines.emplace_back(rest_, start, end - start);
    start = end + 1;
  }
  // What follows the last line feed is kept: feeding a\nb returns a, and a later c\n completes bc.
  rest_.erase(0, start);
  return lines;
}

std::uint64_t PullSpeedSampler::sample(std::chrono::steady_clock::time_point now, std::uint64_t completed) {
  // A count below the last sample also gives 0, since the unsigned subtraction would wrap around.
  if (now - sampled_at_ < kSpeedSampleSpan || completed < sampled_bytes_) return 0;
  const double seconds = std::chrono::duration<double>(now - sampled_at_).count();
  // For example, 3,000,000 more bytes after 0.5 seconds give 6,000,000 per second.
  const auto speed = static_cast<std::uint64_t>(static_cast<double>(completed - sampled_bytes_) / seconds);
  sampled_at_ = now;
  sampled_bytes_ = completed;
  return speed;
}

std::optional<std::string> ollama_pull(const DownloadRegistry& registry, const std::string& id, std::string_view model,
                                       std::uint16_t port, DownloadControl& control) {
  // Ollama may simply not run yet; whether it came up shows in the pull.
  (void)start_ollama(port);
  // Starting can take several seconds, in which a pause or restart may have come in.
  if (control.cancelled.load()) return std::string(kStopped);

  PullLineSplitter splitter;
  PullSpeedSampler sampler(std::chrono::steady_clock::now());
  std::optional<std::string> line_error;
  bool answered = false;

  HttpClientSettings settings;
  settings.read_error_bodies = false;
  settings.should_stop = [&control] { return control.cancelled.load(); };
  settings.on_response_start = [&](long, const HttpHeaders&) {
    answered = true;
    // The clock restarts with the response, so waiting for the connection does not lower the first
    // speed.
    sampler = PullSpeedSampler(std::chrono::steady_clock::now());
    return true;
  };
  settings.on_body_chunk = [&](std::string_view chunk) {
    for (const auto& raw : splitter.feed(chunk)) {
      auto line = read_pull_line(raw);
      if (!line) continue;
      if (line->error) {
        // The text is kept for the return after the request, because the callback itself can only
        // say whether to go on.
        line_error = line->error;
        return false;
      }
      const std::uint64_t speed = sampler.sample(std::chrono::steady_clock::now(), line->completed);
      auto& progress = *registry.progress;
      std::lock_guard lock(progress.mutex);
      // Read under the lock that a pause or a restart takes after raising
      // the flag: a line that arrives after either writes nothing.
      if (control.cancelled.load()) return false;
      auto entry = progress.entries.find(id);
      if (entry == progress.entries.end()) continue;
      entry->second.current_file = line->stage;
      // Lines without a total change the stage but leave the last byte counts standing.
      if (line->total > 0) {
        entry->second.total_bytes = line->total;
        entry->second.downloaded_bytes = line->completed;
      }
      if (speed > 0) entry->second.speed_bps = speed;
    }
    return true;
  };

  const HttpClient client = build_client(std::move(settings));
  const Json body = {{"name", std::string(model)}, {"stream", true}};
  auto response = client.request("POST", loopback_url(port, "/api/pull"), {{"Content-Type", "application/json"}},
                                 to_wire_text(body));
  // Cancellation outranks the other outcomes, as stopping may itself end the request with an
  // error. record_outcome ignores this text for a cancelled task.
  if (control.cancelled.load()) return std::string(kStopped);
  if (line_error) return line_error;
  if (!response) {
    // Once a response has begun the port was reachable, so the message about not connecting would
    // mislead.
    if (answered) return response.error();
    return "无法连接本机 Ollama（端口 " + std::to_string(port) + "）：" + response.error();
  }
  const long status = response.value().status;
  if (status < 200 || status > 299) return "Ollama 拉取失败 HTTP " + status_line_text(status);
  return std::nullopt;
}

}  // namespace velk
