// Placeholders until each part lands in its own file.
#include "speaker/codec/attribute_table.hpp"
#include "speaker/codec/flowspec.hpp"
#include "speaker/codec/open.hpp"
#include "speaker/codec/update.hpp"
#include "speaker/codec/update_builder.hpp"

namespace cvbgp::speaker {

bool Capabilities::has(Family family) const {
  for (auto f : multiprotocol) if (f == family) return true;
  return false;
}
std::string Capabilities::to_string() const { return {}; }
Open Open::make(std::uint32_t asn, std::uint16_t hold_time, std::uint32_t bgp_id, Capabilities capabilities) {
  Open o;
  o.my_as = asn > 0xFFFF ? kAsTrans : static_cast<std::uint16_t>(asn);
  o.hold_time = hold_time;
  o.bgp_id = bgp_id;
  o.capabilities = std::move(capabilities);
  o.capabilities.four_octet_as = asn;
  return o;
}
std::uint32_t Open::asn() const { return capabilities.four_octet_as.value_or(my_as); }
std::vector<std::uint8_t> encode_open(const Open&) { return {}; }
std::expected<Open, Notification> decode_open(std::span<const std::uint8_t>) { return Open{}; }
Negotiated negotiate(const Open&, const Open&) { return {}; }

std::size_t AsPath::length() const { return 0; }
std::vector<std::uint32_t> AsPath::flat() const { return {}; }
std::optional<std::uint32_t> AsPath::first_as() const { return {}; }
std::optional<std::uint32_t> AsPath::origin_as() const { return {}; }
bool AsPath::contains(std::uint32_t) const { return false; }
bool AsPath::needs_four_octets() const { return false; }
AsPath AsPath::prepended(std::uint32_t, std::size_t) const { return *this; }
std::string AsPath::to_string() const { return {}; }
AsPath merge_as4_path(const AsPath& as_path, const AsPath&) { return as_path; }

std::string community_to_string(Community) { return {}; }
std::optional<Community> parse_community(std::string_view) { return {}; }
ExtendedCommunity ExtendedCommunity::traffic_rate(std::uint32_t, float) { return {}; }
ExtendedCommunity ExtendedCommunity::route_target(std::uint32_t, std::uint32_t) { return {}; }
std::optional<float> ExtendedCommunity::traffic_rate_value() const { return {}; }
std::string ExtendedCommunity::to_string() const { return {}; }
std::string LargeCommunity::to_string() const { return {}; }
std::optional<LargeCommunity> LargeCommunity::parse(std::string_view) { return {}; }

std::string_view origin_name(Origin) { return {}; }
std::optional<base::IpAddress> Attributes::next_hop_for(bool) const { return {}; }
bool Attributes::has_community(Community) const { return false; }
std::size_t Attributes::hash() const { return 0; }
std::vector<std::string> Attributes::format() const { return {}; }

struct AttributeTable::State {};
AttributeTable::AttributeTable() : state_(std::make_shared<State>()) {}
AttributeTable::~AttributeTable() = default;
AttributeRef AttributeTable::intern(Attributes a) { return std::make_shared<const Attributes>(std::move(a)); }
std::size_t AttributeTable::size() const { return 0; }

bool FlowComponent::is_prefix() const { return false; }
FlowComponent FlowComponent::prefix_of(FlowComponentType type, const PrefixKey& prefix, std::uint8_t offset) {
  return FlowComponent{type, prefix, offset, {}};
}
FlowComponent FlowComponent::of(FlowComponentType type, std::vector<FlowItem> items) {
  return FlowComponent{type, {}, 0, std::move(items)};
}
std::string FlowSpecNlri::to_string() const { return {}; }
base::Result<void> encode_flowspec(const FlowSpecNlri&, std::vector<std::uint8_t>&) { return base::fail("not yet"); }
std::size_t flowspec_wire_size(const FlowSpecNlri&) { return 0; }
base::Result<FlowSpecNlri> decode_flowspec(Afi, std::span<const std::uint8_t>&) { return base::fail("not yet"); }

std::expected<Update, Notification> decode_update(std::span<const std::uint8_t>, const CodecOptions&) {
  return Update{};
}

UpdateBuilder::UpdateBuilder(EncodeOptions options) : options_(options) {}
base::Result<void> UpdateBuilder::announce(const Attributes&, Family, std::span<const PrefixKey>) { return {}; }
base::Result<void> UpdateBuilder::announce(const Attributes&, Family, std::span<const FlowSpecNlri>) { return {}; }
base::Result<void> UpdateBuilder::withdraw(Family, std::span<const PrefixKey>) { return {}; }
base::Result<void> UpdateBuilder::withdraw(Family, std::span<const FlowSpecNlri>) { return {}; }
void UpdateBuilder::end_of_rib(Family) {}
std::vector<std::uint8_t> UpdateBuilder::take() {
  count_ = 0;
  return std::exchange(out_, {});
}
std::vector<std::uint8_t> encode_attributes(const Attributes&, const EncodeOptions&) { return {}; }
bool export_allowed(const Attributes&, bool) { return true; }

}  // namespace cvbgp::speaker
