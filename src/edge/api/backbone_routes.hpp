// The backbone health checker's routes: GET /api/backbone-health, POST
// /api/backbone-keygen, POST and GET /api/backbone-config. The SNMP
// community is write-only: no answer carries it.
#pragma once

#include <string>

#include "base/worker_pool.hpp"
#include "edge/server.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "http/router.hpp"

namespace cvbgp::edge::api {

class BackboneRoutes {
 public:
  // Keys go to `key_dir`: "/opt/cv-bgp/keys", or CV_BGP_KEY_DIR when set.
  BackboneRoutes(Server& edge, base::WorkerPool& pool);
  BackboneRoutes(const BackboneRoutes&) = delete;
  BackboneRoutes& operator=(const BackboneRoutes&) = delete;

  void add_to(http::Group& api);

  const std::string& key_dir() const { return key_dir_; }

 private:
  http::Response handle_backbone_health(http::Request& req);
  http::Response handle_backbone_keygen(http::Request& req);
  http::Response handle_backbone_config(http::Request& req);
  http::Response handle_get_backbone_config(http::Request& req);

  Server& edge_;
  base::WorkerPool& pool_;
  std::string key_dir_;
};

}  // namespace cvbgp::edge::api
