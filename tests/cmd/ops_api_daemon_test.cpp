// The policy, validation, community, summary and sync routes of the built
// daemon, signed in like an operator: with the real speaker behind the
// compiler, a ROA feed served by a loopback stub, and a restart on the same
// state file.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// Runs the daemon as a real process and drives its admin API over HTTP as a signed-in operator.
// start() writes a config that points at the loopback feed and sign-in provider, launches the
// daemon and fills admin_port and cookie, which call() uses for each request, so a test must
// start() before it calls. stop() followed by start() is a restart: dir stays the same, so the
// second process works on the first one's state.json, while port and cookie are taken afresh.
class OpsApiDaemon : public ::testing::Test {
 protected:
  OpsApiDaemon() {
    feed.on("GET", "/vrps.json",
            {.body = R"({"roas":[{"asn":"AS64496","prefix":"192.0.2.0/24","maxLength":24},)"
                     R"({"asn":"AS64497","prefix":"198.51.100.0/24","maxLength":24}]})"});
  }

  void start() {
    // The format arguments are numbered: router_id takes {6}, the last one, though it stands near
    // the top of the text. The admin listener asks for port 0, so its real port is unknown until
    // sign-in fills admin_port.
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: 65000\n  router_id: {6}\n  listen_port: -1\n"
        "rpki:\n  enabled: true\n  validator_url: {0}\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "oauth:\n  client_id: {1}\n  client_secret: {2}\n  auth_url: {3}\n  token_url: {4}\n  userinfo_url: {5}\n",
        feed.url("/vrps.json"), provider.options().client_id, provider.options().client_secret, provider.auth_url(),
        provider.token_url(), provider.userinfo_url(), CaseLoopback(LoopbackNet::kCmdOpsApiDaemon).address(1));
    daemon = start_daemon(dir, yaml);
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }

  void stop() { stop_central(daemon); }
  // Runs after a failed ASSERT too, so the daemon is stopped before the stubs and the directory it
  // uses are destroyed.
  void TearDown() override { stop(); }

  struct Answer {
    int status = 0;
    Json body;
  };
  Answer call(std::string_view method, std::string_view target, const Json& body = nullptr) {
    // A null body goes out as an empty request body, not as the text "null". No answer at all
    // fails the test and yields status 0, so the caller's own status check fails too; a body that
    // is not JSON becomes a discarded value instead of an exception.
    auto r = http_request(admin_port, method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    return Answer{r->status, Json::parse(r->body, nullptr, false)};
  }

  // Replacing the file by a rename gives the path a new inode, which a comparison before and after
  // a request shows. 0 means the file could not be read by stat, so callers check for it before
  // they compare.
  ino_t state_inode() const {
    struct stat st{};
    return ::stat(dir.file("state.json").c_str(), &st) == 0 ? st.st_ino : 0;
  }

  HttpStub feed;
  OAuthProvider provider;
  TempDir dir;
  std::unique_ptr<Process> daemon;
  std::uint16_t admin_port = 0;
  std::string cookie;
};

TEST_F(OpsApiDaemon, PolicyRulesReachTheCompilerAndTheFixedPathsTheirHandlers) {
  start();
  auto types = call("GET", "/api/policies/types");
  ASSERT_EQ(types.status, 200);
  EXPECT_EQ(types.body["conditions"].size(), 7u);
  EXPECT_EQ(types.body["actions"].size(), 11u);
  auto status = call("GET", "/api/policies/compile-status");
  ASSERT_EQ(status.status, 200);
  EXPECT_TRUE(status.body.contains("applied_at")) << status.body.dump();

  // Any accepted change would do here: it makes the daemon write state.json, so there is an inode
  // to compare with.
  ASSERT_EQ(call("POST", "/api/communities/groups", Json{{"id", "g"}, {"name", "G"}}).status, 201);
  const auto inode = state_inode();
  ASSERT_NE(inode, 0u);
  // GET has a fixed "types" path, but a PUT there takes "types" as a policy id, hence "policy not
  // found" rather than a method error.
  auto put = call("PUT", "/api/policies/types", Json{{"name", "x"}, {"direction", "import"}});
  EXPECT_EQ(put.status, 404);
  EXPECT_EQ(put.body, Json({{"error", "policy not found"}}));
  EXPECT_EQ(state_inode(), inode) << "the refused PUT rewrote the state file";

  // A prefix that cannot be parsed is still stored with 201. The fault shows up later in
  // compile-status, under the rule's id and name.
  auto created = call("POST", "/api/policies",
                      Json{{"name", "Broken prefix"}, {"direction", "import"}, {"priority", 7}, {"is_enabled", true},
                           {"conditions", {{{"type", "prefix_match"}, {"value", "foo"}}}},
                           {"actions", {{{"type", "reject"}, {"value", ""}}}}});
  ASSERT_EQ(created.status, 201) << created.body.dump();
  auto after = call("GET", "/api/policies/compile-status");
  bool named = false;
  for (const auto& e : after.body.value("errors", Json::array()))
    named = named || (e["rule_id"] == created.body["id"] && e["rule_name"] == "Broken prefix");
  EXPECT_TRUE(named) << after.body.dump();
  EXPECT_EQ(call("GET", "/api/status").status, 200) << "the daemon survived the rule";
}

