// The order of the run modes' steps and what the configuration decides,
// over steps that record their calls.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "cmd/cv-bgp/central_steps.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::cmd {
namespace {

class RecordingSteps : public CentralSteps {
 public:
  base::Result<void> add_ibgp_neighbor(const base::Context&, const config::IBGPNeighborConfig& n) override {
    calls.push_back("add_ibgp_neighbor " + n.ip);
    if (n.ip == "not-an-ip") return base::fail("invalid neighbor address {:?}", n.ip);
    return {};
  }
  void build_tavrin(const config::TavrinConfig&) override { calls.push_back("build_tavrin"); }
  void start_tavrin_sync(const base::Context&) override { calls.push_back("start_tavrin_sync"); }
  void start_rpki(const base::Context&, const std::string& feed) override { calls.push_back("start_rpki " + feed); }
  void build_irr(const std::string& whois) override { calls.push_back("build_irr " + whois); }
  void build_admin(const config::OAuthConfig& oauth) override { calls.push_back("build_admin " + oauth.client_id); }
  void configure_admin(const AdminSettings& s) override {
    calls.push_back("configure_admin");
    admin = s;
  }
  void start_peer_broadcaster(const base::Context&) override { calls.push_back("start_peer_broadcaster"); }
  void start_wave_tasks(const base::Context&) override { calls.push_back("start_wave_tasks"); }
  bool start_control_plane(const base::Context&, const ControlPlaneSettings& s) override {
    calls.push_back("start_control_plane");
    control_plane = s;
    return control_plane_built;
  }
  bool register_tavrin_webhook(const std::string& key) override {
    calls.push_back("register_tavrin_webhook " + key);
    return webhook_built;
  }
  void start_admin_listener(const base::Context&, const std::string& listen) override {
    calls.push_back("start_admin_listener " + listen);
  }

  std::vector<std::string> calls;
  bool control_plane_built = true;
  bool webhook_built = true;
  AdminSettings admin;
  ControlPlaneSettings control_plane;
};

config::Config base_config() {
  config::Config cfg;
  cfg.admin.listen = ":8080";
  cfg.rpki.validator_url = "https://rpki.example/vrps.json";
  cfg.update.service_name = "cv-bgp";
  return cfg;
}

class CentralModeTest : public ::testing::Test {
 protected:
  std::vector<std::string> run(const config::Config& cfg, const std::string& flag = "/etc/x/config.yaml") {
    run_central_steps(root, cfg, flag, steps);
    return steps.calls;
  }
  test::LogCapture capture;
  base::Context root = base::Context::background();
  RecordingSteps steps;
};

TEST_F(CentralModeTest, PlainConfigurationRunsTheStepsThatAlwaysRun) {
  auto cfg = base_config();
  EXPECT_THAT(run(cfg),
              ::testing::ElementsAre("build_tavrin", "start_rpki https://rpki.example/vrps.json", "build_admin ",
                                     "configure_admin", "start_peer_broadcaster", "start_wave_tasks",
                                     "register_tavrin_webhook ", "start_admin_listener :8080"));
  EXPECT_FALSE(steps.admin.tavrin_enabled);
  EXPECT_FALSE(steps.admin.with_irr);
  EXPECT_EQ(steps.admin.config_path, "/etc/x/config.yaml");
  EXPECT_EQ(steps.admin.service_name, "cv-bgp");

  auto events = capture.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["message"], "Central RR started");
  EXPECT_EQ(events.back()["listen"], ":8080");
  // No key: the webhook route exists but refuses everything, and start-up says so.
  auto warned = capture.with_message(
      "Tavrin webhook refuses every request: tavrin.api_key is empty or an unresolved reference");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "warn");
}

// A build without the webhook route says nothing of a webhook refusing.
TEST_F(CentralModeTest, NoWebhookRouteNoWebhookWarning) {
  steps.webhook_built = false;
  run(base_config());
  EXPECT_TRUE(capture.with_message(
                         "Tavrin webhook refuses every request: tavrin.api_key is empty or an unresolved reference")
                  .empty());
  EXPECT_EQ(capture.with_message("Central RR started").size(), 1u);
}

