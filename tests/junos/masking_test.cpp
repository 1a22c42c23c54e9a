#include "junos/masking.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(MaskingTest, HidesSecretValuesOnly) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(set protocols bgp group PEERS neighbor 192.0.2.1 authentication-key "s3cr3t")",
       R"(set protocols bgp group PEERS neighbor 192.0.2.1 authentication-key "********")"},
      {"set protocols bgp group PEERS authentication-key bare-secret",
       "set protocols bgp group PEERS authentication-key ********"},
      {R"(set protocols bgp group P authentication-key "with \"quote\" and space" description x)",
       R"(set protocols bgp group P authentication-key "********" description x)"},
      {R"(set system login user ops authentication encrypted-password "$6$abc")",
       R"(set system login user ops authentication encrypted-password "********")"},
      {"set protocols ospf area 0 interface xe-0/0/0 authentication md5 1 key k3y",
       "set protocols ospf area 0 interface xe-0/0/0 authentication md5 1 key ********"},
      {"set snmp community public authorization read-only", "set snmp community ******** authorization read-only"},
      {"    authentication-key \"$9$xyz\"; ## SECRET-DATA", "    authentication-key \"********\"; ## SECRET-DATA"},
      {"set interfaces lo0 unit 0 description \"key to success\"",
       "set interfaces lo0 unit 0 description \"key to success\""},
      {R"(set system login user cv-bgp authentication ssh-rsa "ssh-rsa AAAA")",
       R"(set system login user cv-bgp authentication ssh-rsa "ssh-rsa AAAA")"},
      {"authentication-key\nset next line", "authentication-key\nset next line"},
      {"a\nset x secret one\nset y secret \"two\"", "a\nset x secret ********\nset y secret \"********\""},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secrets(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace cvbgp::junos
