#include "api/adoption/adoption_routes.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "deploy/target_names.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {
namespace {

using base::Json;
using http::Status;

constexpr auto kAdoptionLifetime = std::chrono::hours(1);

struct CreateAdoptionRequest {
  std::string name;
  std::string short_name;
  std::string location;
  std::vector<std::string> allocations;  // accepted, not used
};

base::Result<void> decode_json(const Json& j, CreateAdoptionRequest& out) {
  return base::ObjectReader(j)
      .required("name", out.name)
      .required("short_name", out.short_name)
      .field("location", out.location)
      .field("allocations", out.allocations)
      .finish();
}

}  // namespace

std::string adoption_base_url(const http::Request& req) {
  // The admin listener speaks plain HTTP only.
  return fmt::format("http://{}", req.header("Host"));
}

void AdoptionRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  routes.add(Access::api, Verb::post, "/adopt",
             http::on_pool(deps_.slow_pool, [this](http::Request& req) { return handle_create_adoption(req); }));
  routes.add(Access::api, Verb::get, "/adopt",
             http::on_pool(deps_.pool, [this](http::Request& req) { return handle_list_adoptions(req); }));
}

http::Response AdoptionRoutes::handle_create_adoption(http::Request& req) {
  CreateAdoptionRequest body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  // It becomes the edge id, which routes address by path segment.
  if (auto r = deploy::check_short_name(body.short_name); !r) return http::error(Status::bad_request, r.error());

  AdoptionToken t;
  t.token = gen_token();
  t.secret = gen_secret();
  t.edge_id = deps_.new_edge_id(body.short_name);
  t.name = body.name;
  t.short_name = body.short_name;
  t.location = body.location;
  t.created_at = deps_.store.now();
  t.expires_at = t.created_at + kAdoptionLifetime;
  deps_.store.create(t);
  deps_.save();

  const auto base = adoption_base_url(req);
  base::log::info("Adoption token created", {{"token", token_prefix(t.token)}, {"edge", t.short_name}});
  return http::json(Status::created, Json{{"token", t.token},
                                          {"edge_id", t.edge_id},
                                          {"secret", t.secret},
                                          {"expires_at", base::time_json(t.expires_at)},
                                          {"one_liner", fmt::format("curl -sfL {}/adopt/{} | bash", base, t.token)},
                                          {"adopt_url", fmt::format("{}/adopt/{}", base, t.token)}});
}

http::Response AdoptionRoutes::handle_list_adoptions(http::Request&) {
  Json list = Json::array();
  for (const auto& t : deps_.store.list()) {
    Json j = t;
    j.erase("secret");
    j["token"] = token_prefix(t.token);
    list.push_back(std::move(j));
  }
  return http::json(list);
}

}  // namespace cvbgp::api
