/*
 * Fetches a POP's version or document over HTTP and unwraps the reply envelope. version and fetch
 * each build a path with pop_path and hand it to get, which sends the request, decodes the body
 * and turns a refusal into an error; the two then pick their part out of the envelope's data. The
 * options and the HTTP client are set in the constructor, and the const calls just read them.
 */
#include "controlplane/client.hpp"

#include <utility>

#include <fmt/format.h>

#include "http/url.hpp"

namespace cvbgp::controlplane {

namespace {

// The POP stays one path segment whatever it holds ("/", blanks, "?").
std::string pop_path(std::string_view pop) { return "/bgp/control-plane/" + http::segment_escape(pop); }

}  // namespace

Client::Client(Options options, std::shared_ptr<http::HttpClient> http)
    : options_(std::move(options)), http_(std::move(http)) {
  while (options_.base_url.ends_with('/')) options_.base_url.pop_back();
  if (!http_) http_ = std::make_shared<http::CurlClient>();
}

base::Result<Envelope> Client::get(const base::Context& ctx, std::string_view path) const {
  if (options_.base_url.empty()) return base::fail("control-plane: BaseURL not configured");
  http::ClientRequest request{
      .method = "GET",
      .url = options_.base_url + std::string(path),
      .headers = {{"X-BGP-Secret", options_.secret}, {"Accept", "application/json"}},
      .timeout = options_.timeout,
      .max_response_bytes = kMaxReplyBytes,
  };
  auto response = http_->send(ctx, request);
  if (!response) return base::fail(response.error().wrapf("control-plane GET {}", path));

  Envelope envelope;
  // The body is decoded before the status is looked at, because an error reply may carry its
  // reason in the envelope. An HTML page sent with a 502 therefore ends here as bad JSON, with the
  // status in the text.
  if (auto decoded = base::decode_json_text(response->body, envelope); !decoded)
    return base::fail(decoded.error().wrapf("control-plane GET {}: bad JSON (HTTP {})", path, response->status));
  if (response->status == 200 && envelope.success) return envelope;
  // A 200 answer with "success" false and no error text reads "HTTP 200".
  std::string reason =
      envelope.data.error.empty() ? fmt::format("HTTP {}", response->status) : envelope.data.error;
  return base::fail("control-plane GET {}: {}", path, reason);
}

base::Result<std::string> Client::version(const base::Context& ctx, std::string_view pop) const {
  // "/version" is added after the escaping, so its slash stays a separator.
  auto envelope = get(ctx, pop_path(pop) + "/version");
  if (!envelope) return base::fail(envelope.error());
  return std::move(envelope->data.version);
}

base::Result<Document> Client::fetch(const base::Context& ctx, std::string_view pop) const {
  auto envelope = get(ctx, pop_path(pop));
  if (!envelope) return base::fail(envelope.error());
  EnvelopeData& data = envelope->data;
  // A missing POP is an error, while a missing local router or policy becomes a default record
  // below.
  if (!data.pop) return base::fail("control-plane: empty document for {:?}", std::string(pop));
  Document doc{
      .pop = std::move(*data.pop),
      .local_router = data.local_router.value_or(LocalRoute{}),
      .rr_mesh = std::move(data.rr_mesh),
      .policy = data.policy.value_or(Policy{}),
      .neighbors = std::move(data.neighbors),
      .waves = std::move(data.waves),
      .version = std::move(data.version),
      .generated_at = std::move(data.generated_at),
  };
  return doc;
}

}  // namespace cvbgp::controlplane
