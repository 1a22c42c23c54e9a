/*
 * Turns the neighbours of a POP document into customer records for the store. to_customers runs
 * to_customer on each neighbour in turn and gives up at the first error, dropping the records
 * built so far. to_customer checks the AS number and the addresses, then merges declared and IRR
 * prefixes into one list before filling in the remaining fields.
 */
#include "controlplane/customer_mapping.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/ip.hpp"

namespace cvbgp::controlplane {

namespace {

// Decimal digits only, at most 32 bits: no sign, blanks or "AS".
base::Result<std::uint32_t> parse_asn_digits(std::string_view text) {
  if (text.empty()) return base::fail("invalid syntax");
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return base::fail("invalid syntax");
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so `value` is at most 4294967295 before the next multiplication
    // and 64 bits can't overflow. "4294967296" fails on its last digit.
    if (value > UINT32_MAX) return base::fail("value out of range");
  }
  return static_cast<std::uint32_t>(value);
}

// Lengths outside 1 to 128 mean no maximum: 24 stays 24, while 0, the record's default, gives
// nullopt.
std::optional<std::uint8_t> mapped_max_length(std::int64_t max_length) {
  if (max_length < 1 || max_length > 128) return std::nullopt;
  return static_cast<std::uint8_t>(max_length);
}

}  // namespace

base::Result<store::Customer> to_customer(const Neighbor& n, std::string_view pop) {
  auto asn = parse_asn_digits(n.asn);
  if (!asn) return base::fail(asn.error().wrapf("invalid asn {:?}", n.asn));

  store::Customer c;
  for (const std::string* address : {&n.neighbors.v4, &n.neighbors.v6}) {
    // A neighbour may have one address family or none; an empty address is skipped, not refused.
    if (address->empty()) continue;
    if (auto ip = base::IpAddress::parse(*address); !ip)
      return base::fail(ip.error().wrapf("invalid neighbor IP {:?}", *address));
    c.neighbor_ips.push_back(*address);
  }

  std::set<std::string, std::less<>> taken;
  for (const auto* list : {&n.import.v4, &n.import.v6}) {
    for (const ImportPrefix& p : *list) {
      c.prefixes.push_back({.prefix = p.prefix, .max_length = mapped_max_length(p.max_length), .source = "declared"});
      taken.insert(p.prefix);
    }
  }
  if (n.irr_filter) {
    for (const auto* list : {&n.irr_filter->v4, &n.irr_filter->v6}) {
      for (const IRRPrefix& p : *list) {
        if (!taken.insert(p.prefix).second) continue;
        c.prefixes.push_back({.prefix = p.prefix,
                              .max_length = mapped_max_length(p.max_length),
                              .source = "irr",
                              .origin = p.origin});
      }
    }
    c.as_set = n.irr_filter->as_set;
    c.cone_asns = n.irr_filter->asns;
  }

  // POP "fra" and AS number "65001" give the id "cp-fra-65001" and the name "AS65001". The number
  // is known to be digits by now.
  c.id = fmt::format("cp-{}-{}", pop, n.asn);
  c.name = "AS" + n.asn;
  c.peer_asn = *asn;
  c.password = n.md5;
  c.max_prefixes = n.max_prefix.v4;
  c.description = fmt::format("control-plane {} (export={})", pop, n.export_table);
  if (n.pending_cutover) c.description += " [pending cutover]";
  // A neighbour pending cutover is still returned as a customer, but disabled and marked in its
  // description.
  c.is_enabled = n.owns && !n.pending_cutover;
  c.source = store::kSourceControlPlane;
  return c;
}

base::Result<std::vector<store::Customer>> to_customers(const Document& doc) {
  std::vector<store::Customer> out;
  out.reserve(doc.neighbors.size());
  for (std::size_t i = 0; i < doc.neighbors.size(); ++i) {
    auto c = to_customer(doc.neighbors[i], doc.pop.code);
    if (!c) return base::fail(c.error().wrapf("neighbor {} (asn {})", i, doc.neighbors[i].asn));
    out.push_back(std::move(*c));
  }
  return out;
}

}  // namespace cvbgp::controlplane
