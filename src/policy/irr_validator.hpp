// The IRR validator: which prefixes the IRR explorer service has registered
// for an origin AS, cached for an hour, and whether a prefix is covered by one.
//
// Calls block on HTTP: run them on a WorkerPool. Safe to call from several
// threads; the lock is held only for cache reads and writes, never across HTTP.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "http/client.hpp"

namespace cvbgp::policy {

inline constexpr std::string_view kDefaultIrrExplorer = "https://irrexplorer.nlnog.net";
inline constexpr std::string_view kDefaultWhoisServer = "whois.radb.net";
inline constexpr std::chrono::seconds kIrrQueryTimeout{10};
inline constexpr std::chrono::hours kIrrCacheTtl{1};

// One answer of the IRR explorer service as cached.
struct IRRResult {
  std::uint32_t asn = 0;            // 0 for an AS-set answer
  std::string as_set;               // empty for an ASN answer
  std::vector<std::string> prefixes;  // prefixes, or the set's member texts, in answer order
  std::string source = "RADB";
  base::Time last_updated = base::zero_time();
};
base::Json to_json(const IRRResult& r);

class IRRValidator {
 public:
  // `whois_server` empty: the public default. `explorer` is the service's
  // base address. `clock` stamps and ages the cache; it must outlive this.
  IRRValidator(std::string whois_server, std::shared_ptr<http::HttpClient> client,
               std::string explorer = std::string(kDefaultIrrExplorer), base::Clock& clock = base::Clock::real());

  // The registered prefix texts of `asn`, as the service lists them.
  base::Result<std::vector<std::string>> query_prefixes_for_asn(const base::Context& ctx, std::uint32_t asn);
  // The sets `as_set` is a member of.
  base::Result<IRRResult> query_as_set(const base::Context& ctx, std::string_view as_set);
  // True when a prefix registered for `asn` equals or covers `prefix`.
  base::Result<bool> validate_prefix_origin(const base::Context& ctx, std::string_view prefix, std::uint32_t asn);

  const std::string& whois_server() const { return whois_server_; }

 private:
  base::Result<IRRResult> query(const base::Context& ctx, const std::string& key, const std::string& path,
                                IRRResult fresh);

  const std::string whois_server_;
  const std::shared_ptr<http::HttpClient> client_;
  const std::string explorer_;
  base::Clock& clock_;

  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, IRRResult> cache_;
};

}  // namespace cvbgp::policy
