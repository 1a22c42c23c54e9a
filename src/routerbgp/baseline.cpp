#include "routerbgp/baseline.hpp"

#include "routerbgp/apply_commands.hpp"

namespace cvbgp::routerbgp {

Baseline generate_baseline(std::string_view live_text, std::uint32_t local_asn,
                           const std::vector<std::string>& own_v4, const std::vector<std::string>& own_v6) {
  Intent intent;
  intent.local_asn = local_asn;
  if (!own_v4.empty()) intent.prefix_lists.push_back({.name = "CORV", .family = "inet", .prefixes = own_v4});
  if (!own_v6.empty()) intent.prefix_lists.push_back({.name = "CORV6", .family = "inet6", .prefixes = own_v6});

  const LiveConfig live = parse_display_set(live_text);
  const Differences computed = diff(live, std::make_shared<const Desired>(generate(intent)));

  Baseline b;
  Differences& d = b.differences;
  d.add_prefix_lists = computed.add_prefix_lists;
  d.add_policies = computed.add_policies;
  d.add_as_paths = computed.add_as_paths;
  d.add_communities = computed.add_communities;
  d.add_static_discards = computed.add_static_discards;
  d.group_lines_to_add = computed.group_lines_to_add;
  d.add_neighbors = computed.add_neighbors;
  d.desired = computed.desired;

  for (const char* group : {"UPSTREAM", "UPSTREAM6", "CUSTOMERS", "CUSTOMERS-6"}) {
    auto it = d.desired->ensure_group_lines.find(group);
    if (it == d.desired->ensure_group_lines.end() || it->second.empty()) continue;
    if (!live.shows_group(group) && !d.group_lines_to_add.contains(group)) d.group_lines_to_add[group] = it->second;
  }

  b.lines = apply_differences(d);
  return b;
}

}  // namespace cvbgp::routerbgp
