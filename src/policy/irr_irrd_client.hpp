// The IRRd client: expands an AS-set (or one ASN) into its member ASNs and
// the IPv4 and IPv6 prefixes each member originates, over the IRRd whois
// protocol, within fixed limits.
//
// expand_as_set() blocks on the network: run it on a WorkerPool. Each call
// opens its own connection, so one client may serve concurrent calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::policy {

inline constexpr std::string_view kDefaultIrrdServer = "whois.radb.net:43";

struct ASSetExpansion {
  std::string as_set;                                   // the name asked about, trimmed
  std::vector<std::uint32_t> asns;                      // ascending, unique
  std::map<std::uint32_t, std::vector<std::string>> v4; // members without prefixes are absent
  std::map<std::uint32_t, std::vector<std::string>> v6;
  // A list was cut to a limit, or a prefix query failed: the lists are incomplete.
  bool truncated = false;
  base::Time fetched_at = base::zero_time();
};
base::Json to_json(const ASSetExpansion& e);

class IRRDClient {
 public:
  // "host:port"; without a port ":43" is added; empty: the public default.
  explicit IRRDClient(std::string_view server = {});

  // `name` is an AS-set ("AS-EXAMPLE", "AS64496:AS-CUSTOMERS") or an ASN
  // ("AS64496", "64496"). Answers less than an hour old come from the cache.
  base::Result<ASSetExpansion> expand_as_set(const base::Context& ctx, std::string_view name);

  std::string server;
  std::size_t max_asns = 500;
  std::size_t max_prefixes = 5000;  // per address family, over the whole expansion
  std::chrono::steady_clock::duration dial_timeout = std::chrono::seconds(10);
  std::chrono::steady_clock::duration query_timeout = std::chrono::seconds(30);

 private:
  struct CacheEntry {
    std::vector<std::uint32_t> asns;
    std::map<std::uint32_t, std::vector<std::string>> v4;
    std::map<std::uint32_t, std::vector<std::string>> v6;
    bool truncated = false;
    base::Time fetched;
  };

  std::mutex mu_;
  std::unordered_map<std::string, CacheEntry> cache_;
};

}  // namespace cvbgp::policy
