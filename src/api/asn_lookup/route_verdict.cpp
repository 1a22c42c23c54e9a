/*
 * Reconstructs the reason behind an edge's decision on a route. classify_route takes the edge's
 * filtered flag as given; it gathers the RPKI state, the coverage by authorised prefixes and the
 * cone membership of the origin, then picks the first reason that fits or adds warnings. Coverage
 * compares prefixes through verdict_net, so that IPv4-mapped and plain IPv4 spellings meet in one
 * family. No state is kept between calls.
 */
#include "api/asn_lookup/route_verdict.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "api/fixed_tables.hpp"
#include "base/ascii.hpp"
#include "base/ip.hpp"
#include "policy/rpki_validator.hpp"

namespace cvbgp::api::asn_lookup {

namespace {

// The codes must stay equal to those classify_route sets: a code missing here gives an empty
// reason, which to_json then leaves out.
constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kVerdictReasons = {{
    {"rpki_invalid",
     "RPKI invalid \u2014 a ROA covers this prefix but authorizes a different origin AS (or the announcement is more "
     "specific than the ROA maxLength)"},
    {"bogon", "bogon/martian prefix \u2014 never routable on the public internet"},
    {"policy_rejected", "rejected by import policy (session policy, max-prefix state, or a manual rule)"},
    {"origin_not_in_cone", "origin AS is not the peer nor a member of their as-set expansion"},
    {"too_specific", "more specific than the authorized aggregate allows (exceeds the filter's max prefix length)"},
    {"unauthorized_prefix", "no declared prefix or IRR route object in the peer's as-set cone covers this prefix"},
}};

// A prefix with an IPv4-mapped network of length 96 or more, as the IPv4
// prefix it stands for; lengths shrink by 96 with it.
struct VerdictNet {
  base::Prefix net;
  int shift = 0;  // what was taken off the length
};

std::optional<VerdictNet> verdict_net(std::string_view text) {
  auto p = base::Prefix::parse(text);
  if (!p) return std::nullopt;
  const auto& a = p->address();
  if (a.is_v6() && p->length() >= 96) {
    const std::uint8_t* b = a.data();
    const bool mapped = std::all_of(b, b + 10, [](std::uint8_t x) { return x == 0; }) && b[10] == 0xff && b[11] == 0xff;
    if (mapped) return VerdictNet{base::Prefix(base::IpAddress::v4(b + 12), p->length() - 96), 96};
  }
  return VerdictNet{*p, 0};
}

std::string verdict_rpki_state(const bgp::ReceivedRoute& route, std::uint32_t peer_asn,
                               const policy::RPKIValidator* rpki) {
  if (!rpki) return "unknown";
  // An origin of 0 means the route names none; it is then validated as if the peer had originated
  // it.
  const std::uint32_t origin = route.origin_asn != 0 ? route.origin_asn : peer_asn;
  return std::string(policy::to_string(rpki->validate(route.prefix, origin)));
}

bool verdict_in_cone(std::uint32_t origin, std::uint32_t peer_asn, const store::Customer* customer) {
  // A missing origin is not held against the route: it passes like the peer's own AS, even without
  // a customer.
  if (origin == 0 || origin == peer_asn) return true;
  if (!customer) return false;
  // Cone members are texts such as "AS64500", compared without regard to case; a bare "64500"
  // would not match.
  const std::string want = fmt::format("AS{}", origin);
  return std::ranges::any_of(customer->cone_asns, [&](const std::string& a) { return base::iequals(a, want); });
}

}  // namespace

std::string_view reason_text(std::string_view code) {
  for (const auto& [c, text] : kVerdictReasons)
    if (c == code) return text;
  return {};
}

void to_json(base::Json& j, const PrefixVerdict& v) {
  j = base::Json::object();
  j["prefix"] = v.prefix;
  j["state"] = v.state;
  auto text = [&](const char* key, const std::string& value) {
    if (!value.empty()) j[key] = value;
  };
  text("reason_code", v.reason_code);
  text("reason", v.reason);
  text("rpki", v.rpki);
  text("auth_source", v.auth_source);
  if (v.origin_asn != 0) j["origin_asn"] = v.origin_asn;
  if (!v.as_path.empty()) j["as_path"] = v.as_path;
  text("next_hop", v.next_hop);
  if (!v.communities.empty()) j["communities"] = v.communities;
  if (!v.warnings.empty()) j["warnings"] = v.warnings;
}

Coverage coverage_for(std::string_view route, const store::Customer* customer) {
  Coverage out;
  if (!customer) return out;
  auto r = verdict_net(route);
  if (!r) return out;
  for (const auto& authorised : customer->prefixes) {
    auto a = verdict_net(authorised.prefix);
    if (!a || a->net.family() != r->net.family() || !a->net.contains(r->net.address())) continue;
    const int rl = r->net.length(), al = a->net.length();
    // A max_length reads in the units of the prefix it belongs to.
    const int ml = authorised.max_length ? static_cast<int>(*authorised.max_length) - a->shift : al;
    if (rl < al) continue;
    if (rl <= ml) {
      out.covered = true;
      out.too_specific = false;
      out.source = authorised.source.empty() ? "declared" : authorised.source;
      return out;
    }
    // The search goes on, since a later entry may allow the length; that entry then clears this
    // flag, so covered and too_specific are never both true.
    out.too_specific = true;
  }
  return out;
}

// The qualifier is needed: an unqualified call would find this function itself and recurse.
bool is_bogon(std::string_view route) { return api::is_bogon(route); }

PrefixVerdict classify_route(const bgp::ReceivedRoute& route, std::uint32_t peer_asn,
                             const store::Customer* customer, const policy::RPKIValidator* rpki) {
  PrefixVerdict v;
  v.prefix = route.prefix;
  v.origin_asn = route.origin_asn;
  v.as_path = route.as_path;
  v.next_hop = route.next_hop;
  v.communities = route.communities;
  v.rpki = verdict_rpki_state(route, peer_asn, rpki);
  const Coverage coverage = coverage_for(route.prefix, customer);
  v.auth_source = coverage.covered ? coverage.source : "none";
  const bool in_cone = verdict_in_cone(route.origin_asn, peer_asn, customer);

  if (route.filtered) {
    v.state = "filtered";
    // The order ranks the reasons: a bogon that is also RPKI-invalid reports rpki_invalid.
    // policy_rejected is what remains when prefix and origin both pass these checks and the edge
    // filtered the route all the same.
    if (v.rpki == "invalid") {
      v.reason_code = "rpki_invalid";
    } else if (is_bogon(route.prefix)) {
      v.reason_code = "bogon";
    } else if (coverage.covered) {
      v.reason_code = in_cone ? "policy_rejected" : "origin_not_in_cone";
    } else if (coverage.too_specific) {
      v.reason_code = "too_specific";
    } else {
      v.reason_code = "unauthorized_prefix";
    }
    v.reason = std::string(reason_text(v.reason_code));
    return v;
  }
  v.state = "accepted";
  // Warnings leave the state as it is. The "unknown" of a missing validator raises none, because
  // no ROA was looked for.
  if (v.rpki == "not-found") v.warnings.emplace_back(kNoRoaWarning);
  if (!in_cone) v.warnings.emplace_back(kOutsideConeWarning);
  return v;
}

}  // namespace cvbgp::api::asn_lookup
