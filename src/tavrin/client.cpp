/*
 * Turns each Tavrin API call into one HTTP exchange and its answer into a typed result or an
 * error. The typed calls build a path and perhaps a JSON body and pass them through request(),
 * which adds the headers, the time-out and the status check. The reading calls then decode the
 * body, while the reporting calls look only at whether the exchange succeeded. No call changes the
 * client's own fields, and nothing is retried here.
 */
#include "tavrin/client.hpp"

#include <chrono>
#include <exception>

#include <fmt/format.h>

#include "http/url.hpp"

namespace cvbgp::tavrin {

Client::Client(std::string base_url, std::string api_key, std::shared_ptr<http::HttpClient> http)
    : base_url_(std::move(base_url)), api_key_(std::move(api_key)), http_(std::move(http)) {}

// Transport failures and statuses from 400 up both come back as errors, so a caller that gets an
// answer has a status of 399 or less. The body is encoded before the endpoint is checked, so an
// encoding error is reported first.
base::Result<http::ClientResponse> Client::request(const base::Context& ctx, std::string_view method,
                                                   std::string_view path, const std::optional<base::Json>& body,
                                                   std::size_t answer_limit) const {
  http::ClientRequest req;
  req.method = std::string(method);
  if (body) {
    try {
      // dump() throws on text that is not valid UTF-8; the catch turns that into an error result.
      req.body = body->dump();
    } catch (const std::exception& e) {
      return base::fail("marshaling request body: {}", e.what());
    }
  }
  // Without an endpoint the path alone would be no address at all.
  if (base_url_.empty()) return base::fail("creating request: no tavrin.endpoint configured");
  // Plain concatenation: a base that ends in a slash gives two slashes in a row, as each path here
  // starts with one.
  req.url = base_url_ + std::string(path);
  req.headers = {{"X-BGP-API-Key", api_key_}, {"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.timeout = std::chrono::seconds(30);
  req.max_response_bytes = answer_limit;
  auto answer = http_->send(ctx, req);
  if (!answer) return base::fail(answer.error().wrapf("executing request {} {}", method, path));
  if (answer->status >= 400) {
    // A view into the answer's body, which outlives the formatting below. A body of 10,000 bytes
    // is quoted up to byte 4096.
    std::string_view text = answer->body;
    if (text.size() > kErrorBodyLimit) text = text.substr(0, kErrorBodyLimit);
    return base::fail("API error {}: {}", answer->status, text);
  }
  return answer;
}

base::Result<SyncResponse> Client::get_sync(const base::Context& ctx) const {
  auto answer = request(ctx, "GET", "/api/bgp/sync", std::nullopt, kSyncAnswerLimit);
  if (!answer) return base::fail(answer.error());
  SyncResponse out;
  if (auto decoded = base::decode_json_text(answer->body, out); !decoded)
    return base::fail(decoded.error().wrap("decoding sync response"));
  return out;
}

base::Result<void> Client::update_peer_status(const base::Context& ctx, std::string_view peer_id,
                                              const PeerStatus& status) const {
  // Escaping keeps a slash inside the id from adding a path segment and so reaching another
  // endpoint.
  auto answer = request(ctx, "POST", fmt::format("/api/bgp/peers/{}/status", http::segment_escape(peer_id)),
                        status_json(status));
  if (!answer) return base::fail(answer.error());
  return {};
}

base::Result<std::vector<Peer>> Client::get_peers(const base::Context& ctx) const {
  auto answer = request(ctx, "GET", "/api/bgp/peers", std::nullopt, kSyncAnswerLimit);
  if (!answer) return base::fail(answer.error());
  std::vector<Peer> out;
  if (auto decoded = base::decode_json_text(answer->body, out); !decoded)
    return base::fail(decoded.error().wrap("decoding peers"));
  return out;
}

base::Result<void> Client::report_event(const base::Context& ctx, const Event& event) const {
  auto answer = request(ctx, "POST", "/api/bgp/webhook", event_json(event));
  if (!answer) return base::fail(answer.error());
  return {};
}

}  // namespace cvbgp::tavrin
