// The shared prefix lists as the background sync pushes them: the same
// per-router sync as the Sync button, on onboarded targets only.
#pragma once

#include "api/shared_objects/shared_list_routes.hpp"
#include "api/shared_objects/shared_list_store.hpp"
#include "api/shared_objects/shared_object_pusher.hpp"

namespace cvbgp::api {

class SharedListPusher final : public SharedObjectPusher {
 public:
  // Both outlive the pusher.
  SharedListPusher(SharedListStore& store, SharedListRoutes& lists) : store_(store), lists_(lists) {}

  std::vector<std::string> names() const override;
  std::optional<std::vector<base::Json>> push(std::string_view name, int minutes) override;

 private:
  SharedListStore& store_;
  SharedListRoutes& lists_;
};

}  // namespace cvbgp::api
