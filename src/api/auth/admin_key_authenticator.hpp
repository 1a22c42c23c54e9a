// The admin-key check: the control-plane shared secret itself, or a key that
// the control plane confirms through introspection. Verdicts are cached by
// the key's SHA-256 (the key itself is never stored) for 60 s when valid and
// 10 s when not; a cache that passes 256 entries starts over.
//
// Thread-safe. The lock is held only around the cache, never across the
// request to the control plane. check() asks on the authenticator's own small
// pool, so a flood of unknown keys never takes the threads of other work;
// concurrent checks of one uncached key share a single request, and past
// `max_pending` keys awaiting an answer a new one is refused without asking.
// validate() blocks: run it on a worker pool; cached() answers without the
// network and may run anywhere.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/time.hpp"
#include "base/worker_pool.hpp"
#include "http/client.hpp"

namespace cvbgp::api {

// What every admin key begins with (setting `control_plane.admin_key_prefix`).
inline constexpr std::string_view kDefaultAdminKeyPrefix = "cvadm_";
inline constexpr std::string_view kAdminKeyScope = "bgp.tool";
inline constexpr std::string_view kLocalSecretName = "control-plane-secret";
inline constexpr std::size_t kIntrospectMaxBytes = 1 << 20;

struct AdminKeyVerdict {
  bool valid = false;
  std::string name;
};

class MachineAuthenticator {
 public:
  struct Options {
    std::string endpoint;      // control-plane base address; a trailing "/" is dropped
    std::string scope = std::string(kAdminKeyScope);
    std::string local_secret;  // trimmed of surrounding blanks
    std::string key_prefix;    // empty: kDefaultAdminKeyPrefix
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    std::chrono::seconds valid_ttl{60};
    std::chrono::seconds invalid_ttl{10};
    std::size_t max_entries = 256;
    std::size_t threads = 2;       // introspection requests at once
    std::size_t max_pending = 64;  // distinct keys awaiting an answer
  };
  // `clock` ages the cached verdicts; it must outlive this.
  MachineAuthenticator(Options options, std::shared_ptr<http::HttpClient> client,
                       base::Clock& clock = base::Clock::real());
  ~MachineAuthenticator();
  MachineAuthenticator(const MachineAuthenticator&) = delete;
  MachineAuthenticator& operator=(const MachineAuthenticator&) = delete;

  // The answer when no request is needed: a key without the prefix, the
  // local secret, no endpoint, or a fresh cached verdict.
  std::optional<AdminKeyVerdict> cached(std::string_view key) const;
  // Every step, asking the control plane when needed (blocking).
  AdminKeyVerdict validate(const base::Context& ctx, std::string_view key);
  // validate() without blocking the caller: the request runs on the
  // authenticator's pool and the coroutine resumes on its own executor.
  boost::asio::awaitable<AdminKeyVerdict> check(std::string key);

  // Ends the requests under way and waits until the pool's threads are done:
  // every check still waiting is answered on its own executor before this
  // returns, and later checks are refused without asking. Call it before the
  // executors that checks resume on go away (a pool thread holds a check's
  // executor, and a strand's is freed through its context). Idempotent; the
  // destructor calls it.
  void stop();

  std::size_t cache_size() const;

 private:
  struct Entry {
    AdminKeyVerdict verdict;
    base::Time expires;
  };
  std::optional<AdminKeyVerdict> without_lookup(std::string_view key) const;
  std::optional<AdminKeyVerdict> lookup(const std::string& fingerprint) const;
  void remember(const std::string& fingerprint, const AdminKeyVerdict& verdict);
  AdminKeyVerdict introspect(const base::Context& ctx, std::string_view key) const;
  void introspect_for_waiters(const std::string& key, const std::string& fingerprint);

  using Waiter = std::move_only_function<void(AdminKeyVerdict)>;

  Options options_;
  std::shared_ptr<http::HttpClient> client_;
  base::Clock& clock_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> cache_;
  // Keys being asked about, by fingerprint, with the checks that await them.
  std::unordered_map<std::string, std::vector<Waiter>> in_flight_;
  bool queue_full_logged_ = false;
  bool stopped_ = false;
  base::Context root_ = base::Context::background();
  // Last: its threads end before the members they use.
  std::unique_ptr<base::WorkerPool> pool_;
};

}  // namespace cvbgp::api
