// Static routes of the central state file: restored into the speaker when
// the admin server starts, logged when they cannot be, and written back by
// every save as they were stored.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/server.hpp"
#include "base/json.hpp"
#include "speaker/path.hpp"
#include "store/state.hpp"
#include "support/log_capture.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::api {
namespace {

// A server is started on a state file with two edges and five static routes, and the outcome is
// checked in three places: the paths the fake speaker holds, the log, and the route store. The
// fixture writes the file in SetUp because the restore runs while the server is constructed in the
// test body. The paths are reduced to a small comparable record first. A save followed by a second
// start then shows that the file keeps the routes as stored, not as injected.
constexpr std::uint32_t kRestoreAsn = 65000;  // RunningAdminServer's default

// Two edges; a route to one, one to both, an invalid one, an inactive one,
// and one whose only edge is unknown. Empty lists as a save writes them.
const char* const kRestoreState = R"({
  "edges": [
    {"id": "e-hou", "name": "Houston", "short_name": "hou", "peer_ip": "192.0.2.11", "asn": 65000, "is_enabled": true},
    {"id": "e-lax", "name": "Los Angeles", "short_name": "lax", "peer_ip": "192.0.2.12", "asn": 65000, "is_enabled": true}
  ],
  "fabrics": [],
  "static_routes": [
    {"id": "sr-one", "prefix": "198.51.100.7/24", "prefix_type": "ipv4", "description": "one edge",
     "edge_ids": ["e-hou"], "communities": ["65000:0:500", "0:9", "bad"], "local_pref": 250, "is_active": true},
    {"id": "sr-two", "prefix": "2001:db8:7::/48", "prefix_type": "ipv6", "description": "two edges",
     "edge_ids": ["e-hou", "e-lax"], "communities": null, "local_pref": 0, "is_active": true},
    {"id": "sr-bad", "prefix": "10.0.0.0/33", "prefix_type": "ipv4", "description": "",
     "edge_ids": ["e-lax"], "communities": null, "local_pref": 0, "is_active": true},
    {"id": "sr-off", "prefix": "203.0.113.0/24", "prefix_type": "ipv4", "description": "",
     "edge_ids": ["e-lax"], "communities": null, "local_pref": 0, "is_active": false},
    {"id": "sr-ghost", "prefix": "192.0.2.128/25", "prefix_type": "ipv4", "description": "",
     "edge_ids": ["e-gone"], "communities": null, "local_pref": 0, "is_active": true}
  ],
  "communities": []
})";

std::string restore_read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Holds the parts of a speaker path that the tests compare. The defaulted operator covers all four
// fields, including the order of the communities.
struct RestoredPath {
  std::string nlri;
  std::string next_hop;
  std::uint32_t local_pref = 0;
  std::vector<speaker::LargeCommunity> communities;
  friend bool operator==(const RestoredPath&, const RestoredPath&) = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. The
// communities are compared but not printed.
void PrintTo(const RestoredPath& p, std::ostream* os) { *os << p.nlri << " via " << p.next_hop << " lp " << p.local_pref; }

std::vector<RestoredPath> restored_paths(const test::FakeSpeaker& speaker) {
  std::vector<RestoredPath> out;
  for (const auto& p : speaker.paths()) {
    // An IPv4 path carries its next hop in the plain attribute and an IPv6 path in the
    // multiprotocol one, so the second is tried when the first is absent. With neither, the text
    // is "-".
    auto nh = p.attributes.next_hop ? p.attributes.next_hop : p.attributes.mp_next_hop;
    // A missing local preference reads as 0, so the 100 expected for routes stored with 0 proves
    // that the restore set a value.
    out.push_back({speaker::nlri_text(p.nlri), nh ? nh->to_string() : "-", p.attributes.local_pref.value_or(0),
                   p.attributes.large_communities.to_vector()});
  }
  return out;
}

class StaticRouteRestore : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(dir / "state.json", std::ios::binary) << kRestoreState; }
  // A fixture member outlives the servers, which are locals of the test bodies, so the directory
  // is still there when they shut down.
  test::ScratchDir dir;
};

