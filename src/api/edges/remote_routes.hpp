// Remote control of one edge from the central, below
// /api/edges/:id/remote: each route finds the edge record, builds a client
// of that edge's API and relays one request (two for a push with restart).
// Nothing is stored, saved or broadcast here.
//
// Edge calls block for up to 15 s (a self-update for its whole download):
// they run on the slow pool, under the incoming request's context.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "base/worker_pool.hpp"
#include "crypto/file_digest.hpp"
#include "fleet/edge_client.hpp"
#include "http/client.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

// Two 15 s calls back to back, past the listener's 30 s write time-out.
inline constexpr std::chrono::seconds kRemotePushAnswerDeadline{45};
// Above the client's wait for a self-update.
inline constexpr std::chrono::minutes kRemoteUpdateAnswerDeadline{12};

class EdgeRemoteRoutes {
 public:
  struct Deps {
    bgp::Server& bgp;
    std::string binary_file;        // what GET /update/binary serves
    crypto::FileDigests& digests;   // of `binary_file`
    // `admin.router_write_keys`: who may replace an edge's configuration text.
    const std::vector<std::string>& write_keys;
    std::shared_ptr<http::HttpClient> http = nullptr;  // null: libcurl
    fleet::EdgeClientTimeouts timeouts = {};
    // Where the admin listener is bound; an edge's self-update downloads
    // from there. Empty, or nullopt: no listener, no remote update.
    std::function<std::optional<boost::asio::ip::tcp::endpoint>()> listening_on = nullptr;
  };
  // Every call to an edge runs on the context's slow pool.
  EdgeRemoteRoutes(const AreaContext& area, Deps deps) : area_(area), d_(std::move(deps)) {}
  EdgeRemoteRoutes(const EdgeRemoteRoutes&) = delete;
  EdgeRemoteRoutes& operator=(const EdgeRemoteRoutes&) = delete;

  // The fifteen routes, in the API group; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  // The edge's client, or the answer already given: 404 "edge not found:
  // edge <id> not found", 400 "edge has no API URL configured".
  struct Resolved {
    std::optional<fleet::EdgeClient> client;
    http::Response refusal;
  };
  Resolved edge_client(http::Request& req) const;
  fleet::EdgeClient make_client(std::string base_url, std::string secret) const;

  http::Response handle_status(http::Request& req);
  http::Response handle_peers(http::Request& req);
  http::Response handle_get_config(http::Request& req);
  http::Response handle_push_config(http::Request& req);
  http::Response handle_restart(http::Request& req);
  http::Response handle_relink_central(http::Request& req);
  http::Response handle_add_peer(http::Request& req);
  http::Response handle_peer_action(http::Request& req, std::string_view action);
  http::Response handle_update(http::Request& req);
  http::Response handle_backbone_health(http::Request& req);
  http::Response handle_backbone_keygen(http::Request& req);
  http::Response handle_get_backbone_config(http::Request& req);
  http::Response handle_backbone_config(http::Request& req);

  const AreaContext& area_;
  Deps d_;
};

}  // namespace cvbgp::api