TEST_F(CentralModeTest, FailedIbgpNeighborIsLoggedAndTheNextFollows) {
  const test::CaseLoopback loop(test::LoopbackNet::kCmdRunModes);
  const std::string first = loop.address(1), third = loop.address(2);
  auto cfg = base_config();
  cfg.ibgp_neighbors = {{first, "core-1", "a"}, {"not-an-ip", "core-2", "b"}, {third, "core-3", "c"}};
  auto calls = run(cfg);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              ::testing::ElementsAre("add_ibgp_neighbor " + first, "add_ibgp_neighbor not-an-ip",
                                     "add_ibgp_neighbor " + third, "build_tavrin"));
  auto failed = capture.with_message("Failed to add iBGP neighbor");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "error");
  EXPECT_EQ(failed[0]["ip"], "not-an-ip");
  EXPECT_EQ(failed[0]["error"], "invalid neighbor address \"not-an-ip\"");
  EXPECT_EQ(capture.with_message("Central RR started").size(), 1u);
}

TEST_F(CentralModeTest, EveryOptionalStepInItsPlace) {
  auto cfg = base_config();
  cfg.tavrin = {.endpoint = "https://tavrin.example", .api_key = "k", .sync_interval = 60s};
  cfg.irr = {.enabled = true, .whois_server = ""};
  cfg.oauth.client_id = "console";
  EXPECT_THAT(run(cfg),
              ::testing::ElementsAre("build_tavrin", "start_tavrin_sync", "start_rpki https://rpki.example/vrps.json",
                                     "build_irr whois.radb.net", "build_admin console", "configure_admin",
                                     "start_peer_broadcaster", "start_wave_tasks", "register_tavrin_webhook k",
                                     "start_admin_listener :8080"));
  EXPECT_TRUE(steps.admin.tavrin_enabled);
  EXPECT_TRUE(steps.admin.with_irr);
  EXPECT_TRUE(capture.with_message(
                         "Tavrin webhook refuses every request: tavrin.api_key is empty or an unresolved reference")
                  .empty());
}

TEST_F(CentralModeTest, ControlPlaneTurnsLegacySyncOff) {
  auto cfg = base_config();
  cfg.tavrin = {.endpoint = "https://tavrin.example", .api_key = "k", .sync_interval = 60s};
  cfg.control_plane = {.enabled = true,
                       .endpoint = "https://cp.example//",
                       .secret = "cp-secret",
                       .pops = {"ams1", "fra2"},
                       .poll_interval = -10s};
  EXPECT_THAT(run(cfg),
              ::testing::ElementsAre("build_tavrin", "start_rpki https://rpki.example/vrps.json", "build_admin ",
                                     "configure_admin", "start_peer_broadcaster", "start_wave_tasks",
                                     "start_control_plane", "register_tavrin_webhook k", "start_admin_listener :8080"));
  EXPECT_FALSE(steps.admin.tavrin_enabled);
  EXPECT_EQ(steps.control_plane.endpoint, "https://cp.example");
  EXPECT_EQ(steps.control_plane.secret, "cp-secret");
  EXPECT_THAT(steps.control_plane.pinned_pops, ::testing::ElementsAre("ams1", "fra2"));
  EXPECT_EQ(steps.control_plane.poll_interval, 60s);

  auto warned = capture.with_message("tavrin sync configured but control_plane.enabled — legacy tavrin sync stays off");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0]["level"], "warn");
  auto started = capture.with_message("Control-plane sync started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["pinned_pops"], nlohmann::json::array({"ams1", "fra2"}));
  EXPECT_EQ(started[0]["poll_interval"], -10000);  // the configured value, in milliseconds
  // The warning comes before the sync starts, the start line after it.
  auto events = capture.events();
  std::vector<std::string> messages;
  for (auto& e : events) messages.push_back(e["message"]);
  EXPECT_THAT(messages, ::testing::ElementsAreArray(
                            {std::string("tavrin sync configured but control_plane.enabled — legacy tavrin "
                                         "sync stays off"),
                             std::string("Control-plane sync started"), std::string("Central RR started")}));
}

