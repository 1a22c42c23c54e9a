#include "junos/quoting.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace cvbgp::junos {
namespace {

using Check = std::function<base::Result<std::string_view>(std::string_view)>;

struct Case {
  const char* what;
  Check check;
  std::string value;
  bool accepted;
};

Check name_check() {
  return [](std::string_view v) { return check_name("prefix-list name", v); };
}

TEST(QuotingTest, ChecksAcceptPlainValuesAndRefuseInjection) {
  const Case cases[] = {
      {"name", name_check(), "CUSTOMER-AS64500_v4", true},
      {"name with slash and colon", name_check(), "fabric:pop/1", true},
      {"name with space", name_check(), "A B", false},
      {"name with semicolon", name_check(), "A;delete system", false},
      {"name with newline", name_check(), "A\ndelete protocols", false},
      {"name with pipe", name_check(), "A|save /tmp/x", false},
      {"name with quote", name_check(), "A\"B", false},
      {"name with brace", name_check(), "A{", false},
      {"name as option", name_check(), "-rf", false},
      {"empty name", name_check(), "", false},
      {"long name", name_check(), std::string(256, 'a'), false},
      {"interface", check_interface, "xe-0/0/1.0", true},
      {"channelised interface", check_interface, "et-0/0/2:1", true},
      {"interface with space", check_interface, "xe-0/0/1 family", false},
      {"interface upper case", check_interface, "XE-0/0/1", false},
      {"interface with semicolon", check_interface, "lo0;", false},
      {"v4 interface address", check_interface_address, "192.0.2.1/31", true},
      {"v6 interface address", check_interface_address, "2001:db8::1/64", true},
      {"bare address", check_interface_address, "192.0.2.1", true},
      {"address length too long", check_interface_address, "192.0.2.1/33", false},
      {"address with extra", check_interface_address, "192.0.2.1/24 primary", false},
      {"address with newline", check_interface_address, "192.0.2.1/24\nset x", false},
      {"route lookup prefix", check_route_argument, "198.51.100.0/24", true},
      {"route lookup pipe", check_route_argument, "0/0 | save /var/tmp/x", false},
      {"route lookup words", check_route_argument, "table inet.0", false},
      {"user", check_user, "cv-bgp", true},
      {"user with space", check_user, "cv bgp", false},
      {"user leading digit", check_user, "1admin", false},
      {"user with quote", check_user, "a\"b", false},
      {"rsa key", check_public_key, "ssh-rsa AAAAB3NzaC1yc2EAAAADAQAB", true},
      {"ed25519 key with comment", check_public_key, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5 ops@host", true},
      {"key with quote", check_public_key, "ssh-rsa AAAA\"; set system root-authentication", false},
      {"key with newline", check_public_key, "ssh-rsa AAAA\nset system services telnet", false},
      {"key of unknown type", check_public_key, "ssh-dss AAAA", false},
      {"key without body", check_public_key, "ssh-rsa ", false},
      {"config path", check_config_path, "protocols bgp", true},
      {"empty config path", check_config_path, "", true},
      {"config path with pipe", check_config_path, "protocols | display xml", false},
      {"config path double space", check_config_path, "protocols  bgp", false},
      {"line", check_line, "set interfaces lo0 unit 0 description \"a; b\"", true},
      {"line with newline", check_line, "set a\ncommit", false},
      {"line with carriage return", check_line, "set a\rcommit", false},
      {"line with NUL", check_line, std::string("set a\0b", 7), false},
      {"statement set", check_config_statement, "set system location X", true},
      {"statement delete, indented", check_config_statement, "  delete interfaces xe-0/0/1", true},
      {"statement annotate", check_config_statement, "annotate system \"why\"", true},
      {"blank statement", check_config_statement, "", true},
      {"statement commit", check_config_statement, "commit", false},
      {"statement commit and-quit", check_config_statement, "commit and-quit", false},
      {"statement rollback", check_config_statement, "rollback 0", false},
      {"statement run", check_config_statement, "run show version", false},
      {"statement request", check_config_statement, "request system reboot", false},
      {"statement top", check_config_statement, "top", false},
      {"statement prefix only", check_config_statement, "settings x", false},
      {"statement with newline", check_config_statement, "set a\ncommit", false},
  };
  for (const auto& c : cases) {
    auto result = c.check(c.value);
    EXPECT_EQ(result.has_value(), c.accepted) << c.what;
    if (result) {
      EXPECT_EQ(*result, c.value) << c.what;
    } else {
      EXPECT_TRUE(result.error().message().starts_with("invalid ")) << result.error().message();
    }
  }
}

TEST(QuotingTest, QuoteEscapesAndRefusesLineBreaks) {
  struct {
    std::string text;
    std::string quoted;  // empty when refused
  } cases[] = {
      {"Link to transit A", "\"Link to transit A\""},
      {"a \"b\" c", R"("a \"b\" c")"},
      {R"(back\slash)", R"("back\\slash")"},
      {"semi; colon | pipe # hash", "\"semi; colon | pipe # hash\""},
      {"", "\"\""},
      {"x\nset system services telnet", ""},
      {"x\r", ""},
      {"tab\there", ""},
  };
  for (const auto& c : cases) {
    auto result = quote(c.text);
    if (c.quoted.empty()) {
      ASSERT_FALSE(result) << c.text;
      EXPECT_EQ(result.error().message(), fmt::format("invalid text {:?}: holds a line break or control character", c.text));
    } else {
      ASSERT_TRUE(result) << c.text;
      EXPECT_EQ(*result, c.quoted);
    }
  }
}

}  // namespace
}  // namespace cvbgp::junos
