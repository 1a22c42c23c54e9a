#include "fleet/edge_client.hpp"

#include "base/secret_text.hpp"
#include "http/url.hpp"

namespace cvbgp::fleet {

namespace {

// curl would read anything else as another scheme or a second address.
base::Result<void> client_check_base_url(std::string_view url) {
  if (!url.starts_with("http://") && !url.starts_with("https://")) return base::fail("unsupported address scheme");
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return base::fail("address holds a blank or control character");
  return {};
}

std::string client_peer_path(std::string_view neighbor, std::string_view tail = {}) {
  return "/api/peers/" + http::segment_escape(neighbor) + std::string(tail);
}

}  // namespace

EdgeClient::EdgeClient(std::string base_url, std::string secret, std::shared_ptr<http::HttpClient> http,
                       EdgeClientTimeouts timeouts)
    : base_url_(std::move(base_url)),
      secret_(std::move(secret)),
      http_(http ? std::move(http) : std::make_shared<http::CurlClient>()),
      timeouts_(timeouts) {}

base::Result<std::string> EdgeClient::send(const base::Context& ctx, std::string_view method, std::string_view path,
                                           const base::Json* body, std::string_view body_secret,
                                           std::chrono::milliseconds timeout) const {
  http::ClientRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  request.timeout = timeout;
  if (auto ok = client_check_base_url(base_url_); !ok) return base::wrap(ok, "creating request");
  if (!secret_.empty()) request.headers.emplace_back("X-Edge-Secret", secret_);
  if (method == "GET") request.headers.emplace_back("Accept", "application/json");
  if (method == "POST") request.headers.emplace_back("Content-Type", "application/json");
  if (body) {
    try {
      request.body = body->dump();
    } catch (const std::exception& e) {
      return base::fail("marshaling body: {}", e.what());
    }
  }
  request.secret = true;  // peers carry their session passwords, pushes the edge's secrets
  auto response = http_->send(ctx, request);
  if (!response) return base::fail(response.error().wrap("request failed"));
  const bool ok = method == "GET" ? response->status == 200 : response->status < 400;
  if (!ok)
    return base::fail("edge returned {}: {}", response->status,
                      base::logged_answer(response->body, {secret_, body_secret}, kEdgeErrorBodyLimit));
  return std::move(response->body);
}

template <typename T>
base::Result<T> EdgeClient::get_as(const base::Context& ctx, std::string_view path) const {
  auto doc = get(ctx, path);
  if (!doc) return base::fail(doc.error());
  T out{};
  using base::decode_json;
  if (auto decoded = decode_json(*doc, out); !decoded) return base::wrap(decoded, "decoding response");
  return out;
}

base::Result<base::Json> EdgeClient::get(const base::Context& ctx, std::string_view path) const {
  auto body = send(ctx, "GET", path, nullptr, {}, timeouts_.request);
  if (!body) return base::fail(body.error());
  auto doc = base::parse_json(*body);
  if (!doc) return base::wrap(doc, "decoding response");
  return std::move(*doc);
}

base::Result<edge::EdgeStatus> EdgeClient::status(const base::Context& ctx) const {
  return get_as<edge::EdgeStatus>(ctx, "/api/status");
}

base::Result<std::vector<bgp::Neighbor>> EdgeClient::list_peers(const base::Context& ctx) const {
  return get_as<std::vector<bgp::Neighbor>>(ctx, "/api/peers");
}

base::Result<std::vector<bgp::ReceivedRoute>> EdgeClient::received_routes(const base::Context& ctx,
                                                                          std::string_view neighbor) const {
  auto doc = get(ctx, client_peer_path(neighbor, "/received"));
  if (!doc) return base::fail(doc.error());
  std::vector<bgp::ReceivedRoute> routes;
  // `peer` and `count` are the edge's own view; the list is what counts.
  auto read = base::ObjectReader(*doc).field("routes", routes).finish();
  if (!read) return base::wrap(read, "decoding response");
  return routes;
}

base::Result<edge::EdgeConfig> EdgeClient::get_config(const base::Context& ctx) const {
  return get_as<edge::EdgeConfig>(ctx, "/api/config");
}

base::Result<void> EdgeClient::add_peer(const base::Context& ctx, const edge::CustomerPeer& peer) const {
  base::Json body = peer;
  return post(ctx, "/api/peers", &body, peer.password);
}

base::Result<void> EdgeClient::remove_peer(const base::Context& ctx, std::string_view neighbor) const {
  auto r = send(ctx, "DELETE", client_peer_path(neighbor), nullptr, {}, timeouts_.request);
  if (!r) return base::fail(r.error());
  return {};
}

base::Result<void> EdgeClient::enable_peer(const base::Context& ctx, std::string_view neighbor) const {
  return post(ctx, client_peer_path(neighbor, "/enable"), nullptr);
}

base::Result<void> EdgeClient::disable_peer(const base::Context& ctx, std::string_view neighbor) const {
  return post(ctx, client_peer_path(neighbor, "/disable"), nullptr);
}

base::Result<void> EdgeClient::push_config(const base::Context& ctx, std::string_view yaml) const {
  base::Json body{{"config", std::string(yaml)}};
  return post(ctx, "/api/config", &body);
}

base::Result<void> EdgeClient::restart(const base::Context& ctx) const { return post(ctx, "/api/restart", nullptr); }

base::Result<void> EdgeClient::push_config_and_restart(const base::Context& ctx, std::string_view yaml) const {
  if (auto pushed = push_config(ctx, yaml); !pushed) return base::wrap(pushed, "push config");
  if (auto restarted = restart(ctx); !restarted) return base::wrap(restarted, "restart failed");
  return {};
}

base::Result<void> EdgeClient::self_update(const base::Context& ctx, std::string_view binary_url,
                                           std::string_view sha256) const {
  base::Json body{{"binary_url", std::string(binary_url)}, {"sha256", std::string(sha256)}};
  auto r = send(ctx, "POST", "/api/update", &body, {}, timeouts_.self_update);
  if (!r) return base::fail(r.error());
  return {};
}

base::Result<base::Json> EdgeClient::post_json(const base::Context& ctx, std::string_view path, const base::Json* body,
                                               std::string_view body_secret) const {
  auto text = send(ctx, "POST", path, body, body_secret, timeouts_.request);
  if (!text) return base::fail(text.error());
  auto doc = base::parse_json(*text);
  if (!doc) return base::wrap(doc, "decoding response");
  return std::move(*doc);
}

base::Result<void> EdgeClient::post(const base::Context& ctx, std::string_view path, const base::Json* body,
                                    std::string_view body_secret) const {
  auto r = send(ctx, "POST", path, body, body_secret, timeouts_.request);
  if (!r) return base::fail(r.error());
  return {};
}

}  // namespace cvbgp::fleet
