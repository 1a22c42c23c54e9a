/*
 * Builds the JSON by naming each field it copies, so a field added to store::Router stays out
 * until it is listed here.
 */
#include "api/deployer/deployer_router_summary.hpp"

namespace cvbgp::api {

base::Json deployer_router_summary(const store::Router& r) {
  base::Json j = base::Json::object();
  j["id"] = r.id;
  j["name"] = r.name;
  j["host"] = r.host;
  j["port"] = r.port;
  j["platform"] = r.platform;
  j["model"] = r.model;
  j["serial"] = r.serial;
  j["role"] = r.role;
  j["location"] = r.location;
  j["onboarded"] = r.is_onboarded;
  return j;
}

}  // namespace cvbgp::api
