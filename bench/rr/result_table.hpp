// The benchmark's closing table, per route mix: one row per reflector,
// family and client count with each figure's median over the rounds and its
// range [min-max], the memory each added client cost, then each reflector's
// ratios to the baseline (BIRD), each ratio taken within one round.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "support/peers/rr/scenario.hpp"

namespace cvbgp::bench::rr {

struct Row {
  std::string reflector;
  std::string mix;
  std::string family;
  std::size_t paths = 0;
  std::size_t clients = 0;
  int round = 0;
  std::optional<test::rr::ScenarioResult> result;
  std::string error;  // when there is no result
};

// `baseline`: the reflector the ratios divide by.
std::string format_table(const std::vector<Row>& rows, const std::string& baseline);

}  // namespace cvbgp::bench::rr
