/*
 * Builds complete HTTP replies with their content type set, for JSON values, JSON errors and plain
 * text.
 */
#include "server/base/reply.h"

#include <strings.h>

namespace velk {

const std::string* Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    // The sizes are compared first because a string_view has no terminator to stop at. The first
    // match wins, and the pointer is valid only while `headers` stays unchanged.
    if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) return &value;
  }
  return nullptr;
}

Reply json_reply(const Json& value, unsigned status) {
  return Reply{status, {{"content-type", "application/json"}}, to_wire_text(value)};
}

Reply json_reply_in(std::string buffer, const Json& value) {
  // Emptying the string usually keeps its memory, and the move below hands that memory on to the
  // reply.
  buffer.clear();
  append_wire_text(buffer, value);
  return Reply{200, {{"content-type", "application/json"}}, std::move(buffer)};
}

Reply json_error_response(unsigned status, std::string message) {
  Json body = Json::object();
  body["error"] = std::move(message);
  return json_reply(body, status);
}

Reply json_error_response_static(unsigned status, const char* message) {
  return json_error_response(status, std::string(message));
}

Reply plain_text_reply(unsigned status, std::string body) {
  return Reply{status, {{"content-type", "text/plain; charset=utf-8"}}, std::move(body)};
}

}  // namespace velk
