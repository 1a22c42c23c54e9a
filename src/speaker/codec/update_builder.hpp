// UPDATE encoding: as many NLRI per attribute set as the negotiated message
// size holds, withdrawals likewise, and End-of-RIB markers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.hpp"
#include "speaker/codec/attributes.hpp"
#include "speaker/codec/family.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/prefix_key.hpp"

namespace cvbgp::speaker {

struct EncodeOptions {
  // false: AS numbers above 65535 go out as AS_TRANS with AS4_PATH and
  // AS4_AGGREGATOR beside them.
  bool four_octet_as = true;
  std::size_t max_message_size = 4096;

  friend bool operator==(const EncodeOptions&, const EncodeOptions&) = default;
};

// Collects whole UPDATE messages back to back in one buffer, ready for one
// write. Not thread-safe; one builder per peer or update group at a time.
class UpdateBuilder {
 public:
  explicit UpdateBuilder(EncodeOptions options = {});

  // IPv4 unicast goes in NEXT_HOP and the NLRI field, every other family in
  // MP_REACH_NLRI with the set's MP next hop (FlowSpec: none). Fails, adding
  // nothing, when the attributes alone overflow a message or a family needs
  // a next hop the set lacks.
  base::Result<void> announce(const Attributes& attributes, Family family, std::span<const PrefixKey> prefixes);
  base::Result<void> announce(const Attributes& attributes, Family family, std::span<const FlowSpecNlri> flows);
  // The same with the attributes encoded once by encode_path for this
  // family and these options, so that peers getting the same path share it.
  base::Result<void> announce_encoded(std::span<const std::uint8_t> path, Family family,
                                      std::span<const PrefixKey> prefixes);
  base::Result<void> announce_encoded(std::span<const std::uint8_t> path, Family family,
                                      std::span<const FlowSpecNlri> flows);
  // IPv4 unicast in the Withdrawn Routes field, other families in MP_UNREACH_NLRI.
  base::Result<void> withdraw(Family family, std::span<const PrefixKey> prefixes);
  base::Result<void> withdraw(Family family, std::span<const FlowSpecNlri> flows);
  // An empty UPDATE for IPv4 unicast, an empty MP_UNREACH_NLRI otherwise.
  void end_of_rib(Family family);

  std::size_t message_count() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The messages so far; the builder starts empty again.
  std::vector<std::uint8_t> take();

 private:
  EncodeOptions options_;
  std::vector<std::uint8_t> out_;
  std::size_t count_ = 0;
};

// Encodes one path attribute list (no MP attributes, no NEXT_HOP) as sent
// to a peer with `options`; the UPDATE builder and tests use it.
std::vector<std::uint8_t> encode_attributes(const Attributes& attributes, const EncodeOptions& options);

// A path as announced for `family` to a peer with `options`: the MP next
// hop's length and octets (none for IPv4 unicast and FlowSpec), then the
// path attributes, NEXT_HOP last among them for IPv4 unicast. Fails when the
// family needs a next hop the set lacks or the attributes alone overflow a
// message.
base::Result<std::vector<std::uint8_t>> encode_path(const Attributes& attributes, Family family,
                                                    const EncodeOptions& options);

// False when NO_ADVERTISE forbids every peer, or NO_EXPORT /
// NO_EXPORT_SUBCONFED forbid an external one.
bool export_allowed(const Attributes& attributes, bool external_peer);

}  // namespace cvbgp::speaker
