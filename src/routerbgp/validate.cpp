// Intent::validate: the first failing check wins, with the operator's message.
#include <algorithm>
#include <map>

#include "base/ip.hpp"
#include "routerbgp/intent.hpp"
#include "junos/quoting.hpp"

namespace cvbgp::routerbgp {
namespace {

// Addresses claimed so far in one call, with the label that claimed each.
class NeighborClaims {
 public:
  base::Result<void> check(const std::string& address, const std::string& label) {
    if (address.empty()) return {};
    if (!base::IpAddress::parse(address)) return base::fail("{}: invalid neighbor IP {:?}", label, address);
    auto [it, inserted] = claimed_.emplace(address, label);
    if (!inserted) return base::fail("neighbor {} claimed by both {} and {}", address, it->second, label);
    return {};
  }

 private:
  std::map<std::string, std::string> claimed_;
};

bool is_policy_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool parses_as_prefix(const std::string& text) { return base::Prefix::parse(text).has_value(); }

// Texts that reach configuration lines are refused when they could end their
// quotes or their word and add configuration of their own. Quoted values are
// written unescaped, so quotes and backslashes are refused too; values are not
// echoed, since keys are secrets.
bool is_safe_quoted_value(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f || c == '"' || c == '\\';
  });
}

base::Result<void> check_quoted(std::string_view kind, const std::string& name, std::string_view field,
                                const std::string& value) {
  if (is_safe_quoted_value(value)) return {};
  return base::fail("{} {:?}: {} must not hold a double quote, a backslash or a control character", kind, name, field);
}

// An optional bare name: empty passes.
base::Result<void> check_word(std::string_view kind, const std::string& name, std::string_view field,
                              const std::string& value) {
  if (value.empty()) return {};
  if (auto r = junos::check_name(field, value); !r) return base::fail(r.error().wrapf("{} {:?}", kind, name));
  return {};
}

base::Result<void> check_upstream_texts(const Upstream& u) {
  constexpr std::string_view kind = "upstream";
  for (auto [field, value] : {std::pair{"name", &u.name}, {"description", &u.description}, {"md5_v4", &u.md5_v4},
                              {"md5_v6", &u.md5_v6}}) {
    if (auto r = check_quoted(kind, u.name, field, *value); !r) return r;
  }
  for (auto [field, value] : {std::pair{"export_prefix_list_v4", &u.export_prefix_list_v4},
                              {"export_prefix_list_v6", &u.export_prefix_list_v6},
                              {"external_policy_v4", &u.external_policy_v4},
                              {"external_policy_v6", &u.external_policy_v6}}) {
    if (auto r = check_word(kind, u.name, field, *value); !r) return r;
  }
  for (const auto& c : u.export_communities) {
    if (auto r = check_word(kind, u.name, "export community", c); !r) return r;
  }
  for (const auto& rule : u.prepends) {
    if (auto r = check_word(kind, u.name, "prepend name", rule.name); !r) return r;
    if (auto r = check_quoted(kind, u.name, "prepend regex", rule.regex); !r) return r;
  }
  return {};
}

base::Result<void> check_peer_texts(const Peer& p) {
  for (auto [field, value] : {std::pair{"name", &p.name}, {"description", &p.description}, {"md5", &p.md5}}) {
    if (auto r = check_quoted("peer", p.name, field, *value); !r) return r;
  }
  return {};
}

base::Result<void> validate_upstream(const Upstream& u, NeighborClaims& claims) {
  if (u.policy_name.empty()) return base::fail("upstream {:?}: policy_name required", u.name);
  for (char c : u.policy_name) {
    if (!is_policy_name_char(c)) return base::fail("upstream {:?}: policy_name must be [A-Z0-9_-]", u.name);
  }
  if (u.peer_asn == 0) return base::fail("upstream {:?}: peer_asn required", u.name);
  if (u.neighbor_v4.empty() && u.neighbor_v6.empty())
    return base::fail("upstream {:?}: at least one neighbor required", u.name);
  const std::string label = "upstream " + u.name;
  if (auto r = claims.check(u.neighbor_v4, label); !r) return r;
  if (auto r = claims.check(u.neighbor_v6, label); !r) return r;
  for (const auto& rule : u.prepends) {
    if (rule.count < 1 || rule.count > 8) return base::fail("upstream {:?}: prepend count must be 1-8", u.name);
  }
  return check_upstream_texts(u);
}

base::Result<void> validate_peer(const Peer& p, NeighborClaims& claims, std::map<std::uint32_t, std::string>& asns) {
  if (p.asn == 0) return base::fail("peer {:?}: asn required", p.name);
  if (p.kind != "customer" && p.kind != "peer") return base::fail("peer {:?}: kind must be customer|peer", p.name);
  auto [it, inserted] = asns.emplace(p.asn, p.name);
  if (!inserted) return base::fail("AS{} used by both {} and {} (per-AS policies collide)", p.asn, it->second, p.name);
  const std::string mode = p.effective_export_mode();
  if (mode != "full" && mode != "peer" && mode != "default" && mode != "partial")
    return base::fail("peer {:?}: bad export_mode {:?}", p.name, p.export_mode);
  const std::string label = "peer " + p.name;
  for (const auto* list : {&p.neighbors_v4, &p.neighbors_v6}) {
    for (const auto& a : *list) {
      if (auto r = claims.check(a, label); !r) return r;
    }
  }
  for (const auto* list : {&p.import_v4, &p.import_v6}) {
    for (const auto& i : *list) {
      if (!parses_as_prefix(i.prefix)) return base::fail("peer {:?}: bad import prefix {:?}", p.name, i.prefix);
    }
  }
  return check_peer_texts(p);
}

base::Result<void> validate_prefix_list(const PrefixList& l) {
  if (l.name.empty()) return base::fail("prefix list with empty name");
  for (const auto& entry : l.prefixes) {
    if (!parses_as_prefix(entry)) return base::fail("prefix list {}: bad prefix {:?}", l.name, entry);
  }
  return check_word("prefix list", l.name, "name", l.name);
}

}  // namespace

base::Result<void> Intent::validate() const {
  NeighborClaims claims;
  for (const auto& u : upstreams) {
    if (auto r = validate_upstream(u, claims); !r) return r;
  }
  std::map<std::uint32_t, std::string> asns;
  for (const auto& p : peers) {
    if (auto r = validate_peer(p, claims, asns); !r) return r;
  }
  for (const auto& l : prefix_lists) {
    if (auto r = validate_prefix_list(l); !r) return r;
  }
  return {};
}

}  // namespace cvbgp::routerbgp
