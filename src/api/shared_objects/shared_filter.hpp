// A shared firewall filter: a fleet-wide Junos stateless filter the daemon
// owns, its bindings to interface units, and the last known state of it on
// each target router. Plain values: a copy is a deep copy.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "api/shared_objects/shared_list.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace cvbgp::api {

// One term; each clause is what follows "from" or "then" on its line.
struct SharedFilterTerm {
  std::string name;
  std::vector<std::string> from;
  std::vector<std::string> then;

  friend bool operator==(const SharedFilterTerm&, const SharedFilterTerm&) = default;
};

// One binding of the filter to a logical unit of one router.
struct SharedFilterAttachment {
  std::string router_id;
  std::string interface;  // "ae0.0", "et-0/0/1.0"
  std::string direction;  // "input" or "output"
  std::string description;  // the unit's, as last read from the router

  friend bool operator==(const SharedFilterAttachment&, const SharedFilterAttachment&) = default;
};

struct SharedFilter {
  std::string name;    // also the filter's name on the routers
  std::string family;  // "inet" or "inet6"; fixed once stored
  std::string description;  // central only, never sent to routers
  std::vector<std::string> extra;  // filter-level lines, before the terms
  std::vector<SharedFilterTerm> terms;
  std::vector<std::string> router_ids;  // empty: every onboarded router
  std::vector<SharedFilterAttachment> attachments;
  std::string source;  // "manual" or "imported from <router>:<filter>"
  std::map<std::string, SharedListRouterStatus> router_status;  // by router id
  base::Time created_at = base::zero_time();
  base::Time updated_at = base::zero_time();

  friend bool operator==(const SharedFilter&, const SharedFilter&) = default;
};

// The state file's and the answers' forms; empty texts and lists are left out.
void to_json(base::Json& j, const SharedFilterTerm& t);
void to_json(base::Json& j, const SharedFilterAttachment& a);
void to_json(base::Json& j, const SharedFilter& f);
base::Result<void> decode_json(const base::Json& j, SharedFilterTerm& t);
base::Result<void> decode_json(const base::Json& j, SharedFilterAttachment& a);
base::Result<void> decode_json(const base::Json& j, SharedFilter& f);

}  // namespace cvbgp::api
