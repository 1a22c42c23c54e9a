// Where a new peer may be put: an address that is a session's own end, the
// daemon's own or one of its iBGP sessions, and not one no router could be.
// Central and edge run the same check before a peer reaches the speaker.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/ip.hpp"
#include "bgp/neighbor.hpp"

namespace cvbgp::bgp {

class Server;

// An address a peer may not take, and who holds it ("edge HOU",
// "the central route reflector", "local router MX204", "this daemon", ...).
struct HeldAddress {
  std::string address;
  std::string holder;
};

struct PeerAddressRefusal {
  bool held = false;  // true: the address belongs to someone (a conflict); false: no peer can be there
  std::string message;
};

// The parsed address, an IPv4-mapped IPv6 one read as IPv4.
std::optional<base::IpAddress> peer_address_of(std::string_view text);

// Why `text` can be no neighbour: not an address, unspecified, multicast or
// broadcast. Empty when it can.
std::optional<std::string> unusable_peer_address(std::string_view text);

// Why a new peer may not be put at `text`: unusable (see above), or held by
// one of `held`, compared as addresses ("2001:db8::1" is "2001:db8:0::1").
std::optional<PeerAddressRefusal> refuse_peer_address(std::string_view text, const std::vector<HeldAddress>& held);

// The addresses the BGP server's own tables hold: every edge's session and
// public addresses, and every internal neighbour that `made_by_route` does
// not claim (a peer route may replace its own peers, never a backbone
// session). The daemon's own addresses the caller adds.
std::vector<HeldAddress> held_by_sessions(Server& bgp, const base::Context& ctx,
                                          const std::function<bool(const Neighbor&)>& made_by_route);

// `holder` ("this daemon") for each of the daemon's own addresses that is
// set: bare addresses or listen texts, all-interfaces listens left out.
void add_own_addresses(std::vector<HeldAddress>& held, const std::vector<std::string>& own,
                       std::string_view holder);

// The central's check of a peer it adds or hands to an edge: the server's own
// addresses (named `own_holder`), its edges and the internal neighbours that
// the peer routes did not make.
std::optional<PeerAddressRefusal> refuse_central_peer_address(Server& bgp, const base::Context& ctx,
                                                              std::string_view text, std::string_view own_holder);

}  // namespace cvbgp::bgp
