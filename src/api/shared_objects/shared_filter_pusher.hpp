// The shared firewall filters as the background sync pushes them: the same
// per-router sync as the Sync button, on onboarded targets only.
#pragma once

#include "api/shared_objects/shared_filter_routes.hpp"
#include "api/shared_objects/shared_filter_store.hpp"
#include "api/shared_objects/shared_object_pusher.hpp"

namespace cvbgp::api {

class SharedFilterPusher final : public SharedObjectPusher {
 public:
  // Both outlive the pusher.
  SharedFilterPusher(SharedFilterStore& store, SharedFilterRoutes& filters) : store_(store), filters_(filters) {}

  std::vector<std::string> names() const override;
  std::optional<std::vector<base::Json>> push(std::string_view name, int minutes) override;

 private:
  SharedFilterStore& store_;
  SharedFilterRoutes& filters_;
};

}  // namespace cvbgp::api
