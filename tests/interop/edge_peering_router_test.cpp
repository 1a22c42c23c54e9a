// The central's core-router peering text on the fake Junos router: the text
// of GET /api/edges/:id/config, comment lines dropped, commits cleanly; a key
// with a line feed is refused, one with a double quote reaches the router as
// given.
#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "http/url.hpp"
#include "junos/client.hpp"
#include "junos/commit.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/loopback.hpp"
#include "support/signed_in_central.hpp"

namespace cvbgp::test::interop_edge_peering_router {
namespace {

// The test has the central render an edge's router configuration, commits it to an in-process
// router and compares what the router then holds. The edge is created first because its id is part
// of each config URL. This filter feeds both the commit and the later comparison, so the lines
// looked for are the ones sent; it drops empty lines and those with # in the first column, while
// an indented # would stay. Both commits go to one router.
std::vector<std::string> peering_router_set_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && !line.starts_with("#")) out.push_back(line);
  return out;
}

TEST(EdgePeeringRouter, TheConfigTextCommitsOnTheRouterAndKeysStayAsGiven) {
  CaseLoopback loop{LoopbackNet::kInteropEdgePeeringRouter};
  const auto edge_ip = loop.address(1);
  TempDir dir;
  SignedInCentral central;
  central.start(dir, {.router_id = loop.address(2)});
  ASSERT_FALSE(HasFatalFailure());
  auto edge = central.call("POST", "/api/edges",
                           base::Json{{"name", "Peering edge"}, {"short_name", "PEER134"}, {"peer_ip", edge_ip}});
  ASSERT_EQ(edge.status, 201) << edge.text;
  const auto id = http::path_escape(edge.body["edge"]["id"].get<std::string>());

  FakeRouter router;
  router.add_account({.user = "admin", .password = "admin-pw"});
  // Each commit opens a fresh client. The confirmation is sent only after the first step
  // succeeded, so the returned result is either that step's failure or the confirmation's own
  // outcome.
  auto commit_text = [&](const std::string& config) {
    junos::Client admin({.host = "127.0.0.1", .port = router.port(), .username = "admin", .password = "admin-pw"});
    auto r = junos::commit_confirmed(admin, peering_router_set_lines(config), 0);
    if (r.ok()) r = junos::confirm_commit(admin);
    return r;
  };

  auto plain = central.call("GET", "/api/edges/" + id + "/config?router_ip=192.0.2.1");
  ASSERT_EQ(plain.status, 200) << plain.text;
  auto committed = commit_text(plain.body["config"].get<std::string>());
  ASSERT_TRUE(committed.ok()) << committed.output << (committed.error ? committed.error->message() : "");
  // Kept in one variable so that find and end() below work on the same container.
  const auto after_plain = router.committed();
  for (const auto& line : peering_router_set_lines(plain.body["config"].get<std::string>()))
    EXPECT_NE(std::ranges::find(after_plain, line), after_plain.end()) << line;

  // %0A decodes to a line feed, which would break a line-based set command in two.
  auto line_feed = central.call("GET", "/api/edges/" + id + "/config?router_ip=192.0.2.1&password=ab%0Acd");
  EXPECT_EQ(line_feed.status, 400) << line_feed.text;
  EXPECT_EQ(central.call("GET", "/api/edges/" + id + "/config?password=ab%09cd").status, 400);

  auto quoted = central.call("GET", "/api/edges/" + id + "/config?router_ip=192.0.2.1&password=ab%22cd");
  ASSERT_EQ(quoted.status, 200) << quoted.text;
  // The query's %22 is a plain double quote. Without the C++ escapes the expected ending is
  // "ab\"cd", the inner quote carrying a backslash so that it doesn't close the string.
  const std::string key_line =
      "set protocols bgp group CV-EDGE-RR neighbor " + edge_ip + " authentication-key \"ab\\\"cd\"";
  // The added line feed makes the match end where the line ends, so text trailing the key would
  // fail.
  EXPECT_NE(quoted.body["config"].get<std::string>().find(key_line + "\n"), std::string::npos)
      << quoted.body["config"].get<std::string>();
  committed = commit_text(quoted.body["config"].get<std::string>());
  ASSERT_TRUE(committed.ok()) << committed.output << (committed.error ? committed.error->message() : "");
  auto lines = router.committed();
  EXPECT_NE(std::ranges::find(lines, key_line), lines.end());
}

}  // namespace
}  // namespace cvbgp::test::interop_edge_peering_router
