// The central's edges: the one place that makes them. An edge comes from an
// operator's create, a finished deployment run or a confirmed adoption; each
// path keeps its own effects:
//
//                    create              deployment            adoption
//   id               new, short name     same short name       the token's
//                    as written          (any case) kept,
//                                        else new, lower case
//   neighbour        refused: forgotten, refused: logged, the edge stays
//                    the call fails      stored, the path goes on
//   location         "loc-<short>"       -                     -
//   community
//   event            edge.created        edge.adopted          edge.adopted
//   order            event, save,        link, save, event,    save, log,
//                    fabrics             fabrics, log          event, fabrics
//
// Every call blocks on the BGP server and the save: run it on a pool.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/ip.hpp"
#include "base/json.hpp"
#include "bgp/edge.hpp"
#include "fleet/fabric_table.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class CommunityStore;
}

namespace cvbgp::fleet {

// A deployment run that installed an edge.
struct DeployedEdge {
  std::string name;
  std::string short_name;
  std::string location;
  std::string address;  // the edge's BGP and public IPv4 address
  std::string api_url;
  std::string secret;
};

// An adoption token's edge and the address its host confirmed.
struct AdoptedEdge {
  std::string id;  // given when the token was made
  std::string name;
  std::string short_name;
  std::string location;
  base::IpAddress ip;
  int api_port = 0;
  std::string secret;
};

class EdgeRegistry {
 public:
  struct Deps {
    bgp::Server& bgp;
    FabricTable& fabrics;
    std::function<void()> save;                              // blocking
    std::function<void(std::string, base::Json)> broadcast;  // type, data
    policy::CommunityStore* communities = nullptr;           // a created edge's location entry; null: none
    // Empty: the registry's own ids (new_edge_id).
    std::function<std::string(const std::string&)> new_edge_id = {};
  };
  explicit EdgeRegistry(Deps deps) : deps_(std::move(deps)) {}
  EdgeRegistry(const EdgeRegistry&) = delete;
  EdgeRegistry& operator=(const EdgeRegistry&) = delete;

  // A new edge's id, "edge-<short name>-<unix seconds>", with a suffix
  // ("-2", ...) when an edge or an id handed out lately has it.
  std::string new_edge_id(const std::string& short_name);

  // The operator's fields of `draft` (names, addresses, fabric, API); the id,
  // ASN and flags are the registry's. A neighbour the BGP server refuses
  // leaves nothing behind and is the error.
  base::Result<bgp::Edge> create(const base::Context& ctx, bgp::Edge draft);

  // The edge of the deployment's short name gets the run's address, API
  // address and secret; without one, a new edge. `link` is given the edge's
  // id before the save, so that the state file holds the deployment's link.
  // Failures are logged and never undo the run.
  bgp::Edge register_deployed(const DeployedEdge& d, const std::function<void(const std::string&)>& link);

  // The token's edge at the confirmed address; failures are logged.
  bgp::Edge adopt(const base::Context& ctx, const AdoptedEdge& a);

  // Rebuilds and pushes the fabric policies; runs on past the request that
  // caused it.
  void rebuild_fabrics();

 private:
  bgp::Edge new_record(std::string id, const std::string& name, const std::string& short_name,
                       const std::string& location) const;
  // The store insert and its BGP neighbour, in one call of the BGP server.
  base::Result<void> add(const base::Context& ctx, const bgp::Edge& e);
  void add_location_community(const bgp::Edge& e);

  Deps deps_;
  std::mutex id_mu_;
  std::vector<std::string> recent_ids_;  // ids handed out lately, under id_mu_
};

}  // namespace cvbgp::fleet
