/*
 * Supplies one pusher without objects, built on first use, so that code needing a
 * SharedObjectPusher can hold a reference before a real one exists.
 */
#include "api/shared_objects/shared_object_pusher.hpp"

namespace cvbgp::api {

namespace {

class NoSharedObjects final : public SharedObjectPusher {
 public:
  std::vector<std::string> names() const override { return {}; }
  std::optional<std::vector<base::Json>> push(std::string_view, int) override { return std::nullopt; }
};

}  // namespace

SharedObjectPusher& no_shared_objects() {
  static NoSharedObjects none;
  return none;
}

}  // namespace cvbgp::api
