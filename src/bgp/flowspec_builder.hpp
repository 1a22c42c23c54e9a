// A FlowSpecRule as the speaker's flow route: family, NLRI and attributes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "bgp/flowspec_rule.hpp"
#include "speaker/path.hpp"

namespace cvbgp::bgp {

// "80": one item equal to 80. "1000-2000": >=1000 AND <=2000. Anything
// else (not decimal, above 65535, empty, a second "-", first above last)
// is an error: leaving the component out would match every port.
base::Result<std::vector<speaker::FlowItem>> parse_port_range(std::string_view text);

// Destination prefix, then source prefix, protocol and destination port
// when given. The family follows the destination prefix (IPv4 or IPv6
// FlowSpec); a source prefix of the other family is an error.
base::Result<speaker::FlowSpecNlri> build_flowspec_nlri(const FlowSpecRule& rule);

// ORIGIN IGP, and for "discard" and "rate-limit" one traffic-rate community
// with `asn` and the rate (0 for discard).
speaker::Attributes build_flowspec_attrs(const FlowSpecRule& rule, std::uint32_t asn);

// The whole path: "building flowspec NLRI: ..." on a bad rule.
base::Result<speaker::OriginatedPath> build_flowspec_path(const FlowSpecRule& rule, std::uint32_t asn);

}  // namespace cvbgp::bgp
