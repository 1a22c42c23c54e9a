// POST /api/update: the download of the new executable, checked against the
// digest the central sent in the body and in the download's header, is put
// in place of the running one by the update service.
#include <chrono>
#include <string>

#include <fmt/format.h>

#include "base/log.hpp"
#include "edge/api/remote_admin_routes.hpp"
#include "update/executable_swap.hpp"

namespace cvbgp::edge::api {

namespace {

// A SHA-256 digest has 32 bytes, and two hexadecimal digits for each make 64. Upper-case digits
// are refused, so a digest has just one accepted spelling.
bool self_update_is_digest(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Used for the log line, so that whatever the query carries stays out of it: "h/f?k=1" becomes
// "h/f". With neither mark present, find_first_of gives npos and the whole text is kept.
std::string self_update_without_query(const std::string& url) { return url.substr(0, url.find_first_of("?#")); }

}  // namespace

http::Response RemoteAdminRoutes::handle_update(http::Request& req) {
  auto doc = base::parse_json(req.body());
  if (!doc) return http::bad_request(doc.error());
  if (!doc->is_object()) return http::error(http::Status::bad_request, "request body must be a JSON object");
  // A missing field and one that is not a string both come back empty, and the tests below then
  // refuse them like an empty text.
  auto text_of = [&](const char* key) -> std::string {
    auto it = doc->find(key);
    return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string url = text_of("binary_url");
  const std::string wanted = text_of("sha256");
  if (url.empty()) return http::error(http::Status::bad_request, "'binary_url' is required");
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return http::error(http::Status::bad_request, "binary_url must be an http or https address");
  if (!self_update_is_digest(wanted))
    return http::error(http::Status::bad_request, "sha256 must be 64 lower-case hexadecimal digits");

  log::info("Self-update requested from central", {{"url", self_update_without_query(url)}});
  // Asked for before the lock and the download, so an unknown path costs neither.
  auto exe = options_.executable_path();
  if (!exe) return http::error(http::Status::internal_server_error, "cannot determine binary path: " + exe.error().message());

  // Held through download and swap, so a second update waits here on its pool thread until the
  // first has finished.
  std::lock_guard lock(update::install_mutex());
  // Where the fetch failed, the central's download is at fault.
  auto fetch = [&](const update::PieceSink& sink) -> base::Result<std::string> {
    http::ClientRequest get;
    get.url = url;
    // One minute less than the route's answer deadline of 11 minutes, which leaves time to report
    // a download that timed out.
    get.timeout = std::chrono::minutes(10);
    get.max_response_bytes = 64 * 1024;  // only the bodies of refusals are kept
    get.body_sink = sink;
    auto answer = options_.client->send(req.context(), get);
    if (!answer) return base::fail("download failed: {}", answer.error().message());
    if (answer->status != 200) return base::fail("download returned {}", answer->status);
    return answer->header("X-Checksum-SHA256");
  };
  auto swapped = update::swap_executable({.executable = *exe, .expected_sha256 = wanted}, fetch);
  if (!swapped) {
    const auto& failure = swapped.error();
    // A failed fetch answers 502. Otherwise a known actual digest is sent back beside the expected
    // one so the caller can compare them, and what remains is a plain 500.
    if (failure.fetch_failed) return http::error(http::Status::bad_gateway, failure.error.message());
    if (!failure.actual.empty())
      return http::json(
          http::Status::internal_server_error,
          {{"error", failure.error.message()}, {"expected", failure.expected}, {"actual", failure.actual}});
    return http::error(http::Status::internal_server_error, failure.error.message());
  }
  log::info("Binary updated, restarting", {{"bytes", swapped->bytes}, {"path", *exe}});
  // Reached only after a successful swap; every failure above returns with the process still
  // running.
  options_.end_process();
  return http::json({{"status", "updated"}, {"bytes", swapped->bytes}});
}

}  // namespace cvbgp::edge::api
