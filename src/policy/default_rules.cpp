#include "policy/default_rules.hpp"

#include <fmt/format.h>

namespace cvbgp::policy {

std::vector<PolicyRule> default_rules(std::uint32_t asn, base::Time at) {
  auto own = [asn](int n) { return fmt::format("{}:0:{}", asn, n); };
  struct Row {
    const char* id;
    const char* name;
    const char* description;
    const char* direction;
    std::int64_t priority;
    std::vector<Condition> conditions;
    std::vector<Action> actions;
  };
  std::vector<Row> rows = {
      {"default-customer-import", "Customer Import - Set LP 150", "Tag customer routes and set local preference to 150",
       kDirectionImport, 100, {{kConditionPeerType, "customer"}},
       {{kActionSetLocalPref, "150"}, {kActionAddCommunity, own(100)}, {kActionAccept, ""}}},
      {"default-upstream-import", "Upstream Import - Set LP 100", "Accept upstream routes with default local preference",
       kDirectionImport, 200, {{kConditionPeerType, "upstream"}},
       {{kActionSetLocalPref, "100"}, {kActionAccept, ""}}},
      {"default-blackhole", "Blackhole Community", "Discard traffic for routes tagged with blackhole community",
       kDirectionImport, 10, {{kConditionHasCommunity, own(666)}}, {{kActionBlackhole, ""}}},
      {"default-no-export", "No Export Community", "Do not export routes tagged with no-export community",
       kDirectionExport, 10, {{kConditionHasCommunity, "65535:65281"}}, {{kActionReject, ""}}},
      {"default-prepend-1x", "Prepend 1x to Upstreams", "AS-path prepend once when exporting to upstreams",
       kDirectionExport, 100, {{kConditionHasCommunity, own(201)}, {kConditionPeerType, "upstream"}},
       {{kActionPrepend1x, ""}}},
      {"default-prepend-2x", "Prepend 2x to Upstreams", "AS-path prepend twice when exporting to upstreams",
       kDirectionExport, 101, {{kConditionHasCommunity, own(202)}, {kConditionPeerType, "upstream"}},
       {{kActionPrepend2x, ""}}},
      {"default-prepend-3x", "Prepend 3x to Upstreams", "AS-path prepend three times when exporting to upstreams",
       kDirectionExport, 102, {{kConditionHasCommunity, own(203)}, {kConditionPeerType, "upstream"}},
       {{kActionPrepend3x, ""}}},
      {"default-no-cogent", "No Export to Cogent", "Do not export to Cogent (AS174) when tagged", kDirectionExport, 50,
       {{kConditionHasCommunity, own(301)}, {kConditionNeighborASN, "174"}}, {{kActionReject, ""}}},
  };
  std::vector<PolicyRule> rules;
  rules.reserve(rows.size());
  for (auto& row : rows) {
    rules.push_back(PolicyRule{.id = row.id,
                               .name = row.name,
                               .description = row.description,
                               .direction = row.direction,
                               .priority = row.priority,
                               .is_enabled = true,
                               .match_all = true,
                               .conditions = std::move(row.conditions),
                               .actions = std::move(row.actions),
                               .created_at = at,
                               .updated_at = at});
  }
  return rules;
}

}  // namespace cvbgp::policy
