// Runs one input through the readers of router output the way their fuzz
// target does; shared by the libFuzzer entry point and the corpus replay
// test. The first byte picks the reader; the rest is the output, NUL bytes
// separating the texts of readers that take more than one. What a reader
// returns is written as an answer would show it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "junos/bgp_groups.hpp"
#include "junos/bgp_summary.hpp"
#include "junos/bridge_domains.hpp"
#include "junos/commit.hpp"
#include "junos/config_diff.hpp"
#include "junos/firewall.hpp"
#include "junos/interface_addresses.hpp"
#include "junos/interface_descriptions.hpp"
#include "junos/interfaces.hpp"
#include "junos/isis.hpp"
#include "junos/masking.hpp"
#include "junos/originated_routes.hpp"
#include "junos/prefix_lists.hpp"
#include "junos/route_summary.hpp"
#include "junos/system_info.hpp"
#include "routerbgp/adopt.hpp"
#include "routerbgp/baseline.hpp"
#include "routerbgp/live_config.hpp"

namespace cvbgp::test {

namespace junos_replay_detail {

template <typename T>
inline constexpr bool is_vector = false;
template <typename T>
inline constexpr bool is_vector<std::vector<T>> = true;
template <typename T>
inline constexpr bool is_map = false;
template <typename K, typename V>
inline constexpr bool is_map<std::map<K, V>> = true;

template <typename T>
base::Json show(const T& value) {
  if constexpr (requires { to_json(value); }) {
    return to_json(value);
  } else if constexpr (requires { base::Json(value); }) {
    return base::Json(value);
  } else if constexpr (is_vector<T>) {
    base::Json out = base::Json::array();
    for (const auto& v : value) out.push_back(show(v));
    return out;
  } else if constexpr (is_map<T>) {
    base::Json out = base::Json::object();
    for (const auto& [k, v] : value) out[k] = show(v);
    return out;
  } else {
    return nullptr;
  }
}

template <typename T>
void answer(const T& value) {
  (void)show(value).dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

inline void live_config(std::string_view text) {
  auto live = routerbgp::parse_display_set(text);
  for (const auto* n : routerbgp::live_managed_neighbors(live)) answer(n->lines);
  for (const auto& [key, n] : live.neighbors) {
    (void)routerbgp::adopt_upstream(live, n.peer_as);
    (void)routerbgp::adopt_peer(live, n.peer_as, "customer");
    (void)routerbgp::peers_with_asn(live, n.group, n.peer_as);
  }
  auto baseline = routerbgp::generate_baseline(text, 65550, {"192.0.2.0/24"}, {"2001:db8::/32"});
  answer(baseline.lines);
}

}  // namespace junos_replay_detail

inline void replay_junos(const std::uint8_t* data, std::size_t size) {
  using namespace junos_replay_detail;
  if (size == 0) return;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string_view> parts;
  for (std::string_view rest = text;;) {
    auto nul = rest.find('\0');
    parts.push_back(rest.substr(0, nul));
    if (nul == std::string_view::npos || parts.size() == 3) break;
    rest.remove_prefix(nul + 1);
  }
  parts.resize(3);
  const std::string_view a = parts[0], b = parts[1], c = parts[2];
  switch (data[0] % 22) {
    case 0: answer(junos::parse_bgp_groups(a)); break;
    case 1: answer(junos::parse_bgp_summary(a)); break;
    case 2: answer(junos::parse_bridge_domains(a)); break;
    case 3: answer(junos::parse_bridge_ports(a)); break;
    case 4: answer(junos::commit_error(a)); break;
    case 5: answer(junos::list_firewall_filters(a)); break;
    case 6: answer(junos::extract_filter_lines(a, b, c)); break;
    case 7: answer(junos::parse_filter_attachments(a, b, c)); break;
    case 8: answer(junos::parse_firewall_terms(a)); break;
    case 9: answer(junos::parse_interface_addresses(a)); break;
    case 10: answer(junos::parse_interface_descriptions(a)); break;
    case 11: answer(junos::parse_interfaces(a, b)); break;
    case 12: answer(junos::parse_isis_adjacencies(a)); break;
    case 13: answer(junos::parse_isis_interfaces(a)); break;
    case 14: (void)junos::parse_loopback_iso(a); break;
    case 15: answer(junos::parse_originated_routes(a)); break;
    case 16: answer(junos::parse_prefix_list_names(a)); break;
    case 17: answer(junos::parse_prefix_list(a, b)); break;
    case 18: answer(junos::parse_route_summary(a)); break;
    case 19: answer(junos::parse_system_info(a, b)); break;
    case 20: answer(junos::mask_secrets(a)); answer(junos::diff_configs(a, b)); break;
    default: live_config(a); break;
  }
}

}  // namespace cvbgp::test
