/*
 * Loads the console templates from the embedded site, turning either failure into a warning and an
 * empty result so that the caller can go on without pages.
 */
#include "api/console/page_templates.hpp"

#include "base/log.hpp"
#include "embedded/admin_site.hpp"

namespace cvbgp::api::console {

std::optional<http::TemplateSet> load_page_templates() {
  auto tree = embedded::admin_site().sub("templates");
  if (!tree) {
    base::log::warn("Failed to load embedded templates, GUI disabled", {{"error", tree.error()}});
    return std::nullopt;
  }
  auto set = http::TemplateSet::parse(*tree);
  if (!set) {
    base::log::warn("Failed to parse templates, GUI disabled", {{"error", set.error()}});
    return std::nullopt;
  }
  // Moves the set out of the result into the returned optional.
  return std::move(*set);
}

}  // namespace cvbgp::api::console
