// Hostile values on their way into router commands: each is refused before
// anything is sent, or quoted so the router receives exactly one line.
#include <gtest/gtest.h>

#include <functional>

#include "junos/client.hpp"
#include "junos/commit.hpp"
#include "junos/onboarding.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/quoting.hpp"
#include "junos/views.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::junos {
namespace {

// A description line built the way every builder builds one.
Reply set_description(CommandRunner& r, std::string_view interface, std::string_view text) {
  auto name = check_interface(interface);
  if (!name) return {"", name.error()};
  auto quoted = quote(text);
  if (!quoted) return {"", quoted.error()};
  return commit_confirmed(r, {fmt::format("set interfaces {} description {}", interface, *quoted)}, 5);
}

TEST(InjectionTest, HostileValuesNeverBecomeExtraLines) {
  struct {
    const char* what;
    std::function<bool(CommandRunner&)> run;  // true when the router took the change
    std::size_t lines_added;
  } cases[] = {
      {"description with newline and command",
       [](CommandRunner& r) { return set_description(r, "xe-0/0/0", "uplink\nset system services telnet").ok(); }, 0},
      {"description with quote and semicolon",
       [](CommandRunner& r) { return set_description(r, "xe-0/0/0", "a\"; delete system; \"b").ok(); }, 1},
      {"description with carriage return",
       [](CommandRunner& r) { return set_description(r, "xe-0/0/0", "a\rdelete protocols").ok(); }, 0},
      {"interface with a second statement",
       [](CommandRunner& r) { return set_description(r, "xe-0/0/0 disable\nset x", "d").ok(); }, 0},
      {"interface address with newline",
       [](CommandRunner& r) { return set_interface_ip(r, "lo0.0", "10.0.0.1/32\ndelete system login", 5).ok(); }, 0},
      {"configuration line with newline",
       [](CommandRunner& r) { return commit_confirmed(r, {"set a\nset system root-authentication x"}, 5).ok(); }, 0},
      {"prefix-list name with pipe",
       [](CommandRunner& r) { return get_prefix_list(r, "A | save /var/tmp/leak").has_value(); }, 0},
      {"route lookup with a pipe", [](CommandRunner& r) { return lookup_route(r, "0/0 | save x").has_value(); }, 0},
      {"config path with newline",
       [](CommandRunner& r) { return get_config_set(r, "system\nrequest system zeroize").has_value(); }, 0},
      {"management key with quote",
       [](CommandRunner& r) {
         auto script = install_key_script("cv-bgp", "ssh-rsa AAAA\"\nset system services telnet\n\"");
         return script && r.run_script(*script).ok();
       },
       0},
      {"management user with newline",
       [](CommandRunner& r) {
         auto script = install_key_script("cv-bgp\nset system services telnet", "ssh-rsa AAAA");
         return script && r.run_script(*script).ok();
       },
       0},
  };
  test::FakeRouter router;
  router.add_account({.user = "ops", .password = "pw"});
  for (const auto& c : cases) {
    router.load_configuration({});
    router.clear_log();
    Client client({.host = "127.0.0.1", .port = router.port(), .username = "ops", .password = "pw"});
    bool taken = c.run(client);
    EXPECT_EQ(router.committed().size(), c.lines_added) << c.what;
    EXPECT_EQ(taken, c.lines_added > 0) << c.what;
    if (!taken) {
      EXPECT_TRUE(router.commands().empty()) << c.what << ": sent " << router.commands().front();
    }
  }
  router.load_configuration({});
  Client client({.host = "127.0.0.1", .port = router.port(), .username = "ops", .password = "pw"});
  ASSERT_TRUE(set_description(client, "xe-0/0/0", "a\"; delete system; \"b").ok());
  EXPECT_EQ(router.committed(),
            std::vector<std::string>{R"(set interfaces xe-0/0/0 description "a\"; delete system; \"b")"});
}

}  // namespace
}  // namespace cvbgp::junos
