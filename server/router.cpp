/*
 * Turns a request head into a Dispatch: either a finished refusal, or a handler with its decoded
 * input, or a null handler that stands for the fallback. route checks Host, then Origin, then
 * path, method, path parameters and Content-Type, and the first failure decides the reply. A
 * caller looks at refusal first, passes the body to take_body if takes_body is set, and then calls
 * run. The tables are filled in the constructor and only read by the const methods, and a Dispatch
 * points into them, so the Router must outlive it.
 */
#include "server/router.h"

#include <cstdio>

#include "server/base/percent.h"
#include "server/base/text.h"

namespace velk {
namespace {

constexpr const char kHostRefused[] = "Forbidden: this server answers only requests for 127.0.0.1 or localhost";
constexpr const char kForeignOrigin[] = "拒绝来自其他网页的请求";
constexpr const char kWrongContentType[] = "Expected request with `Content-Type: application/json`";
constexpr const char kBodyTooLarge[] = "Failed to buffer the request body: length limit exceeded";
constexpr const char kBodyReadFailed[] = "Failed to buffer the request body: ";
constexpr const char kBodyNotJson[] = "Failed to parse the request body as JSON: ";
constexpr const char kInvalidUrl[] = "Invalid URL: ";

// Gives at least one segment: "/api/health" becomes "api", "health", and "/" becomes a single
// empty one. A trailing slash adds an empty segment at the end. match cuts request paths by the
// same rule, which is what makes the two lists comparable.
std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (true) {
    std::size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

bool is_param(std::string_view segment) { return !segment.empty() && segment.front() == ':'; }

// ASCII only and independent of the locale; bytes of multi-byte characters pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An HTTP token: at least one character, with no spaces, slashes or quotes.
bool is_token(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    if (!ok) return false;
  }
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The text as a double-quoted literal with backslash escapes, the way the
// refusal quotes the offending segment.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // U+0080..U+009F are control characters as well (C2 80..C2 9F).
    if (c == 0xC2 && i + 1 < text.size()) {
      auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        char buf[12];
        std::snprintf(buf, sizeof buf, "\\u{%x}", next);
        out += buf;
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

Reply invalid_url(std::string detail) { return plain_text_reply(400, kInvalidUrl + std::move(detail)); }

}  // namespace

// The last colon splits off the port: "localhost:8080" gives the name "localhost" and the port
// "8080". A colon with nothing after it, or with anything but digits, fails. Without a colon the
// whole value is the name.
bool is_loopback_host(std::string_view host) {
  std::string_view name = host;
  if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (port.empty()) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || equals_ignoring_case(name, "localhost");
}

bool is_own_origin(std::string_view origin, std::uint16_t port) {
  // A browser leaves the default port out of an origin.
  const std::string suffix = port == 80 ? "" : ":" + std::to_string(port);
  return origin == "http://127.0.0.1" + suffix || origin == "http://localhost" + suffix;
}

// Checks the form of the whole value before looking at the type, so a malformed parameter fails
// even after application/json. Control bytes other than tab, and bytes from 0x7F up, fail at once.
bool is_json_media_type(std::string_view content_type) {
  for (char c : content_type) {
    auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != '\t') || b >= 0x7F) return false;
  }
  std::string_view rest = trim_ows(content_type);
  std::size_t semicolon = rest.find(';');
  std::string_view essence = trim_ows(rest.substr(0, semicolon));
  std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = essence.substr(0, slash);
  std::string_view subtype = essence.substr(slash + 1);
  if (!is_token(type) || !is_token(subtype)) return false;
  if (semicolon != std::string_view::npos) {
    std::string_view params = rest.substr(semicolon + 1);
    while (true) {
      std::size_t next = params.find(';');
      std::string_view param = trim_ows(params.substr(0, next));
      // Empty parameters are skipped, so "application/json;" passes. Of the others only the name
      // before "=" is checked, not the value.
      if (!param.empty()) {
        std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || !is_token(param.substr(0, eq))) return false;
      }
      if (next == std::string_view::npos) break;
      params.remove_prefix(next + 1);
    }
  }
  if (!equals_ignoring_case(type, "application")) return false;
  if (equals_ignoring_case(subtype, "json")) return true;
  // For "application/problem+json" the last five characters of the subtype are "+json". The size
  // test keeps the subtraction from wrapping around on shorter subtypes.
  return subtype.size() >= 5 && equals_ignoring_case(subtype.substr(subtype.size() - 5), "+json");
}

