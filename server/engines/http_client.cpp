/*
 * Runs one blocking HTTP transfer per request through libcurl and returns the answer or a failure
 * text. on_header gathers the headers and can end the transfer at the blank line after them;
 * on_body then hands chunks to the caller's sink or collects them in the response. on_progress
 * lets the caller stop while nothing arrives. These callbacks share one Transfer, whose flags tell
 * request() why curl_easy_perform ended early.
 */
#include "server/engines/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "server/base/text.h"

namespace velk {
namespace {

// Concurrent first requests wait here until the one global initialisation is done, so no handle is
// created before it.
void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on the stack of request() while curl_easy_perform runs; settings and handle are borrowed.
// stopped_after_headers leads to a normal answer without its body, the other two flags to a
// failure.
struct Transfer {
  const HttpClientSettings* settings = nullptr;
  CURL* handle = nullptr;
  HttpResponse response;
  bool sink_aborted = false;
  bool stopped_after_headers = false;
  bool stopped_by_receiver = false;
};

// Inside a callback this is the status of the latest answer received, so during redirects it
// changes from hop to hop. It is 0 before any answer.
long current_status(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view chunk(data, length);
  const long status = current_status(transfer->handle);
  // Only a successful body is streamed; an error page stays small and is
  // collected so the caller can look at it.
  if (transfer->settings->on_body_chunk && status >= 200 && status <= 299) {
    // The chunk points into curl's own buffer, so a sink that needs the bytes later must copy
    // them.
    if (!transfer->settings->on_body_chunk(chunk)) {
      transfer->sink_aborted = true;
      // Returning a count other than `length` makes curl abort the transfer with an error.
      return 0;
    }
    return length;
  }
  transfer->response.body.append(chunk);
  return length;
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  const std::string_view line(data, length);
  // A new status line starts the headers of the next answer (an interim
  // 100 Continue, or the target of a followed redirect).
  if (line.rfind("HTTP/", 0) == 0) {
    transfer->response.headers.clear();
    return length;
  }
  // The blank line closes a header block: status and headers are complete and no body byte of this
  // answer has been delivered yet, so this is the point to decide whether to go on.
  if (line == "\r\n" || line == "\n") {
    const HttpClientSettings& settings = *transfer->settings;
    const long status = current_status(transfer->handle);
    const bool interim = status < 200;
    // With max_redirects at 0 a 302 is a final answer like any other, and is cut off here when
    // error bodies are not wanted.
    const bool redirect = settings.max_redirects > 0 && status >= 300 && status <= 399;
    // A 404 with read_error_bodies off ends here, yet request() still returns success with status
    // 404 and the headers.
    if (!settings.read_error_bodies && !interim && !redirect && status > 299) {
      transfer->stopped_after_headers = true;
      return 0;
    }
    // A redirect without a target is not followed: its answer is the final one.
    const bool followed = redirect && transfer->response.header("location") != nullptr;
    // The receiver hears only of the final answer, not of interim ones or of redirects that will
    // be followed. It can refuse before the body is streamed.
    if (settings.on_response_start && !interim && !followed &&
        !settings.on_response_start(status, transfer->response.headers)) {
      transfer->stopped_by_receiver = true;
      return 0;
    }
  }
  // Splitting at the first colon keeps a URL in a location value whole. Names are stored in lower
  // case for header() to match, and repeated headers stay as separate entries in order of arrival.
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    transfer->response.headers.emplace_back(ascii_lower(strip_blanks(line.substr(0, colon))),
                                            std::string(strip_blanks(line.substr(colon + 1))));
  }
  return length;
}

// curl calls this regularly even when no data flows, so a silent server cannot hold up a stop. It
// is installed only when should_stop is set, hence no check for an empty function.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* transfer = static_cast<Transfer*>(user);
  if (transfer->settings->should_stop()) {
    transfer->stopped_by_receiver = true;
    return 1;
  }
  return 0;
}

