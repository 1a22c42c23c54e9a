// The benchmark's closing table: one row per reflector, family and client
// count, then the ratios of our speaker to each of the others.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/peers/rr/scenario.hpp"

namespace cvbgp::bench::rr {

struct Row {
  std::string reflector;
  std::string family;
  std::size_t paths = 0;
  std::size_t clients = 0;
  std::optional<test::rr::ScenarioResult> result;
  std::string error;  // when there is no result
};

// `ours`: the reflector the ratios put on top.
std::string format_table(const std::vector<Row>& rows, const std::string& ours);

}  // namespace cvbgp::bench::rr
