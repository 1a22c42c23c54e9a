// The three ways an edge comes to be, against the real BGP server on a fake
// speaker: what each stores, announces and logs, in which order, and what a
// neighbour the speaker refuses leaves behind.
#include "fleet/edge_registry.hpp"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "bgp/server.hpp"
#include "policy/community_store.hpp"
#include "support/fake_http_client.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::fleet {
namespace {

// Selects which registry call run() makes. The three share the same name, place and address, so
// differences in the outcome come from the path and its own inputs.
enum class Path { create, deployment, adoption };

// The saves, events and links are written to the log as they happen, so
// that one capture holds every effect in its order.
constexpr std::string_view kStep = "registry test step";
// effects() drops any log line whose message is not listed here. A message that is renamed or
// added in the registry has to be changed here too, or it silently disappears from the compared
// order.
const std::set<std::string> kRegistryLines = {"Failed to register deployed edge",
                                              "Edge deployed over SSH and registered", "Failed to add adopted edge",
                                              "Edge adopted successfully"};

class EdgeRegistryPaths : public ::testing::Test {
 protected:
  EdgeRegistryPaths() {
    communities_.seed_defaults();
    // No edge API in the test: fabric pushes meet a refusing client.
    bgp_->set_fabric_push_transport(push_pool_, std::make_shared<test::FakeHttpClient>());
  }
  // The pool is stopped and joined first, so that no fabric push is still running when the server
  // is stopped.
  ~EdgeRegistryPaths() override {
    push_pool_->stop();
    push_pool_->join();
    bgp_->stop();
  }

  // This is static because the save callback below is a lambda without captures and calls it
  // without an object.
  static void step(std::string what) { log::info(kStep, {{"step", std::move(what)}}); }

  // The steps and the registry's own log lines, in order.
  std::vector<std::string> effects() const {
    // The result mixes test steps and registry lines in the order they were logged. A step appears
    // as its own text, such as \"save\", and a registry line gets the prefix \"log \", so the two
    // cannot be confused in a case's list.
    std::vector<std::string> out;
    for (const auto& e : logs_.events()) {
      const auto message = e.value("message", "");
      if (message == kStep)
        out.push_back(e.value("step", ""));
      else if (kRegistryLines.contains(message))
        out.push_back("log " + message);
    }
    return out;
  }

  // Each path takes its own input type, and only create() can refuse. Its error is recorded as a
  // step, so that it shows up in the list of effects, and an empty edge is returned. The other two
  // return an edge even if the speaker refuses the neighbour.
  bgp::Edge run(Path path) {
    const auto ctx = base::Context::background();
    switch (path) {
      case Path::create: {
        // The draft has neither an id nor an ASN; both are filled in on the way to the stored
        // edge, as kCreated expects.
        bgp::Edge draft{.name = "Amsterdam 1",
                        .short_name = "AMS1",
                        .location = "Science Park",
                        .peer_ip = edge_ip_,
                        .public_ipv4 = edge_ip_,
                        .api_url = fmt::format("http://{}:8081", edge_ip_),
                        .api_secret = "operator-secret"};
        auto made = registry_.create(ctx, draft);
        if (!made) {
          step("refused: " + made.error().message());
          return {};
        }
        return *made;
      }
      case Path::deployment:
        // The callback receives the id the registry settled on. Writing it as a step shows both
        // that id and when the link is made relative to the save and the event.
        return registry_.register_deployed(DeployedEdge{.name = "Amsterdam 1",
                                                        .short_name = "AMS1",
                                                        .location = "Science Park",
                                                        .address = edge_ip_,
                                                        .api_url = fmt::format("http://{}:8081", edge_ip_),
                                                        .secret = "run-secret"},
                                           [](const std::string& id) { step("link " + id); });
      case Path::adoption:
        // Here the id is chosen by the caller and must be stored unchanged. The address comes as a
        // parsed IP and a port instead of a URL. Port 8082 differs from the 8081 of the other
        // paths, so a fixed port in the registry would be noticed.
        return registry_.adopt(ctx, AdoptedEdge{.id = "edge-AMS1-1900000000",
                                                .name = "Amsterdam 1",
                                                .short_name = "AMS1",
                                                .location = "Science Park",
                                                .ip = base::IpAddress::parse(edge_ip_).value(),
                                                .api_port = 8082,
                                                .secret = "token-secret"});
    }
    return {};
  }

