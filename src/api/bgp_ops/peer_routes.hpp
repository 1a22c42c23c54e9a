// Status, peers and their prefixes below /api. The handlers call the BGP
// server, whose locks a policy compile may hold for a while: reads run on the
// worker pool; changes save the state file and may push to an edge, so they
// run on the slow pool and reads keep answering while an edge is slow.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/system/system_settings.hpp"
#include "base/time.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::policy {
class RPKIValidator;
class IRRValidator;
}  // namespace cvbgp::policy
namespace cvbgp::update {
class Updater;
}
namespace cvbgp::api {
class WSHub;
}
namespace cvbgp::fleet {
class CustomerProvisioner;
}
namespace cvbgp::controlplane {
class Syncer;
}

namespace cvbgp::api::bgp_ops {

class PeerRoutes {
 public:
  // The references are set by the central start-up after the routes and
  // before the listener, and read without a lock afterwards.
  struct Deps {
    bgp::Server& bgp;
    const fleet::CustomerProvisioner& provisioner;  // a new customer peer to its edge
    std::string version;     // the build's version, as "-version" prints it
    std::string build_time;  // the build's time text
    base::Time started_at;
    const sysadmin::SystemSettings& settings;         // the configuration path
    const std::shared_ptr<update::Updater>& updater;  // null: no self-updater on this daemon
    const WSHub& hub;                          // its client count
    const bool& tavrin_enabled;
    const std::shared_ptr<policy::RPKIValidator>& rpki;  // null: no validator
    const std::shared_ptr<policy::IRRValidator>& irr;    // null: no IRR checks
    const std::shared_ptr<controlplane::Syncer>& control_plane;  // null: control-plane sync not enabled
  };
  PeerRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(std::move(deps)) {}
  PeerRoutes(const PeerRoutes&) = delete;
  PeerRoutes& operator=(const PeerRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_status(http::Request& req);
  http::Response handle_list_peers(http::Request& req);
  http::Response handle_get_peer(http::Request& req);
  http::Response handle_create_peer(http::Request& req);
  http::Response handle_update_peer(http::Request& req);
  http::Response handle_delete_peer(http::Request& req);
  http::Response handle_set_peer_enabled(http::Request& req, bool enabled);
  http::Response handle_add_prefix(http::Request& req);
  http::Response handle_remove_prefix(http::Request& req);

  const AreaContext& ctx_;
  Deps deps_;
  // One prefix-list change at a time, from its read to the filter built from it.
  std::mutex prefix_mu_;
};

}  // namespace cvbgp::api::bgp_ops
