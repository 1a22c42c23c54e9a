// The fixed community set and the community-group catalogue through the
// running admin server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ops_api_fixture.hpp"

namespace cvbgp::api {
namespace {

// GoogleTest builds a new fixture for each test, so a test starts with its own directory and
// server, and groups made by one test can't show up in another.
class CommunityApi : public ::testing::Test {
 protected:
  // Ids come back in the order the server lists them, so comparing two results checks places as
  // well as membership.
  std::vector<std::string> group_ids() {
    std::vector<std::string> ids;
    for (const auto& g : api.call("GET", "/api/communities/groups").body) ids.push_back(g["id"]);
    return ids;
  }
  base::Json group(const std::string& id) {
    for (const auto& g : api.call("GET", "/api/communities/groups").body)
      if (g["id"] == id) return g;
    // An unknown id gives JSON null instead of failing here, so the caller has to check something
    // that a null can't satisfy.
    return nullptr;
  }
  // Tells whether the state was saved: a save is expected to put a new file in place, which
  // changes the inode. A save that wrote into the existing file would go unnoticed.
  ino_t state_inode() const { return testing::file_inode(dir.path() / "state.json"); }

  // Must stay above api, whose initializer reads dir.path(). Members are destroyed in reverse
  // order, so the server goes before its directory.
  test::ScratchDir dir;
  testing::OpsApi api{dir.path()};
};

TEST(FixedCommunities, AreTheOperatorsOwnWhateverTheLocalAsn) {
  const base::Json want = base::Json::parse(R"json({
    "standard": {
      "customer_route": {"value": "65550:100", "desc": "Customer originated route"},
      "internal_route": {"value": "65550:200", "desc": "Internal route"},
      "blackhole": {"value": "65550:666", "desc": "Blackhole (discard traffic)"},
      "no_export": {"value": "65535:65281", "desc": "Do not export"}},
    "location": {
      "houston": {"value": "65550:101", "desc": "Originated in Houston"},
      "kansas_city": {"value": "65550:102", "desc": "Originated in Kansas City"},
      "orlando": {"value": "65550:103", "desc": "Originated in Orlando"},
      "los_angeles": {"value": "65550:104", "desc": "Originated in Los Angeles"}},
    "action": {
      "prepend_1x": {"value": "65550:201", "desc": "Prepend 1x to upstreams"},
      "prepend_2x": {"value": "65550:202", "desc": "Prepend 2x to upstreams"},
      "prepend_3x": {"value": "65550:203", "desc": "Prepend 3x to upstreams"}},
    "selective": {
      "no_cogent": {"value": "65550:301", "desc": "Don't export to Cogent"},
      "no_wholesale": {"value": "65550:302", "desc": "Don't export to Wholesale"}}})json");
  // The expected values carry 65550 in all three rounds, though only one server runs with that
  // number. The ASN is given at construction, so each round needs its own server.
  for (std::uint32_t asn : {65000u, 65550u, 4200000001u}) {
    test::ScratchDir dir;
    testing::OpsApi api(dir.path(), {.asn = asn});
    auto a = api.call("GET", "/api/communities");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, want) << "asn " << asn << ": " << a.text;
  }
}

TEST_F(CommunityApi, ReplacingAGroupDropsItsEntriesAndKeepsItsPlace) {
  auto created = api.call("POST", "/api/communities/groups",
                          base::Json{{"id", "transit"}, {"name", "Transit"}, {"range_start", 500}, {"range_end", 599}});
  ASSERT_EQ(created.status, 201) << created.text;
  // Neither description nor entries was posted, so this also pins their defaults: an empty string
  // and an empty array.
  EXPECT_EQ(created.body, base::Json({{"id", "transit"},
                                      {"name", "Transit"},
                                      {"description", ""},
                                      {"range_start", 500},
                                      {"range_end", 599},
                                      {"entries", base::Json::array()}}));
  // No value is posted, so the server picks one. The range starts at 500 and the group is still
  // empty, which makes 500 the number taken.
  auto entry = api.call("POST", "/api/communities/groups/transit/entries", base::Json{{"name", "first"}});
  ASSERT_EQ(entry.status, 201) << entry.text;
  EXPECT_EQ(entry.body["value"], "65000:0:500") << "the first free number of the range";
  EXPECT_FALSE(entry.body["id"].get<std::string>().empty());
  // Without an entry in place first, finding none after the replacement would prove nothing.
  ASSERT_EQ(group("transit")["entries"].size(), 1u);

  // Read while transit is already listed, so the later comparison rules out both a second copy and
  // a move to another place.
  const auto order = group_ids();
  auto replaced =
      api.call("POST", "/api/communities/groups",
               base::Json{{"id", "transit"}, {"name", "Transit 2"}, {"range_start", 700}, {"range_end", 799}});
  ASSERT_EQ(replaced.status, 201);
  EXPECT_EQ(group_ids(), order);
  auto g = group("transit");
  // Also shows that the group was found, since the entries of a null result would count as empty
  // too.
  EXPECT_EQ(g["name"], "Transit 2");
  EXPECT_EQ(g["range_start"], 700);
  EXPECT_TRUE(g["entries"].empty()) << g.dump();
}

