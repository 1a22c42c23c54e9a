/*
 * Checks how a finished deployment becomes an edge of the BGP server. The fixture holds a real
 * server on a fake speaker and a deploy engine; it imports a deployed record into the engine and
 * hands the same record to register_deployed_edge. Saves and broadcasts end in the fixture's own
 * fields, so a test reads the outcome from the server, the engine and those fields. The cases
 * cover an empty server and one that already has an edge of the same short name. A separate table
 * checks the address and API address worked out from a deployment, with no server at all.
 */
#include "api/deploy/edge_registration.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/time.hpp"
#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/loopback.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// Loopback addresses only: the fabric push after a registration calls the
// edge's API.
class DeployedEdgeRegistration : public ::testing::Test {
 protected:
  DeployedEdgeRegistration()
      : speaker_(std::make_shared<test::FakeSpeaker>()),
        bgp_(std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = loop_.address(1)}, speaker_)) {
    // Keeps the engine's key folder inside the scratch folder of the test.
    engine_.key_dir = (dir_.path() / "keys").string();
  }
  // The server is stopped while the speaker and the other members still exist; they are destroyed
  // after this body.
  ~DeployedEdgeRegistration() override { bgp_->stop(); }

  // The engine gets its own copy under "dep-1". It has to be there before the registration, which
  // writes the new edge's id to the engine's record and not to the one returned here.
  deploy::Deployment finished(std::string host, std::string primary_ip, std::string install_dir = "/opt/cv-bgp") {
    deploy::Deployment d;
    d.id = "dep-1";
    d.name = "Amsterdam 1";
    d.short_name = "AMS1";
    d.location = "Amsterdam";
    d.host = std::move(host);
    d.secret = "run-secret";
    d.install_dir = std::move(install_dir);
    d.status = "deployed";
    d.facts = deploy::HostFacts{.hostname = "ams1", .primary_ip = std::move(primary_ip)};
    engine_.import({d});
    return d;
  }

  // The lambdas hold `this`, so they may only be called while the fixture lives. The fixed number
  // in new_edge_id makes the id predictable: "AMS1" arrives as "ams1" and gives
  // "edge-ams1-1700000000".
  void register_edge(const deploy::Deployment& d) {
    register_deployed_edge(
        EdgeRegistrationDeps{
            .bgp = *bgp_,
            .engine = engine_,
            .fabrics = fabrics_,
            .save = [this] { ++saves_; },
            .broadcast = [this](std::string type,
                                base::Json data) { events_.emplace_back(std::move(type), std::move(data)); },
            .new_edge_id = [](const std::string& s) { return "edge-" + s + "-1700000000"; }},
        d);
  }

  std::vector<bgp::Edge> edges() { return bgp_->list_edges(base::Context::background()).value(); }

  // Comes before bgp_ because members are initialised in this order and the server's router id is
  // read from loop_. The same holds for speaker_.
  test::CaseLoopback loop_{test::LoopbackNet::kApiDeployedEdgeRegistration};
  test::ScratchDir dir_;
  std::shared_ptr<test::FakeSpeaker> speaker_;
  std::shared_ptr<bgp::Server> bgp_;
  deploy::Engine engine_;
  FabricTable fabrics_;
  int saves_ = 0;
  std::vector<std::pair<std::string, base::Json>> events_;
};

// The edge's addresses and API address at `ip`.
bgp::Edge at(bgp::Edge e, const std::string& ip) {
  e.peer_ip = e.public_ipv4 = ip;
  // 8081 is the port that goes with "/opt/cv-bgp", the default folder of finished(). The address
  // is put in without brackets, so `ip` must be IPv4.
  e.api_url = fmt::format("http://{}:8081", ip);
  return e;
}

// The run's primary address is the case's address 2, an existing edge's its
// address 3.
struct RegistrationCase {
  const char* what;  // the test name
  std::optional<bgp::Edge> existing;  // stored before the run ends, placed at 3
  bgp::Edge want;  // the stored fields, placed at 2; the live ones are not compared
};

class DeployedEdgeRegistrationCases : public DeployedEdgeRegistration,
                                      public ::testing::WithParamInterface<RegistrationCase> {};

