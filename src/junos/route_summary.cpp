#include "junos/route_summary.hpp"

#include <array>
#include <charconv>
#include <optional>

#include "base/ascii.hpp"
#include "junos/text_fields.hpp"

namespace cvbgp::junos {
namespace {

// Reads "%d destinations, %d routes (%d active, %d holddown, %d hidden)" as far
// as the text matches; a space in the pattern matches any run of spaces.
void read_counts(std::string_view text, RouteSummary& r) {
  struct Step {
    std::int64_t RouteSummary::*target;
    std::string_view after;
  };
  const std::array<Step, 5> steps = {{{&RouteSummary::destinations, " destinations, "},
                                      {&RouteSummary::routes, " routes ("},
                                      {&RouteSummary::active_routes, " active, "},
                                      {&RouteSummary::holddown_count, " holddown, "},
                                      {&RouteSummary::hidden_count, " hidden)"}}};
  auto skip_spaces = [&] {
    while (!text.empty() && base::is_blank(text.front())) text.remove_prefix(1);
  };
  for (const auto& step : steps) {
    skip_spaces();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc()) return;
    r.*step.target = value;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    for (char c : step.after) {
      if (c == ' ') {
        skip_spaces();
      } else if (!text.empty() && text.front() == c) {
        text.remove_prefix(1);
      } else {
        return;
      }
    }
  }
}

// "inet.0: 5 destinations, ..." names its table and its counts on one line.
std::optional<std::string_view> one_line_table(std::string_view line, std::string_view& counts) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto name = line.substr(0, colon);
  if (name.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
  auto rest = trim(line.substr(colon + 1));
  if (rest.empty() || rest.front() < '0' || rest.front() > '9' || rest.find("destinations") == std::string_view::npos)
    return std::nullopt;
  counts = rest;
  return name;
}

}  // namespace

void to_json(base::Json& j, const RouteSummary& r) {
  j = base::Json{{"table", r.table},
                 {"destinations", r.destinations},
                 {"routes", r.routes},
                 {"active_routes", r.active_routes},
                 {"holddown", r.holddown_count},
                 {"hidden", r.hidden_count}};
}

std::vector<RouteSummary> parse_route_summary(std::string_view text) {
  std::vector<RouteSummary> out;
  std::optional<RouteSummary> open;
  auto start = [&](std::string_view name) {
    if (open) out.push_back(std::move(*open));
    open = RouteSummary{.table = std::string(name)};
  };
  for (auto raw : split_lines(text)) {
    auto line = trim(raw);
    std::string_view counts;
    if (line.ends_with(':')) {
      start(line.substr(0, line.size() - 1));
    } else if (auto name = one_line_table(line, counts)) {
      start(*name);
      read_counts(counts, *open);
    } else if (open && line.find("destinations") != std::string_view::npos) {
      read_counts(line, *open);
    }
  }
  if (open) out.push_back(std::move(*open));
  return out;
}

base::Result<std::vector<RouteSummary>> get_route_summary(CommandRunner& router) {
  return read_parsed(router, "show route summary", parse_route_summary);
}

}  // namespace cvbgp::junos
