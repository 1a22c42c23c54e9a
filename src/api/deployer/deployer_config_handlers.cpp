// Router configurations in the central archive for the field deployer: the
// versions, one text, and storing a text the deployer read on site.
#include <algorithm>

#include "api/auth/actor_name.hpp"
#include "api/deployer/deployer_routes.hpp"
#include "base/log.hpp"

namespace cvbgp::api {

namespace {

// The comment is optional and stays empty when left out; the configuration text is required.
struct DeployerConfigPush {
  std::string config;
  std::string comment;
};

base::Result<void> decode_json(const base::Json& j, DeployerConfigPush& out) {
  return base::ObjectReader(j).required("config", out.config).field("comment", out.comment).finish();
}

http::Response deployer_config_router_not_found() {
  return http::error(http::Status::not_found, "router not found");
}

}  // namespace

http::Response DeployerRoutes::handle_config_versions(http::Request& req) {
  const std::string id(req.param("id"));
  // Tells an unknown router, answered with 404, from a known one without versions, which gets an
  // empty list.
  if (!d_.store.get(id)) return deployer_config_router_not_found();
  base::Json list = base::Json::array();
  for (const auto& v : d_.configs.list_versions(id)) list.push_back(junos::to_json(v));
  return http::json(list);
}

http::Response DeployerRoutes::handle_config_get(http::Request& req) {
  const std::string id(req.param("id"));
  if (!d_.store.get(id)) return deployer_config_router_not_found();
  const auto versions = d_.configs.list_versions(id);
  // Must come before begin() is used: with no version stored, `chosen` would point at nothing.
  if (versions.empty()) return http::error(http::Status::not_found, "no stored config for this router");
  auto chosen = versions.begin();  // newest first
  if (auto wanted = req.query("version")) {
    // The wanted id is looked up among this router's own versions, so an id that is not in that
    // list answers 404 and never reaches get_config.
    chosen = std::ranges::find(versions, *wanted, &junos::ConfigVersion::id);
    if (chosen == versions.end()) return http::error(http::Status::not_found, "config version not found");
  }
  // The version was listed a moment ago, so a failure to read its text is answered as 500, not
  // 404.
  auto text = d_.configs.get_config(id, chosen->id);
  if (!text) return http::error(http::Status::internal_server_error, text.error());
  return http::json(base::Json{{"version", junos::to_json(*chosen)}, {"config", *text}});
}

http::Response DeployerRoutes::handle_config_push(http::Request& req) {
  const std::string id(req.param("id"));
  if (!d_.store.get(id)) return deployer_config_router_not_found();
  DeployerConfigPush body;
  if (auto b = req.bind_json(body); !b) return http::bad_request(b.error());
  // Measured in bytes on the decoded text, not on the JSON body, whose escapes can make it longer.
  // A text of exactly the limit is accepted.
  if (body.config.size() > kDeployerConfigLimit)
    return http::error(http::Status::payload_too_large, "config exceeds 2 MiB");
  const std::string by = actor_name(req);
  auto saved = d_.configs.save_config(id, body.config, "deployer", by, body.comment);
  if (!saved) return http::error(http::Status::internal_server_error, saved.error());
  // Logged after the save has succeeded, with the new version's id but not the configuration text.
  base::log::info("Config pushed by deployer", {{"router", id}, {"by", by}, {"version", saved->id}});
  return http::json(http::Status::created, base::Json{{"version", junos::to_json(*saved)}});
}

}  // namespace cvbgp::api
