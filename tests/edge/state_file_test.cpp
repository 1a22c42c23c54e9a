// The edge state file: what a save writes, what a start reads back, and how
// a missing folder, a leftover temporary file or a damaged file are handled
// without losing the saved peers.
#include <sys/stat.h>

#include <algorithm>

#include "edge_server_fixture.hpp"

namespace cvbgp::edge {
namespace {

// Drives store_customer(), save_state() and load_state() and looks at what is left on disk: the
// text, the permission bits, the temporary file beside it and the copies set aside. A save reports
// failure only in the log, so the tests pair a message count with a look at the folder. Reading
// has two separate failures: a path that cannot be read as a file is left in place, while a file
// with bad content is moved aside. edge_state_mode() returns 0 when stat fails, which no expected
// mode equals.
mode_t edge_state_mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

// Matches by prefix because the rest of the name is not fixed. The iterator's order is
// unspecified, so callers only count the copies or use a single one.
std::vector<std::string> damaged_edge_state_copies(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("edge-state.json.damaged-")) out.push_back(entry.path().string());
  return out;
}

TEST_F(EdgeServerTest, ASavedStateLoadsBackWhole) {
  auto& first = make_edge();
  auto peer = customer("192.0.2.1", {{"10.1.0.0/24", 25}});
  // The password is part of the saved text, which is why the file's mode must be 0600.
  peer.password = "md5-secret";
  first.store_customer(peer);
  first.store_customer(customer("192.0.2.2"));
  first.save_state();

  auto text = read_state();
  EXPECT_EQ(edge_state_mode(cfg.edge.state_path), 0600);
  // Pins the layout as well as the content: two-space indentation, with customers as the first
  // key.
  EXPECT_TRUE(text.starts_with("{\n  \"customers\": [\n    {")) << text;
  EXPECT_EQ(text.find("fabric_config"), std::string::npos) << "left out when none";
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path + ".tmp"));

  // A second edge on the same configuration has nothing in memory, so what it returns can only
  // come from the file.
  auto& second = make_edge();
  second.load_state(root);
  auto loaded = second.customers();
  ASSERT_EQ(loaded.size(), 2u);
  // Compares the whole peer, so a field lost in the file, the password included, fails here.
  EXPECT_EQ(*loaded[0], peer);
  EXPECT_EQ(loaded[1]->neighbor_ip, "192.0.2.2");
  auto line = logs.with_message("Edge state loaded").at(0);
  EXPECT_EQ(line["customers"], 2);
  EXPECT_EQ(line["prefixes"], 0);
  EXPECT_EQ(line["has_fabric"], false);

  // The same lists write the same bytes.
  second.save_state();
  EXPECT_EQ(read_state(), text);
}

TEST_F(EdgeServerTest, StoringAPeerReplacesTheOneAtItsAddress) {
  auto& edge = make_edge();
  edge.store_customer(customer("192.0.2.1"));
  // Taken before the change and checked at the end: the store must put a new object in the list
  // and not alter the one already handed out.
  auto before = edge.customers();
  auto changed = customer("192.0.2.1");
  changed.name = "renamed";
  edge.store_customer(changed);
  edge.store_customer(customer("192.0.2.2"));
  auto after = edge.customers();
  // Three stores leave two peers, because the second used an address already present. The renamed
  // peer stays at index 0, so replacing keeps the order.
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]->name, "renamed");
  EXPECT_EQ(before[0]->name, "customer 192.0.2.1") << "a snapshot never changes under its holder";
}

TEST_F(EdgeServerTest, AFabricConfigurationIsRestoredAndRebuilt) {
  write_state(R"({"customers": null, "prefixes": [{"id": "s1", "prefix": "10.5.0.0/24"}],
                  "fabric_config": {"fabric_id": "f1", "accept_communities": ["65550:1:2"], "is_standalone": false,
                                    "next_hop_map": [{"community": "65550:1:3", "backbone_ip": "10.255.0.3",
                                                      "edge_name": "fra1"}]}})");
  add_start_sessions();
  auto& edge = make_edge();
  // load_state() is called directly, so nothing of start() has run before it.
  edge.load_state(root);
  auto restored = edge.fabric_config();
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->fabric_id, "f1");
  ASSERT_EQ(restored->next_hop_map.size(), 1u);
  // The filter is rebuilt from the restored configuration, its one mapped edge first.
  auto rebuilt = fake->policy("fabric-import-filter");
  ASSERT_TRUE(rebuilt);
  // The one next_hop_map entry gives the first statement. Its name is the filter's name, "-nh-"
  // and the edge_name, hence fabric-import-filter-nh-fra1, and its next hop is the entry's
  // backbone_ip.
  ASSERT_EQ(rebuilt->statements.size(), 2u);
  EXPECT_EQ(rebuilt->statements[0].name, "fabric-import-filter-nh-fra1");
  EXPECT_EQ(rebuilt->statements[0].actions.next_hop, "10.255.0.3");
  ASSERT_EQ(edge.prefixes().size(), 1u);
  EXPECT_EQ(edge.prefixes()[0]->prefix, "10.5.0.0/24");
  EXPECT_TRUE(edge.customers().empty()) << "null customers read as none";
  EXPECT_EQ(logs.with_message("Edge state loaded").at(0)["has_fabric"], true);
}

