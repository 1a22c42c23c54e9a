// The deploy-template library and the BGP policy templates: their stores and
// routes. The deploy-template routes exist below "/api" and below
// "/api/deployer"; the BGP-template routes below "/api" only.
//
// Reads run on the quick pool, changes on the slow pool, since each change
// rewrites the state file through `save` (which blocks).
#pragma once

#include <functional>

#include "api/route_table.hpp"
#include "api/template_library/bgp_template_store.hpp"
#include "api/template_library/template_store.hpp"
#include "base/worker_pool.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

// A deploy-template PUT body: room for the largest content escaped in JSON.
inline constexpr std::size_t kTemplateBodyLimit = 2 << 20;

class TemplateRoutes {
 public:
  TemplateStore& deploy_templates() { return templates_; }
  BGPTemplateStore& bgp_templates() { return bgp_templates_; }

  // `save` rewrites the whole state file; it is called after each change.
  void add_routes(RouteTable& routes, base::WorkerPool& pool, base::WorkerPool& slow_pool,
                  std::function<void()> save);

  http::Response handle_list_templates(http::Request& req);
  http::Response handle_get_template(http::Request& req);
  http::Response handle_put_template(http::Request& req);
  http::Response handle_delete_template(http::Request& req);

  http::Response handle_list_bgp_templates(http::Request& req);
  http::Response handle_get_bgp_template(http::Request& req);
  http::Response handle_put_bgp_template(http::Request& req);
  http::Response handle_delete_bgp_template(http::Request& req);

 private:
  void save() const {
    if (save_) save_();
  }

  TemplateStore templates_;
  BGPTemplateStore bgp_templates_;
  std::function<void()> save_;
};

}  // namespace cvbgp::api
