#include "policy/policy_rule.hpp"

#include <gtest/gtest.h>

namespace cvbgp::policy {
namespace {

TEST(PolicyRuleJson, KeysInOrderAndEmptyListsAsNull) {
  PolicyRule r{.id = "rule-1", .name = "n", .direction = "import", .priority = 5};
  EXPECT_EQ(base::Json(r).dump(),
            R"({"id":"rule-1","name":"n","description":"","direction":"import","priority":5,"is_enabled":false,)"
            R"("match_all":false,"conditions":null,"actions":null,"created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"})");
}

TEST(PolicyRuleJson, BodyIntoAnEmptyRule) {
  PolicyRule r;
  auto ok = base::decode_json_text(
      R"({"Name":"x","direction":"import","priority":5,"conditions":[{"type":"peer_type","value":"customer"}],)"
      R"("actions":[{"type":"reject","value":""}],"unknown":1})",
      r);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(r.name, "x");
  EXPECT_EQ(r.conditions, (std::vector<Condition>{{"peer_type", "customer"}}));
  EXPECT_EQ(r.actions, (std::vector<Action>{{"reject", ""}}));
  EXPECT_FALSE(r.is_enabled);

  PolicyRule bad;
  EXPECT_FALSE(base::decode_json_text(R"({"priority":"5"})", bad));
  EXPECT_FALSE(base::decode_json_text(R"({"conditions":{}})", bad));
}

}  // namespace
}  // namespace cvbgp::policy
