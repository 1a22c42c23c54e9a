// The central instance's client of one edge's API. Each call is one
// blocking request of at most 15 s (a self-update waits for the edge's
// download): run it on a worker pool. It logs nothing and never retries.
//
// Errors, each wrapping its cause: "request failed: ..." (no answer, the
// time-out included), "edge returned <status>: <body>" (the body cut to
// 4 KiB, with its secret fields, the edge secret and any secret this call
// sent masked, as an edge may echo the request), "decoding response: ...".
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "bgp/neighbor.hpp"
#include "bgp/received_routes.hpp"
#include "edge/customer_peer.hpp"
#include "edge/edge_config.hpp"
#include "edge/edge_status.hpp"
#include "http/client.hpp"

namespace cvbgp::fleet {

inline constexpr std::chrono::seconds kClientTimeout{15};
// The edge answers a self-update only after its download (up to 10 min).
inline constexpr std::chrono::minutes kSelfUpdateTimeout{11};
// How much of an edge's error body an error message keeps.
inline constexpr std::size_t kEdgeErrorBodyLimit = 4096;

struct EdgeClientTimeouts {
  std::chrono::milliseconds request = kClientTimeout;
  std::chrono::milliseconds self_update = kSelfUpdateTimeout;
};

class EdgeClient {
 public:
  // `base_url` is used unchanged (no "/" added or removed); an empty secret
  // sends no X-Edge-Secret header. A null `http` means libcurl.
  EdgeClient(std::string base_url, std::string secret, std::shared_ptr<http::HttpClient> http = nullptr,
             EdgeClientTimeouts timeouts = {});

  // GET /api/status, /api/peers, /api/peers/<ip>/received (only `routes`
  // read) and /api/config; only 200 succeeds.
  base::Result<edge::EdgeStatus> status(const base::Context& ctx) const;
  base::Result<std::vector<bgp::Neighbor>> list_peers(const base::Context& ctx) const;
  base::Result<std::vector<bgp::ReceivedRoute>> received_routes(const base::Context& ctx,
                                                                std::string_view neighbor) const;
  base::Result<edge::EdgeConfig> get_config(const base::Context& ctx) const;

  // POST /api/peers.
  base::Result<void> add_peer(const base::Context& ctx, const edge::CustomerPeer& peer) const;
  // DELETE /api/peers/<ip>, POST /api/peers/<ip>/enable and /disable. The
  // address is percent-encoded into one path segment.
  base::Result<void> remove_peer(const base::Context& ctx, std::string_view neighbor) const;
  base::Result<void> enable_peer(const base::Context& ctx, std::string_view neighbor) const;
  base::Result<void> disable_peer(const base::Context& ctx, std::string_view neighbor) const;

  // POST /api/config {"config": text}; POST /api/restart.
  base::Result<void> push_config(const base::Context& ctx, std::string_view yaml) const;
  base::Result<void> restart(const base::Context& ctx) const;
  // The push, then the restart: "push config: ..." (no restart sent) or
  // "restart failed: ..." (the configuration is written, the edge runs on).
  base::Result<void> push_config_and_restart(const base::Context& ctx, std::string_view yaml) const;
  // POST /api/update {"binary_url", "sha256"}, waiting up to 11 minutes.
  base::Result<void> self_update(const base::Context& ctx, std::string_view binary_url, std::string_view sha256) const;

  // GET `path`; only 200 succeeds; the answer as any JSON value.
  base::Result<base::Json> get(const base::Context& ctx, std::string_view path) const;
  // POST `path` with an optional JSON body; below 400 succeeds; the answer
  // as any JSON value. `body_secret` is masked in errors.
  base::Result<base::Json> post_json(const base::Context& ctx, std::string_view path, const base::Json* body,
                                     std::string_view body_secret = {}) const;
  // As post_json, the answer not read.
  base::Result<void> post(const base::Context& ctx, std::string_view path, const base::Json* body,
                          std::string_view body_secret = {}) const;

 private:
  base::Result<std::string> send(const base::Context& ctx, std::string_view method, std::string_view path,
                                 const base::Json* body, std::string_view body_secret,
                                 std::chrono::milliseconds timeout) const;
  template <typename T>
  base::Result<T> get_as(const base::Context& ctx, std::string_view path) const;

  std::string base_url_;
  std::string secret_;
  std::shared_ptr<http::HttpClient> http_;
  EdgeClientTimeouts timeouts_;
};

}  // namespace cvbgp::fleet
