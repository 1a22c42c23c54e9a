#include "policy/rpki_roa_index.hpp"

#include <algorithm>
#include <tuple>

namespace cvbgp::policy {

namespace {

using Key = unsigned __int128;

Key mask(int length) { return length == 0 ? Key(0) : ~Key(0) << (128 - length); }

struct Parsed {
  bool v6;
  Key network;
  std::uint8_t length;
  std::uint32_t asn;
  std::uint8_t max_length;
};

}  // namespace

RoaIndex::Key RoaIndex::key_of(const base::IpAddress& a) {
  Key k = 0;
  for (std::size_t i = 0; i < a.size(); ++i) k = (k << 8) | a.data()[i];
  return k << (128 - 8 * a.size());
}

bool RoaIndex::covers(const Node& n, Key network, int length) {
  return n.length <= length && (network & mask(n.length)) == n.network;
}

RoaIndex RoaIndex::build(std::span<const ROA> roas) {
  std::vector<Parsed> parsed;
  parsed.reserve(roas.size());
  for (const ROA& roa : roas) {
    auto p = base::Prefix::parse(roa.prefix);
    if (!p) continue;
    int bits = p->address().bits();
    // No max length, or one below the prefix's own length, allows the prefix alone.
    int max_length = std::clamp(roa.max_length, p->length(), bits);
    parsed.push_back({p->address().is_v6(), key_of(p->address()), static_cast<std::uint8_t>(p->length()), roa.asn,
                      static_cast<std::uint8_t>(max_length)});
  }
  std::ranges::sort(parsed, {}, [](const Parsed& p) { return std::tuple(p.v6, p.network, p.length); });

  RoaIndex index;
  index.roa_count_ = roas.size();
  index.auths_.reserve(parsed.size());
  std::vector<std::int32_t> chain;  // covering nodes of the current one, outermost first
  for (std::size_t i = 0; i < parsed.size();) {
    const Parsed& head = parsed[i];
    std::vector<Node>& nodes = head.v6 ? index.v6_ : index.v4_;
    if (i > 0 && parsed[i - 1].v6 != head.v6) chain.clear();
    Node node{head.network, -1, static_cast<std::uint32_t>(index.auths_.size()), 0, head.length};
    for (; i < parsed.size() && parsed[i].v6 == head.v6 && parsed[i].network == head.network &&
           parsed[i].length == head.length;
         ++i) {
      index.auths_.push_back({parsed[i].asn, parsed[i].max_length});
      ++node.count;
    }
    while (!chain.empty() && !covers(nodes[chain.back()], node.network, node.length)) chain.pop_back();
    node.parent = chain.empty() ? -1 : chain.back();
    chain.push_back(static_cast<std::int32_t>(nodes.size()));
    nodes.push_back(node);
  }
  return index;
}

ValidationResult RoaIndex::validate(const base::Prefix& route, std::uint32_t origin) const {
  const std::vector<Node>& nodes = route.address().is_v6() ? v6_ : v4_;
  const Key network = key_of(route.address());
  const int length = route.length();

  // The last node ordered at or before the route; every covering node is it or
  // one of its ancestors.
  auto after = std::ranges::upper_bound(nodes, std::tuple(network, length), {},
                                        [](const Node& n) { return std::tuple(n.network, int(n.length)); });
  std::int32_t at = static_cast<std::int32_t>(after - nodes.begin()) - 1;
  while (at >= 0 && !covers(nodes[at], network, length)) at = nodes[at].parent;

  bool covered = false;
  for (; at >= 0; at = nodes[at].parent) {
    const Node& n = nodes[at];
    covered = true;
    for (std::uint32_t k = n.first; k < n.first + n.count; ++k) {
      const Authorisation& a = auths_[k];
      if (a.asn != 0 && a.asn == origin && length <= a.max_length) return ValidationResult::valid;
    }
  }
  return covered ? ValidationResult::invalid : ValidationResult::not_found;
}

}  // namespace cvbgp::policy