struct HandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The path is appended unchanged, so it must bring its own leading slash.
std::string loopback_url(std::uint16_t port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

// The comparison is exact, so "Content-Type" finds nothing where "content-type" does. The first of
// several equal names wins, and the pointer is valid only while the headers stay unchanged.
const std::string* HttpResponse::header(std::string_view lower_case_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_case_name) return &value;
  }
  return nullptr;
}

// Failure means that the transfer itself broke or was stopped; an HTTP error status is a success
// whose status the caller must check. GET and HEAD ignore `body`, and method names are
// case-sensitive.
Outcome<HttpResponse> HttpClient::request(std::string_view method, const std::string& url, const HttpHeaders& headers,
                                          std::string_view body) const {
  ensure_curl_ready();
  std::unique_ptr<CURL, HandleDeleter> handle(curl_easy_init());
  if (!handle) return Outcome<HttpResponse>::failure("failed to create an HTTP client");
  CURL* h = handle.get();

  Transfer transfer;
  transfer.settings = &settings_;
  transfer.handle = h;
  char error_buffer[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  // Keeps curl from using signals for its timeouts, which is needed when several threads make
  // transfers.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Other schemes that curl supports, such as file, are refused here and again for redirect
  // targets below.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // An empty proxy switches off the proxy variables of the environment as
  // well; "*" keeps any proxy that might still be configured away from every
  // host.
  if (!settings_.environment_proxies) {
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  }
  if (settings_.max_redirects > 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, settings_.max_redirects);
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  } else {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  }
  // This limit covers the whole transfer including the body, not just idle time, so a long
  // download needs a large value or none.
  if (settings_.timeout_seconds) curl_easy_setopt(h, CURLOPT_TIMEOUT, *settings_.timeout_seconds);

  if (method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    const std::string verb(method);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
    // The size has to be set before COPYPOSTFIELDS: curl then copies exactly that many bytes, zero
    // bytes included, instead of stopping at the first zero. The copy is needed because the
    // temporary string is gone after the next statement.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, std::string(body).c_str());
  }

  curl_slist* raw_list = nullptr;
  for (const auto& [name, value] : headers) raw_list = curl_slist_append(raw_list, (name + ": " + value).c_str());
  // Engines answer at once; the 100-continue round trip would only add delay.
  raw_list = curl_slist_append(raw_list, "Expect:");
  if (settings_.resume_from) {
    // A resume_from of 500 sends "Range: bytes=500-". A server may ignore it and answer 200 with
    // the whole body instead of 206, so the caller has to look at the status before appending.
    raw_list = curl_slist_append(raw_list, ("Range: bytes=" + std::to_string(*settings_.resume_from) + "-").c_str());
  }
  // curl keeps only a pointer to this list, so it must stay alive until curl_easy_perform has
  // returned.
  std::unique_ptr<curl_slist, ListDeleter> header_list(raw_list);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  if (settings_.should_stop) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    // Progress reporting is off by default, and without this line on_progress would not be called.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }

  const CURLcode code = curl_easy_perform(h);
  // A stop made in on_header also surfaces as a curl error, so the flag separates the intended
  // early end from a real failure.
  if (code != CURLE_OK && !transfer.stopped_after_headers) {
    if (transfer.sink_aborted || transfer.stopped_by_receiver)
      return Outcome<HttpResponse>::failure("transfer stopped by the receiver");
    std::string description = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return Outcome<HttpResponse>::failure(std::move(description));
  }
  // The status is stored only now, which is why the callbacks ask the handle for it.
  transfer.response.status = current_status(h);
  return Outcome<HttpResponse>::success(std::move(transfer.response));
}

HttpClient build_client(HttpClientSettings settings) { return HttpClient(std::move(settings)); }