TEST_F(StaticRouteRestore, ActiveRoutesReachTheSpeakerAtStart) {
  test::LogCapture logs(base::log::Level::info);
  test::RunningAdminServer admin(dir.path(), {.listen = false});

  const std::vector<speaker::LargeCommunity> ours{{kRestoreAsn, 0, 200}};
  const std::vector<RestoredPath> want{
      {"198.51.100.0/24", "192.0.2.11", 250, {{kRestoreAsn, 0, 200}, {kRestoreAsn, 0, 500}, {kRestoreAsn, 0, 9}}},
      // An IPv6 route over IPv4 edges: the edges' addresses, IPv4-mapped.
      {"2001:db8:7::/48", "::ffff:192.0.2.11", 100, ours},
      {"2001:db8:7::/48", "::ffff:192.0.2.12", 100, ours},
  };
  EXPECT_EQ(restored_paths(admin.speaker()), want);
  for (const auto& p : admin.speaker().paths()) EXPECT_EQ(p.attributes.origin, speaker::Origin::igp);

  auto failed = logs.with_message("Failed to restore static route");
  ASSERT_EQ(failed.size(), 1u) << "the invalid prefix, and only it";
  EXPECT_EQ(failed[0]["prefix"], "10.0.0.0/33");
  // A route whose edges are all unknown counts as a route without edges: it is skipped with this
  // message and not reported as a failed restore.
  auto skipped = logs.with_message("No edges assigned to route, skipping injection");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["prefix"], "192.0.2.128/25");
  // Counted per path, not per route: one for sr-one and two for sr-two.
  EXPECT_EQ(logs.with_message("Static route injected").size(), 3u);

  // Every route stays stored, the failed and the inactive one included.
  EXPECT_EQ(admin.server().stores().static_routes.list_routes().size(), 5u);
  ASSERT_TRUE(admin.server().stores().static_routes.get_route("sr-off"));
  EXPECT_FALSE(admin.server().stores().static_routes.get_route("sr-off")->is_active);
}

TEST_F(StaticRouteRestore, ASaveWritesTheSectionBackAsItCame) {
  auto before = store::decode_state(kRestoreState);
  ASSERT_TRUE(before) << before.error().message();
  {
    test::RunningAdminServer admin(dir.path(), {.listen = false});
    admin.server().state_file().save();
  }
  const auto text = restore_read_file(dir / "state.json");
  // With exceptions switched off, broken text gives a discarded value, so the next check fails and
  // prints the text instead of ending in a throw.
  auto doc = base::Json::parse(text, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << text;
  // Every key of every record, as the file held it, in the same form.
  EXPECT_EQ(doc["static_routes"], base::Json::parse(kRestoreState)["static_routes"]) << text;

  // A restart on the saved file finds the same routes and paths again.
  test::RunningAdminServer again(dir.path(), {.listen = false});
  EXPECT_EQ(restored_paths(again.speaker()).size(), 3u);
  auto after = again.server().stores().static_routes.list_routes();
  // Both lists are sorted by id, so the comparison doesn't depend on the order in which the store
  // returns its routes.
  std::ranges::sort(after, {}, &bgp::StaticRoute::id);
  auto expected = before->static_routes;
  std::ranges::sort(expected, {}, &bgp::StaticRoute::id);
  EXPECT_EQ(after, expected);
}

TEST_F(StaticRouteRestore, ARefusedPathIsLoggedAndTheOtherEdgesGoOn) {
  test::LogCapture logs(base::log::Level::info);
  test::RunningAdminServer admin(dir.path(), {.listen = false, .prepare_speaker = [](test::FakeSpeaker& s) {
                                                // One add_path call is refused and later ones
                                                // succeed. Of the three paths two remain, and the
                                                // log names hou as the edge that missed out.
                                                s.fail("add_path", "table full");
                                              }});
  auto failed = logs.with_message("Failed to inject route");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["edge"], "hou");
  EXPECT_EQ(restored_paths(admin.speaker()).size(), 2u);
  EXPECT_TRUE(logs.with_message("Failed to restore static route").size() == 1u) << "only the invalid prefix fails";
}

}  // namespace
}  // namespace cvbgp::api
