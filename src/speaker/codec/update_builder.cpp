#include "speaker/codec/update_builder.hpp"

#include <fmt/format.h>

#include "speaker/codec/internal/attribute_descriptors.hpp"
#include "speaker/codec/internal/nlri.hpp"
#include "speaker/codec/internal/writer.hpp"
#include "speaker/codec/message.hpp"

namespace cvbgp::speaker {
namespace {

// One NLRI already in wire form.
using Encoded = std::span<const std::uint8_t>;

// Fills messages of `fixed` octets plus as many items as fit. `open`
// writes the start of a message, `close` patches its lengths.
// `tail` octets are kept free for what `close` appends after the items.
// Callers check that one item fits an empty message; if none does, the
// messages written by this call are dropped and false returned.
template <typename Open, typename Close>
bool pack(std::vector<std::uint8_t>& out, std::size_t& count, std::size_t max_size, std::span<const Encoded> items,
          std::size_t tail, Open open, Close close) {
  const std::size_t first = out.size();
  const std::size_t first_count = count;
  std::size_t i = 0;
  while (i < items.size()) {
    const std::size_t start = out.size();
    open();
    const std::size_t before = i;
    while (i < items.size() && out.size() - start + items[i].size() + tail <= max_size) {
      internal::put_bytes(out, items[i]);
      ++i;
    }
    if (i == before) {
      out.resize(first);
      count = first_count;
      return false;
    }
    close(start);
    ++count;
  }
  return true;
}

void check_prefixes(Family family, std::span<const PrefixKey> prefixes, base::Result<void>& result) {
  const bool v6 = family.afi == Afi::ipv6;
  for (const auto& p : prefixes) {
    if (p.is_v6() != v6 || p.length > p.max_length()) {
      result = base::fail("prefix {} is not of {}", p.to_string(), family_name(family));
      return;
    }
  }
}

// NLRI in wire form back to back, with where each one ends.
struct EncodedList {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> ends;

  std::vector<Encoded> items() const {
    std::vector<Encoded> out;
    out.reserve(ends.size());
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      out.emplace_back(bytes.data() + begin, end - begin);
      begin = end;
    }
    return out;
  }
};

EncodedList encode_prefix_list(std::span<const PrefixKey> prefixes) {
  EncodedList list;
  list.bytes.reserve(prefixes.size() * 4);
  for (const auto& p : prefixes) {
    internal::encode_prefix(p, list.bytes);
    list.ends.push_back(list.bytes.size());
  }
  return list;
}

base::Result<EncodedList> encode_flow_list(std::span<const FlowSpecNlri> flows, Family family) {
  EncodedList list;
  for (const auto& flow : flows) {
    if (flow.afi != family.afi) return base::fail("flow {} is not of {}", flow.to_string(), family_name(family));
    if (auto encoded = encode_flowspec(flow, list.bytes); !encoded) return base::fail(encoded.error());
    list.ends.push_back(list.bytes.size());
  }
  return list;
}

// The MP next hop a family's routes go out with.
base::Result<std::vector<std::uint8_t>> mp_next_hop(const Attributes& a, Family family) {
  std::vector<std::uint8_t> nh;
  if (is_flowspec(family)) return nh;
  const auto hop = family.afi == Afi::ipv4 ? (a.mp_next_hop ? a.mp_next_hop : a.next_hop) : a.mp_next_hop;
  if (!hop || hop->is_v6() != (family.afi == Afi::ipv6)) {
    return base::fail("no {} next hop for {}", family.afi == Afi::ipv6 ? "IPv6" : "IPv4", family_name(family));
  }
  nh.assign(hop->data(), hop->data() + hop->size());
  if (family.afi == Afi::ipv6 && a.mp_link_local) nh.insert(nh.end(), a.mp_link_local->data(), a.mp_link_local->data() + 16);
  return nh;
}

constexpr std::size_t kMpAt = kHeaderSize + 4;

// Starts an UPDATE whose first attribute is MP_REACH_NLRI or
// MP_UNREACH_NLRI, extended length since its size is known only when full.
void open_mp(std::vector<std::uint8_t>& out, std::uint8_t code, Family family) {
  write_header(out, MessageType::update, 0);
  internal::put16(out, 0);
  internal::put16(out, 0);  // total attribute length, patched
  internal::put8(out, attribute_flag::kOptional | attribute_flag::kExtendedLength);
  internal::put8(out, code);
  internal::put16(out, 0);  // attribute length, patched
  internal::put16(out, static_cast<std::uint16_t>(family.afi));
  internal::put8(out, static_cast<std::uint8_t>(family.safi));
}

// Ends the MP attribute after its NLRI, appends `rest` and patches the lengths.
void close_mp(std::vector<std::uint8_t>& out, std::size_t start, std::span<const std::uint8_t> rest) {
  internal::patch16(out, start + kMpAt + 2, static_cast<std::uint16_t>(out.size() - start - kMpAt - 4));
  internal::put_bytes(out, rest);
  internal::patch16(out, start + kHeaderSize + 2, static_cast<std::uint16_t>(out.size() - start - kMpAt));
  internal::patch16(out, start + 16, static_cast<std::uint16_t>(out.size() - start));
}

// MP_REACH_NLRI first (RFC 7606 section 5.1), then the other attributes.
base::Result<void> announce_mp(std::vector<std::uint8_t>& out, std::size_t& count, std::size_t max_size,
                               std::span<const std::uint8_t> attrs, Family family,
                               std::span<const std::uint8_t> next_hop, std::span<const Encoded> items) {
  const bool packed = pack(
      out, count, max_size, items, attrs.size(),
      [&] {
        open_mp(out, attribute_code::kMpReachNlri, family);
        internal::put8(out, static_cast<std::uint8_t>(next_hop.size()));
        internal::put_bytes(out, next_hop);
        internal::put8(out, 0);
      },
      [&](std::size_t start) { close_mp(out, start, attrs); });
  if (!packed) return base::fail("path attributes of {} octets overflow a message", attrs.size());
  return {};
}

// UPDATEs with MP_UNREACH_NLRI alone.
base::Result<void> withdraw_mp(std::vector<std::uint8_t>& out, std::size_t& count, std::size_t max_size,
                               Family family, std::span<const Encoded> items) {
  const bool packed = pack(
      out, count, max_size, items, 0, [&] { open_mp(out, attribute_code::kMpUnreachNlri, family); },
      [&](std::size_t start) { close_mp(out, start, {}); });
  if (!packed) return base::fail("an NLRI does not fit a message of {} octets", max_size);
  return {};
}

}  // namespace

