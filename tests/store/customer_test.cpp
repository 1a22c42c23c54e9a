#include "store/customer.hpp"

#include <gtest/gtest.h>

namespace cvbgp::store {
namespace {

TEST(Customer, IsControlPlane) {
  struct Case {
    const char* source;
    const char* id;
    bool want;
  };
  const Case cases[] = {
      {"control-plane", "cust-7", true},  {"", "cp-x", true},      {"Control-Plane", "CP-ams-701", false},
      {"", "cp-", true},                  {"", "cp", false},       {"", "", false},
      {"control-plane ", "c", false},     {"api", "cust-cp-1", false},
  };
  for (const auto& c : cases) {
    Customer cust{.id = c.id, .source = c.source};
    EXPECT_EQ(cust.is_control_plane(), c.want) << c.source << " / " << c.id;
  }
}

TEST(Customer, ControlPlanePop) {
  struct Case {
    const char* id;
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"cp-hou-701", "", "hou"},          {"cp-ams-2-701", "", "ams-2"}, {"cp-701", "", ""},
      {"cp--701", "", ""},                {"cust-1", "control-plane", ""}, {"cp-hou-", "", "hou"},
      {"CP-hou-701", "", ""},             {"cp-", "", ""},
  };
  for (const auto& c : cases) {
    Customer cust{.id = c.id, .source = c.source};
    EXPECT_EQ(cust.control_plane_pop(), c.want) << c.id;
  }
}

TEST(CustomerJson, NullListsAndOmittedKeys) {
  Customer c{.id = "cust-1", .name = "AS64500", .peer_asn = 64500};
  EXPECT_EQ(base::Json(c).dump(),
            R"({"id":"cust-1","name":"AS64500","peer_asn":64500,"neighbor_ips":null,"max_prefixes":0,)"
            R"("description":"","is_enabled":false,"prefixes":null,"created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"})");
  c.password = "md5";
  c.source = kSourceControlPlane;
  c.as_set = "AS-X";
  c.cone_asns = {"AS64500"};
  c.neighbor_ips = {"192.0.2.1", "2001:db8::1"};
  c.prefixes = {{.prefix = "192.0.2.0/24", .max_length = 24, .source = "irr", .origin = "AS64500"},
                {.prefix = "2001:db8::/32"}};
  base::Json j = c;
  EXPECT_EQ(j["prefixes"].dump(),
            R"([{"prefix":"192.0.2.0/24","max_length":24,"source":"irr","origin":"AS64500"},{"prefix":"2001:db8::/32"}])");
  Customer back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, c);
  EXPECT_FALSE(base::decode_json_text(R"({"prefixes":[{"prefix":"p","max_length":256}]})", back));
}

}  // namespace
}  // namespace cvbgp::store
