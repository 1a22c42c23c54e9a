/*
 * Fetches several configuration trees from one router and joins them into one text. A failed tree
 * discards what was read before it, so callers get all the trees or an error answer.
 */
#include "api/routers/router_live_text.hpp"

#include <fmt/format.h>

#include "junos/views.hpp"

namespace cvbgp::api {

std::expected<std::string, http::Response> read_live_trees(junos::CommandRunner& router,
                                                           std::initializer_list<std::string_view> trees) {
  std::string text;
  // Kept apart from the text itself, so that an empty first tree is still followed by a separator.
  bool first = true;
  for (auto tree : trees) {
    auto part = junos::get_config_set(router, tree);
    if (!part)
      return std::unexpected(
          http::error(http::Status::bad_gateway, fmt::format("fetch {}: {}", tree, part.error().message())));
    if (!first) text += "\n";
    first = false;
    text += *part;
  }
  return text;
}

}  // namespace cvbgp::api
