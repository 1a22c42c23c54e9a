/*
 * Decides whether a machine key is valid: from the key itself, then from a cache, and last by
 * asking an HTTP endpoint. validate() blocks its caller during that request, while check() is the
 * coroutine form, which leaves it to a worker pool and lets callers with the same key share it.
 * The cache and the in-flight table are keyed by the key's SHA-256 and share one mutex with the
 * stop flag. A request that fails ends in a refusal.
 */
#include "api/auth/admin_key_authenticator.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "crypto/digest.hpp"
#include "http/url.hpp"

namespace cvbgp::api {

namespace {

struct IntrospectData {
  bool valid = false;
  std::string name;
};
struct IntrospectAnswer {
  bool success = false;
  IntrospectData data;
};
base::Result<void> decode_json(const base::Json& j, IntrospectData& out) {
  return base::ObjectReader(j).field("valid", out.valid).field("name", out.name).finish();
}
base::Result<void> decode_json(const base::Json& j, IntrospectAnswer& out) {
  return base::ObjectReader(j).field("success", out.success).field("data", out.data).finish();
}

}  // namespace

MachineAuthenticator::MachineAuthenticator(Options options, std::shared_ptr<http::HttpClient> client,
                                           base::Clock& clock)
    : options_(std::move(options)), client_(std::move(client)), clock_(clock) {
  while (!options_.endpoint.empty() && options_.endpoint.back() == '/') options_.endpoint.pop_back();
  // A secret of blanks becomes empty here, and without_lookup then skips the local comparison.
  options_.local_secret = std::string(base::trim_space(options_.local_secret));
  // An empty prefix would match any key, so that foreign keys too could be sent to the endpoint.
  if (options_.key_prefix.empty()) options_.key_prefix = std::string(kDefaultAdminKeyPrefix);
  if (options_.threads == 0) options_.threads = 1;
  pool_ = std::make_unique<base::WorkerPool>(options_.threads);
}

MachineAuthenticator::~MachineAuthenticator() {
  stop();
  pool_.reset();
}

void MachineAuthenticator::stop() {
  {
    std::lock_guard lock(mutex_);
    // A later call returns at once; it does not wait for an earlier one that is still joining the
    // pool.
    if (stopped_) return;
    // Jobs are posted under the lock, so every one posted before this runs.
    stopped_ = true;
  }
  // Requests under way end at once; their waiters are then answered.
  root_.cancel();
  // The mutex must be free here: the jobs being joined lock it to store their verdict and fetch
  // their waiters.
  pool_->join();
}

// An empty result means that a lookup is needed; a verdict from here is final and is not cached.
// The prefix test comes first and holds for the local secret too, so a secret without the prefix
// is refused before it is compared.
std::optional<AdminKeyVerdict> MachineAuthenticator::without_lookup(std::string_view key) const {
  if (!key.starts_with(options_.key_prefix)) return AdminKeyVerdict{};
  if (!options_.local_secret.empty() && crypto::constant_time_equal(key, options_.local_secret))
    return AdminKeyVerdict{true, std::string(kLocalSecretName)};
  if (options_.endpoint.empty()) return AdminKeyVerdict{};
  return std::nullopt;
}

std::optional<AdminKeyVerdict> MachineAuthenticator::lookup(const std::string& fingerprint) const {
  std::lock_guard lock(mutex_);
  auto it = cache_.find(fingerprint);
  // An expired entry counts as absent but stays in the map until remember() overwrites it or
  // empties the cache.
  if (it != cache_.end() && it->second.expires > clock_.wall()) return it->second.verdict;
  return std::nullopt;
}

std::optional<AdminKeyVerdict> MachineAuthenticator::cached(std::string_view key) const {
  if (auto v = without_lookup(key)) return v;
  return lookup(crypto::sha256_hex(key));
}

// Does not join the requests of check(): two callers with the same new key each ask the endpoint.
// The request runs under the caller's context, so stop() does not cancel it.
AdminKeyVerdict MachineAuthenticator::validate(const base::Context& ctx, std::string_view key) {
  if (auto v = without_lookup(key)) return *v;
  std::string fingerprint = crypto::sha256_hex(key);
  if (auto v = lookup(fingerprint)) return *v;

  AdminKeyVerdict verdict = introspect(ctx, key);
  remember(fingerprint, verdict);
  return verdict;
}

void MachineAuthenticator::remember(const std::string& fingerprint, const AdminKeyVerdict& verdict) {
  // introspect() returns the same refusal for a rejected key and for a failed request, so both are
  // kept for invalid_ttl.
  auto ttl = verdict.valid ? options_.valid_ttl : options_.invalid_ttl;
  std::lock_guard lock(mutex_);
  cache_[fingerprint] = Entry{verdict, clock_.wall() + ttl};
  // Over the limit, everything but the newest entry goes: with max_entries 1000, the 1001st key
  // leaves a map of one. Dropped keys are simply looked up again.
  if (cache_.size() > options_.max_entries) {
    std::unordered_map<std::string, Entry> fresh;
    fresh.emplace(fingerprint, cache_[fingerprint]);
    cache_.swap(fresh);
  }
}

boost::asio::awaitable<AdminKeyVerdict> MachineAuthenticator::check(std::string key) {
  if (auto v = cached(key)) co_return *v;
  auto home = co_await boost::asio::this_coro::executor;
  auto initiate = [this, home, key = std::move(key)](auto handler) mutable {
    // Each check resumes on its own executor, whichever thread answers.
    Waiter waiter = [home, handler = std::move(handler)](AdminKeyVerdict verdict) mutable {
      boost::asio::post(home, [handler = std::move(handler), verdict = std::move(verdict)]() mutable {
        std::move(handler)(std::move(verdict));
      });
    };
    std::string fingerprint = crypto::sha256_hex(key);
    std::unique_lock lock(mutex_);
    // After stop() the pool takes no more work, so the waiter is refused here instead of being
    // left in the table. The lock is released first, so no handler is called under the mutex.
    if (stopped_) {
      lock.unlock();
      waiter(AdminKeyVerdict{});
      return;
    }
    // Joining adds no entry, so max_pending limits the distinct keys under way, not the callers:
    // five checks of one key count as one. This is also why the test comes before the limit.
    if (auto it = in_flight_.find(fingerprint); it != in_flight_.end()) {
      it->second.push_back(std::move(waiter));
      return;
    }
    if (in_flight_.size() >= options_.max_pending) {
      // Only the first refusal of a full spell is logged; introspect_for_waiters rearms the
      // warning once the table is below the limit. These refusals are not cached, so the same key
      // can be tried again at once.
      const bool first = !queue_full_logged_;
      queue_full_logged_ = true;
      lock.unlock();
      if (first)
        base::log::warn("Admin-key introspection queue full, refusing new keys", {{"pending", options_.max_pending}});
      waiter(AdminKeyVerdict{});
      return;
    }
    // The waiter is entered before the job is posted, because the job answers just those it finds
    // under this fingerprint.
    in_flight_[fingerprint].push_back(std::move(waiter));
    // Under the lock: stop() then waits for this job too.
    pool_->post([this, key = std::move(key), fingerprint] { introspect_for_waiters(key, fingerprint); });
  };
  co_return co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(AdminKeyVerdict)>(
      std::move(initiate), boost::asio::use_awaitable);
}

void MachineAuthenticator::introspect_for_waiters(const std::string& key, const std::string& fingerprint) {
  AdminKeyVerdict verdict;
  try {
    verdict = introspect(root_, key);
    // Stored before the in-flight entry is removed, so that a check starting after the removal can
    // already use the cached verdict.
    remember(fingerprint, verdict);
  } catch (const std::exception& e) {
    // The waiters get their refusal all the same.
    base::log::error("Admin-key introspection failed", {{"error", e.what()}});
    verdict = {};
  }
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(mutex_);
    // Taking the whole list out under the lock means that no check can add a waiter to a list
    // already being answered. The waiters are then called without the lock.
    if (auto node = in_flight_.extract(fingerprint)) waiters = std::move(node.mapped());
    if (in_flight_.size() < options_.max_pending) queue_full_logged_ = false;
  }
  for (auto& w : waiters) w(verdict);
}

std::size_t MachineAuthenticator::cache_size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

AdminKeyVerdict MachineAuthenticator::introspect(const base::Context& ctx, std::string_view key) const {
  http::ClientRequest req;
  req.url = fmt::format("{}/bgp/admin-key/introspect?scope={}", options_.endpoint, http::query_escape(options_.scope));
  req.headers = {{"X-BGP-Secret", std::string(key)}, {"Accept", "application/json"}};
  req.timeout = options_.timeout;
  req.max_response_bytes = kIntrospectMaxBytes;
  auto res = client_->send(ctx, req);
  if (!res) {
    base::log::warn("Admin-key introspection request failed", {{"error", res.error()}});
    return {};
  }
  // Only a full yes is accepted: status 200, readable JSON, and both success and data.valid true.
  // Anything less gives the same refusal as a failed request.
  if (res->status != 200) return {};
  auto doc = base::parse_json(res->body);
  if (!doc) return {};
  IntrospectAnswer answer;
  if (!decode_json(*doc, answer) || !answer.success || !answer.data.valid) return {};
  return AdminKeyVerdict{true, answer.data.name};
}

}  // namespace cvbgp::api
