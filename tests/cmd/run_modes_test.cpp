// The order of the run modes' steps and what the configuration decides,
// over steps that record their calls.
#include <algorithm>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "cmd/cv-bgp/central_steps.hpp"
#include "cmd/cv-bgp/edge_steps.hpp"
#include "support/log_capture.hpp"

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
  auto cfg = base_config();
  cfg.ibgp_neighbors = {{"127.0.0.2", "core-1", "a"}, {"not-an-ip", "core-2", "b"}, {"127.0.0.3", "core-3", "c"}};
  auto calls = run(cfg);
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              ::testing::ElementsAre("add_ibgp_neighbor 127.0.0.2", "add_ibgp_neighbor not-an-ip",
                                     "add_ibgp_neighbor 127.0.0.3", "build_tavrin"));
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

class RecordingEdge : public EdgeSteps {
 public:
  explicit RecordingEdge(base::Result<void> outcome) : outcome_(std::move(outcome)) {}
  base::Result<void> start_edge(const base::Context&, const config::Config& cfg) override {
    started_with = cfg.edge.short_name;
    return outcome_;
  }
  std::string started_with;

 private:
  base::Result<void> outcome_;
};

TEST(EdgeMode, StartedLineAfterTheEdgeStarts) {
  test::LogCapture capture;
  config::Config cfg;
  cfg.mode = "edge";
  cfg.edge.short_name = "ams1";
  cfg.edge.api_listen = "0.0.0.0:8081";
  RecordingEdge edge{base::Result<void>{}};
  run_edge_steps(base::Context::background(), cfg, edge);
  EXPECT_EQ(edge.started_with, "ams1");
  auto lines = capture.with_message("Edge RR started");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["edge"], "ams1");
  EXPECT_EQ(lines[0]["api"], "0.0.0.0:8081");
}

TEST(EdgeModeDeathTest, EdgeThatCannotStartEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  config::Config cfg;
  cfg.mode = "edge";
  RecordingEdge edge{base::fail("restoring edge state: permission denied")};
  EXPECT_EXIT(run_edge_steps(base::Context::background(), cfg, edge), ::testing::ExitedWithCode(1),
              "\"error\":\"restoring edge state: permission denied\".*\"message\":\"Failed to start Edge RR\"");
}

}  // namespace
}  // namespace cvbgp::cmd
