/*
 * Decodes BGP UPDATE messages into one state byte per known prefix and running counters. apply()
 * splits a message, gathers the attributes that matter, then passes the prefix lists to withdraw()
 * and announce(). Both walk their list with each_prefix, which looks up positions in the index,
 * and adjust the counters by comparing old and new state. The counters thus follow the state
 * without a scan of the table.
 */
#include "support/peers/rr/received_table.hpp"

#include "speaker/codec/attributes.hpp"

namespace cvbgp::test::rr {
namespace {

// Bits of a prefix's state byte. The last two are set only together with kHeld.
constexpr std::uint8_t kHeld = 1, kMarked = 2, kChurned = 4;

std::uint16_t read16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// Communities are 4 octets each, read big-endian; a shorter rest at the end is ignored.
bool has_marker(std::span<const std::uint8_t> value) {
  for (std::size_t i = 0; i + 4 <= value.size(); i += 4) {
    auto c = static_cast<speaker::Community>(value[i]) << 24 | static_cast<speaker::Community>(value[i + 1]) << 16 |
             static_cast<speaker::Community>(value[i + 2]) << 8 | value[i + 3];
    if (c == kMarker) return true;
  }
  return false;
}

// A 4-octet AS_PATH that holds kChurnAs in any segment.
bool has_churn_as(std::span<const std::uint8_t> value) {
  for (std::size_t at = 0; at + 2 <= value.size();) {
    std::size_t count = value[at + 1];
    // A segment is a type, a count and 4 octets per AS, so a count of 2 takes 10 octets. One that
    // runs past the end stops the search.
    if (at + 2 + 4 * count > value.size()) return false;
    for (std::size_t i = 0; i < count; ++i) {
      const auto* p = value.data() + at + 2 + 4 * i;
      auto asn = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
      if (asn == kChurnAs) return true;
    }
    at += 2 + 4 * count;
  }
  return false;
}

}  // namespace

ReceivedTable::ReceivedTable(const PrefixIndex& index, bool v6) : index_(index), v6_(v6), state_(index.size(), 0) {}

// Calls f with the position of each known prefix and counts the others as unknown. Returns false
// when the list is cut short, but the prefixes before the cut have then already been handled.
template <typename F>
bool ReceivedTable::each_prefix(std::span<const std::uint8_t> nlri, F&& f) {
  std::size_t at = 0;
  while (at < nlri.size()) {
    std::uint8_t length = nlri[at];
    std::size_t bytes = (length + 7u) / 8u;
    // Checked before the lookup, which reads that many octets. A /24 takes 3, so the walk moves on
    // by 4.
    if (at + 1 + bytes > nlri.size()) return false;
    auto i = index_.find(v6_, length, nlri.data() + at + 1);
    if (i == PrefixIndex::kMissing) {
      ++counts_.unknown;
    } else {
      f(i);
    }
    at += 1 + bytes;
  }
  return true;
}

// An announcement replaces the earlier path. A held prefix that comes again with the marker raises
// marked but not held, and one that comes back without it lowers marked again.
void ReceivedTable::announce(std::span<const std::uint8_t> nlri, bool marked, bool churned) {
  bool ok = each_prefix(nlri, [&](std::uint32_t i) {
    ++counts_.announced;
    auto& s = state_[i];
    if (!(s & kHeld)) ++counts_.held;
    if (marked && !(s & kMarked)) ++counts_.marked;
    if (!marked && (s & kMarked)) --counts_.marked;
    if (churned && !(s & kChurned)) ++counts_.churned;
    if (!churned && (s & kChurned)) --counts_.churned;
    s = static_cast<std::uint8_t>(kHeld | (marked ? kMarked : 0) | (churned ? kChurned : 0));
  });
  if (!ok) ++counts_.malformed;
}

// Withdrawing a prefix that is not held adds to withdrawn alone; the other counters drop only for
// bits that were set.
void ReceivedTable::withdraw(std::span<const std::uint8_t> nlri) {
  bool ok = each_prefix(nlri, [&](std::uint32_t i) {
    ++counts_.withdrawn;
    auto& s = state_[i];
    if (s & kHeld) --counts_.held;
    if (s & kMarked) --counts_.marked;
    if (s & kChurned) --counts_.churned;
    s = 0;
  });
  if (!ok) ++counts_.malformed;
}

// Takes a whole UPDATE with its header, so the message must hold at least 19 octets: the 16-octet
// marker, the length and the type.
void ReceivedTable::apply(std::span<const std::uint8_t> message) {
  auto body = message.subspan(19);
  if (body.size() < 4) {
    ++counts_.malformed;
    return;
  }
  std::size_t withdrawn_length = read16(body.data());
  // Makes room for both length fields. An empty UPDATE has a 4-octet body with both lengths 0,
  // which passes here and changes no counter.
  if (2 + withdrawn_length + 2 > body.size()) {
    ++counts_.malformed;
    return;
  }
  auto withdrawn = body.subspan(2, withdrawn_length);
  std::size_t attributes_length = read16(body.data() + 2 + withdrawn_length);
  std::size_t attributes_at = 4 + withdrawn_length;
  if (attributes_at + attributes_length > body.size()) {
    ++counts_.malformed;
    return;
  }
  auto attributes = body.subspan(attributes_at, attributes_length);
  auto nlri = body.subspan(attributes_at + attributes_length);

  // Withdrawals go first, so a prefix that is both withdrawn and announced in one message ends up
  // held.
  if (!v6_) withdraw(withdrawn);
  // Gathered over the whole loop before anything is announced, as the attributes apply to every
  // prefix of the message and the communities may come after MP_REACH_NLRI.
  bool marked = false, churned = false;
  std::span<const std::uint8_t> mp_reach, mp_unreach;
  for (std::size_t at = 0; at + 3 <= attributes.size();) {
    std::uint8_t flags = attributes[at], code = attributes[at + 1];
    bool extended = flags & speaker::attribute_flag::kExtendedLength;
    // Flags and code, then a length of one octet, or two with the extended flag.
    std::size_t header = extended ? 4 : 3;
    if (at + header > attributes.size()) break;
    std::size_t length = extended ? read16(&attributes[at + 2]) : attributes[at + 2];
    if (at + header + length > attributes.size()) {
      ++counts_.malformed;
      return;
    }
    auto value = attributes.subspan(at + header, length);
    if (code == speaker::attribute_code::kCommunities) marked = has_marker(value);
    if (code == speaker::attribute_code::kAsPath) churned = has_churn_as(value);
    if (code == speaker::attribute_code::kMpReachNlri) mp_reach = value;
    if (code == speaker::attribute_code::kMpUnreachNlri) mp_unreach = value;
    at += header + length;
  }
  if (v6_) {
    // The prefixes follow the 2-octet AFI and the SAFI.
    if (mp_unreach.size() >= 3) withdraw(mp_unreach.subspan(3));
    if (mp_reach.size() >= 5) {
      // AFI, SAFI, this length, the next hop and one reserved octet come before the prefixes: with
      // a 16-octet next hop they start at 21.
      std::size_t next_hop_length = mp_reach[3];
      if (5 + next_hop_length <= mp_reach.size()) {
        announce(mp_reach.subspan(5 + next_hop_length), marked, churned);
      } else {
        ++counts_.malformed;
      }
    }
  } else {
    announce(nlri, marked, churned);
  }
}

}  // namespace cvbgp::test::rr
