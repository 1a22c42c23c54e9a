// From a router record to an SSH session: the Junos client of a stored
// router, the session helper that connects, pins a host key learned on first
// contact and always closes, the router's key pair and its onboarding.
//
// Blocking throughout (SSH, key generation): callers run it on the router
// pool or a worker of their own. Thread-safe; the store holds the records.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "junos/client.hpp"
#include "junos/health.hpp"
#include "junos/keys.hpp"
#include "routers/router_store.hpp"
#include "store/router.hpp"

namespace cvbgp::routers {

// Why a session never reached its work: no client to build (the router or
// its key is missing), or the connection failed.
enum class SessionFailure { no_client, connect };

struct SessionError {
  SessionFailure kind;
  base::Error error;
};

class RouterAccess {
 public:
  struct Deps {
    RouterStore& store;
    std::string key_dir;         // where generated router keys go
    std::function<void()> save;  // the central state file; blocks
  };

  explicit RouterAccess(Deps deps) : d_(std::move(deps)) {}

  RouterStore& store() const { return d_.store; }

  // The client of one router, not connected, with the stored record.
  struct Access {
    junos::MX204 client;
    RouterRecord record;
  };
  // "router not found", or "router has no SSH key — generate a key first".
  base::Result<Access> junos_client(std::string_view id) const;

  // Pins the host key `client` saw, when the router has no pin yet, and saves.
  void remember_host_key(std::string_view id, const junos::Client& client) const;

  // Connects to the router, stores a host key learned on first contact, runs
  // `op` and closes, whatever happens. The value is what `op` returned, or
  // what kept the session from reaching it.
  template <typename Op, typename R = std::invoke_result_t<Op&, junos::MX204&, const store::Router&>>
  std::expected<R, SessionError> with_router(std::string_view id, Op&& op) const {
    if constexpr (std::is_void_v<R>) {
      if (auto failed = run_session(id, op)) return std::unexpected(std::move(*failed));
      return {};
    } else {
      std::optional<R> out;
      if (auto failed = run_session(id, [&](junos::MX204& c, const store::Router& r) { out.emplace(op(c, r)); }))
        return std::unexpected(std::move(*failed));
      return std::move(*out);
    }
  }

  // The same for work that fails as a base::Result: a session that could not
  // open fails with the reason ("router not found", the connect error).
  template <typename Op, typename R = std::invoke_result_t<Op&, junos::MX204&, const store::Router&>>
  R session(std::string_view id, Op&& op) const {
    auto done = with_router(id, std::forward<Op>(op));
    if (!done) return std::unexpected(std::move(done.error().error));
    return std::move(*done);
  }

  // The router's key pair: the stored one when its file exists (unless
  // `force`), else a new one stored on the record.
  struct Keygen {
    junos::RouterKeyPair pair;
    bool generated = false;
  };
  base::Result<Keygen> router_keygen(const store::Router& record, bool force) const;

  // A key login and health check; a reachable router is marked onboarded.
  // Fails only when there is no client to build.
  struct Onboarding {
    junos::MX204Health health;
    RouterRecord record;  // as it now stands; null when it was deleted meanwhile
  };
  base::Result<Onboarding> onboard_router(std::string_view id) const;

 private:
  std::optional<SessionError> run_session(std::string_view id,
                                          const std::function<void(junos::MX204&, const store::Router&)>& op) const;

  Deps d_;
};

}  // namespace cvbgp::routers