  std::vector<bgp::Edge> stored() { return bgp_->list_edges(base::Context::background()).value(); }

  // The entry's id is built from the short name in lower case: AMS1 gives loc-ams1. If there is no
  // location group at all, the answer is simply no.
  bool has_location_entry() const {
    auto group = communities_.get_group("location");
    if (!group) return false;
    for (const auto& e : group->entries)
      if (e.id == "loc-ams1") return true;
    return false;
  }

  // Record data only: no test binds or reaches these addresses.
  test::CaseLoopback loop_{test::LoopbackNet::kFleetEdgeRegistry};
  // This is taken from loop_ while the fixture is being built, so it must be declared after it.
  const std::string edge_ip_ = loop_.address(2);
  test::LogCapture logs_;
  std::shared_ptr<test::FakeSpeaker> speaker_ = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<bgp::Server> bgp_ =
      std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = loop_.address(1)}, speaker_);
  std::shared_ptr<base::WorkerPool> push_pool_ = std::make_shared<base::WorkerPool>(1);
  FabricTable fabrics_;
  policy::CommunityStore communities_{65550};
  // The callbacks write to the log rather than to counters, which is what puts them in one order
  // with the registry's own lines. events_ is declared after the registry, so broadcast may be
  // called only once the fixture is complete. The id maker uses a fixed number in place of the
  // time and keeps the case of the short name it is handed.
  EdgeRegistry registry_{EdgeRegistry::Deps{
      .bgp = *bgp_,
      .fabrics = fabrics_,
      .save = [] { step("save"); },
      .broadcast =
          [this](std::string type, base::Json data) {
            events_.push_back(data);
            step("event " + type);
          },
      .communities = &communities_,
      .new_edge_id = [](const std::string& short_name) { return "edge-" + short_name + "-1900000000"; }}};
  std::vector<base::Json> events_;
};

// The case's texts hold {} where the edge's address goes.
struct PathCase {
  // This is also used as the name of the generated test, so it must be unique and hold only
  // letters, digits and underscores.
  const char* what;
  Path path;
  bool refused;  // the speaker refuses the edge's neighbour
  std::vector<std::string> effects;
  // The stored edge afterwards; empty id: none.
  bgp::Edge want;
  bool location_entry;

  PathCase at(const std::string& ip) const {
    PathCase c = *this;
    for (auto& e : c.effects) e = fmt::format(fmt::runtime(e), ip);
    // An empty id means that no edge is expected. Such a case must keep its empty record, and the
    // test recognises it by the same check.
    if (c.want.id.empty()) return c;
    c.want.peer_ip = c.want.public_ipv4 = ip;
    c.want.api_url = fmt::format(fmt::runtime(c.want.api_url), ip);
    return c;
  }
};

// The fixture already derives from ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class EdgeRegistryPathCases : public EdgeRegistryPaths, public ::testing::WithParamInterface<PathCase> {};

TEST_P(EdgeRegistryPathCases, EachPathKeepsItsOwnEffects) {
  const auto c = GetParam().at(edge_ip_);
  // The failure has to be set before the path runs, since the neighbour is added during that call.
  if (c.refused) speaker_->fail("add_peer", "peer refused", -1);

  const auto got = run(c.path);
  EXPECT_EQ(effects(), c.effects);
  EXPECT_EQ(has_location_entry(), c.location_entry);

  auto all = stored();
  if (c.want.id.empty()) {
    // With no edge expected, nothing may be left in the store and nobody may have been told of
    // one. The list of effects has already shown that no save took place.
    EXPECT_TRUE(all.empty()) << base::Json(all).dump(2);
    EXPECT_TRUE(events_.empty());
    return;
  }
  ASSERT_EQ(all.size(), 1u);
  auto edge = all[0];
  // These four fields describe the live session and not what the registry stored, so they are
  // taken from the expected record and left out of the comparison. The remaining fields in the
  // JSON must match exactly.
  edge.status = c.want.status;
  edge.prefixes_received = c.want.prefixes_received;
  edge.uptime_seconds = c.want.uptime_seconds;
  edge.last_seen = c.want.last_seen;
  EXPECT_EQ(base::Json(edge).dump(2), base::Json(c.want).dump(2));
  EXPECT_EQ(got.id, c.want.id);
  ASSERT_EQ(events_.size(), 1u);
  // Listeners get the id they need to find the edge, but its API secret must not be part of the
  // event.
  EXPECT_EQ(events_[0]["id"], c.want.id);
  EXPECT_FALSE(events_[0].contains("api_secret")) << events_[0].dump();
}

