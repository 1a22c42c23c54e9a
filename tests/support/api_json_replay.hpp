// Runs one input through the JSON decoders of the admin API's request bodies
// the way their fuzz target does; shared by the libFuzzer entry point and the
// corpus replay test. The first byte picks the record, the rest is the body.
// A record that decodes is written back as its answer would be. False means a
// property broke; a crash or sanitizer report is the other kind of failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/edges/edge_request.hpp"
#include "api/bgp_ops/peer_requests.hpp"
#include "base/json.hpp"
#include "bgp/edge.hpp"
#include "bgp/fabric.hpp"
#include "bgp/fabric_config.hpp"
#include "bgp/flowspec_rule.hpp"
#include "bgp/neighbor.hpp"
#include "bgp/prefix.hpp"
#include "bgp/route.hpp"
#include "bgp/static_route.hpp"
#include "policy/community_group.hpp"
#include "policy/policy_rule.hpp"

namespace cvbgp::test {

namespace api_json_replay_detail {

// Set by each decode: whether the record read.
inline bool decoded = false;

template <typename T>
bool decode(const base::Json& doc) {
  T record{};
  decoded = static_cast<bool>(decode_json(doc, record));
  if (!decoded) return true;
  if constexpr (requires { base::Json(record); }) {
    // What decoded is shown again: writing it must not throw, and it reads back.
    base::Json again = record;
    const std::string text = again.dump(-1, ' ', false, base::Json::error_handler_t::replace);
    T reread{};
    return static_cast<bool>(base::decode_json_text(text, reread));
  }
  return true;
}

}  // namespace api_json_replay_detail

// The records in the order the first byte picks them (modulo their count).
inline bool replay_api_json(const std::uint8_t* data, std::size_t size) {
  using namespace api_json_replay_detail;
  decoded = false;
  if (size == 0) return true;
  auto doc = base::parse_json(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (!doc) return true;
  using Decode = bool (*)(const base::Json&);
  static constexpr Decode kDecoders[] = {
      decode<api::CreatePeerRequest>, decode<api::AddPrefixRequest>, decode<api::CreateEdgeRequest>,
      decode<bgp::Fabric>,            decode<bgp::FabricConfig>,     decode<bgp::StaticRoute>,
      decode<bgp::FlowSpecRule>,      decode<policy::PolicyRule>,    decode<policy::CommunityGroup>,
      decode<policy::CommunityEntry>, decode<bgp::Neighbor>,         decode<bgp::Prefix>,
      decode<bgp::Edge>,              decode<bgp::Route>,
  };
  return kDecoders[data[0] % std::size(kDecoders)](*doc);
}

// Whether the last replay_api_json read its record.
inline bool api_json_decoded() { return api_json_replay_detail::decoded; }

}  // namespace cvbgp::test
