// Read and change of a router's BGP intent, its upstreams and its peers.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "api/routers/router_bgp_requests.hpp"
#include "api/routers/router_bgp_routes.hpp"
#include "api/routers/router_routes.hpp"
#include "api/routers/router_write_guard.hpp"
#include "api/secret_body.hpp"
#include "base/time.hpp"
#include "http/blocking.hpp"
#include "routerbgp/intent_json.hpp"

namespace cvbgp::api {

namespace {

constexpr std::string_view kRetireNote = "router objects are removed on the next sync apply";

// "<prefix>-<unix nanoseconds>", the next nanosecond while the intent holds it.
template <typename Taken>
std::string router_bgp_new_id(std::string_view prefix, const Taken& taken) {
  // Counts up from the current time until the id is free. If "ups-1700000000000000000" is taken,
  // the next try ends in 001. The callers test against the intent under change, so an id is unique
  // within that one intent.
  for (std::int64_t nanos = base::unix_nanos(base::now());; ++nanos) {
    std::string id = fmt::format("{}-{}", prefix, nanos);
    if (!taken(id)) return id;
  }
}

}  // namespace

// Spreads the work over three pools: the read on ctx_.pool, the intent changes on slow_pool and
// the IRR refresh on router_pool. All of them get the router answer deadline.
void RouterBGPRoutes::add_to(RouteTable& routes) {
  using http::Verb;
  const http::RouteOptions slow{.answer_deadline = kRouterAnswerDeadline};
  // The stored handler keeps the this pointer, so this object must outlive the route table's use
  // of it.
  auto on = [this](base::WorkerPool& pool, http::Response (RouterBGPRoutes::*handler)(http::Request&)) {
    return http::on_pool(pool, [this, handler](http::Request& req) { return (this->*handler)(req); });
  };
  // Captures locals by reference, which holds because it is only called within add_to. What goes
  // into the table is the result of on, which has its own copies of this and the handler pointer.
  auto guarded = [&](Verb verb, std::string_view path, base::WorkerPool& pool,
                     http::Response (RouterBGPRoutes::*handler)(http::Request&)) {
    routes.add_guarded(api::Access::api, verb, path, std::string(kRouterWriteGuard), router_write_guard(d_.write_keys),
                       on(pool, handler), slow);
  };
  // The one route here without the write guard, as it changes nothing.
  routes.add(api::Access::api, Verb::get, "/routers/:id/bgp-intent", on(ctx_.pool, &RouterBGPRoutes::handle_intent_get),
             slow);
  guarded(Verb::put, "/routers/:id/bgp-intent", ctx_.slow_pool, &RouterBGPRoutes::handle_intent_put);
  guarded(Verb::post, "/routers/:id/bgp-intent/upstreams", ctx_.slow_pool, &RouterBGPRoutes::handle_upstream_create);
  guarded(Verb::put, "/routers/:id/bgp-intent/upstreams/:uid", ctx_.slow_pool,
          &RouterBGPRoutes::handle_upstream_update);
  guarded(Verb::delete_, "/routers/:id/bgp-intent/upstreams/:uid", ctx_.slow_pool,
          &RouterBGPRoutes::handle_upstream_delete);
  guarded(Verb::post, "/routers/:id/bgp-intent/peers", ctx_.slow_pool, &RouterBGPRoutes::handle_peer_create);
  guarded(Verb::put, "/routers/:id/bgp-intent/peers/:pid", ctx_.slow_pool, &RouterBGPRoutes::handle_peer_update);
  guarded(Verb::delete_, "/routers/:id/bgp-intent/peers/:pid", ctx_.slow_pool, &RouterBGPRoutes::handle_peer_delete);
  // Up to a 10 s dial and a 30 s query: longer than the listener's time-out.
  guarded(Verb::post, "/routers/:id/bgp-intent/peers/:pid/irr-refresh", ctx_.router_pool,
          &RouterBGPRoutes::handle_peer_irr_refresh);
}

// The common path of the handlers that edit an intent: store, announce through ctx_.changed(),
// then answer. A refused change is a bad request and announces nothing. The answer is built from
// the intent that mutate returned, so the client sees what was stored and not what it sent.
http::Response RouterBGPRoutes::change_and_save(const http::Request& req, const routers::RouterBGPStore::Change& change,
                                                const Answer& answer) {
  auto stored = d_.store.mutate(req.param("id"), change);
  if (!stored) return http::bad_request(stored.error());
  ctx_.changed();
  return answer(*stored);
}

http::Response RouterBGPRoutes::handle_intent_get(http::Request& req) {
  auto intent = d_.store.get(req.param("id"));
  if (!intent) return http::error(http::Status::not_found, "no BGP intent for this router");
  return http::json(intent_answer(*intent));
}

http::Response RouterBGPRoutes::handle_intent_put(http::Request& req) {
  IntentPutRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  // Runs inside store.mutate on the intent it is given, and sees the body through references to
  // this handler's locals.
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    if (body.local_asn) intent.local_asn = *body.local_asn;
    // Without "prefix_lists" the lists and the retired set stay as they are; a "local_asn" set
    // just above is still stored.
    if (!body.prefix_lists) return {};
    // Must be taken before the lists are replaced: the old originated prefixes could not be worked
    // out afterwards, and the comparison below needs both states.
    const auto originated_before = intent.originated_prefixes();
    std::vector<routerbgp::PrefixList> lists;
    std::set<std::string, std::less<>> names;
    for (const auto& entry : *body.prefix_lists) {
      // Null and nameless entries are dropped without an error, so [null] has the effect of [] and
      // removes every list.
      if (!entry || entry->name.empty()) continue;
      auto list = *entry;
      // Whatever the body says, a list that arrives through this route is stored as not automatic.
      list.automatic = false;
      names.insert(list.name);
      lists.push_back(std::move(list));
    }
    // Creates the retired set on first use, so a request that removes nothing does not leave an
    // empty one behind.
    auto retire = [&]() -> routerbgp::RetiredSet& {
      if (!intent.retired) intent.retired.emplace();
      return *intent.retired;
    };
    // Lists are compared by name alone. With A and B stored and B and C sent, only A is retired; B
    // counts as kept even if its entries changed. This has to run while the old lists are still in
    // the intent.
    for (const auto& old : intent.prefix_lists)
      if (!names.contains(old.name)) retire().prefix_lists.push_back(old.name);
    intent.prefix_lists = std::move(lists);
    const auto originated_now = intent.originated_prefixes();
    // Notes each prefix that was originated before and no longer is. binary_search needs
    // originated_prefixes to return ascending order; unsorted results would put prefixes still in
    // use among the discards.
    for (const auto& prefix : originated_before)
      if (!std::ranges::binary_search(originated_now, prefix)) retire().discards.push_back(prefix);
    return {};
  };
  return change_and_save(req, change,
                         [](const routerbgp::Intent& stored) { return http::json(intent_answer(stored)); });
}

