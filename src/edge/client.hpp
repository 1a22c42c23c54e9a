// The central instance's client of one edge's API. Each call is one
// blocking request of at most 15 s: run it on a worker pool.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "edge/customer_peer.hpp"
#include "http/client.hpp"

namespace cvbgp::edge {

inline constexpr std::chrono::seconds kClientTimeout{15};

class Client {
 public:
  // `base_url` is used unchanged (no "/" added); an empty secret sends no
  // X-Edge-Secret header. A null `http` means libcurl.
  Client(std::string base_url, std::string secret, std::shared_ptr<http::HttpClient> http = nullptr);

  // POST /api/peers.
  base::Result<void> add_peer(const base::Context& ctx, const CustomerPeer& peer) const;

  // POST `path` with an optional JSON body; any status below 400 succeeds.
  // Errors: "edge returned <status>: <body>", "request failed: <cause>"; the
  // body cut short with its secret fields, the edge secret and `body_secret`
  // masked, as an edge may echo the request.
  base::Result<void> post(const base::Context& ctx, std::string_view path, const base::Json* body,
                          std::string_view body_secret = {}) const;

 private:
  std::string base_url_;
  std::string secret_;
  std::shared_ptr<http::HttpClient> http_;
};

}  // namespace cvbgp::edge
