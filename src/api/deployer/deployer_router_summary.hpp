// A router of the inventory as the field deployer sees it: where it is and
// what it is, never its key paths, public key, host-key pin or SNMP
// community.
#pragma once

#include "base/json.hpp"
#include "store/router.hpp"

namespace cvbgp::api {

// {"id", "name", "host", "port", "platform", "model", "serial", "role",
// "location", "onboarded"}, in that order.
base::Json deployer_router_summary(const store::Router& r);

}  // namespace cvbgp::api
