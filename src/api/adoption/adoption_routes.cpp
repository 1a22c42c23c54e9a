#include "api/adoption/adoption_routes.hpp"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "api/adoption/install_script.hpp"
#include "api/deploy/deploy_routes.hpp"
#include "api/downloads/executable_download.hpp"
#include "api/edges/edge_answer.hpp"
#include "base/ip.hpp"
#include "base/log.hpp"
#include "base/text_quote.hpp"
#include "bgp/peer_address.hpp"
#include "bgp/server.hpp"
#include "deploy/target_names.hpp"
#include "fleet/edge_registry.hpp"
#include "http/blocking.hpp"

namespace cvbgp::api {
namespace {

constexpr auto kAdoptionLifetime = std::chrono::hours(1);
constexpr int kDefaultEdgeApiPort = 8081;

struct CreateAdoptionRequest {
  std::string name;
  std::string short_name;
  std::string location;
  std::vector<std::string> allocations;  // accepted, not used
};

base::Result<void> decode_json(const base::Json& j, CreateAdoptionRequest& out) {
  return base::ObjectReader(j)
      .required("name", out.name)
      .required("short_name", out.short_name)
      .field("location", out.location)
      .field("allocations", out.allocations)
      .finish();
}

struct ConfirmAdoptionRequest {
  std::string ip;
  std::string edge_id;  // accepted, not used: the token's id wins
  base::Json api_port;  // null: absent
};

base::Result<void> decode_json(const base::Json& j, ConfirmAdoptionRequest& out) {
  return base::ObjectReader(j)
      .field("ip", out.ip)
      .field("edge_id", out.edge_id)
      .field("api_port", out.api_port)
      .finish();
}

// The API port the script confirms, 1-65535; absent: the default.
base::Result<int> confirm_api_port(const base::Json& port) {
  if (port.is_null()) return kDefaultEdgeApiPort;
  if (!port.is_number_integer()) return base::fail("invalid api_port");
  auto n = port.get<std::int64_t>();
  if (n < 1 || n > 65535) return base::fail("invalid api_port");
  return static_cast<int>(n);
}

}  // namespace

std::string adoption_base_url(const http::Request& req) {
  // The admin listener speaks plain HTTP only.
  return fmt::format("http://{}", req.header("Host"));
}

void AdoptionRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  routes.add(Access::api, Verb::post, "/adopt",
             http::on_pool(area_.slow_pool, [this](http::Request& req) { return handle_create_adoption(req); }));
  routes.add(Access::api, Verb::get, "/adopt",
             http::on_pool(area_.pool, [this](http::Request& req) { return handle_list_adoptions(req); }));
  routes.add(Access::public_route, Verb::get, "/adopt/:token",
             http::on_pool(area_.pool, [this](http::Request& req) { return handle_adopt_script(req); }));
  routes.add(Access::public_route, Verb::get, "/adopt/:token/binary",
             http::on_pool(area_.slow_pool, [this](http::Request& req) { return handle_adopt_binary(req); }),
             http::RouteOptions{.answer_deadline = downloads::kDownloadAnswerDeadline});
  routes.add(Access::public_route, Verb::post, "/adopt/:token/confirm",
             http::on_pool(area_.slow_pool, [this](http::Request& req) { return handle_adopt_confirm(req); }));
}

http::Response AdoptionRoutes::handle_create_adoption(http::Request& req) {
  CreateAdoptionRequest body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  // It becomes the edge id, which routes address by path segment.
  if (auto r = deploy::check_short_name(body.short_name); !r) return http::error(http::Status::bad_request, r.error());

  AdoptionToken t;
  t.token = gen_token();
  t.secret = gen_secret();
  t.edge_id = deps_.registry.new_edge_id(body.short_name);
  t.name = body.name;
  t.short_name = body.short_name;
  t.location = body.location;
  t.created_at = deps_.store.now();
  t.expires_at = t.created_at + kAdoptionLifetime;
  deps_.store.create(t);
  area_.changed();

  const auto base = adoption_base_url(req);
  base::log::info("Adoption token created", {{"token", token_prefix(t.token)}, {"edge", t.short_name}});
  return http::json(http::Status::created,
                    base::Json{{"token", t.token},
                               {"edge_id", t.edge_id},
                               {"secret", t.secret},
                               {"expires_at", base::time_json(t.expires_at)},
                               {"one_liner", fmt::format("curl -sfL {}/adopt/{} | bash", base, t.token)},
                               {"adopt_url", fmt::format("{}/adopt/{}", base, t.token)}});
}

http::Response AdoptionRoutes::handle_list_adoptions(http::Request&) {
  base::Json list = base::Json::array();
  for (const auto& t : deps_.store.list()) {
    base::Json j = t;
    j.erase("secret");
    j["token"] = token_prefix(t.token);
    list.push_back(std::move(j));
  }
  return http::json(list);
}

http::Response AdoptionRoutes::handle_adopt_script(http::Request& req) {
  auto t = deps_.store.get(req.param("token"));
  if (!t) {
    auto res = http::content("text/plain", std::string(kInvalidTokenScript));
    res.status = http::Status::not_found;
    return res;
  }
  const auto cfg = deps_.bgp.config();
  InstallScriptInput in{.name = t->name,
                        .short_name = t->short_name,
                        .location = t->location,
                        .token = t->token,
                        .edge_id = t->edge_id,
                        .secret = t->secret,
                        .central_rr = deploy_central_rr(cfg.router_id, req.header("Host")),
                        .base_url = adoption_base_url(req),
                        .asn = cfg.asn,
                        .channel_url = deps_.channel_url};
  return http::content("text/plain", install_script(in));
}

http::Response AdoptionRoutes::handle_adopt_binary(http::Request& req) {
  if (!deps_.store.get(req.param("token"))) return http::text(http::Status::not_found, "invalid token");
  return downloads::adoption_executable(deps_.binary_file, deps_.digests);
}

http::Response AdoptionRoutes::handle_adopt_confirm(http::Request& req) {
  const std::string token(req.param("token"));
  if (!deps_.store.get(token)) return http::error(http::Status::not_found, "invalid token");
  // Refusals of the body leave the token valid, so the call can be repeated.
  ConfirmAdoptionRequest body;
  if (auto r = req.bind_json(body); !r) return http::bad_request(r.error());
  auto address = base::IpAddress::parse(body.ip);
  if (!address) return http::error(http::Status::bad_request, "invalid ip: " + base::log_quoted(body.ip));
  if (auto why = bgp::unusable_peer_address(body.ip)) return http::error(http::Status::bad_request, "ip: " + *why);
  auto api_port = confirm_api_port(body.api_port);
  if (!api_port) return http::bad_request(api_port.error());
  // Checked and marked in one step: of two confirmations one registers.
  auto t = deps_.store.consume(token);
  if (!t) return http::error(http::Status::not_found, "invalid token");

  auto edge = deps_.registry.adopt(req.context(), fleet::AdoptedEdge{.id = t->edge_id,
                                                                     .name = t->name,
                                                                     .short_name = t->short_name,
                                                                     .location = t->location,
                                                                     .ip = *address,
                                                                     .api_port = *api_port,
                                                                     .secret = t->secret});
  return http::json(base::Json{{"status", "adopted"}, {"edge", edge_answer(edge)}});
}

}  // namespace cvbgp::api
