/*
 * Converts a FlowSpec rule to and from its JSON object; both directions use the same ten keys, and
 * the writer leaves out optional values that are empty or zero.
 */
#include "bgp/flowspec_rule.hpp"

namespace cvbgp::bgp {

void to_json(base::Json& j, const FlowSpecRule& r) {
  j = base::Json::object();
  j["id"] = r.id;
  if (!r.customer_id.empty()) j["customer_id"] = r.customer_id;
  j["dst_prefix"] = r.dst_prefix;
  if (!r.src_prefix.empty()) j["src_prefix"] = r.src_prefix;
  // A missing key and a written 0 both stand for any protocol.
  if (r.protocol != 0) j["protocol"] = r.protocol;
  if (!r.dst_port.empty()) j["dst_port"] = r.dst_port;
  if (!r.src_port.empty()) j["src_port"] = r.src_port;
  j["action"] = r.action;
  // A "rate-limit" rule with rate 0 is written without its rate.
  if (r.rate_limit != 0) j["rate_limit"] = r.rate_limit;
  if (r.expires) j["expires"] = base::time_json(*r.expires);
}

base::Result<void> decode_json(const base::Json& j, FlowSpecRule& out) {
  return base::ObjectReader(j)
      .field("id", out.id)
      .field("customer_id", out.customer_id)
      .field("dst_prefix", out.dst_prefix)
      .field("src_prefix", out.src_prefix)
      .field("protocol", out.protocol)
      .field("dst_port", out.dst_port)
      .field("src_port", out.src_port)
      .field("action", out.action)
      .field("rate_limit", out.rate_limit)
      .field("expires", out.expires)
      .finish();
}

}  // namespace cvbgp::bgp
