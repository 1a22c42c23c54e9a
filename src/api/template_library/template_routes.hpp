// The deploy-template library and the BGP policy templates: their stores and
// routes. The deploy-template routes exist below "/api" and below
// "/api/deployer"; the BGP-template routes below "/api" only.
//
// Reads run on the quick pool, changes on the slow pool, since each change
// rewrites the state file (which blocks).
#pragma once

#include "api/area.hpp"
#include "api/route_table.hpp"
#include "api/template_library/bgp_template_store.hpp"
#include "api/template_library/template_store.hpp"
#include "http/request.hpp"
#include "http/response.hpp"

namespace cvbgp::api {

// A deploy-template PUT body: room for the largest content escaped in JSON.
inline constexpr std::size_t kTemplateBodyLimit = 2 << 20;

class TemplateRoutes {
 public:
  struct Deps {
    TemplateStore& deploy_templates;  // outlive the routes
    BGPTemplateStore& bgp_templates;
  };
  TemplateRoutes(const AreaContext& ctx, Deps deps) : ctx_(ctx), deps_(deps) {}
  TemplateRoutes(const TemplateRoutes&) = delete;
  TemplateRoutes& operator=(const TemplateRoutes&) = delete;

  // `this` must outlive the table.
  void add_to(RouteTable& routes);

  http::Response handle_list_templates(http::Request& req);
  http::Response handle_get_template(http::Request& req);
  http::Response handle_put_template(http::Request& req);
  http::Response handle_delete_template(http::Request& req);

  http::Response handle_list_bgp_templates(http::Request& req);
  http::Response handle_get_bgp_template(http::Request& req);
  http::Response handle_put_bgp_template(http::Request& req);
  http::Response handle_delete_bgp_template(http::Request& req);

 private:
  const AreaContext& ctx_;
  Deps deps_;
};

}  // namespace cvbgp::api
