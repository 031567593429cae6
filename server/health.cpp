#include "server/health.h"

namespace velk {
namespace {

constexpr const char kServerName[] = "velk-kern";
constexpr const char kVersion[] = "2.1.0";

}  // namespace

Reply health_handler(const AppState& state, const RouteInput&) {
  // steady_clock is CLOCK_MONOTONIC on Linux, which stands still while the
  // machine sleeps, like the clock started_at was taken from.
  auto elapsed = std::chrono::steady_clock::now() - state.started_at;
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  Json status = Json::object();
  status["ok"] = true;
  status["server"] = kServerName;
  status["uptimeSecs"] = static_cast<std::uint64_t>(secs < 0 ? 0 : secs);
  status["version"] = kVersion;
  return json_reply(status);
}

}  // namespace velk
