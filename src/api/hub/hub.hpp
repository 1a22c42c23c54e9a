// The hub of the live event stream: every connected console and the one
// Broadcast that all subsystems call when something an operator watches
// changes. An event is encoded once and queued for each client without
// waiting; a client that cannot keep up is dropped, the others go on.
//
// Thread-safe: broadcast() holds the read lock while queueing, add and
// remove the write lock. No other lock is taken while the hub's is held.
#pragma once

#include <cstddef>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "api/hub/hub_client.hpp"
#include "api/hub/ws_message.hpp"

namespace cvbgp::api {

class WSHub {
 public:
  // Queues the event for every client; never blocks on one. An event that
  // cannot be encoded is dropped.
  void broadcast(const WSMessage& message);
  // The same for an event already encoded.
  void broadcast_encoded(std::shared_ptr<const std::string> encoded);

  void add_client(std::shared_ptr<WSClient> client);
  // Unregisters and closes the client; nothing for one not registered.
  void remove_client(const std::shared_ptr<WSClient>& client);
  std::size_t client_count() const;
  // Removes the clients that the sign-in session `fingerprint` opened (at
  // its logout); the number removed.
  std::size_t close_session(std::string_view fingerprint);
  // Removes every client (at shutdown, before the listener's executor goes).
  void close_all();

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_set<std::shared_ptr<WSClient>> clients_;
};

}  // namespace cvbgp::api
