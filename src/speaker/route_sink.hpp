// Where received UPDATEs go: the narrow seam between the sessions and the
// RIB. Calls come on the peer's session strand, in the order received; an
// implementation hands work to its own executor rather than block.
#pragma once

#include "base/ip.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/update.hpp"

namespace cvbgp::speaker {

class RouteSink {
 public:
  virtual ~RouteSink() = default;
  // An UPDATE of an established session, already judged by RFC 7606.
  virtual void on_update(const base::IpAddress& peer, const Update& update) = 0;
  // The session that sent them is gone: withdraw every route of `peer`.
  virtual void on_session_down(const base::IpAddress& peer) = 0;
  // The peer asked for our routes of `family` again.
  virtual void on_route_refresh(const base::IpAddress& /*peer*/, Family /*family*/) {}
};

}  // namespace cvbgp::speaker
