#include "http/client.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include <curl/curl.h>

#include "base/ascii.hpp"

namespace cvbgp::http {

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The address without its query or fragment, as errors show it: a query may
// carry a token.
std::string_view without_query(std::string_view url) {
  return url.substr(0, std::min(url.find('?'), url.find('#')));
}

bool has_line_break(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

struct Transfer {
  const base::Context* ctx = nullptr;
  std::size_t max_bytes = 0;
  bool too_large = false;
  CURL* easy = nullptr;
  const std::function<bool(std::string_view)>* sink = nullptr;  // null: keep the body
  bool sink_refused = false;
  ClientResponse response;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->sink) {
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
      if ((*t->sink)(std::string_view(data, n))) return n;
      t->sink_refused = true;
      return 0;
    }
  }
  if (t->response.body.size() + n > t->max_bytes) {
    t->too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  t->response.body.append(data, n);
  return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    t->response.headers.clear();  // a new answer after a redirect or a 100 Continue
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->ctx->done() ? 1 : 0;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string ClientResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (base::iequals(k, name)) return v;
  return {};
}

bool is_secret_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "Authorization",   "Proxy-Authorization", "Cookie",        "X-Edge-Secret",       "X-CV-Admin-Key",
      "X-BGP-Secret",    "X-BGP-API-Key",       "X-API-Key",     "X-Webhook-Signature", "X-Auth-Token",
  };
  for (auto known : kNames)
    if (base::iequals(name, known)) return true;
  // Names of the same kind that a caller may add later.
  std::string lower = base::to_lower(name);
  for (std::string_view part : {"secret", "token", "password", "signature"})
    if (lower.find(part) != std::string::npos) return true;
  return lower.ends_with("-key");
}

bool carries_secret(const ClientRequest& request) {
  if (request.secret) return true;
  return std::any_of(request.headers.begin(), request.headers.end(),
                     [](const auto& header) { return is_secret_header(header.first); });
}

CurlClient::CurlClient() { global_init(); }

namespace {

inline constexpr int kMaxRedirects = 10;

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Scheme, host and port (the scheme's default when not written), lower case.
std::optional<std::string> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, flags) != CURLUE_OK || !text) return std::nullopt;
    std::string out = base::to_lower(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return *scheme + "://" + *host + ":" + *port;
}

struct Hop {
  std::string url;
  std::string method;
  const std::string* body = nullptr;  // null: none
};

struct HopResult {
  CURLcode code = CURLE_OK;
  std::string error_text;
  std::string location;  // the absolute redirect target, when the answer names one
  Transfer transfer;
};

HopResult perform(const base::Context& ctx, const Hop& hop, curl_slist* headers, std::chrono::milliseconds timeout,
                  std::size_t max_bytes, const std::function<bool(std::string_view)>* sink, const std::string& ca_file) {
  HopResult out;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    out.code = CURLE_OUT_OF_MEMORY;
    out.error_text = "creating transfer failed";
    return out;
  }
  CURL* h = easy.get();
  Transfer& t = out.transfer;
  t.ctx = &ctx;
  t.max_bytes = max_bytes;
  t.easy = h;
  t.sink = sink;
  char error_text[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are judged here, one hop at a time.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (!sink) curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!ca_file.empty()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  }

  if (hop.method == "GET" && !hop.body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    if (hop.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
    }
    static const std::string kEmpty;
    const std::string& body = hop.body ? *hop.body : kEmpty;
    // An empty DELETE goes without a body, so curl adds no form Content-Type.
    if (hop.method != "DELETE" || !body.empty()) {
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }
  }

  out.code = curl_easy_perform(h);
  if (out.code != CURLE_OK) {
    out.error_text = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(out.code));
    return out;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = static_cast<int>(status);
  char* location = nullptr;
  if (is_redirect(status) && curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    out.location = location;
  return out;
}

}  // namespace

base::Result<ClientResponse> CurlClient::send(const base::Context& ctx, const ClientRequest& request) {
  const std::string step = fmt::format("{} {}", request.method, without_query(request.url));
  auto failure = [&](std::string_view cause) { return base::fail("{}: {}", step, cause); };

  if (request.method.empty() || has_line_break(request.method) || request.method.find(' ') != std::string::npos)
    return failure("invalid method");
  if (has_line_break(request.url)) return failure("invalid address");

  auto timeout = request.timeout;
  if (auto left = ctx.remaining()) timeout = std::min(timeout, std::chrono::ceil<std::chrono::milliseconds>(*left));
  if (ctx.cancelled()) return failure("cancelled");
  if (timeout <= std::chrono::milliseconds::zero()) return failure("deadline exceeded");
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || has_line_break(name) || has_line_break(value) || name.find(':') != std::string::npos)
      return failure(fmt::format("invalid header {:?}", name));
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return failure("building headers failed");
    headers.release();
    headers.reset(next);
  }

  const bool secret = carries_secret(request);
  Hop hop{request.url, request.method, request.body.empty() ? nullptr : &request.body};
  if (hop.method != "GET" && hop.method != "HEAD" && !hop.body) hop.body = &request.body;
  for (int redirects = 0;; ++redirects) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) return failure(fmt::format("timed out after {}ms", timeout.count()));
    HopResult r = perform(ctx, hop, headers.get(), left, request.max_response_bytes,
                          request.body_sink ? &request.body_sink : nullptr, request.ca_file);
    if (r.code != CURLE_OK) {
      if (r.transfer.sink_refused) return failure("body sink refused the data");
      if (r.transfer.too_large || r.code == CURLE_FILESIZE_EXCEEDED)
        return failure(fmt::format("response body exceeds {} bytes", request.max_response_bytes));
      if (r.code == CURLE_ABORTED_BY_CALLBACK) return failure(ctx.cancelled() ? "cancelled" : "deadline exceeded");
      if (r.code == CURLE_OPERATION_TIMEDOUT) return failure(fmt::format("timed out after {}ms", timeout.count()));
      return failure(r.error_text);
    }
    const int status = r.transfer.response.status;
    // A 3xx without a target is an answer like any other.
    if (r.location.empty()) return std::move(r.transfer.response);
    // The target is never shown: it may carry a token.
    if (secret)
      return failure(fmt::format("answered {}; redirect not followed (the request carries a secret)", status));
    auto from = origin_of(hop.url);
    auto to = origin_of(r.location);
    if (!from || !to || *from != *to)
      return failure(fmt::format("answered {}; redirect to another origin not followed", status));
    if (redirects == kMaxRedirects)
      return failure(fmt::format("answered {}; more than {} redirects, not followed", status, kMaxRedirects));
    hop.url = std::move(r.location);
    // As browsers do: 303 always, and 301/302 after a POST, go on as a GET without the body.
    if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
      if (hop.method != "HEAD") hop.method = "GET";
      hop.body = nullptr;
    }
  }
}

}  // namespace cvbgp::http