http::Response RouterBGPRoutes::handle_upstream_create(http::Request& req) {
  UpstreamRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  // Built before the store is touched, so a refused body leaves the intent alone.
  auto built = build_new_upstream(body);
  if (!built) return http::bad_request(built.error());
  // Filled in by the change and read by the answer, which looks the new record up under it.
  std::string id;
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    // Works on a copy, so built stays whole should the change be called again.
    auto u = *built;
    // The id is made inside the change, because only there can it be tested against the upstreams
    // it will stand beside.
    u.id = id = router_bgp_new_id("ups", [&](const std::string& c) { return intent.find_upstream(c) != nullptr; });
    u.created_at = u.updated_at = base::now();
    intent.upstreams.push_back(std::move(u));
    return {};
  };
  return change_and_save(req, change, [&](const routerbgp::Intent& stored) {
    // If the stored intent has no such record, "upstream" is answered as null.
    const auto* u = stored.find_upstream(id);
    return http::json(
        base::Json{{"upstream", u ? upstream_answer(*u) : base::Json()}, {"intent", intent_answer(stored)}});
  });
}

http::Response RouterBGPRoutes::handle_upstream_update(http::Request& req) {
  const std::string uid(req.param("uid"));
  UpstreamRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    auto it = std::ranges::find(intent.upstreams, uid, &routerbgp::Upstream::id);
    if (it == intent.upstreams.end()) return base::fail("upstream {} not found", uid);
    // Takes the record as stored, so it must come before the assignment that overwrites it.
    intent.retire_upstream(*it);
    // A full replacement: a field missing from the body is not carried over from the old record,
    // apart from the id, the creation time and the keys.
    auto replacement = build_replacement_upstream(body, *it);
    replacement.updated_at = base::now();
    *it = std::move(replacement);
    return {};
  };
  return change_and_save(req, change, [&](const routerbgp::Intent& stored) {
    const auto* u = stored.find_upstream(uid);
    return http::json(
        base::Json{{"upstream", u ? upstream_answer(*u) : base::Json()}, {"intent", intent_answer(stored)}});
  });
}