TEST_F(CommunityApi, RefusedBodiesAndCatalogueFailuresAre400AndSaveNothing) {
  // The group has to exist for the entry cases on g to get past the group lookup and fail on the
  // name or the entry id.
  ASSERT_EQ(api.call("POST", "/api/communities/groups", base::Json{{"id", "g"}, {"name", "G"}}).status, 201);
  const auto before = api.call("GET", "/api/communities/groups").body;
  // Taken after the setup request, because creating g saves the state as well.
  const auto inode = state_inode();
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    std::string error;  // part of the answer's error
  } cases[] = {
      {"POST", "/api/communities/groups", "", "parsing JSON"},
      {"POST", "/api/communities/groups", R"({"name": "x"})", "'id' failed on the 'required' tag"},
      {"POST", "/api/communities/groups", R"({"id": "", "name": "x"})", "'id' failed on the 'required' tag"},
      {"POST", "/api/communities/groups", R"({"id": "x"})", "'name' failed on the 'required' tag"},
      {"POST", "/api/communities/groups", R"({"id": "x", "name": "x", "range_end": 65536})", "range_end"},
      {"POST", "/api/communities/groups", R"({"id": "x", "name": "x", "range_start": -1})", "range_start"},
      {"POST", "/api/communities/groups", R"({"id": "x", "name": "x", "range_start": "1"})", "range_start"},
      {"POST", "/api/communities/groups/g/entries", R"({"value": "65000:0:1"})", "'name' failed on the 'required' tag"},
      {"POST", "/api/communities/groups/nope/entries", R"({"name": "a"})", "group nope not found"},
      {"DELETE", "/api/communities/groups/nope/entries/e1", "", "group nope not found"},
      {"DELETE", "/api/communities/groups/g/entries/e1", "", "entry e1 not found in group g"},
  };
  // The bodies go out as raw text, so the table can hold an empty body or a number of the wrong
  // type. The ranges are probed just outside 0 to 65535, with -1 and 65536.
  for (const auto& c : cases) {
    auto a = api.raw(c.method, c.target, c.body);
    EXPECT_EQ(a.status, 400) << c.method << " " << c.target << " " << c.body;
    EXPECT_NE(a.body.value("error", "").find(c.error), std::string::npos) << c.body << ": " << a.text;
  }
  // The listing shows that the running catalogue is unchanged, the inode that nothing was written.
  EXPECT_EQ(api.call("GET", "/api/communities/groups").body, before);
  EXPECT_EQ(state_inode(), inode) << "a refused change rewrote the state file";
}

// Deleting a whole group succeeds even if it doesn't exist, unlike deleting an entry from an
// unknown group, which is a 400.
TEST_F(CommunityApi, DeletingAnUnknownGroupStillSaves) {
  const auto inode = state_inode();
  auto a = api.call("DELETE", "/api/communities/groups/never-was");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, base::Json({{"status", "deleted"}}));
  EXPECT_NE(state_inode(), inode);
}

TEST_F(CommunityApi, ChangesSurviveARestart) {
  ASSERT_EQ(
      api.call(
             "POST", "/api/communities/groups",
             base::Json{{"id", "kept"}, {"name", "Kept"}, {"description", "d"}, {"range_start", 10}, {"range_end", 20}})
          .status,
      201);
  auto e1 =
      api.call("POST", "/api/communities/groups/kept/entries", base::Json{{"name", "one"}, {"description", "first"}});
  auto e2 =
      api.call("POST", "/api/communities/groups/kept/entries", base::Json{{"name", "two"}, {"value", "65000:0:15"}});
  ASSERT_EQ(e1.status, 201);
  ASSERT_EQ(e2.status, 201);
  ASSERT_EQ(api.call("DELETE", "/api/communities/groups/kept/entries/" + e1.body["id"].get<std::string>()).status, 200);
  const auto saved = api.call("GET", "/api/communities/groups").body;

  // A second server on the same directory plays the restart. The first one is still running, so
  // its changes must already be on disk when its answers arrive.
  testing::OpsApi again(dir.path());
  auto restored = again.call("GET", "/api/communities/groups").body;
  EXPECT_EQ(restored, saved);
  base::Json kept;
  for (const auto& g : restored)
    if (g["id"] == "kept") kept = g;
  // If the group were missing, kept would still be null and its size 0, so this stops the test
  // with the full listing. One entry left means that the deletion was saved too.
  ASSERT_EQ(kept["entries"].size(), 1u) << restored.dump();
  EXPECT_EQ(kept["entries"][0]["name"], "two");
}

}  // namespace
}  // namespace cvbgp::api
