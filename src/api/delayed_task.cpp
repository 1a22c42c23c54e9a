#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "api/server.hpp"
#include "base/log.hpp"
#include "base/ticker.hpp"
#include "bgp/policy_rule_apply.hpp"
#include "bgp/server.hpp"

namespace cvbgp::api {

// Once, some time after a successful state load: the speaker gets the fabric
// tagging first, then the policy rules. Not tied to the root context; a
// server that is gone by then is left alone.
void Server::start_delayed_task() {
  std::weak_ptr<Server> weak = weak_from_this();
  const auto delay = runtime_.delayed_start;
  boost::asio::co_spawn(
      runtime_.executor,
      [weak, delay]() -> boost::asio::awaitable<void> {
        co_await base::sleep_for(base::Context::background(), delay);
        auto self = weak.lock();
        if (!self) co_return;
        // `self` keeps the server alive here; the job holds a plain pointer,
        // since g++ 12 may destroy a temporary of a co_await twice.
        Server* server = self.get();
        co_await server->area_.slow_pool.run([server] {
          log::info("Triggering delayed fabric policy rebuild");
          server->bgp_->rebuild_fabric_policies(base::Context::background(), server->stores_.fabrics.copy());
          log::info("Applying policy rules to BGP speaker");
          bgp::apply_policy_catalogue(server->stores_.policy_engine, *server->bgp_);
        });
      },
      boost::asio::detached);
}

// Rules name neighbours by type, ASN and edge, and a run resolves those
// names against the neighbours of its time: a neighbour added, removed or
// changed later needs a run of its own. One run for a burst of changes.
void Server::start_policy_recompile() {
  if (!runtime_.policy_recompile_quiet) return;
  std::weak_ptr<Server> weak = weak_from_this();
  base::WorkerPool* pool = &area_.slow_pool;  // outlives the server
  policy_recompile_ = std::make_shared<base::Debouncer>(
      runtime_.executor, area_.clock, *runtime_.policy_recompile_quiet, [weak, pool] {
        pool->post([weak] {
          auto server = weak.lock();
          if (!server) return;
          log::info("Applying policy rules after a neighbor change");
          bgp::apply_policy_catalogue(server->stores_.policy_engine, *server->bgp_);
        });
      });
  std::weak_ptr<base::Debouncer> recompile = policy_recompile_;
  bgp_->set_neighbors_changed([recompile] {
    if (auto d = recompile.lock()) d->poke();
  });
}

}  // namespace cvbgp::api
