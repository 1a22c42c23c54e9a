/*
 * Fills pages_ from the templates embedded in the program; if finding or parsing them fails, it
 * logs a warning and returns with pages_ untouched, so the failure does not reach the caller.
 */
#include "api/server.hpp"
#include "base/log.hpp"
#include "embedded/admin_site.hpp"

namespace cvbgp::api {

void Server::setup_templates() {
  auto tree = embedded::admin_site().sub("templates");
  if (!tree) {
    base::log::warn("Failed to load embedded templates, GUI disabled", {{"error", tree.error()}});
    return;
  }
  auto set = http::TemplateSet::parse(*tree);
  if (!set) {
    base::log::warn("Failed to parse templates, GUI disabled", {{"error", set.error()}});
    return;
  }
  pages_ = std::move(*set);
}

}  // namespace cvbgp::api
