// Edge adoption: the token routes behind the API guard, and the public
// routes an adopting host calls with its token (the install script, the
// executable and the confirmation that registers the edge).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "api/adoption/adoption_store.hpp"
#include "api/area.hpp"
#include "api/route_table.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "crypto/file_digest.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::bgp {
class Server;
}
namespace cvbgp::fleet {
class EdgeRegistry;
}

namespace cvbgp::api {

class AdoptionRoutes {
 public:
  struct Deps {
    AdoptionStore& store;
    fleet::EdgeRegistry& registry;  // the token's edge id, the confirmed edge
    bgp::Server& bgp;
    std::string binary_file;     // the executable adopting hosts download
    crypto::FileDigests& digests;  // of binary_file
    std::string channel_url;     // the edges' release channel
  };
  // Reads on the context's pool; downloads, confirmations and saves on its slow pool.
  AdoptionRoutes(const AreaContext& area, Deps deps) : area_(area), deps_(std::move(deps)) {}
  AdoptionRoutes(const AdoptionRoutes&) = delete;
  AdoptionRoutes& operator=(const AdoptionRoutes&) = delete;

  // Registers the routes; `this` must outlive the table.
  void add_to(RouteTable& routes);

 private:
  http::Response handle_create_adoption(http::Request& req);
  http::Response handle_list_adoptions(http::Request& req);
  http::Response handle_adopt_script(http::Request& req);
  http::Response handle_adopt_binary(http::Request& req);
  http::Response handle_adopt_confirm(http::Request& req);

  const AreaContext& area_;
  Deps deps_;
};

// "http" or "https", "://" and the request's Host value.
std::string adoption_base_url(const http::Request& req);

}  // namespace cvbgp::api
