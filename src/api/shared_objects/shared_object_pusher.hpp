// One kind of shared object as the background sync pushes it: the shared
// prefix lists, and the shared firewall filters once they exist.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace cvbgp::api {

class SharedObjectPusher {
 public:
  virtual ~SharedObjectPusher() = default;

  // Every stored object's name, ascending.
  virtual std::vector<std::string> names() const = 0;
  // Brings the object onto each of its onboarded targets, one after another,
  // for real, with commit confirmed for `minutes` and the probe, storing each
  // router's status. One result per router visited, each with "router_name",
  // "status" ("synced" or another), "commands" and "error". None when no
  // object has that name. Blocking.
  virtual std::optional<std::vector<base::Json>> push(std::string_view name, int minutes) = 0;
};

// No objects: every push finds its object gone.
SharedObjectPusher& no_shared_objects();

}  // namespace cvbgp::api