// The {} in the address stands for the edge's IP and is replaced by PathCase::at(). The peer and
// public addresses are left out here because at() sets them as well. The ASN is that of the
// server, 65550.
const bgp::Edge kCreated{.id = "edge-AMS1-1900000000",
                         .name = "Amsterdam 1",
                         .short_name = "AMS1",
                         .location = "Science Park",
                         .asn = 65550,
                         .is_enabled = true,
                         .is_rr_client = true,
                         .api_url = "http://{}:8081",
                         .api_secret = "operator-secret"};
// A new deployed edge's id is made from the short name in lower case.
const bgp::Edge kDeployed{.id = "edge-ams1-1900000000",
                          .name = "Amsterdam 1",
                          .short_name = "AMS1",
                          .location = "Science Park",
                          .asn = 65550,
                          .is_enabled = true,
                          .is_rr_client = true,
                          .api_url = "http://{}:8081",
                          .api_secret = "run-secret"};
// The id keeps its capitals, as the adopting caller supplied it; only a deployment lowers the
// short name first. The port is the one handed to adopt().
const bgp::Edge kAdopted{.id = "edge-AMS1-1900000000",
                         .name = "Amsterdam 1",
                         .short_name = "AMS1",
                         .location = "Science Park",
                         .asn = 65550,
                         .is_enabled = true,
                         .is_rr_client = true,
                         .api_url = "http://{}:8082",
                         .api_secret = "token-secret"};

// The order of effects differs by path and is part of what is tested. Create announces before it
// saves; a deployment links, saves, announces and then logs; an adoption saves, logs and then
// announces. A refusal undoes only a create. For the other two it adds one failure line in front
// and leaves the rest unchanged. Only a successful create adds a location entry.
INSTANTIATE_TEST_SUITE_P(
    CreateDeployAdopt, EdgeRegistryPathCases,
    ::testing::Values(
        PathCase{"Create", Path::create, false, {"event edge.created", "save"}, kCreated, true},
        // A refused create is the caller's error and leaves no edge, no entry, no event, no save.
        PathCase{"RefusedCreate", Path::create, true, {"refused: adding peer {}: peer refused"}, {}, false},
        PathCase{
            "Deployment",
            Path::deployment,
            false,
            {"link edge-ams1-1900000000", "save", "event edge.adopted", "log Edge deployed over SSH and registered"},
            kDeployed,
            false},
        // The run happened: the edge stays stored, linked and announced.
        PathCase{"RefusedDeployment",
                 Path::deployment,
                 true,
                 {"log Failed to register deployed edge", "link edge-ams1-1900000000", "save", "event edge.adopted",
                  "log Edge deployed over SSH and registered"},
                 kDeployed,
                 false},
        PathCase{"Adoption",
                 Path::adoption,
                 false,
                 {"save", "log Edge adopted successfully", "event edge.adopted"},
                 kAdopted,
                 false},
        // The token is spent: the edge stays stored and announced.
        PathCase{"RefusedAdoption",
                 Path::adoption,
                 true,
                 {"log Failed to add adopted edge", "save", "log Edge adopted successfully", "event edge.adopted"},
                 kAdopted,
                 false}),
    [](const ::testing::TestParamInfo<PathCase>& info) { return std::string(info.param.what); });

