/*
 * Checks the signature of a webhook request, decodes its event and applies it to the BGP server.
 * Peer events change the one neighbour directly, within the request; prefix events and sync
 * requests only start a full sync on the pool and do not wait for it. Those syncs run one after
 * another in a single pool job, with requests that arrive meanwhile merged into one follow-up run.
 * Once the event has decoded, later failures are logged and the sender still gets the ok answer.
 */
#include "tavrin/webhook_handler.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "tavrin/mapping.hpp"
#include "tavrin/webhook_signature.hpp"
#include "tavrin/wire.hpp"

namespace cvbgp::tavrin {

namespace {

// Both are needed for a deletion: the session is removed by address, its prefix filter by id.
struct WebhookPeerRef {
  std::string neighbor_ip;
  std::string id;
};

struct WebhookToggle {
  std::string neighbor_ip;
  bool enabled = false;
};

// Decoded only to check the shape of the event. The values are not applied, as the sync fetches
// the prefixes afresh.
struct WebhookPrefixAdd {
  std::string peer_id;
  PeerPrefix prefix;
};

base::Result<void> decode_json(const base::Json& j, WebhookPeerRef& out) {
  return base::ObjectReader(j).field("neighbor_ip", out.neighbor_ip).field("id", out.id).finish();
}

base::Result<void> decode_json(const base::Json& j, WebhookToggle& out) {
  return base::ObjectReader(j).field("neighbor_ip", out.neighbor_ip).field("enabled", out.enabled).finish();
}

base::Result<void> decode_json(const base::Json& j, WebhookPrefixAdd& out) {
  return base::ObjectReader(j).field("peer_id", out.peer_id).field("prefix", out.prefix).finish();
}

// The data of one event: an object (null reads as an empty one, as the
// fields then keep their empty values); anything else does not decode.
template <typename T>
base::Result<void> decode_webhook_data(const base::Json& j, T& out) {
  if (!j.is_object() && !j.is_null()) return base::fail("cannot decode {} as object", base::json_type_name(j));
  return decode_json(j, out);
}

}  // namespace

// Stricter than the event's inner data: a null document is refused here. The data is copied out
// undecoded, because its shape depends on the type, which handle() looks at later.
base::Result<void> decode_json(const base::Json& j, WebhookEvent& out) {
  if (!j.is_object()) return base::fail("cannot decode {} as object", base::json_type_name(j));
  base::ObjectReader r(j);
  r.field("type", out.type).field("timestamp", out.timestamp);
  if (const base::Json* data = r.find("data")) out.data = *data;
  return r.finish();
}

WebhookHandler::WebhookHandler(std::shared_ptr<bgp::Operator> bgp, std::shared_ptr<Syncer> syncer,
                               std::string secret, base::Context root, base::WorkerPool& sync_pool)
    : bgp_(std::move(bgp)),
      syncer_(std::move(syncer)),
      secret_(std::move(secret)),
      root_(std::move(root)),
      sync_pool_(sync_pool) {}

bool WebhookHandler::verify_signature(std::string_view body, std::string_view header) const {
  // Qualified with the namespace, as the bare name would find this two-argument member and not the
  // free function.
  return tavrin::verify_signature(secret_, body, header);
}

http::Response WebhookHandler::handle(const http::Request& req) {
  const std::string& body = req.body();
  // The signature covers the body's bytes as received, so it is checked before parsing; re-encoded
  // JSON could differ in spacing or key order.
  if (!verify_signature(body, req.header(kSignatureHeader)))
    return http::error(http::Status::unauthorized, "invalid signature");

  WebhookEvent event;
  auto doc = base::parse_json(body);
  if (!doc || !decode_json(*doc, event)) return http::error(http::Status::bad_request, "invalid event payload");

  base::log::info("Webhook event received", {{"type", event.type}});
  // Direct changes run under the request's context. The syncs take root_ instead, as they go on
  // after the request has been answered.
  const base::Context& ctx = req.context();
  if (event.type == "peer.created" || event.type == "peer.updated") {
    upsert(ctx, event.data);
  } else if (event.type == "peer.deleted") {
    remove(ctx, event.data);
  } else if (event.type == "peer.toggled") {
    toggle(ctx, event.data);
  } else if (event.type == "prefix.added") {
    WebhookPrefixAdd added;
    if (auto decoded = decode_webhook_data(event.data, added); !decoded)
      base::log::error("Failed to parse prefix add webhook data", {{"error", decoded.error()}});
    else
      start_sync("Prefix-triggered sync failed");
  } else if (event.type == "prefix.removed") {
    start_sync("Prefix removal sync failed");
  } else if (event.type == "sync.requested") {
    start_sync("Webhook-triggered sync failed");
  } else {
    base::log::warn("Unknown webhook event type", {{"type", event.type}});
  }
  return http::json(base::Json{{"status", "ok"}});
}

// The neighbour comes first: if it cannot be added, its prefixes and filter are left as they were.
// After that, a failed filter does not keep the policy from being assigned; each failure is logged
// by itself.
void WebhookHandler::upsert(const base::Context& ctx, const base::Json& data) {
  Peer peer;
  if (auto decoded = decode_webhook_data(data, peer); !decoded) {
    base::log::error("Failed to parse peer webhook data", {{"error", decoded.error()}});
    return;
  }
  if (auto added = bgp_->add_neighbor(ctx, to_neighbor(peer)); !added) {
    base::log::error("Failed to add/update peer from webhook", {{"error", added.error()}, {"peer", peer.neighbor_ip}});
    return;
  }
  if (carries_prefix_filter(peer)) {
    auto prefixes = to_prefixes(peer);
    // The peer's id ties the three steps together: the prefixes are stored under it, the filter is
    // made for it, and the import policy attaches it to the session at the neighbour's address.
    bgp_->set_prefixes(peer.id, prefixes);
    if (auto filtered = bgp_->add_prefix_filter(ctx, peer.id, prefixes); !filtered)
      base::log::error("Failed to update prefix filter from webhook",
                       {{"error", filtered.error()}, {"peer", peer.neighbor_ip}});
    if (auto assigned = bgp_->assign_import_policy(ctx, peer.neighbor_ip, peer.id); !assigned)
      base::log::error("Failed to assign import policy from webhook",
                       {{"error", assigned.error()}, {"peer", peer.neighbor_ip}});
  }
  base::log::info("Peer upserted via webhook", {{"peer", peer.neighbor_ip}, {"asn", peer.peer_asn}});
}

void WebhookHandler::remove(const base::Context& ctx, const base::Json& data) {
  WebhookPeerRef ref;
  if (auto decoded = decode_webhook_data(data, ref); !decoded) {
    base::log::error("Failed to parse peer delete webhook data", {{"error", decoded.error()}});
    return;
  }
  // The filter goes only after its neighbour. If this removal fails, the session stays and so does
  // the filter that limits it. The result of the filter's removal is ignored, since a peer without
  // customer prefixes is given none by upsert().
  if (auto removed = bgp_->remove_neighbor(ctx, ref.neighbor_ip); !removed) {
    base::log::error("Failed to remove peer from webhook", {{"error", removed.error()}, {"peer", ref.neighbor_ip}});
    return;
  }
  (void)bgp_->remove_prefix_filter(ctx, ref.id);
  base::log::info("Peer deleted via webhook", {{"peer", ref.neighbor_ip}});
}

void WebhookHandler::toggle(const base::Context& ctx, const base::Json& data) {
  WebhookToggle change;
  if (auto decoded = decode_webhook_data(data, change); !decoded) {
    base::log::error("Failed to parse peer toggle webhook data", {{"error", decoded.error()}});
    return;
  }
  auto found = bgp_->get_neighbor(ctx, change.neighbor_ip);
  if (!found) {
    base::log::error("Peer not found for toggle", {{"error", found.error()}, {"peer", change.neighbor_ip}});
    return;
  }
  // The update takes a whole neighbour, so the current record is copied and one field changed; a
  // record built from the event alone would lose the other settings.
  bgp::Neighbor copy = *found;
  copy.is_enabled = change.enabled;
  if (auto updated = bgp_->update_neighbor(ctx, std::move(copy)); !updated)
    base::log::error("Failed to toggle peer from webhook", {{"error", updated.error()}, {"peer", change.neighbor_ip}});
}

// `failure` is the log text used if the sync fails, and it must not be empty: an empty
// sync_waiting_ means that no request waits. Three calls during one running sync leave one
// waiting, with the text of the last.
void WebhookHandler::start_sync(std::string failure) {
  std::lock_guard lock(mu_);
  if (sync_running_) {
    // The sync that follows the running one covers this request too.
    sync_waiting_ = std::move(failure);
    return;
  }
  // Set under the lock before the job is posted, so a second call cannot post another job before
  // the first has begun.
  sync_running_ = true;
  // The job holds the handler alive until its last sync ends. The lambda is mutable so that it can
  // move the text out of its capture.
  sync_pool_.post([self = shared_from_this(), failure = std::move(failure)]() mutable {
    self->run_syncs(std::move(failure));
  });
}

void WebhookHandler::run_syncs(std::string failure) {
  for (;;) {
    base::Result<void> synced;
    try {
      // Runs without mu_, so start_sync() can record a request during a long sync and return at
      // once.
      synced = syncer_->sync_all(root_);
    } catch (const std::exception& e) {
      // Turned into an ordinary failure, so that the loop reaches the code below that lowers
      // sync_running_; otherwise later requests would wait for a job that is gone.
      synced = base::fail("sync failed: {}", e.what());
    }
    if (!synced) base::log::error(failure, {{"error", synced.error()}});
    std::lock_guard lock(mu_);
    // Checked and lowered under the lock that start_sync() takes: a request is either seen here or
    // finds sync_running_ false and posts its own job. Once root_ has ended, a waiting request is
    // dropped.
    if (sync_waiting_.empty() || root_.done()) {
      sync_running_ = false;
      sync_waiting_.clear();
      return;
    }
    // Takes the text and leaves sync_waiting_ empty in one step, so requests made during the next
    // run count as new. The lock is released at the end of this pass, before that run starts.
    failure = std::exchange(sync_waiting_, {});
  }
}

}  // namespace cvbgp::tavrin
