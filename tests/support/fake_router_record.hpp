// The stored router of the router fixtures: "rtr-1" named "mx", whose key,
// generated into `key_dir`, logs in as "cv-bgp" to `fake` (host name "mx").
// Header-only.
#pragma once

#include <string>

#include "base/error.hpp"
#include "junos/keys.hpp"
#include "store/router.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::test {

struct FakeRouterRecord {
  junos::RouterKeyPair key;
  store::Router router;
};

inline base::Result<FakeRouterRecord> fake_router_record(FakeRouter& fake, const std::string& key_dir,
                                                         const std::string& address) {
  auto pair = junos::generate_router_key(key_dir, "rtr-1", "mx");
  if (!pair) return base::fail(pair.error());
  fake.add_account({.user = "cv-bgp", .authorized_keys = {pair->public_key}});
  fake.load_configuration({"set system host-name mx"});
  store::Router r;
  r.id = "rtr-1";
  r.name = "mx";
  r.host = address;
  r.port = fake.port();
  r.key_path = pair->private_key_path;
  r.public_key = pair->public_key;
  return FakeRouterRecord{*pair, r};
}

}  // namespace cvbgp::test
