/*
 * Turns a customer peer into JSON and posts it to an edge, reducing the reply to success or an
 * error text. add_peer only prepares the body and hands it to post, which builds the request,
 * sends it and judges the status.
 */
#include "edge/client.hpp"

#include "base/secret_text.hpp"

namespace cvbgp::edge {

Client::Client(std::string base_url, std::string secret, std::shared_ptr<http::HttpClient> http)
    : base_url_(std::move(base_url)),
      secret_(std::move(secret)),
      http_(http ? std::move(http) : std::make_shared<http::CurlClient>()) {}

base::Result<void> Client::add_peer(const base::Context& ctx, const CustomerPeer& peer) const {
  base::Json body = peer;
  // The password goes along a second time, apart from the body, so that post can mask it when an
  // error answer repeats the request.
  return post(ctx, "/api/peers", &body, peer.password);
}

base::Result<void> Client::post(const base::Context& ctx, std::string_view path, const base::Json* body,
                                std::string_view body_secret) const {
  http::ClientRequest request;
  request.method = "POST";
  request.url = base_url_ + std::string(path);
  request.timeout = kClientTimeout;
  request.headers.emplace_back("Content-Type", "application/json");
  if (!secret_.empty()) request.headers.emplace_back("X-Edge-Secret", secret_);
  if (body) request.body = body->dump();
  request.secret = true;  // peers carry their session passwords
  auto response = http_->send(ctx, request);
  if (!response) return base::fail(response.error().wrap("request failed"));
  if (response->status >= 400)
    return base::fail("edge returned {}: {}", response->status,
                      base::logged_answer(response->body, {secret_, body_secret}));
  return {};
}

}  // namespace cvbgp::edge
