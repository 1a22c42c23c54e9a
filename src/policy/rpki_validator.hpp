// The RPKI validator: an in-memory copy of the ROA feed, refreshed at start
// and every 15 minutes, answering route origin validation.
//
// validate(), last_sync(), last_error() and roa_count() may be called from any
// thread at any time. refresh_roas() blocks on HTTP: run it on a WorkerPool,
// as start() does. A refresh builds the new index without the lock and swaps it
// in whole, so readers see the old or the new content, never a mix.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "http/client.hpp"
#include "policy/rpki_roa_index.hpp"
#include "policy/rpki_validation_result.hpp"

namespace cvbgp::policy {

inline constexpr std::chrono::minutes kRpkiRefreshInterval{15};
inline constexpr std::chrono::seconds kRpkiFetchTimeout{30};
// A full feed is some tens of MiB; anything far beyond is not a feed.
inline constexpr std::size_t kRpkiMaxFeedBytes = 256 * 1024 * 1024;

class RPKIValidator {
 public:
  // `validator` is the feed address (see rpki_feed_address()).
  RPKIValidator(std::string validator, std::shared_ptr<http::HttpClient> client,
                std::chrono::nanoseconds refresh_interval = kRpkiRefreshInterval);

  // Refreshes at once, then every interval, until `ctx` ends. Failures are logged.
  boost::asio::awaitable<void> start(base::Context ctx, base::WorkerPool& pool);

  std::string feed_url() const;
  // One refresh now; a failure keeps the current ROAs and is kept as last_error().
  base::Result<void> refresh_roas(const base::Context& ctx);

  // An unparsable prefix is ValidationResult::error.
  ValidationResult validate(std::string_view prefix, std::uint32_t origin) const;
  base::Time last_sync() const;     // zero time before the first success
  std::string last_error() const;   // empty after a success
  std::size_t roa_count() const;

 private:
  base::Result<std::size_t> fetch(const base::Context& ctx);

  const std::string validator_;
  const std::shared_ptr<http::HttpClient> client_;
  const std::chrono::nanoseconds refresh_interval_;

  mutable std::shared_mutex mu_;
  std::shared_ptr<const RoaIndex> index_;
  base::Time last_sync_;
  std::string last_error_;
};

}  // namespace cvbgp::policy