TEST_F(CentralModeTest, NoStartLineWhenTheBuildHasNoControlPlaneSync) {
  auto cfg = base_config();
  cfg.control_plane = {.enabled = true, .endpoint = "https://cp.example", .secret = "s", .pops = {}, .poll_interval = 0s};
  steps.control_plane_built = false;
  auto calls = run(cfg);
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start_control_plane"), calls.end());
  EXPECT_TRUE(capture.with_message("Control-plane sync started").empty());
  EXPECT_EQ(capture.with_message("Central RR started").size(), 1u);
}

// Edge steps that record their calls; a call named in `failing` returns that error.
class RecordingEdgeSteps : public EdgeSteps {
 public:
  base::Result<void> add_ibgp_neighbor(const base::Context&, const std::string& ip, const std::string& name,
                                       const std::string& description) override {
    sessions.push_back(ip + " " + name + " / " + description);
    return record("add_ibgp_neighbor " + ip);
  }
  void apply_origin_tagging(const base::Context&) override { (void)record("apply_origin_tagging"); }
  base::Result<std::vector<edge::CustomerPeerPtr>> restore_state(const base::Context&) override {
    if (auto r = record("restore_state"); !r) return std::unexpected(r.error());
    return saved;
  }
  base::Result<void> provision_customer(const base::Context&, const edge::CustomerPeer& peer) override {
    return record("provision_customer " + peer.neighbor_ip);
  }
  void start_backbone_checker(const base::Context&) override { (void)record("start_backbone_checker"); }
  base::Result<void> start_api(const base::Context&, const std::string& listen, const std::string& secret) override {
    api_secret = secret;
    return record("start_api " + listen);
  }
  void start_status_line(const base::Context&) override { (void)record("start_status_line"); }

  void save_customer(const std::string& address) {
    saved.push_back(std::make_shared<const edge::CustomerPeer>(
        edge::CustomerPeer{.id = "c-" + address, .peer_type = "customer", .neighbor_ip = address}));
  }

  std::vector<std::string> calls;
  std::vector<std::string> sessions;           // "ip name / description"
  std::map<std::string, std::string> failing;  // call -> error text
  std::vector<edge::CustomerPeerPtr> saved;
  std::optional<std::string> api_secret;
  bool echo = false;  // each call on stderr too, where a death test can see it

 private:
  base::Result<void> record(std::string call) {
    if (echo) std::fprintf(stderr, "step called: %s\n", call.c_str());
    calls.push_back(call);
    if (auto it = failing.find(call); it != failing.end()) return base::fail("{}", it->second);
    return {};
  }
};

config::Config edge_steps_config() {
  config::Config cfg;
  cfg.mode = "edge";
  cfg.edge.name = "Amsterdam 1";
  cfg.edge.short_name = "ams1";
  cfg.edge.location = "Amsterdam";
  cfg.edge.central_rr = "10.0.0.1";
  cfg.edge.local_mx = {{"10.0.0.3", "mx1", "local MX one"}, {"10.0.0.4", "mx2", "local MX two"}};
  cfg.edge.mx204_snmp.host = "10.0.0.3";
  cfg.edge.api_listen = "0.0.0.0:8081";
  return cfg;
}

const std::vector<std::string> kEveryEdgeStep = {"add_ibgp_neighbor 10.0.0.1",
                                                 "add_ibgp_neighbor 10.0.0.3",
                                                 "add_ibgp_neighbor 10.0.0.4",
                                                 "apply_origin_tagging",
                                                 "restore_state",
                                                 "provision_customer 192.0.2.10",
                                                 "provision_customer 192.0.2.11",
                                                 "start_backbone_checker",
                                                 "start_api 0.0.0.0:8081",
                                                 "start_status_line"};

std::vector<std::string> edge_start_messages(const test::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& e : capture.events())
    if (e.is_object()) out.push_back(e.value("message", ""));
  return out;
}

