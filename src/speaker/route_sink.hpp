// Where received UPDATEs go: the narrow seam between the sessions and the
// RIB. Calls come on the peer's session strand, in the order received; an
// implementation hands work to its own executor rather than block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/ip.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/update.hpp"

namespace cvbgp::speaker {

// Past this many bytes queued on a session the RIB stops encoding for it,
// and goes on once the session reports the queue drained to half of it.
inline constexpr std::size_t kSendHighWater = 8u << 20;

// Past this many received UPDATEs waiting in the sink, sessions stop reading
// until it catches up: TCP slows the peers down rather than memory growing.
inline constexpr std::size_t kMaxQueuedUpdates = 2048;

// What the RIB needs of a session that just came up.
struct SessionUp {
  std::uint32_t router_id = 0;  // the peer's BGP identifier, host order
  base::IpAddress local_address;  // our end of the connection
  std::vector<Family> families;   // negotiated
  bool four_octet_as = true;
  std::size_t max_message_size = 4096;
  // Queues whole UPDATE messages on this session; a no-op once it is gone.
  std::function<void(std::vector<std::uint8_t>)> send;
  // Bytes queued on the session and not yet written; null when unknown.
  std::shared_ptr<const std::atomic<std::size_t>> backlog;
};

class RouteSink {
 public:
  virtual ~RouteSink() = default;
  // Comes before the session's first on_update.
  virtual void on_session_up(const base::IpAddress& /*peer*/, const SessionUp& /*up*/) {}
  // An UPDATE of an established session, already judged by RFC 7606.
  virtual void on_update(const base::IpAddress& peer, const Update& update) = 0;
  // The same, for a sink that can keep the decoded UPDATE instead of copying it.
  virtual void take_update(const base::IpAddress& peer, Update&& update) { on_update(peer, update); }
  // Received work not yet applied (any thread).
  virtual std::size_t queued_updates() const { return 0; }
  // The session that sent them is gone: withdraw every route of `peer`.
  virtual void on_session_down(const base::IpAddress& peer) = 0;
  // The session's send queue went below half of kSendHighWater after
  // having been above it.
  virtual void on_send_drained(const base::IpAddress& /*peer*/) {}
  // The peer asked for our routes of `family` again.
  virtual void on_route_refresh(const base::IpAddress& /*peer*/, Family /*family*/) {}
};

}  // namespace cvbgp::speaker
