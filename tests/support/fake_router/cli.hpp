// The fake router's CLI: runs a script of lines, one after another, against
// the canned outputs and the configuration engine. Not thread-safe; the fake
// router holds its lock around it.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "support/fake_router/config_engine.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::test::fake {

struct CliWorld {
  ConfigEngine& engine;
  const std::map<std::string, FakeRouter::Reply, std::less<>>& outputs;
  const std::string& reject_line;  // empty: commits succeed
  const std::string& refuse_text;  // configuration lines holding it are refused; empty: none
  double now_minutes;
};

// The output of every line joined; the error text joined; the last non-zero
// exit status, or none when a canned reply had none.
FakeRouter::Reply run_cli(CliWorld& world, std::string_view script);

}  // namespace cvbgp::test::fake
