#include <gtest/gtest.h>

#include "api/deploy/deploy_routes.hpp"

namespace cvbgp::api {
namespace {

// The address becomes the edge's iBGP neighbour: never a port or brackets.
TEST(DeployCentralRR, RouterIdElseTheBareHostOfTheRequest) {
  struct Case {
    const char* router_id;
    const char* host;
    const char* want;
  };
  const Case cases[] = {
      {"10.0.0.1", "192.0.2.10:8080", "10.0.0.1"},
      {"", "192.0.2.10:8080", "192.0.2.10"},
      {"", "192.0.2.10", "192.0.2.10"},
      {"", "central.example.net:8080", "central.example.net"},
      {"", "[2001:db8::1]:8080", "2001:db8::1"},
      {"", "[2001:db8::1]", "2001:db8::1"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(deploy_central_rr(c.router_id, c.host), c.want) << c.host;
}

}  // namespace
}  // namespace cvbgp::api
