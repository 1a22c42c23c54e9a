// A shared prefix list: a fleet-wide Junos prefix list the daemon owns and
// keeps identical on every router it targets, with the last known state of
// the list on each router.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

// The state of one shared object on one router; a new record replaces the
// old one whole.
struct SharedListRouterStatus {
  std::string status;  // "synced", "drift", "pending" or "error"
  std::string detail;
  int added = 0;
  int removed = 0;
  base::Time checked_at = base::zero_time();

  friend bool operator==(const SharedListRouterStatus&, const SharedListRouterStatus&) = default;
};

struct SharedList {
  std::string name;                   // also the prefix list's name on the routers
  std::string description;
  std::vector<std::string> prefixes;  // canonical, unique, sorted by bytes
  std::vector<std::string> router_ids;  // as given; empty: every onboarded router
  std::string source;                 // "manual", "imported from ...", "converted from ..."
  std::map<std::string, SharedListRouterStatus> router_status;  // by router id
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  friend bool operator==(const SharedList&, const SharedList&) = default;
};

// The state file's form; empty texts, lists and zero counts are left out.
void to_json(base::Json& j, const SharedListRouterStatus& s);
void to_json(base::Json& j, const SharedList& l);
base::Result<void> decode_json(const base::Json& j, SharedListRouterStatus& s);
base::Result<void> decode_json(const base::Json& j, SharedList& l);

}  // namespace cvbgp::api
