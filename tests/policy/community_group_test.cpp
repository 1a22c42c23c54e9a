#include "policy/community_group.hpp"

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

TEST(CommunityGroupJson, EmptyEntriesWrittenAsListAndNullReadAsEmpty) {
  CommunityGroup g{.id = "g", .name = "G", .range_start = 1, .range_end = 2};
  EXPECT_EQ(base::Json(g).dump(),
            R"({"id":"g","name":"G","description":"","range_start":1,"range_end":2,"entries":[]})");
  g.entries.push_back({"e", "E", "65550:0:1", "target:65550L:1", "d"});
  EXPECT_EQ(base::Json(g.entries[0]).dump(),
            R"({"id":"e","name":"E","value":"65550:0:1","junos_value":"target:65550L:1","description":"d"})");

  CommunityGroup back;
  ASSERT_TRUE(decode_json(base::Json(g), back));
  EXPECT_EQ(back, g);
  CommunityGroup null_entries{.entries = {{.id = "stale"}}};
  ASSERT_TRUE(base::decode_json_text(R"({"id":"x","entries":null})", null_entries));
  EXPECT_TRUE(null_entries.entries.empty());
  EXPECT_FALSE(base::decode_json_text(R"({"range_end":65536})", back));
}

}  // namespace
}  // namespace cvbgp::policy