// For callers that need just the status of a failed request: bodies of error answers are not read,
// and the whole transfer is limited to `seconds`.
HttpClient build_http_client(long seconds) {
  HttpClientSettings settings;
  settings.timeout_seconds = seconds;
  settings.read_error_bodies = false;
  return HttpClient(std::move(settings));
}

// Gives "404 Not Found" for 404; a code outside the table, such as 299, gives "299 <unknown status
// code>".
std::string status_line_text(long status) {
  const char* reason = nullptr;
  switch (status) {
    case 100: reason = "Continue"; break;
    case 101: reason = "Switching Protocols"; break;
    case 102: reason = "Processing"; break;
    case 200: reason = "OK"; break;
    case 201: reason = "Created"; break;
    case 202: reason = "Accepted"; break;
    case 203: reason = "Non-Authoritative Information"; break;
    case 204: reason = "No Content"; break;
    case 205: reason = "Reset Content"; break;
    case 206: reason = "Partial Content"; break;
    case 207: reason = "Multi-Status"; break;
    case 208: reason = "Already Reported"; break;
    case 226: reason = "IM Used"; break;
    case 300: reason = "Multiple Choices"; break;
    case 301: reason = "Moved Permanently"; break;
    case 302: reason = "Found"; break;
    case 303: reason = "See Other"; break;
    case 304: reason = "Not Modified"; break;
    case 305: reason = "Use Proxy"; break;
    case 307: reason = "Temporary Redirect"; break;
    case 308: reason = "Permanent Redirect"; break;
    case 400: reason = "Bad Request"; break;
    case 401: reason = "Unauthorized"; break;
    case 402: reason = "Payment Required"; break;
    case 403: reason = "Forbidden"; break;
    case 404: reason = "Not Found"; break;
    case 405: reason = "Method Not Allowed"; break;
    case 406: reason = "Not Acceptable"; break;
    case 407: reason = "Proxy Authentication Required"; break;
    case 408: reason = "Request Timeout"; break;
    case 409: reason = "Conflict"; break;
    case 410: reason = "Gone"; break;
    case 411: reason = "Length Required"; break;
    case 412: reason = "Precondition Failed"; break;
    case 413: reason = "Payload Too Large"; break;
    case 414: reason = "URI Too Long"; break;
    case 415: reason = "Unsupported Media Type"; break;
    case 416: reason = "Range Not Satisfiable"; break;
    case 417: reason = "Expectation Failed"; break;
    case 418: reason = "I'm a teapot"; break;
    case 421: reason = "Misdirected Request"; break;
    case 422: reason = "Unprocessable Entity"; break;
    case 423: reason = "Locked"; break;
    case 424: reason = "Failed Dependency"; break;
    case 426: reason = "Upgrade Required"; break;
    case 428: reason = "Precondition Required"; break;
    case 429: reason = "Too Many Requests"; break;
    case 431: reason = "Request Header Fields Too Large"; break;
    case 451: reason = "Unavailable For Legal Reasons"; break;
    case 500: reason = "Internal Server Error"; break;
    case 501: reason = "Not Implemented"; break;
    case 502: reason = "Bad Gateway"; break;
    case 503: reason = "Service Unavailable"; break;
    case 504: reason = "Gateway Timeout"; break;
    case 505: reason = "HTTP Version Not Supported"; break;
    case 506: reason = "Variant Also Negotiates"; break;
    case 507: reason = "Insufficient Storage"; break;
    case 508: reason = "Loop Detected"; break;
    case 510: reason = "Not Extended"; break;
    case 511: reason = "Network Authentication Required"; break;
    default: break;
  }
  return std::to_string(status) + " " + (reason != nullptr ? reason : "<unknown status code>");
}

// The status is not looked at, so an error answer with a JSON body parses as well as a good one.
Outcome<Json> json_body(const HttpResponse& response) {
  auto parsed = parse_json_text(response.body);
  if (!parsed) return Outcome<Json>::failure("error decoding response body: " + parsed.error());
  return parsed;
}

}  // namespace velk
