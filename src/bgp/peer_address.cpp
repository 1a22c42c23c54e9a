/*
 * Decides whether an address may be used for a new peer session. Texts are first reduced to one
 * parsed form, then checked for kinds of address no session can use, and last compared with the
 * addresses already held by edges, iBGP neighbours and the server itself. A refusal says which of
 * the two reasons applied and carries a message for the user.
 */
#include "bgp/peer_address.hpp"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/listen.hpp"
#include "bgp/server.hpp"

namespace cvbgp::bgp {

namespace {

constexpr std::uint8_t kPeerAddressMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The IPv4 mask covers first bytes 224 to 239: 232 is 0xe8, and masked with 0xf0 it gives 0xe0.
// For IPv6 the first byte must be 0xff.
bool peer_address_is_multicast(const base::IpAddress& a) {
  return a.is_v4() ? (a.data()[0] & 0xf0) == 0xe0 : a.data()[0] == 0xff;
}

bool peer_address_is_broadcast(const base::IpAddress& a) { return a.is_v4() && a.v4_value() == 0xffffffffu; }

// Skips empty texts, so callers can pass optional address fields unchecked.
void peer_address_add_held(std::vector<HeldAddress>& held, std::string_view address, std::string holder) {
  if (!address.empty()) held.push_back({std::string(address), std::move(holder)});
}

}  // namespace

std::optional<base::IpAddress> peer_address_of(std::string_view text) {
  auto parsed = base::IpAddress::parse(text);
  if (!parsed) return std::nullopt;
  // ::ffff:a.b.c.d is the IPv4 session a.b.c.d to the speaker.
  if (parsed->is_v6() && std::equal(kPeerAddressMappedPrefix, kPeerAddressMappedPrefix + 12, parsed->data()))
    return base::IpAddress::v4(parsed->data() + 12);
  return *parsed;
}

// Returns the reason, or nothing when the address can be used. A mapped IPv6 text is judged as its
// IPv4 address.
std::optional<std::string> unusable_peer_address(std::string_view text) {
  auto a = peer_address_of(text);
  // The debug format quotes the text and escapes control characters, so arbitrary input stays
  // readable in the message.
  if (!a) return fmt::format("invalid neighbor address: {:?}", text);
  if (a->is_unspecified()) return fmt::format("neighbor address {} is unspecified", text);
  if (peer_address_is_multicast(*a)) return fmt::format("neighbor address {} is a multicast address", text);
  if (peer_address_is_broadcast(*a)) return fmt::format("neighbor address {} is a broadcast address", text);
  return std::nullopt;
}

std::optional<PeerAddressRefusal> refuse_peer_address(std::string_view text, const std::vector<HeldAddress>& held) {
  if (auto why = unusable_peer_address(text)) return PeerAddressRefusal{.held = false, .message = std::move(*why)};
  const auto wanted = peer_address_of(text);
  for (const auto& h : held) {
    // Compares parsed addresses, so two spellings of one address match. A held text that does not
    // parse yields no value and cannot match, because `wanted` has passed the check above. The
    // first match names the holder.
    if (peer_address_of(h.address) != wanted) continue;
    return PeerAddressRefusal{.held = true,
                              .message = fmt::format("neighbor address {} is held by {}", text, h.holder)};
  }
  return std::nullopt;
}

std::vector<HeldAddress> held_by_sessions(Server& bgp, const base::Context& ctx,
                                          const std::function<bool(const Neighbor&)>& made_by_route) {
  std::vector<HeldAddress> held;
  if (auto edges = bgp.list_edges(ctx)) {
    for (const auto& e : *edges) {
      // The label falls back to the id when the edge has no short name.
      const auto holder = fmt::format("edge {}", e.short_name.empty() ? e.id : e.short_name);
      peer_address_add_held(held, e.peer_ip, holder);
      peer_address_add_held(held, e.public_ipv4, holder);
      peer_address_add_held(held, e.public_ipv6, holder);
    }
  }
  if (auto neighbors = bgp.list_neighbors(ctx)) {
    for (const auto& n : *neighbors) {
      // Neighbours of other types are not collected. Those the predicate claims are left out too,
      // so they do not count as holders.
      if (n.peer_type != kPeerInternal || made_by_route(n)) continue;
      peer_address_add_held(held, n.neighbor_ip, fmt::format("iBGP neighbor {}", n.name.empty() ? n.neighbor_ip : n.name));
    }
  }
  return held;
}

void add_own_addresses(std::vector<HeldAddress>& held, const std::vector<std::string>& own,
                       std::string_view holder) {
  for (const auto& text : own) {
    // A listen text ("127.0.0.1:8081", "[::1]:179") gives its host; a bare address is itself.
    std::string host = text;
    // The bare form is tried first; only a text that is no address by itself is parsed as a listen
    // address. If neither works, the entry adds nothing.
    if (!peer_address_of(text))
      if (auto listen = base::parse_listen_address(text)) host = listen->host;
    auto a = peer_address_of(host);
    // Listening on every interface names no one address.
    if (a && !a->is_unspecified()) peer_address_add_held(held, host, std::string(holder));
  }
}

std::optional<PeerAddressRefusal> refuse_central_peer_address(Server& bgp, const base::Context& ctx,
                                                              std::string_view text, std::string_view own_holder) {
  // Checked before collecting holders, so an unusable text is refused without querying the
  // speaker.
  if (auto why = unusable_peer_address(text)) return PeerAddressRefusal{.held = false, .message = std::move(*why)};
  const auto cfg = bgp.config();
  std::vector<HeldAddress> held;
  // The server's own addresses go in first, so they name the holder when a session has the same
  // address.
  add_own_addresses(held, {cfg.router_id, cfg.peering_ipv4, cfg.peering_ipv6}, own_holder);
  // The peer routes' own neighbours carry the "ui-" ids they mint.
  auto sessions = held_by_sessions(bgp, ctx, [](const Neighbor& n) { return n.id.starts_with("ui-"); });
  held.insert(held.end(), std::make_move_iterator(sessions.begin()), std::make_move_iterator(sessions.end()));
  return refuse_peer_address(text, held);
}

}  // namespace cvbgp::bgp
