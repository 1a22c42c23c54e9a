// The backbone routes of the built daemon in edge mode, with Debian's snmpd
// as the local router's agent: the health list, the SNMP settings (the
// community never in an answer), and the monitoring key that logs in on the
// fake Junos router once its two set lines are committed there.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "junos/client.hpp"
#include "junos/commit.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/http_test_client.hpp"
#include "support/process.hpp"
#include "support/require_program.hpp"
#include "support/snmpd.hpp"

namespace cvbgp::test {
namespace {

constexpr const char* kBackboneEdgeIp = "127.0.0.1";
constexpr const char* kBackboneSecret = "backbone-edge-secret";

struct BackboneEdge {
  TempDir dir;
  std::uint16_t api_port = 0;
  std::unique_ptr<Process> process;

  // `edge_extra`: lines of the edge section (mx204_snmp, mx204_ssh).
  explicit BackboneEdge(const std::string& edge_extra) {
    process = start_daemon(dir, fmt::format("mode: edge\n"
                                            "logging:\n  format: json\n  level: info\n"
                                            "server:\n  asn: 65550\n  router_id: {0}\n  listen_port: -1\n"
                                            "edge:\n  name: Backbone edge\n  short_name: BB134\n  location: loopback\n"
                                            "  central_secret: {1}\n  api_listen: {0}:0\n  state_path: {2}\n{3}",
                                            kBackboneEdgeIp, kBackboneSecret, dir.file("edge-state.json"), edge_extra));
    api_port = bound_port(*process, "Edge API bound");
  }
  ~BackboneEdge() {
    process->signal(SIGTERM);
    process->wait(20s);
  }
  bool started() {
    return api_port != 0 && process->wait_for_output("Edge RR started", kStartWait) &&
           eventually([&] { return call("GET", "/health").status == 200; }, kLineWait);
  }
  struct Answer {
    int status = 0;
    base::Json body;
    std::string text;
  };
  Answer call(std::string_view method, std::string_view target, const std::string& body = {}) {
    HttpConnection c(api_port, 30s, {}, kBackboneEdgeIp);
    auto r = c.request(method, target, {{"X-Edge-Secret", kBackboneSecret}, {"Content-Type", "application/json"}},
                       body);
    if (!r) return {};
    return {r->status, base::Json::parse(r->body, nullptr, false), r->body};
  }
  base::Json local_entry() {
    auto h = call("GET", "/api/backbone-health").body;
    for (const auto& t : h.value("targets", base::Json::array()))
      if (t.value("edge_name", "") == "Local MX204") return t;
    return base::Json::object();  // none before the first poll of a new checker
  }
};

std::string snmp_section(const Snmpd& agent, int port) {
  return fmt::format("  mx204_snmp:\n    host: {}\n    port: {}\n    community: {}\n", agent.address(), port,
                     agent.community());
}

TEST(BackboneApiDaemon, WithoutARouterHostThereIsNoChecker) {
  BackboneEdge edge("");
  ASSERT_TRUE(edge.started()) << edge.process->err() << edge.process->out();
  auto health = edge.call("GET", "/api/backbone-health");
  EXPECT_EQ(health.body, base::Json::parse(R"({"configured":false,"message":"Backbone health checker not configured. )"
                                           R"(Set mx204_snmp (or mx204_ssh) in edge config."})"));
  EXPECT_EQ(edge.call("GET", "/api/backbone-config").body, base::Json::parse(R"({"configured":false})"));
  // Without a checker there is no community to keep.
  auto empty = edge.call("POST", "/api/backbone-config", R"({"host":"127.0.0.1","community":""})");
  EXPECT_EQ(empty.status, 400) << empty.text;
  EXPECT_EQ(edge.call("GET", "/api/backbone-config").body, base::Json::parse(R"({"configured":false})"));
}

TEST(BackboneApiDaemon, AHostThatIsNoAddressNorNameStartsNoChecker) {
  BackboneEdge edge("  mx204_snmp:\n    host: \"unix:/tmp/agent\"\n    community: x\n");
  ASSERT_TRUE(edge.started()) << edge.process->err();
  EXPECT_TRUE(edge.process->wait_for_output("Backbone health checker not started", kLineWait)) << edge.process->err();
  EXPECT_EQ(edge.call("GET", "/api/backbone-config").body.value("configured", true), false);
}

TEST(BackboneApiDaemon, PollsTheAgentAndMovesToASecondOneWithoutShowingTheCommunity) {
  CVBGP_REQUIRE_PROGRAM(Snmpd::available(), "snmpd");
  Snmpd first({.community = "first-community", .sys_name = "mx-first"});
  Snmpd second({.community = "second-community", .sys_name = "mx-second"});
  ASSERT_TRUE(first.start()) << first.log();
  ASSERT_TRUE(second.start()) << second.log();
  BackboneEdge edge(snmp_section(first, first.port()));
  ASSERT_TRUE(edge.started()) << edge.process->err();
  EXPECT_TRUE(edge.process->wait_for_output("Starting backbone health checker", kLineWait));

  base::Json local;
  ASSERT_TRUE(eventually([&] { return (local = edge.local_entry()).value("is_up", false); }, 20s))
      << local.dump() << edge.process->err();
  EXPECT_EQ(local.value("sys_name", ""), "mx-first");
  EXPECT_FALSE(local.value("uptime", "").empty());
  EXPECT_EQ(local.value("method", ""), "snmp");
  EXPECT_EQ(local.value("backbone_ip", ""), "127.0.0.1");

  auto view = edge.call("GET", "/api/backbone-config");
  EXPECT_EQ(view.body, (base::Json{{"configured", true}, {"host", "127.0.0.1"}, {"port", first.port()}}));

  struct BadBody {
    const char* name;
    std::string body;
  } bad[] = {
      {"no community", R"({"host":"127.0.0.1","port":161})"},
      {"no host", R"({"community":"x"})"},
      {"a transport in the host", R"({"host":"tcp:127.0.0.1","community":"x"})"},
      {"a socket path", R"({"host":"unix:/tmp/agent","community":"x"})"},
      {"port out of range", R"({"host":"127.0.0.1","port":70000,"community":"x"})"},
      {"negative port", R"({"host":"127.0.0.1","port":-1,"community":"x"})"},
      {"port as text", R"({"host":"127.0.0.1","port":"161","community":"x"})"},
      {"no JSON", "host=127.0.0.1"},
  };
  for (const auto& b : bad) {
    auto r = edge.call("POST", "/api/backbone-config", b.body);
    EXPECT_EQ(r.status, 400) << b.name << ": " << r.text;
    EXPECT_TRUE(r.body.contains("error")) << b.name;
  }
  EXPECT_EQ(edge.call("GET", "/api/backbone-config").body.value("port", 0), first.port()) << "nothing changed";

  auto zero = edge.call("POST", "/api/backbone-config", R"({"host":"127.0.0.1","port":0,"community":"c"})");
  EXPECT_EQ(zero.body, (base::Json{{"status", "configured"}, {"host", "127.0.0.1"}, {"port", 161}})) << zero.text;

  auto moved = edge.call("POST", "/api/backbone-config",
                         fmt::format(R"({{"host":"127.0.0.1","port":{},"community":"second-community"}})",
                                     second.port()));
  ASSERT_EQ(moved.status, 200) << moved.text;
  EXPECT_EQ(moved.body, (base::Json{{"status", "configured"}, {"host", "127.0.0.1"}, {"port", second.port()}}));
  EXPECT_TRUE(eventually([&] { return edge.local_entry().value("sys_name", "") == "mx-second"; }, 20s))
      << edge.local_entry().dump() << edge.process->err();

  // An empty community keeps the current one: the new checker's polls are
  // still answered.
  auto kept = edge.call("POST", "/api/backbone-config",
                        fmt::format(R"({{"host":"127.0.0.1","port":{},"community":""}})", second.port()));
  ASSERT_EQ(kept.status, 200) << kept.text;
  EXPECT_TRUE(eventually(
      [&] {
        auto e = edge.local_entry();
        return e.value("is_up", false) && e.value("sys_name", "") == "mx-second";
      },
      20s))
      << edge.local_entry().dump();

  for (const auto& path : {"/api/backbone-config", "/api/backbone-health"}) {
    auto text = edge.call("GET", path).text;
    EXPECT_EQ(text.find("community\":\"second"), std::string::npos) << text;
    EXPECT_EQ(text.find("second-community"), std::string::npos) << text;
    EXPECT_EQ(text.find("first-community"), std::string::npos) << text;
  }
  EXPECT_EQ(edge.process->err().find("second-community"), std::string::npos) << "never logged";
}

std::string backbone_file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(BackboneApiDaemon, KeygenTwiceGivesNewKeysThatLogInOnTheRouter) {
  BackboneEdge edge("");
  ASSERT_TRUE(edge.started()) << edge.process->err();
  auto one = edge.call("POST", "/api/backbone-keygen");
  auto two = edge.call("POST", "/api/backbone-keygen");
  ASSERT_EQ(one.status, 200) << one.text;
  ASSERT_EQ(two.status, 200) << two.text;
  EXPECT_EQ(two.body.value("status", ""), "generated");
  const auto path = two.body.value("private_key_path", "");
  EXPECT_EQ(path, edge.dir.file("keys") + "/cv-bgp-bb134.key");
  EXPECT_EQ(one.body.value("private_key_path", ""), path) << "the second replaces the first";
  const auto public_key = two.body.value("public_key", "");
  EXPECT_NE(public_key, one.body.value("public_key", ""));
  EXPECT_TRUE(public_key.starts_with("ssh-rsa ")) << public_key;

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(edge.dir.file("keys").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(backbone_file_text(path).starts_with("-----BEGIN RSA PRIVATE KEY-----\n"));
  std::string derived;
  ASSERT_EQ(Process::run({.args = {"/usr/bin/ssh-keygen", "-y", "-f", path}}, &derived, nullptr), 0);
  while (!derived.empty() && (derived.back() == '\n' || derived.back() == ' ')) derived.pop_back();
  EXPECT_EQ(derived, public_key);

  // The text: 15 lines, the short name as configured, the key in quotes.
  const auto text = two.body.value("junos_config", "");
  EXPECT_FALSE(text.ends_with('\n'));
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 15u) << text;
  EXPECT_EQ(lines[0], "# " + std::string(46, '='));
  EXPECT_EQ(lines[1], "# SSH Key for CV BGP Tool - BB134");
  EXPECT_EQ(lines[11], "set system login user cv-bgp authentication ssh-rsa \"" + public_key + "\"");

  // Committed on the router by its operator, the key logs in as cv-bgp.
  FakeRouter router;
  router.add_account({.user = "admin", .password = "admin-pw"});
  std::vector<std::string> set_lines;
  for (const auto& l : lines)
    if (l.starts_with("set ")) set_lines.push_back(l);
  ASSERT_EQ(set_lines.size(), 2u);
  junos::Client admin({.host = "127.0.0.1", .port = router.port(), .username = "admin", .password = "admin-pw"});
  auto committed = junos::commit_confirmed(admin, set_lines, 0);
  ASSERT_TRUE(committed.ok()) << committed.output << (committed.error ? committed.error->message() : "");
  ASSERT_TRUE(junos::confirm_commit(admin).ok());
  junos::Client monitor({.host = "127.0.0.1",
                         .port = router.port(),
                         .username = "cv-bgp",
                         .key_path = path,
                         .host_key_fp = router.host_key_fingerprint()});
  auto version = monitor.run_command("show version");
  EXPECT_TRUE(version.ok()) << (version.error ? version.error->message() : "");
  EXPECT_EQ(router.commands().back(), "show version");
}

}  // namespace
}  // namespace cvbgp::test