UpdateBuilder::UpdateBuilder(EncodeOptions options) : options_(options) {}

std::vector<std::uint8_t> encode_attributes(const Attributes& attributes, const EncodeOptions& options) {
  std::vector<std::uint8_t> out;
  for (const auto& descriptor : internal::attribute_descriptors()) {
    if (descriptor.encode) descriptor.encode(attributes, options, out);
  }
  for (const auto& raw : attributes.unknown) {
    internal::put_attribute(out, static_cast<std::uint8_t>(raw.flags | attribute_flag::kPartial), raw.code, raw.value);
  }
  return out;
}

bool export_allowed(const Attributes& attributes, bool external_peer) {
  if (attributes.has_community(kNoAdvertise)) return false;
  if (external_peer && (attributes.has_community(kNoExport) || attributes.has_community(kNoExportSubconfed))) {
    return false;
  }
  return true;
}

base::Result<std::vector<std::uint8_t>> encode_path(const Attributes& attributes, Family family,
                                                    const EncodeOptions& options) {
  std::vector<std::uint8_t> out;
  if (family == kIpv4Unicast) {
    const auto hop = attributes.next_hop ? attributes.next_hop : attributes.mp_next_hop;
    if (!hop || !hop->is_v4()) return base::fail("no IPv4 next hop for ipv4-unicast");
    internal::put8(out, 0);
    auto attrs = encode_attributes(attributes, options);
    out.insert(out.end(), attrs.begin(), attrs.end());
    const std::uint32_t v = hop->v4_value();
    const std::uint8_t value[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                   static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    internal::put_attribute(out, attribute_flag::kTransitive, attribute_code::kNextHop, value);
    if (kHeaderSize + 4 + out.size() - 1 + 5 > options.max_message_size) {
      return base::fail("path attributes of {} octets overflow a message", out.size() - 1);
    }
    return out;
  }
  auto nh = mp_next_hop(attributes, family);
  if (!nh) return base::fail(nh.error());
  internal::put8(out, static_cast<std::uint8_t>(nh->size()));
  out.insert(out.end(), nh->begin(), nh->end());
  auto attrs = encode_attributes(attributes, options);
  out.insert(out.end(), attrs.begin(), attrs.end());
  return out;
}

namespace {
// The next hop and the attributes of an encoded path.
std::pair<std::span<const std::uint8_t>, std::span<const std::uint8_t>> split_path(std::span<const std::uint8_t> path) {
  if (path.empty()) return {};
  const std::size_t nh = std::min<std::size_t>(path[0], path.size() - 1);
  return {path.subspan(1, nh), path.subspan(1 + nh)};
}
}  // namespace

base::Result<void> UpdateBuilder::announce(const Attributes& attributes, Family family,
                                           std::span<const PrefixKey> prefixes) {
  if (prefixes.empty()) return {};
  if (!is_supported(family) || is_flowspec(family)) return base::fail("announcing prefixes of {}", family_name(family));
  auto path = encode_path(attributes, family, options_);
  if (!path) return base::fail(path.error());
  return announce_encoded(*path, family, prefixes);
}

base::Result<void> UpdateBuilder::announce_encoded(std::span<const std::uint8_t> path, Family family,
                                                   std::span<const PrefixKey> prefixes) {
  if (prefixes.empty()) return {};
  if (!is_supported(family) || is_flowspec(family)) return base::fail("announcing prefixes of {}", family_name(family));
  base::Result<void> checked;
  check_prefixes(family, prefixes, checked);
  if (!checked) return checked;
  const auto list = encode_prefix_list(prefixes);
  const auto items = list.items();
  const auto [next_hop, attrs] = split_path(path);

  if (family != kIpv4Unicast) {
    return announce_mp(out_, count_, options_.max_message_size, attrs, family, next_hop, items);
  }
  if (kHeaderSize + 4 + attrs.size() + 5 > options_.max_message_size) {
    return base::fail("path attributes of {} octets overflow a message", attrs.size());
  }
  pack(
      out_, count_, options_.max_message_size, items, 0,
      [&] {
        write_header(out_, MessageType::update, 0);
        internal::put16(out_, 0);
        internal::put16(out_, static_cast<std::uint16_t>(attrs.size()));
        internal::put_bytes(out_, attrs);
      },
      [&](std::size_t start) { internal::patch16(out_, start + 16, static_cast<std::uint16_t>(out_.size() - start)); });
  return {};
}

base::Result<void> UpdateBuilder::announce(const Attributes& attributes, Family family,
                                           std::span<const FlowSpecNlri> flows) {
  if (flows.empty()) return {};
  if (!is_flowspec(family) || !is_supported(family)) return base::fail("announcing flows of {}", family_name(family));
  auto path = encode_path(attributes, family, options_);
  if (!path) return base::fail(path.error());
  return announce_encoded(*path, family, flows);
}

base::Result<void> UpdateBuilder::announce_encoded(std::span<const std::uint8_t> path, Family family,
                                                   std::span<const FlowSpecNlri> flows) {
  if (flows.empty()) return {};
  if (!is_flowspec(family) || !is_supported(family)) return base::fail("announcing flows of {}", family_name(family));
  const auto list = encode_flow_list(flows, family);
  if (!list) return base::fail(list.error());
  const auto items = list->items();
  return announce_mp(out_, count_, options_.max_message_size, split_path(path).second, family, {}, items);
}

base::Result<void> UpdateBuilder::withdraw(Family family, std::span<const PrefixKey> prefixes) {
  if (prefixes.empty()) return {};
  if (!is_supported(family) || is_flowspec(family)) return base::fail("withdrawing prefixes of {}", family_name(family));
  base::Result<void> checked;
  check_prefixes(family, prefixes, checked);
  if (!checked) return checked;
  const auto list = encode_prefix_list(prefixes);
  const auto items = list.items();
  if (family != kIpv4Unicast) {
    return withdraw_mp(out_, count_, options_.max_message_size, family, items);
  }
  pack(
      out_, count_, options_.max_message_size, items, 2,
      [&] {
        write_header(out_, MessageType::update, 0);
        internal::put16(out_, 0);  // patched
      },
      [&](std::size_t start) {
        internal::patch16(out_, start + kHeaderSize, static_cast<std::uint16_t>(out_.size() - start - kHeaderSize - 2));
        internal::put16(out_, 0);
        internal::patch16(out_, start + 16, static_cast<std::uint16_t>(out_.size() - start));
      });
  return {};
}

base::Result<void> UpdateBuilder::withdraw(Family family, std::span<const FlowSpecNlri> flows) {
  if (flows.empty()) return {};
  if (!is_flowspec(family) || !is_supported(family)) return base::fail("withdrawing flows of {}", family_name(family));
  const auto list = encode_flow_list(flows, family);
  if (!list) return base::fail(list.error());
  const auto items = list->items();
  return withdraw_mp(out_, count_, options_.max_message_size, family, items);
}

void UpdateBuilder::end_of_rib(Family family) {
  if (family == kIpv4Unicast) {
    write_header(out_, MessageType::update, 4);
    internal::put16(out_, 0);
    internal::put16(out_, 0);
  } else {
    write_header(out_, MessageType::update, 10);
    internal::put16(out_, 0);
    internal::put16(out_, 6);
    internal::put8(out_, attribute_flag::kOptional);
    internal::put8(out_, attribute_code::kMpUnreachNlri);
    internal::put8(out_, 3);
    internal::put16(out_, static_cast<std::uint16_t>(family.afi));
    internal::put8(out_, static_cast<std::uint8_t>(family.safi));
  }
  ++count_;
}

std::vector<std::uint8_t> UpdateBuilder::take() {
  count_ = 0;
  return std::exchange(out_, {});
}

}  // namespace cvbgp::speaker
