/*
 * Decides from addresses and MIME types alone, without any state, whether a page may capture media
 * and whether an answer is saved as a file.
 */
#include "app/core/page_policy.h"

#include <string>

#include "server/base/text.h"

namespace velk::app {
namespace {

// The host of an absolute http(s)-style address: between "://" (and any
// user info) and the port, path, query or fragment.
std::optional<std::string> host_of(std::string_view url) {
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  // Brackets keep an IPv6 address's colons from being read as a port; without "]" the result is
  // empty.
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(0, rest.find(']') + 1));
  return ascii_lower(rest.substr(0, rest.find(':')));
}

}  // namespace

bool media_capture_allowed(std::string_view page_url) {
  std::optional<std::string> host = host_of(page_url);
  // The whole host must match, so "localhost.example" is refused.
  return host && (*host == "127.0.0.1" || *host == "localhost");
}

bool response_is_download(bool mime_type_shown, std::optional<std::string_view> mime_type, std::string_view url) {
  if (!mime_type_shown) return true;
  if (mime_type && ascii_lower(*mime_type) == "application/pdf") return true;
  return ascii_lower(url.substr(0, 5)) == "blob:";
}

}  // namespace velk::app