// The address is given in capitals and must come out in its canonical lower-case form in all
// places. It fills the public IPv6 field and leaves the IPv4 one empty. The brackets are needed in
// the URL, as the port could not be told from the address without them.
TEST_F(EdgeRegistryPaths, AdoptionAtAnIpv6AddressUsesItsPublicV6AndBrackets) {
  auto edge =
      registry_.adopt(base::Context::background(), AdoptedEdge{.id = "edge-AMS1-1",
                                                               .name = "Amsterdam 1",
                                                               .short_name = "AMS1",
                                                               .ip = base::IpAddress::parse("2001:DB8::7").value(),
                                                               .api_port = 8081});
  EXPECT_EQ(edge.peer_ip, "2001:db8::7");
  EXPECT_EQ(edge.public_ipv6, "2001:db8::7");
  EXPECT_EQ(edge.public_ipv4, "");
  EXPECT_EQ(edge.api_url, "http://[2001:db8::7]:8081");
}

TEST_F(EdgeRegistryPaths, ADeploymentTakesOverTheEdgeOfItsShortNameInAnyCase) {
  // The short name is stored as ams1 and deployed as AMS1, so the edge is found only if case is
  // ignored. The stored name, description and fabric differ from what the deployment brings, which
  // makes it visible which side wins for each field.
  ASSERT_TRUE(bgp_->add_edge(base::Context::background(), bgp::Edge{.id = "edge-ams1-1",
                                                                    .name = "Old name",
                                                                    .short_name = "ams1",
                                                                    .description = "kept",
                                                                    .peer_ip = loop_.address(3),
                                                                    .asn = 65550,
                                                                    .is_enabled = true,
                                                                    .is_rr_client = true,
                                                                    .fabric_id = "fab-1"}));
  // What describes the edge (its id, name, description and fabric) stays, and what is needed to
  // reach it (its address and secret) comes from the deployment. The count of one shows that no
  // second edge was added beside it.
  auto edge = run(Path::deployment);
  EXPECT_EQ(edge.id, "edge-ams1-1");
  EXPECT_EQ(edge.name, "Old name");
  EXPECT_EQ(edge.description, "kept");
  EXPECT_EQ(edge.fabric_id, "fab-1");
  EXPECT_EQ(edge.peer_ip, edge_ip_);
  EXPECT_EQ(edge.api_secret, "run-secret");
  EXPECT_EQ(stored().size(), 1u);
}

TEST(EdgeRegistryIds, AnIdTakenByAStoredEdgeOrHandedOutLatelyGetsASuffix) {
  const test::CaseLoopback loop(test::LoopbackNet::kFleetEdgeRegistry);
  auto speaker = std::make_shared<test::FakeSpeaker>();
  auto bgp = std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = loop.address(1)}, speaker);
  FabricTable fabrics;
  // No id maker is passed in, so the registry makes its ids itself from the current second. That
  // is the code under test here, and the reason the test has to deal with a real clock.
  EdgeRegistry registry(
      EdgeRegistry::Deps{.bgp = *bgp, .fabrics = fabrics, .save = [] {}, .broadcast = [](std::string, base::Json) {}});
  // The stored edge holds this second's id; a tick between the store and the
  // call makes another second, whose id is free: then the next try.
  for (int attempt = 0; attempt < 5; ++attempt) {
    // Within one second, and with edge-ams1-1900000000 stored, the first call must give
    // edge-ams1-1900000000-2 and the second edge-ams1-1900000000-3. The first result is not stored
    // anywhere by the test, so the -3 shows that the registry remembers the ids it has handed out.
    const auto plain = fmt::format("edge-ams1-{}", base::unix_seconds(base::now()));
    ASSERT_TRUE(bgp->add_edge(base::Context::background(),
                              bgp::Edge{.id = plain, .short_name = "ams1", .peer_ip = loop.address(2)}));
    const auto first = registry.new_edge_id("ams1");
    const auto second = registry.new_edge_id("ams1");
    // These two hold on each try, even if the clock ticks in between: an id must differ from the
    // stored one and from the one handed out before it.
    EXPECT_NE(first, plain);
    EXPECT_NE(second, first);
    if (first == plain + "-2" && second == plain + "-3") break;
    // A tick spoiled this try. The edge is taken out again so that the next round can store one
    // with a new id at the same address.
    bgp->forget_edge(plain);
    // Attempts count from 0, so this fails on the fifth. Without it the loop would simply end and
    // the test would pass without having seen the suffixes.
    ASSERT_LT(attempt, 4) << "the clock ticked on every try";
  }
  // No fixture is used here, so the server has to be stopped by hand.
  bgp->stop();
}

}  // namespace
}  // namespace cvbgp::fleet
