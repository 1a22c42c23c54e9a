// Route counts per routing table: "show route summary". Reads both the form
// where the table name stands on its own line and the usual one-line form
// "inet.0: 5 destinations, 7 routes (5 active, 0 holddown, 2 hidden)".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct RouteSummary {
  std::string table;
  std::int64_t destinations = 0;
  std::int64_t routes = 0;
  std::int64_t active_routes = 0;
  std::int64_t holddown_count = 0;
  std::int64_t hidden_count = 0;
};

void to_json(base::Json& j, const RouteSummary& summary);

std::vector<RouteSummary> parse_route_summary(std::string_view text);
base::Result<std::vector<RouteSummary>> get_route_summary(CommandRunner& router);

}  // namespace cvbgp::junos
