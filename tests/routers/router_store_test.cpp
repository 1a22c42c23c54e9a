// The router inventory's store operations.
#include "routers/router_store.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvbgp::routers {
namespace {

// The name is built from r.id because id has been moved from by then. updated_at keeps its
// default, which lets the relink test tell changed records from unchanged ones.
store::Router inventory_router(std::string id, std::string edge_id = "", std::string edge_name = "") {
  store::Router r;
  r.id = std::move(id);
  r.name = "name of " + r.id;
  r.host = "192.0.2.1";
  r.edge_id = std::move(edge_id);
  r.edge_name = std::move(edge_name);
  return r;
}

TEST(RouterStore, HandedOutRecordsStayAsTheyWereRead) {
  RouterStore s;
  s.set(inventory_router("rtr-1", "e1", "Old"));
  auto before = s.get("rtr-1");
  ASSERT_TRUE(before);
  s.update("rtr-1", [](store::Router& r) { r.name = "changed"; });
  EXPECT_EQ(before->name, "name of rtr-1");
  EXPECT_EQ(s.get("rtr-1")->name, "changed");
  EXPECT_FALSE(s.get("rtr-2"));
  EXPECT_FALSE(s.update("rtr-2", [](store::Router&) {}));
  EXPECT_FALSE(s.insert(inventory_router("rtr-1")));  // an id is never replaced by a create
  EXPECT_EQ(s.get("rtr-1")->name, "changed");
}

TEST(RouterStore, RelinkAndUnlinkTouchOnlyTheEdgesRouters) {
  RouterStore s;
  s.set(inventory_router("a", "e1", "Old"));
  s.set(inventory_router("b", "e1", "New"));  // already named: unchanged
  s.set(inventory_router("c", "e2", "Other"));
  s.set(inventory_router("d"));
  // Kept as a whole record, so the comparisons below cover more than the edge fields.
  const auto untouched = s.get("c");

  // The result counts records changed, not records linked: a and b both belong to e1, but b
  // already has the new name, so it is 1 and b's time stays at zero.
  EXPECT_EQ(s.relink_edge("e1", "New"), 1u);
  EXPECT_EQ(s.get("a")->edge_name, "New");
  EXPECT_NE(s.get("a")->updated_at, base::zero_time());
  EXPECT_EQ(s.get("b")->updated_at, base::zero_time());
  EXPECT_EQ(s.get("c"), untouched);

  // Here a and b both lose their link, which makes 2. The repeated call further down finds no
  // router linked to e1 and returns 0.
  EXPECT_EQ(s.unlink_edge("e1"), 2u);
  for (const char* id : {"a", "b"}) {
    EXPECT_EQ(s.get(id)->edge_id, "") << id;
    EXPECT_EQ(s.get(id)->edge_name, "") << id;
  }
  EXPECT_EQ(s.get("c"), untouched);
  EXPECT_EQ(s.unlink_edge("e1"), 0u);
}

TEST(RouterStore, ImportReplacesGivenIdsAndKeepsTheRest) {
  RouterStore s;
  s.set(inventory_router("a"));
  s.set(inventory_router("b"));
  auto replaced = inventory_router("a");
  replaced.name = "from the file";
  s.import({replaced, inventory_router("c")});
  // One record replaced, one kept and one added: a, b and c make 3.
  EXPECT_EQ(s.list().size(), 3u);
  EXPECT_EQ(s.get("a")->name, "from the file");
  EXPECT_TRUE(s.get("b"));
}

// The pin learned after a long connect lands on the record as stored then,
// and never overwrites a pin set meanwhile.
TEST(RouterStore, LearnedHostKeyKeepsChangesMadeDuringTheConnect) {
  RouterStore s;
  s.set(inventory_router("r"));
  // Stands for the copy a session holds while it connects. The rename comes after it, so writing
  // this copy back would undo the rename; learn_host_key takes just the id and the fingerprint.
  auto copy_before_connect = *s.get("r");
  s.update("r", [](store::Router& r) { r.name = "renamed meanwhile"; });

  EXPECT_TRUE(s.learn_host_key("r", "SHA256:first"));
  EXPECT_EQ(s.get("r")->name, "renamed meanwhile");
  EXPECT_EQ(s.get("r")->host_key_fp, "SHA256:first");
  // False tells the caller that nothing was stored: the first pin stays, even against a different
  // fingerprint.
  EXPECT_FALSE(s.learn_host_key("r", "SHA256:second"));
  EXPECT_EQ(s.get("r")->host_key_fp, "SHA256:first");
  EXPECT_FALSE(s.learn_host_key("r", ""));
  EXPECT_FALSE(s.learn_host_key("gone", "SHA256:x"));
  EXPECT_EQ(copy_before_connect.host_key_fp, "");
}

}  // namespace
}  // namespace cvbgp::routers