// "+4" and "004" both give 4; an empty text, a lone "+" and "-1" give nullopt.
std::optional<std::uint64_t> parse_index_text(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits and gives UINT64_MAX; a digit 6 lowers the bound to
    // 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Groups the routes by identical pattern text, so that a known path with an unsupported method can
// be told from an unknown path. For "/api/workshops" the GET and POST entries give the allow text
// "GET,HEAD,POST".
Router::Router(std::vector<RouteSpec> routes, FallbackHandler fallback)
    : routes_(std::move(routes)), fallback_(std::move(fallback)) {
  for (std::size_t i = 0; i < routes_.size(); ++i) {
    PathEntry* entry = nullptr;
    for (PathEntry& p : paths_) {
      if (p.pattern == routes_[i].pattern) entry = &p;
    }
    if (entry == nullptr) {
      paths_.push_back(PathEntry{routes_[i].pattern, split_path(routes_[i].pattern), {}, {}});
      // Valid only until the next push_back may move the vector's elements, hence looked up afresh
      // for each route.
      entry = &paths_.back();
    }
    entry->routes.push_back(i);
    if (!entry->allow.empty()) entry->allow += ",";
    entry->allow += routes_[i].method == "GET" ? "GET,HEAD" : routes_[i].method;
  }
}

// Works on the raw path, before percent-decoding, so an encoded slash cannot add a segment and
// literals must match byte for byte. Returns null if nothing fits and then leaves params alone;
// otherwise params holds views into path, in pattern order.
const Router::PathEntry* Router::match(std::string_view path, std::vector<std::string_view>& params) const {
  std::vector<std::string_view> segments;
  {
    std::string_view rest = path;
    if (rest.empty() || rest.front() != '/') return nullptr;
    rest.remove_prefix(1);
    while (true) {
      std::size_t slash = rest.find('/');
      segments.push_back(rest.substr(0, slash));
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
  }
  // Of two patterns that both match, the one with a literal at the first
  // position where the other has a parameter wins (the literal 4 of the
  // prototype-image route against :idx, both after :id).
  auto literal_first = [](const PathEntry& a, const PathEntry& b) {
    // Both patterns have already matched the same path, so their segment counts are equal and b
    // can be indexed by a's size.
    for (std::size_t i = 0; i < a.segments.size(); ++i) {
      bool a_param = is_param(a.segments[i]);
      if (a_param != is_param(b.segments[i])) return !a_param;
    }
    return false;
  };
  const PathEntry* best = nullptr;
  for (const PathEntry& entry : paths_) {
    if (entry.segments.size() != segments.size()) continue;
    bool ok = true;
    for (std::size_t i = 0; i < segments.size() && ok; ++i) {
      // A parameter needs at least one character: "/api/workshops/" has an empty third segment,
      // does not match ":id" and ends up at the fallback.
      ok = is_param(entry.segments[i]) ? !segments[i].empty() : entry.segments[i] == segments[i];
    }
    if (ok && (best == nullptr || literal_first(entry, *best))) best = &entry;
  }
  if (best != nullptr) {
    params.clear();
    for (std::size_t i = 0; i < segments.size(); ++i) {
      if (is_param(best->segments[i])) params.push_back(segments[i]);
    }
  }
  return best;
}

Dispatch Router::route(const RequestHead& request) const {
  Dispatch d;
  d.target = std::string(request.target);
  for (const std::string& host : request.hosts) {
    if (!host.empty() && !is_loopback_host(host)) {
      d.refusal = plain_text_reply(403, kHostRefused);
      return d;
    }
  }
  // Browsers name the page a request comes from, and may send one from any
  // site the user visits (a form needs no script): only the page served here
  // may act on the API or make the server probe engine ports. "null" comes
  // from sandboxed and file: pages and is foreign too.
  for (const std::string& origin : request.origins) {
    if (!is_own_origin(origin, request.own_port)) {
      d.refusal = json_error_response_static(403, kForeignOrigin);
      return d;
    }
  }
  std::string_view target = request.target;
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  bool is_head = request.method == "HEAD";
  // HEAD is looked up as GET, and d.head tells the caller to drop the body. HEAD on a path that
  // has only POST therefore gets 405.
  std::string_view method = is_head ? std::string_view("GET") : request.method;
  d.head = is_head;

  std::vector<std::string_view> raw_params;
  const PathEntry* entry = match(path, raw_params);
  if (entry == nullptr) {
    // HEAD already counts as GET here. Both leave handler null without a refusal, which run takes
    // as the call for the fallback.
    if (method != "GET") {
      d.refusal = Reply{405, {{"allow", "GET,HEAD"}}, ""};
    }
    d.quick = true;
    return d;
  }
  const RouteSpec* spec = nullptr;
  for (std::size_t index : entry->routes) {
    if (routes_[index].method == method) spec = &routes_[index];
  }
  if (spec == nullptr) {
    d.refusal = Reply{405, {{"allow", entry->allow}}, ""};
    return d;
  }
  // Points into routes_ rather than copying the handler.
  d.handler = &spec->handler;
  d.quick = spec->pace == RoutePace::quick;

  // Decode every parameter before parsing any, so an undecodable one is
  // reported ahead of a number that does not parse.
  std::vector<std::string> decoded;
  // Collected in segment order, as match collects the raw values, so names[i] belongs to
  // raw_params[i].
  std::vector<std::string> names;
  for (const std::string& segment : entry->segments) {
    if (is_param(segment)) names.push_back(segment.substr(1));
  }
  for (std::size_t i = 0; i < raw_params.size(); ++i) {
    std::string value = percent_decode(raw_params[i]);
    if (!is_valid_utf8(value)) {
      d.refusal = invalid_url("Invalid UTF-8 in `" + names[i] + "`");
      return d;
    }
    decoded.push_back(std::move(value));
  }
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (names[i] == "id") {
      d.input.id = decoded[i];
    } else {
      std::optional<std::uint64_t> number = parse_index_text(decoded[i]);
      if (!number) {
        // The index counts all parameters from zero, the id included:
        // "/api/workshops/w1/steps/x/enter" reports index 1 with value "x".
        d.refusal = invalid_url("Cannot parse value at index " + std::to_string(i) + " with value `" +
                                debug_quoted(decoded[i]) + "` to a `u64`");
        return d;
      }
      d.input.index = *number;
    }
  }
  if (spec->takes == RouteTakes::query) d.input.query = parse_query_text(query);
  if (spec->takes == RouteTakes::body) {
    // Settled from the head alone, so a wrong type is refused before the body is read.
    if (!request.content_type || !is_json_media_type(*request.content_type)) {
      d.refusal = plain_text_reply(415, kWrongContentType);
      return d;
    }
    d.takes_body = true;
  }
  return d;
}

std::optional<Reply> Router::take_body(Dispatch& dispatch, std::string_view body) const {
  Outcome<Json> parsed = parse_json_text(body);
  if (!parsed) return plain_text_reply(400, kBodyNotJson + parsed.error());
  dispatch.input.body = std::move(parsed).value();
  return std::nullopt;
}

// Does not look at refusal: a dispatch refused before its route was found also has a null handler
// and would reach the fallback.
Reply Router::run(const AppState& state, const Dispatch& dispatch) const {
  if (dispatch.handler == nullptr) return fallback_(state, dispatch.target);
  return (*dispatch.handler)(state, dispatch.input);
}

Reply Router::body_too_large() { return plain_text_reply(413, kBodyTooLarge); }

Reply Router::body_read_failed(std::string_view error) {
  return plain_text_reply(400, kBodyReadFailed + std::string(error));
}

}  // namespace velk
