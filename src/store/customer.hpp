// A customer of the operator, as the customer API, the events and the central
// state file carry it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::store {

inline constexpr const char* kSourceControlPlane = "control-plane";

// One authorised prefix, stored as given (no normalisation here).
struct CustomerPrefix {
  std::string prefix;
  std::optional<std::uint8_t> max_length;  // absent: exactly the prefix's own length
  std::string source;                      // "declared" (also when empty) or "irr"
  std::string origin;                      // origin AS of an IRR route object

  friend bool operator==(const CustomerPrefix&, const CustomerPrefix&) = default;
};

struct Customer {
  std::string id;  // "cust-%d", the client's own, or "cp-<pop>-<asn>"
  std::string name;
  std::uint32_t peer_asn = 0;
  std::vector<std::string> neighbor_ips;
  std::string password;
  std::uint32_t max_prefixes = 0;
  std::string description;
  bool is_enabled = false;
  std::string source;  // "control-plane" for customers the control plane owns
  std::vector<CustomerPrefix> prefixes;
  std::string as_set;
  std::vector<std::string> cone_asns;
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  // Owned by the control plane, so read-only in the API.
  bool is_control_plane() const;
  // The POP code of a control-plane id "cp-<pop>-<asn>" (the code may hold
  // "-"); empty for any other id.
  std::string control_plane_pop() const;

  friend bool operator==(const Customer&, const Customer&) = default;
};

void to_json(base::Json& j, const CustomerPrefix& p);
void to_json(base::Json& j, const Customer& c);
base::Result<void> decode_json(const base::Json& j, CustomerPrefix& out);
base::Result<void> decode_json(const base::Json& j, Customer& out);

}  // namespace cvbgp::store