TEST_F(OpsApiDaemon, ValidatesAgainstTheFeedAndSummarises) {
  start();
  // The feed is fetched in the background, so the count is polled until both ROAs of the stub are
  // in; validating earlier could answer "not-found" for a covered prefix.
  ASSERT_TRUE(eventually([&] { return call("GET", "/api/rpki/status").body.value("roa_count", 0) == 2; }, 20s))
      << call("GET", "/api/rpki/status").body.dump();
  auto rpki = call("GET", "/api/rpki/status").body;
  EXPECT_EQ(rpki["enabled"], true);
  EXPECT_EQ(rpki["enforce"], true);
  EXPECT_EQ(rpki["feed"], feed.url("/vrps.json"));
  EXPECT_EQ(rpki["last_error"], "");

  struct Case {
    const char* query;
    int status;
    const char* key;
    Json value;
  } cases[] = {
      {"prefix=192.0.2.0/24&asn=64496", 200, "result", "valid"},
      {"prefix=192.0.2.0/24&asn=64511", 200, "result", "invalid"},
      {"prefix=203.0.113.0/24&asn=64496", 200, "result", "not-found"},
      {"prefix=foo&asn=64496", 200, "result", "error"},
      {"prefix=192.0.2.0/24&asn=AS64496", 400, "error", "invalid ASN"},
      {"prefix=192.0.2.0/24", 400, "error", "prefix and asn parameters required"},
  };
  for (const auto& c : cases) {
    auto a = call("GET", std::string("/api/validate/rpki?") + c.query);
    EXPECT_EQ(a.status, c.status) << c.query;
    EXPECT_EQ(a.body[c.key], c.value) << c.query << ": " << a.body.dump();
  }
  auto irr = call("GET", "/api/validate/irr?prefix=192.0.2.0/24&asn=64496");
  EXPECT_EQ(irr.status, 503);
  EXPECT_EQ(irr.body, Json({{"error", "IRR validator not configured"}}));

  auto metrics = call("GET", "/api/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.body["peers_total"], 0);
  // With no peers the field is JSON null, not an empty array, and clients see that difference.
  EXPECT_TRUE(metrics.body["peer_metrics"].is_null()) << metrics.body.dump();

  auto sync = call("POST", "/api/sync");
  EXPECT_EQ(sync.status, 200);
  EXPECT_EQ(sync.body, Json({{"status", "sync requested"}}));
}

TEST_F(OpsApiDaemon, CommunityAndRuleChangesSurviveARestart) {
  start();
  ASSERT_EQ(call("POST", "/api/communities/groups",
                 Json{{"id", "kept"}, {"name", "Kept"}, {"range_start", 40}, {"range_end", 49}})
                .status,
            201);
  ASSERT_EQ(call("POST", "/api/communities/groups/kept/entries", Json{{"name", "one"}}).status, 201);
  ASSERT_EQ(call("POST", "/api/policies", Json{{"id", "r-kept"}, {"name", "Kept rule"}, {"direction", "export"}}).status,
            201);
  // Toggling changes a rule that is already stored, so the restart has to bring back an update as
  // well as the creations.
  ASSERT_EQ(call("POST", "/api/policies/r-kept/toggle").status, 200);
  const auto groups = call("GET", "/api/communities/groups").body;
  const auto rules = call("GET", "/api/policies").body;
  stop();

  start();
  // Whole documents are compared, so ids, order and each field must come back exactly as they were
  // before the stop.
  EXPECT_EQ(call("GET", "/api/communities/groups").body, groups);
  EXPECT_EQ(call("GET", "/api/policies").body, rules);
}

}  // namespace
}  // namespace cvbgp::test
