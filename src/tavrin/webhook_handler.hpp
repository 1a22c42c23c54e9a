// POST /webhook/tavrin: Tavrin's signed pushes. Peer creations, updates,
// deletions and switches go straight to the BGP server; prefix changes and
// explicit requests start a full sync after the answer. Every event that
// was read and decoded is answered 200, whatever became of it, so Tavrin
// does not send it again; its failures are logged.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/json.hpp"
#include "base/worker_pool.hpp"
#include "bgp/operator.hpp"
#include "http/request.hpp"
#include "http/response.hpp"
#include "tavrin/syncer.hpp"

namespace cvbgp::tavrin {

inline constexpr std::string_view kWebhookPath = "/webhook/tavrin";
// Larger bodies get the HTTP layer's 413 before any byte is hashed.
inline constexpr std::size_t kWebhookBodyLimit = 1 << 20;

// The request body.
struct WebhookEvent {
  std::string type;
  std::string timestamp;  // not used
  base::Json data;        // decoded per type
};

base::Result<void> decode_json(const base::Json& j, WebhookEvent& out);

class WebhookHandler : public std::enable_shared_from_this<WebhookHandler> {
 public:
  // `root` is the daemon's: the syncs started here end only at shutdown.
  // They run on `sync_pool`, one at a time, a request that falls while one
  // runs starting one more after it.
  WebhookHandler(std::shared_ptr<bgp::Operator> bgp, std::shared_ptr<Syncer> syncer, std::string secret,
                 base::Context root, base::WorkerPool& sync_pool);

  // Blocks on the BGP server: run it on a worker pool.
  http::Response handle(const http::Request& req);

  bool verify_signature(std::string_view body, std::string_view header) const;

 private:
  void upsert(const base::Context& ctx, const base::Json& data);
  void remove(const base::Context& ctx, const base::Json& data);
  void toggle(const base::Context& ctx, const base::Json& data);
  // `failure` is the message a failed sync is logged with.
  void start_sync(std::string failure);
  void run_syncs(std::string failure);

  const std::shared_ptr<bgp::Operator> bgp_;
  const std::shared_ptr<Syncer> syncer_;
  const std::string secret_;
  const base::Context root_;
  base::WorkerPool& sync_pool_;

  std::mutex mu_;
  bool sync_running_ = false;
  std::string sync_waiting_;  // the failure message of the request that waits; empty: none
};

}  // namespace cvbgp::tavrin
