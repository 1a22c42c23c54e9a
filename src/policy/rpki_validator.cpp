#include "policy/rpki_validator.hpp"

#include <mutex>

#include "base/ip.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"
#include "policy/rpki_feed_url.hpp"
#include "policy/rpki_roa.hpp"

namespace cvbgp::policy {

RPKIValidator::RPKIValidator(std::string validator, std::shared_ptr<http::HttpClient> client,
                             std::chrono::nanoseconds refresh_interval)
    : validator_(std::move(validator)),
      client_(std::move(client)),
      refresh_interval_(refresh_interval),
      index_(std::make_shared<const RoaIndex>()),
      last_sync_(base::zero_time()) {}

boost::asio::awaitable<void> RPKIValidator::start(base::Context ctx, base::WorkerPool& pool) {
  // A named job: g++ 12 frees temporaries of a co_await expression too early.
  auto refresh = [this, ctx] { return refresh_roas(ctx); };
  auto first = co_await pool.run(refresh);
  if (!first && !ctx.cancelled()) log::error("Initial RPKI ROA fetch failed", {{"error", first.error()}});
  while (co_await base::sleep_for(ctx, refresh_interval_)) {
    auto r = co_await pool.run(refresh);
    if (!r && !ctx.cancelled()) log::error("RPKI ROA refresh failed", {{"error", r.error()}});
  }
}

std::string RPKIValidator::feed_url() const { return rpki_feed_url(validator_); }

base::Result<std::size_t> RPKIValidator::fetch(const base::Context& ctx) {
  const std::string url = feed_url();
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return base::fail("creating request: unsupported address {:?}", url);
  auto response = client_->send(ctx, {.url = url,
                                      .headers = {{"Accept", "application/json"}},
                                      .timeout = kRpkiFetchTimeout,
                                      .max_response_bytes = kRpkiMaxFeedBytes});
  if (!response) return base::fail(response.error().wrap("fetching ROAs"));
  if (response->status != 200) return base::fail("validator returned {}", response->status);

  auto roas = decode_roa_feed(response->body);
  if (!roas) return base::fail(roas.error().wrap("decoding ROAs"));
  response->body = {};  // the text is no longer needed while the index is built
  auto index = std::make_shared<const RoaIndex>(RoaIndex::build(*roas));

  std::shared_ptr<const RoaIndex> old;
  {
    std::unique_lock lock(mu_);
    old = std::exchange(index_, std::move(index));
    last_sync_ = base::now();
  }
  return roas->size();  // the old index is freed here, outside the lock
}

base::Result<void> RPKIValidator::refresh_roas(const base::Context& ctx) {
  if (validator_.empty()) return {};
  auto fetched = fetch(ctx);
  if (fetched) log::info("RPKI ROA cache refreshed", {{"roas", *fetched}, {"feed", feed_url()}});
  std::unique_lock lock(mu_);
  if (!fetched) {
    last_error_ = fetched.error().message();
    return base::fail(fetched.error());
  }
  last_error_.clear();
  return {};
}

ValidationResult RPKIValidator::validate(std::string_view prefix, std::uint32_t origin) const {
  auto route = base::Prefix::parse(prefix);
  if (!route) return ValidationResult::error;
  std::shared_lock lock(mu_);
  return index_->validate(*route, origin);
}

base::Time RPKIValidator::last_sync() const {
  std::shared_lock lock(mu_);
  return last_sync_;
}

std::string RPKIValidator::last_error() const {
  std::shared_lock lock(mu_);
  return last_error_;
}

std::size_t RPKIValidator::roa_count() const {
  std::shared_lock lock(mu_);
  return index_->roa_count();
}

}  // namespace cvbgp::policy
