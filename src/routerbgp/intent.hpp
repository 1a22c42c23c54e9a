// The BGP intent of one managed router: what it should carry, as the operator
// stated it. Plain values; the owner serialises changes and hands out copies.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/time.hpp"

namespace cvbgp::routerbgp {

inline constexpr std::uint32_t kDefaultLocalASN = 65550;

// The BGP groups whose neighbours the reconciler reads, compares, deletes and adopts.
inline constexpr std::string_view kManagedGroups[] = {"UPSTREAM", "UPSTREAM6", "CUSTOMERS",
                                                      "CUSTOMERS-6", "PEERS", "PEERS-6"};
bool is_managed_group(std::string_view group);

struct ImportPrefix {
  std::string prefix;   // address/length, stored as written
  int max_len = 0;      // 0: the family's default
  std::string source;   // "irr" or "manual"; not read here
  std::string origin;   // "AS<n>" for irr entries
  friend bool operator==(const ImportPrefix&, const ImportPrefix&) = default;
};

struct PrependRule {
  std::string name;   // AS-path object name; the term is "PREPEND_" + name
  std::string regex;  // without the surrounding quotes
  int count = 0;      // 1 to 8
  friend bool operator==(const PrependRule&, const PrependRule&) = default;
};

struct PrefixList {
  std::string name;
  std::string family;  // "inet" or "inet6"; descriptive only
  std::vector<std::string> prefixes;
  bool automatic = false;  // JSON "auto"; stored, never read here
  bool advertise = false;  // each prefix gets a static discard route
  friend bool operator==(const PrefixList&, const PrefixList&) = default;
};

// Router objects the next synchronisation deletes when the intent no longer
// produces them.
struct RetiredSet {
  std::map<std::string, std::vector<std::string>> neighbors;  // group -> addresses
  std::vector<std::string> policies;
  std::vector<std::string> prefix_lists;
  std::vector<std::string> as_paths;
  std::vector<std::string> discards;

  bool is_empty() const;
  void add_neighbor(const std::string& group, const std::string& address);
  friend bool operator==(const RetiredSet&, const RetiredSet&) = default;
};

bool is_empty(const std::optional<RetiredSet>& retired);

struct Upstream {
  std::string id;
  std::string name;
  std::string policy_name;
  std::uint32_t peer_asn = 0;
  std::string neighbor_v4;
  std::string neighbor_v6;
  std::string md5_v4;
  std::string md5_v6;
  std::string description;
  std::string export_prefix_list_v4;
  std::string export_prefix_list_v6;
  std::vector<std::string> export_communities;
  std::vector<PrependRule> prepends;
  std::string external_policy_v4;
  std::string external_policy_v6;
  bool enabled_v4 = false;
  bool enabled_v6 = false;
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  std::string export_policy_v4() const;
  std::string export_policy_v6() const;
  friend bool operator==(const Upstream&, const Upstream&) = default;
};

struct Peer {
  std::string id;
  std::string name;
  std::string kind;  // "customer" or "peer"
  std::uint32_t asn = 0;
  std::string description;
  std::vector<std::string> neighbors_v4;
  std::vector<std::string> neighbors_v6;
  std::string md5;
  std::string export_mode;  // "full", "peer", "default", "partial" or empty
  std::vector<ImportPrefix> import_v4;
  std::vector<ImportPrefix> import_v6;
  std::string as_set;
  std::vector<std::uint32_t> as_set_asns;
  base::Time as_set_last_sync = base::zero_time();
  bool enabled = false;
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  bool is_peer() const { return kind == "peer"; }
  std::string effective_description() const;
  std::string effective_export_mode() const;
  std::string group() const;
  std::string group6() const;
  std::string import_policy_name() const;
  std::string import_policy_name6() const;
  std::string prefix_list_name() const;
  std::string prefix_list_name6() const;
  friend bool operator==(const Peer&, const Peer&) = default;
};

struct Intent {
  std::string router_id;
  std::uint32_t local_asn = 0;  // 0 reads as kDefaultLocalASN
  std::vector<PrefixList> prefix_lists;
  std::vector<Upstream> upstreams;
  std::vector<Peer> peers;
  std::optional<RetiredSet> retired;
  base::Time adopted_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  std::uint32_t asn() const { return local_asn == 0 ? kDefaultLocalASN : local_asn; }

  // The first failing check, with the operator-facing message.
  base::Result<void> validate() const;
  // Canonical order: lists by name, upstreams by policy name, peers by ASN.
  void sort_stable();
  // Prefixes of the advertised lists, unique, ascending.
  std::vector<std::string> originated_prefixes() const;
  // Adds the record's router objects to the retired set; the caller removes the record.
  void retire_peer(const Peer& peer);
  void retire_upstream(const Upstream& upstream);

  const Peer* find_peer(std::string_view id) const;
  const Upstream* find_upstream(std::string_view id) const;
  const Upstream* find_upstream_by_asn(std::uint32_t asn) const;
  const Peer* find_peer_by_asn(std::uint32_t asn) const;
  const PrefixList* find_prefix_list(std::string_view name) const;
  friend bool operator==(const Intent&, const Intent&) = default;
};

}  // namespace cvbgp::routerbgp
