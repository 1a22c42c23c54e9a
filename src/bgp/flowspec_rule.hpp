// A FlowSpec rule: traffic to drop or police, announced as a flow route.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::bgp {

inline constexpr const char* kFlowActionDiscard = "discard";
inline constexpr const char* kFlowActionRateLimit = "rate-limit";

struct FlowSpecRule {
  std::string id;           // names the rule in log lines
  std::string customer_id;  // carried
  std::string dst_prefix;   // CIDR, required
  std::string src_prefix;   // CIDR, optional
  std::uint8_t protocol = 0;  // 0: any
  std::string dst_port;     // "80" or "1000-2000"
  std::string src_port;     // carried, not matched
  std::string action;       // "discard", "rate-limit"; others announce no action
  std::uint64_t rate_limit = 0;  // bytes per second, for "rate-limit"
  std::optional<base::Time> expires;  // carried, not acted on

  friend bool operator==(const FlowSpecRule&, const FlowSpecRule&) = default;
};

void to_json(base::Json& j, const FlowSpecRule& r);
base::Result<void> decode_json(const base::Json& j, FlowSpecRule& out);

}  // namespace cvbgp::bgp
