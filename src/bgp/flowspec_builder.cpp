#include "bgp/flowspec_builder.hpp"

#include <charconv>

#include "base/ip.hpp"

namespace cvbgp::bgp {
namespace op = speaker::flow_op;

namespace {

base::Result<std::uint16_t> parse_port(std::string_view text) {
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size())
    return base::fail("{:?} is not a port from 0 to 65535", std::string(text));
  return port;
}

base::Result<base::Prefix> parse_flow_prefix(std::string_view which, const std::string& text) {
  auto prefix = base::Prefix::parse(text);
  if (!prefix) return base::fail(prefix.error().wrapf("invalid {} prefix {}", which, text));
  return *prefix;
}

}  // namespace

base::Result<std::vector<speaker::FlowItem>> parse_port_range(std::string_view text) {
  auto dash = text.find('-');
  if (dash == std::string_view::npos) {
    auto port = parse_port(text);
    if (!port) return base::fail(port.error());
    return std::vector<speaker::FlowItem>{{.op = op::kEqual, .value = *port}};
  }
  auto first = parse_port(text.substr(0, dash));
  if (!first) return base::fail(first.error());
  auto last = parse_port(text.substr(dash + 1));
  if (!last) return base::fail(last.error());
  if (*first > *last) return base::fail("port range {} is empty", std::string(text));
  return std::vector<speaker::FlowItem>{
      {.op = op::kGreater | op::kEqual, .value = *first},
      {.op = op::kAnd | op::kLess | op::kEqual, .value = *last},
  };
}

base::Result<speaker::FlowSpecNlri> build_flowspec_nlri(const FlowSpecRule& rule) {
  auto dst = parse_flow_prefix("dst", rule.dst_prefix);
  if (!dst) return base::fail(dst.error());
  speaker::FlowSpecNlri nlri;
  nlri.afi = dst->family() == base::Family::v6 ? speaker::Afi::ipv6 : speaker::Afi::ipv4;
  nlri.components.push_back(speaker::FlowComponent::prefix_of(speaker::FlowComponentType::destination_prefix,
                                                              speaker::PrefixKey::from(*dst)));
  if (!rule.src_prefix.empty()) {
    auto src = parse_flow_prefix("src", rule.src_prefix);
    if (!src) return base::fail(src.error());
    if (src->family() != dst->family())
      return base::fail("invalid src prefix {}: not of the destination's address family", rule.src_prefix);
    nlri.components.push_back(
        speaker::FlowComponent::prefix_of(speaker::FlowComponentType::source_prefix, speaker::PrefixKey::from(*src)));
  }
  if (rule.protocol != 0)
    nlri.components.push_back(speaker::FlowComponent::of(speaker::FlowComponentType::ip_protocol,
                                                         {{.op = op::kEqual, .value = rule.protocol}}));
  if (!rule.dst_port.empty()) {
    auto items = parse_port_range(rule.dst_port);
    if (!items) return base::fail(items.error().wrapf("invalid dst port {}", rule.dst_port));
    nlri.components.push_back(
        speaker::FlowComponent::of(speaker::FlowComponentType::destination_port, std::move(*items)));
  }
  return nlri;
}

speaker::Attributes build_flowspec_attrs(const FlowSpecRule& rule, std::uint32_t asn) {
  speaker::Attributes attrs;
  attrs.origin = speaker::Origin::igp;
  if (rule.action == kFlowActionDiscard) {
    attrs.extended_communities.push_back(speaker::ExtendedCommunity::traffic_rate(asn, 0.0f));
  } else if (rule.action == kFlowActionRateLimit) {
    attrs.extended_communities.push_back(
        speaker::ExtendedCommunity::traffic_rate(asn, static_cast<float>(rule.rate_limit)));
  }
  return attrs;
}

base::Result<speaker::OriginatedPath> build_flowspec_path(const FlowSpecRule& rule, std::uint32_t asn) {
  auto nlri = build_flowspec_nlri(rule);
  if (!nlri) return base::wrap(nlri, "building flowspec NLRI");
  speaker::Family family = nlri->afi == speaker::Afi::ipv6 ? speaker::kIpv6FlowSpec : speaker::kIpv4FlowSpec;
  return speaker::OriginatedPath{.family = family, .nlri = std::move(*nlri), .attributes = build_flowspec_attrs(rule, asn)};
}

}  // namespace cvbgp::bgp
