/*
 * Translates a rule's action list into one speaker record, in a single pass without touching the
 * speaker. Most action types overwrite a field of the record, while community actions collect in
 * lists. The number and community helpers decide how an action's text value is read.
 */
#include "bgp/policy_compiler_actions.hpp"

#include <algorithm>
#include <limits>

namespace cvbgp::bgp {

std::uint32_t lenient_uint32(std::string_view text) {
  // Signs and spaces count as non-digits, so "-5" and " 7" both give 0.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and can't overflow 64 bits, however long the text. "4294967296" stops here and gives
    // 4294967295.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::numeric_limits<std::uint32_t>::max();
  }
  return static_cast<std::uint32_t>(value);
}

bool is_large_community_text(std::string_view text) { return std::count(text.begin(), text.end(), ':') >= 2; }

speaker::Actions build_actions(const policy::PolicyRule& rule, std::uint32_t local_asn) {
  namespace p = policy;
  speaker::Actions out;
  // Writes the whole record, so counts don't add up: a 1x followed by a 3x prepends three times,
  // not four.
  auto prepend = [&](std::uint8_t times) { out.as_path_prepend = speaker::AsPathPrepend{local_asn, times}; };
  // Returns a reference into `out`, so that additions and removals pick their record by the same
  // test: "65000:100" goes to the standard one, "65550:0:100" to the large one.
  auto communities = [&](const std::string& value) -> speaker::CommunityActions& {
    return is_large_community_text(value) ? out.large_communities : out.communities;
  };
  for (const auto& a : rule.actions) {
    const auto& t = a.type;
    if (t == p::kActionAccept) {
      out.route_action = speaker::RouteAction::accept;
    } else if (t == p::kActionReject) {
      out.route_action = speaker::RouteAction::reject;
    } else if (t == p::kActionBlackhole) {
      out.route_action = speaker::RouteAction::reject;
      out.next_hop = "self";
    } else if (t == p::kActionSetLocalPref) {
      out.local_pref = lenient_uint32(a.value);
    } else if (t == p::kActionSetMED) {
      out.med = lenient_uint32(a.value);
    } else if (t == p::kActionPrepend1x) {
      prepend(1);
    } else if (t == p::kActionPrepend2x) {
      prepend(2);
    } else if (t == p::kActionPrepend3x) {
      prepend(3);
    } else if (t == p::kActionSetNextHop) {
      out.next_hop = a.value;
    } else if (t == p::kActionAddCommunity) {
      communities(a.value).add.push_back(a.value);
    } else if (t == p::kActionDelCommunity) {
      communities(a.value).remove.push_back(a.value);
    }
  }
  return out;
}

}  // namespace cvbgp::bgp