TEST(EdgeMode, SessionsTaggingRestoreThenTheTasksAndTheStartedLine) {
  test::LogCapture capture;
  RecordingEdgeSteps steps;
  steps.save_customer("192.0.2.10");
  steps.save_customer("192.0.2.11");
  auto cfg = edge_steps_config();
  run_edge_steps(base::Context::background(), cfg, steps);

  // Tagging once the last local router is added and before any customer is
  // back; the API only once every saved customer is.
  EXPECT_EQ(steps.calls, kEveryEdgeStep);
  EXPECT_THAT(steps.sessions, ::testing::ElementsAre("10.0.0.1 Central RR / Central Route Reflector",
                                                     "10.0.0.3 mx1 / local MX one", "10.0.0.4 mx2 / local MX two"));
  EXPECT_THAT(edge_start_messages(capture),
              ::testing::ElementsAre("Starting Edge RR", "Peering with Central RR", "Peering with local MX",
                                     "Peering with local MX", "Edge RR started"));
  auto starting = capture.with_message("Starting Edge RR").at(0);
  EXPECT_EQ(starting["name"], "Amsterdam 1");
  EXPECT_EQ(starting["short"], "ams1");
  EXPECT_EQ(starting["location"], "Amsterdam");
  EXPECT_EQ(capture.with_message("Peering with Central RR").at(0)["central"], "10.0.0.1");
  auto mx = capture.with_message("Peering with local MX").at(1);
  EXPECT_EQ(mx["ip"], "10.0.0.4");
  EXPECT_EQ(mx["name"], "mx2");
  auto started = capture.with_message("Edge RR started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["edge"], "ams1");
  EXPECT_EQ(started[0]["api"], "0.0.0.0:8081");
}

struct OptionalEdgeStepCase {
  const char* name;
  std::string central_rr;
  bool with_local_mx;
  std::string snmp_host, ssh_host;
  std::vector<std::string> calls;
};

class EdgeOptionalSteps : public ::testing::TestWithParam<OptionalEdgeStepCase> {};

TEST_P(EdgeOptionalSteps, OnlyConfiguredSessionsTaggingAndChecker) {
  const auto& c = GetParam();
  test::LogCapture capture;
  auto cfg = edge_steps_config();
  cfg.edge.central_rr = c.central_rr;
  if (!c.with_local_mx) cfg.edge.local_mx.clear();
  cfg.edge.mx204_snmp.host = c.snmp_host;
  cfg.edge.mx204_ssh.host = c.ssh_host;
  RecordingEdgeSteps steps;
  steps.save_customer("192.0.2.10");
  run_edge_steps(base::Context::background(), cfg, steps);
  // The customers are restored in every case.
  EXPECT_EQ(steps.calls, c.calls);
  EXPECT_EQ(capture.with_message("Peering with Central RR").size(), c.central_rr.empty() ? 0u : 1u);
  EXPECT_EQ(capture.with_message("Edge RR started").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EdgeOptionalSteps,
    ::testing::Values(
        OptionalEdgeStepCase{"all",
                             "10.0.0.1",
                             true,
                             "10.0.0.3",
                             "",
                             {"add_ibgp_neighbor 10.0.0.1", "add_ibgp_neighbor 10.0.0.3", "add_ibgp_neighbor 10.0.0.4",
                              "apply_origin_tagging", "restore_state", "provision_customer 192.0.2.10",
                              "start_backbone_checker", "start_api 0.0.0.0:8081", "start_status_line"}},
        OptionalEdgeStepCase{
            "no_central",
            "",
            true,
            "",
            "10.0.0.3",
            {"add_ibgp_neighbor 10.0.0.3", "add_ibgp_neighbor 10.0.0.4", "apply_origin_tagging", "restore_state",
             "provision_customer 192.0.2.10", "start_backbone_checker", "start_api 0.0.0.0:8081", "start_status_line"}},
        OptionalEdgeStepCase{"no_local_mx",
                             "10.0.0.1",
                             false,
                             "",
                             "",
                             {"add_ibgp_neighbor 10.0.0.1", "restore_state", "provision_customer 192.0.2.10",
                              "start_api 0.0.0.0:8081", "start_status_line"}},
        OptionalEdgeStepCase{
            "neither",
            "",
            false,
            "",
            "",
            {"restore_state", "provision_customer 192.0.2.10", "start_api 0.0.0.0:8081", "start_status_line"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Which step fails, and what follows: a session or a customer is logged and
// the start goes on; a step the edge cannot start without ends the process.
struct EdgeStepFailure {
  const char* name;
  std::string call;
  std::string error;
  std::string message;       // logged at error level, or the fatal line
  std::string field, value;  // the failed item the line names; empty: none
  bool fatal;
};

class EdgeStepFailureDeathTest : public ::testing::TestWithParam<EdgeStepFailure> {};

TEST_P(EdgeStepFailureDeathTest, IsLoggedOrEndsTheStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto& c = GetParam();
  auto cfg = edge_steps_config();
  RecordingEdgeSteps steps;
  steps.save_customer("192.0.2.10");
  steps.save_customer("192.0.2.11");
  steps.failing[c.call] = c.error;

  if (c.fatal) {
    auto failed_at = std::ranges::find(kEveryEdgeStep, c.call);
    ASSERT_NE(failed_at, kEveryEdgeStep.end());
    steps.echo = true;
    // Every step up to the failing one ran, none after it, and no started line.
    std::vector<::testing::Matcher<const std::string&>> output = {
        ::testing::ContainsRegex("\"level\":\"fatal\",\"error\":\"" + c.error + "\".*\"message\":\"" + c.message +
                                 "\""),
        ::testing::Not(::testing::HasSubstr("Edge RR started"))};
    for (auto it = kEveryEdgeStep.begin(); it != kEveryEdgeStep.end(); ++it) {
      auto line = "step called: " + *it + "\n";
      if (it <= failed_at)
        output.push_back(::testing::HasSubstr(line));
      else
        output.push_back(::testing::Not(::testing::HasSubstr(line)));
    }
    EXPECT_EXIT(run_edge_steps(base::Context::background(), cfg, steps), ::testing::ExitedWithCode(1),
                ::testing::AllOfArray(output));
    return;
  }

  test::LogCapture capture;
  run_edge_steps(base::Context::background(), cfg, steps);
  EXPECT_EQ(steps.calls, kEveryEdgeStep) << "every later step still runs";
  auto lines = capture.with_message(c.message);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["level"], "error");
  EXPECT_EQ(lines[0]["error"], c.error);
  if (!c.field.empty()) {
    EXPECT_EQ(lines[0][c.field], c.value);
  }
  EXPECT_EQ(capture.with_message("Edge RR started").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, EdgeStepFailureDeathTest,
    ::testing::Values(EdgeStepFailure{"central_session", "add_ibgp_neighbor 10.0.0.1", "central refused",
                                      "Failed to peer with Central RR", "", "", false},
                      EdgeStepFailure{"local_mx_session", "add_ibgp_neighbor 10.0.0.3", "mx refused",
                                      "Failed to peer with local MX", "ip", "10.0.0.3", false},
                      EdgeStepFailure{"customer", "provision_customer 192.0.2.10", "customer refused",
                                      "Failed to restore customer peer", "peer", "192.0.2.10", false},
                      EdgeStepFailure{"state_restore", "restore_state", "restoring edge state: permission denied",
                                      "Failed to start Edge RR", "", "", true},
                      EdgeStepFailure{"api", "start_api 0.0.0.0:8081", "edge API: no listener",
                                      "Failed to start Edge RR", "", "", true}),
    [](const auto& info) { return std::string(info.param.name); });

struct EdgeSecretCase {
  const char* name;
  std::string configured;
  std::string usable;
  bool warned;
};

class EdgeCentralSecret : public ::testing::TestWithParam<EdgeSecretCase> {};

TEST_P(EdgeCentralSecret, AnUnresolvedReferenceIsNoSecret) {
  test::LogCapture capture;
  auto cfg = edge_steps_config();
  cfg.edge.central_secret = GetParam().configured;
  RecordingEdgeSteps steps;
  run_edge_steps(base::Context::background(), cfg, steps);
  EXPECT_EQ(steps.api_secret, GetParam().usable);
  bool warned = std::ranges::any_of(capture.events(), [](const auto& e) {
    return e.value("level", "") == "warn" && e.value("message", "").find("central_secret") != std::string::npos;
  });
  EXPECT_EQ(warned, GetParam().warned);
  EXPECT_FALSE(capture.contains("s3cret-value")) << "the secret is never logged";
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeCentralSecret,
                         ::testing::Values(EdgeSecretCase{"literal", "s3cret-value", "s3cret-value", false},
                                           EdgeSecretCase{"unresolved", "${EDGE_CENTRAL_SECRET}", "", true},
                                           EdgeSecretCase{"dollar_inside", "ab${X}cd", "ab${X}cd", false},
                                           EdgeSecretCase{"none", "", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cvbgp::cmd
