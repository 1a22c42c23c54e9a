#include "speaker/policy/actions.hpp"

#include <algorithm>

#include "speaker/policy/compiled_set.hpp"

namespace cvbgp::speaker::policy {

namespace {

template <typename T, typename Parse>
base::Result<std::vector<T>> parse_all(const std::vector<std::string>& texts, Parse parse) {
  std::vector<T> out;
  for (const auto& text : texts) {
    auto value = parse(text);
    if (!value) return base::fail(value.error());
    if (std::find(out.begin(), out.end(), *value) == out.end()) out.push_back(*value);
  }
  return out;
}

// Lazily copied attributes: reads see the latest version, the first write
// makes the copy.
class Working {
 public:
  Working(const Attributes& in, std::optional<Attributes>& changed) : in_(in), changed_(changed) {}
  const Attributes& get() const { return changed_ ? *changed_ : in_; }
  Attributes& edit() {
    if (!changed_) changed_.emplace(in_);
    return *changed_;
  }

 private:
  const Attributes& in_;
  std::optional<Attributes>& changed_;
};

template <typename T>
void change_list(Working& w, base::CompactVector<T> Attributes::*list, const std::vector<T>& remove,
                 const std::vector<T>& add) {
  const auto& current = w.get().*list;
  const bool removes = std::any_of(remove.begin(), remove.end(), [&](const T& v) {
    return std::find(current.begin(), current.end(), v) != current.end();
  });
  if (removes) {
    auto& values = w.edit().*list;
    erase_if(values, [&](const T& v) { return std::find(remove.begin(), remove.end(), v) != remove.end(); });
  }
  for (const auto& v : add) {
    const auto& now = w.get().*list;
    if (std::find(now.begin(), now.end(), v) == now.end()) (w.edit().*list).push_back(v);
  }
}

// The next hop goes where the path's family carries it: NEXT_HOP for IPv4
// (and an IPv4 MP next hop when there is one), the MP next hop otherwise,
// an IPv4 address there in its IPv4-mapped form. FlowSpec has none, and an
// IPv4 path can't take an IPv6 next hop.
void set_next_hop(Working& w, Family family, base::IpAddress address) {
  if (is_flowspec(family)) return;
  if (family.afi == Afi::ipv4) {
    if (!address.is_v4()) return;
    const auto& a = w.get();
    const bool in_mp = a.mp_next_hop && a.mp_next_hop->is_v4();
    const bool in_attr = a.next_hop.has_value() || !a.mp_next_hop;
    if (in_attr && a.next_hop != address) w.edit().next_hop = address;
    if (in_mp && a.mp_next_hop != address) w.edit().mp_next_hop = address;
    return;
  }
  if (address.is_v4()) address = address.to_v4_mapped();
  const auto& a = w.get();
  if (a.mp_next_hop != address || a.mp_link_local) {
    auto& e = w.edit();
    e.mp_next_hop = address;
    e.mp_link_local.reset();
  }
}

}  // namespace

bool CompiledActions::modifies() const {
  return local_pref || med || prepend || next_hop != NextHop::keep || !communities_add.empty() ||
         !communities_remove.empty() || !large_add.empty() || !large_remove.empty();
}

base::Result<CompiledActions> compile_actions(const Actions& actions) {
  CompiledActions out;
  out.route_action = actions.route_action;
  out.local_pref = actions.local_pref;
  out.med = actions.med;
  if (actions.as_path_prepend) {
    const auto& p = *actions.as_path_prepend;
    if (p.asn == 0) return base::fail("prepend: AS 0 is not a valid AS number");
    if (p.repeat < 1 || p.repeat > 3) return base::fail("prepend: repeat count {} is outside 1..3", p.repeat);
    out.prepend = p;
  }
  if (actions.next_hop) {
    if (*actions.next_hop == "self") {
      out.next_hop = CompiledActions::NextHop::self;
    } else {
      auto address = base::IpAddress::parse(*actions.next_hop);
      if (!address) return base::fail(address.error().wrapf("invalid next hop \"{}\"", *actions.next_hop));
      if (address->is_unspecified()) return base::fail("invalid next hop \"{}\"", *actions.next_hop);
      out.next_hop = CompiledActions::NextHop::address;
      out.next_hop_address = *address;
    }
  }
  auto add = parse_all<Community>(actions.communities.add, parse_community_text);
  auto remove = parse_all<Community>(actions.communities.remove, parse_community_text);
  auto large_add = parse_all<LargeCommunity>(actions.large_communities.add, parse_large_community_text);
  auto large_remove = parse_all<LargeCommunity>(actions.large_communities.remove, parse_large_community_text);
  for (const auto* r : {&add, &remove})
    if (!*r) return base::fail(r->error());
  for (const auto* r : {&large_add, &large_remove})
    if (!*r) return base::fail(r->error());
  out.communities_add = std::move(*add);
  out.communities_remove = std::move(*remove);
  out.large_add = std::move(*large_add);
  out.large_remove = std::move(*large_remove);
  return out;
}

void apply_actions(const CompiledActions& actions, const PolicySubject& subject, const Attributes& in,
                   std::optional<Attributes>& changed) {
  if (!actions.modifies()) return;
  Working w(in, changed);
  if (actions.local_pref && w.get().local_pref != actions.local_pref) w.edit().local_pref = actions.local_pref;
  if (actions.med && w.get().med != actions.med) w.edit().med = actions.med;
  if (actions.prepend) {
    auto& a = w.edit();
    a.as_path = a.as_path.value_or(AsPath{}).prepended(actions.prepend->asn, actions.prepend->repeat);
  }
  if (actions.next_hop == CompiledActions::NextHop::address) {
    set_next_hop(w, subject.family, actions.next_hop_address);
  } else if (actions.next_hop == CompiledActions::NextHop::self && subject.local_address) {
    set_next_hop(w, subject.family, *subject.local_address);
  }
  change_list(w, &Attributes::communities, actions.communities_remove, actions.communities_add);
  change_list(w, &Attributes::large_communities, actions.large_remove, actions.large_add);
}

}  // namespace cvbgp::speaker::policy