TEST_F(EdgeServerTest, ASaveIntoAMissingFolderLeavesNoFile) {
  cfg.edge.state_path = (dir.path() / "missing" / "edge-state.json").string();
  auto& edge = make_edge();
  edge.store_customer(customer("192.0.2.1"));
  edge.save_state();
  EXPECT_EQ(logs.with_message("Failed to write edge state").size(), 1u);
  // The save must not create the folder; a wrong path shows up as an error and not as a new
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST_F(EdgeServerTest, ALeftoverTemporaryFileIsReplacedNotReused) {
  // The stale file is also made writable for everyone. Opening an existing file keeps its mode, so
  // reusing it would carry 0666 over to the state file; the 0600 check below would catch that.
  std::ofstream(cfg.edge.state_path + ".tmp") << "stale";
  ::chmod((cfg.edge.state_path + ".tmp").c_str(), 0666);
  auto& edge = make_edge();
  edge.store_customer(customer("192.0.2.1"));
  edge.save_state();
  EXPECT_TRUE(logs.with_message("Failed to write edge state").empty());
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path + ".tmp"));
  EXPECT_EQ(edge_state_mode(cfg.edge.state_path), 0600);
  EXPECT_NE(read_state().find("192.0.2.1"), std::string::npos);
}

TEST_F(EdgeServerTest, AFailedRenameKeepsTheOldFileAndNoTemporary) {
  // A folder in the file's place: the new data cannot be renamed over it.
  std::filesystem::create_directory(cfg.edge.state_path);
  auto& edge = make_edge();
  edge.store_customer(customer("192.0.2.1"));
  edge.save_state();
  EXPECT_EQ(logs.with_message("Failed to write edge state").size(), 1u);
  EXPECT_TRUE(std::filesystem::is_directory(cfg.edge.state_path));
  // The failed save has to clean up after itself, or the saved data would stay behind under the
  // temporary name.
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path + ".tmp"));
}

TEST_F(EdgeServerTest, AStatePathThatIsNoFileIsReportedAndLeftAlone) {
  std::filesystem::create_directory(cfg.edge.state_path);
  auto& edge = make_edge();
  restore(edge);
  // Reported as a read error and not a parse error. The difference matters because only a parse
  // error sets the file aside, and here the directory must stay where it is.
  EXPECT_EQ(logs.with_message("Failed to read edge state").size(), 1u);
  EXPECT_TRUE(logs.with_message("Failed to parse edge state").empty());
  EXPECT_TRUE(std::filesystem::is_directory(cfg.edge.state_path));
  EXPECT_TRUE(damaged_edge_state_copies(dir.path()).empty());
}

// A link planted at the path: nothing behind it is read, moved aside or
// written over, at start or at any later save.
TEST_F(EdgeServerTest, AStatePathThatIsALinkIsNeverFollowed) {
  const auto victim = dir.path() / "victim";
  // The content is broken on purpose: had the link been followed, parsing would fail and leave a
  // damaged copy, so finding none shows it was not.
  std::ofstream(victim) << "{broken";
  std::filesystem::create_symlink(victim, cfg.edge.state_path);
  auto& edge = make_edge();
  restore(edge);
  auto read = logs.with_message("Failed to read edge state");
  ASSERT_EQ(read.size(), 1u);
  // The whole event is searched, so the test does not depend on which field carries the reason.
  EXPECT_NE(read[0].dump().find("is not a regular file (a symbolic link)"), std::string::npos) << read[0].dump();
  EXPECT_TRUE(damaged_edge_state_copies(dir.path()).empty());

  edge.store_customer(customer("192.0.2.1"));
  edge.save_state();
  EXPECT_EQ(logs.with_message("Failed to write edge state").size(), 1u);
  // A rename onto a symbolic link replaces the link itself, so the link still being there shows
  // that the save stopped before that step.
  EXPECT_TRUE(std::filesystem::is_symlink(cfg.edge.state_path));
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{broken");
}

class DamagedEdgeState : public EdgeServerTest, public testing::WithParamInterface<const char*> {};

TEST_P(DamagedEdgeState, IsKeptAsideAndTheEdgeStartsEmpty) {
  // Kept as a string so that the copy set aside can be compared with it byte for byte at the end.
  const std::string damaged = GetParam();
  write_state(damaged);
  auto& edge = make_edge();
  restore(edge);
  EXPECT_TRUE(edge.customers().empty());
  ASSERT_EQ(logs.with_message("Failed to parse edge state").size(), 1u);
  EXPECT_TRUE(logs.with_message("Edge state loaded").empty());

  auto copies = damaged_edge_state_copies(dir.path());
  ASSERT_EQ(copies.size(), 1u);
  // The file is moved and not copied, which leaves the path free for the next save.
  EXPECT_FALSE(std::filesystem::exists(cfg.edge.state_path));
  // The log event gives the full path of the copy, so an operator can find it.
  EXPECT_EQ(logs.with_message("Failed to parse edge state").at(0)["kept_as"], copies[0]);

  // The next save writes a new file and leaves the damaged one as it was.
  edge.store_customer(customer("192.0.2.1"));
  edge.save_state();
  EXPECT_NE(read_state().find("192.0.2.1"), std::string::npos);
  std::ifstream in(copies[0]);
  // The extra parentheses around the first iterator keep this line from being parsed as a function
  // declaration.
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, damaged);
}

// Damaged covers more than broken syntax. The first text is cut off, but "[]", an object where the
// customer list belongs, and a peer_asn of -1 are all valid JSON with the wrong shape or range,
// and they are set aside too.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedEdgeState,
                         testing::Values("{\"customers\": [{\"id\": \"c1\", \"neighbor_ip\": \"192.0.2.9\"", "[]",
                                         "{\"customers\": {\"id\": \"c1\"}}", "{\"customers\": [{\"peer_asn\": -1}]}",
                                         ""));

}  // namespace
}  // namespace cvbgp::edge