http::Response RouterBGPRoutes::handle_upstream_delete(http::Request& req) {
  const std::string uid(req.param("uid"));
  // An unknown id fails the change, which change_and_save answers as a bad request.
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    const auto* u = intent.find_upstream(uid);
    if (!u) return base::fail("upstream {} not found", uid);
    // u points into the vector that the next step erases from, so the upstream is retired first;
    // afterwards the pointer would be invalid.
    intent.retire_upstream(*u);
    std::erase_if(intent.upstreams, [&](const routerbgp::Upstream& x) { return x.id == uid; });
    return {};
  };
  return change_and_save(req, change, [](const routerbgp::Intent& stored) {
    // Only the intent has changed at this point; the note tells the client that the router follows
    // with the next sync apply.
    return http::json(base::Json{{"status", "deleted"}, {"intent", intent_answer(stored)}, {"note", kRetireNote}});
  });
}

http::Response RouterBGPRoutes::handle_peer_create(http::Request& req) {
  PeerRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  // Refuses the mask as a key and fills in the defaults for "enabled" and "kind" before any change
  // starts.
  auto built = build_new_peer(body);
  if (!built) return http::bad_request(built.error());
  std::string id;
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    auto p = *built;
    p.id = id = router_bgp_new_id("peer", [&](const std::string& c) { return intent.find_peer(c) != nullptr; });
    // Both times start equal; an update later moves updated_at alone.
    p.created_at = p.updated_at = base::now();
    intent.peers.push_back(std::move(p));
    return {};
  };
  return change_and_save(req, change, [&](const routerbgp::Intent& stored) {
    const auto* p = stored.find_peer(id);
    return http::json(base::Json{{"peer", p ? peer_answer(*p) : base::Json()}, {"intent", intent_answer(stored)}});
  });
}

http::Response RouterBGPRoutes::handle_peer_update(http::Request& req) {
  const std::string pid(req.param("pid"));
  PeerRequest body;
  if (auto b = bind_secret_body(req, body); !b) return http::bad_request(b.error());
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    auto it = std::ranges::find(intent.peers, pid, &routerbgp::Peer::id);
    if (it == intent.peers.end()) return base::fail("peer {} not found", pid);
    // The old peer is retired on every update, even one that sends the same values, and before the
    // assignment below replaces it.
    intent.retire_peer(*it);
    // Needs the old peer still in place: its id, creation time and key are taken from it, and its
    // AS-set expansion too when the set is unchanged.
    auto replacement = build_replacement_peer(body, *it);
    replacement.updated_at = base::now();
    *it = std::move(replacement);
    return {};
  };
  return change_and_save(req, change, [&](const routerbgp::Intent& stored) {
    const auto* p = stored.find_peer(pid);
    return http::json(base::Json{{"peer", p ? peer_answer(*p) : base::Json()}, {"intent", intent_answer(stored)}});
  });
}

http::Response RouterBGPRoutes::handle_peer_delete(http::Request& req) {
  const std::string pid(req.param("pid"));
  auto change = [&](routerbgp::Intent& intent) -> base::Result<void> {
    const auto* p = intent.find_peer(pid);
    if (!p) return base::fail("peer {} not found", pid);
    // Retired before the erase, since p points into intent.peers.
    intent.retire_peer(*p);
    std::erase_if(intent.peers, [&](const routerbgp::Peer& x) { return x.id == pid; });
    return {};
  };
  return change_and_save(req, change, [](const routerbgp::Intent& stored) {
    return http::json(base::Json{{"status", "deleted"}, {"intent", intent_answer(stored)}, {"note", kRetireNote}});
  });
}

}  // namespace cvbgp::api