TEST_P(DeployedEdgeRegistrationCases, StoresTheEdgeLinksTheDeploymentAndAnnouncesIt) {
  const auto& c = GetParam();
  const std::string primary_ip = loop_.address(2);
  const bgp::Edge want = at(c.want, primary_ip);
  if (c.existing) {
    // The old edge sits at another address than the run's, so an update that left the address
    // alone would fail the comparison.
    ASSERT_TRUE(bgp_->add_edge(base::Context::background(), at(*c.existing, loop_.address(3))));
  }

  // The host is a name while the facts hold an address: the edge must get the address.
  register_edge(finished("ams1.example.net", primary_ip));
  auto all = edges();
  // One edge in both cases: an edge with the same short name is updated, not joined by a second.
  ASSERT_EQ(all.size(), 1u);
  auto got = all[0];
  // The four live fields are copied from the wanted edge, which takes them out of the comparison
  // below.
  got.status = want.status;
  got.prefixes_received = want.prefixes_received;
  got.uptime_seconds = want.uptime_seconds;
  got.last_seen = want.last_seen;
  // Compared as indented JSON, so a failure shows the differing field on a line of its own.
  EXPECT_EQ(base::Json(got).dump(2), base::Json(want).dump(2));

  EXPECT_EQ(engine_.get("dep-1")->edge_id, want.id);
  // The number of saves is left open, but the event must come exactly once.
  EXPECT_GE(saves_, 1);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first, "edge.adopted");
  EXPECT_EQ(events_[0].second["id"], want.id);
  EXPECT_FALSE(events_[0].second.contains("api_secret"));
}

INSTANTIATE_TEST_SUITE_P(
    NewAndExisting, DeployedEdgeRegistrationCases,
    ::testing::Values(
        // A new edge: the deployment's names, the run's address and secret.
        RegistrationCase{"NewEdge", std::nullopt,
                         bgp::Edge{.id = "edge-ams1-1700000000", .name = "Amsterdam 1", .short_name = "AMS1",
                                   .location = "Amsterdam", .asn = 65550, .is_enabled = true, .is_rr_client = true,
                                   .api_secret = "run-secret"}},
        // "AMS1" finds "ams1": its record stays but for the address, API address and secret.
        RegistrationCase{
            "SameShortName", bgp::Edge{.id = "edge-ams1-1", .name = "Old name", .short_name = "ams1",
                                         .location = "Old place", .description = "kept", .asn = 65550,
                                         .is_enabled = true, .is_rr_client = true, .fabric_id = "fab-1",
                                         .api_secret = "old-secret"},
            bgp::Edge{.id = "edge-ams1-1", .name = "Old name", .short_name = "ams1", .location = "Old place",
                      .description = "kept", .asn = 65550, .is_enabled = true, .is_rr_client = true,
                      .fabric_id = "fab-1", .api_secret = "run-secret"}}),
    [](const ::testing::TestParamInfo<RegistrationCase>& info) {
      // Becomes part of the test's name, so `what` may hold only letters, digits and underscores
      // and must differ between cases.
      return std::string(info.param.what);
    });

TEST(DeployedEdgeAddress, FactsFirstThenHostWithThePortOfTheLayout) {
  const test::CaseLoopback loop(test::LoopbackNet::kApiDeployedEdgeRegistration);
  const std::string host = loop.address(1), primary = loop.address(2);
  struct Case {
    std::string host;
    // No value means a deployment without facts, an empty string means facts without an address.
    // Both fall back to the host.
    std::optional<std::string> primary_ip;
    const char* install_dir;
    std::string address;
    std::string api_url;
  };
  const Case cases[] = {
      {host, std::nullopt, "/opt/cv-bgp", host, fmt::format("http://{}:8081", host)},
      {host, std::string(), "/opt/cv-bgp", host, fmt::format("http://{}:8081", host)},
      {"h.example.net", primary, "/opt/cv-bgp-edge", primary, fmt::format("http://{}:8082", primary)},
      {"::1", std::nullopt, "/opt/cv-bgp", "::1", "http://[::1]:8081"},
      {"h", std::string("2001:db8::7"), "/opt/cv-bgp-edge", "2001:db8::7", "http://[2001:db8::7]:8082"},
  };
  for (const auto& c : cases) {
    deploy::Deployment d;
    d.host = c.host;
    d.install_dir = c.install_dir;
    if (c.primary_ip) d.facts = deploy::HostFacts{.primary_ip = *c.primary_ip};
    EXPECT_EQ(deployed_edge_address(d), c.address) << c.host;
    EXPECT_EQ(deployed_edge_api_url(d), c.api_url) << c.host;
  }
}

}  // namespace
}  // namespace cvbgp::api
