// A whole MX204 for the fake router: the default outputs, a root account with
// a password and a small configuration with a loopback, an IS-IS NET, iBGP
// neighbours, CORV entries and a bridge domain. With `hostile` the router's
// own texts (interface and BGP descriptions, configuration, command output)
// carry a markup probe, for pages that must show them as text.
//
//   test::FakeRouter router{{.address = loop.address(2)}};  // the case's CaseLoopback
//   fake::load_mx204_world(router, {.root_password = "pw", .hostile = true});
#pragma once

#include <string>

#include "support/fake_router/fake_router.hpp"

namespace cvbgp::test::fake {

// The probe a hostile router writes into its texts.
inline constexpr const char* kMarkupProbe = R"(<img src=x onerror="window.__x=1">)";

struct Mx204World {
  std::string root_password;
  bool hostile = false;
};

void load_mx204_world(FakeRouter& router, const Mx204World& world);

}  // namespace cvbgp::test::fake
