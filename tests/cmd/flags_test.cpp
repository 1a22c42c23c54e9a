#include "cmd/cv-bgp/flags.hpp"

#include <gtest/gtest.h>

namespace cvbgp::cmd {
namespace {

using Outcome = FlagParse::Outcome;

TEST(Flags, Table) {
  struct Case {
    std::vector<std::string> args;
    Outcome outcome;
    std::string config;
    bool version;
    std::string message;
  };
  const Case cases[] = {
      {{}, Outcome::run, "", false, ""},
      {{"-config", "/etc/x.yaml"}, Outcome::run, "/etc/x.yaml", false, ""},
      {{"--config=/etc/x.yaml"}, Outcome::run, "/etc/x.yaml", false, ""},
      {{"-config=a=b"}, Outcome::run, "a=b", false, ""},
      {{"-version"}, Outcome::run, "", true, ""},
      {{"--version", "-config", "missing.yaml"}, Outcome::run, "missing.yaml", true, ""},
      {{"-version=false"}, Outcome::run, "", false, ""},
      {{"-version", "extra", "-bogus"}, Outcome::run, "", true, ""},  // flags end at the first argument
      {{"--", "-bogus"}, Outcome::run, "", false, ""},
      {{"-bogus"}, Outcome::error, "", false, "flag provided but not defined: -bogus"},
      {{"-config"}, Outcome::error, "", false, "flag needs an argument: -config"},
      {{"-version=maybe"}, Outcome::error, "", false, "invalid boolean value \"maybe\" for -version: parse error"},
      {{"---config"}, Outcome::error, "", false, "bad flag syntax: ---config"},
      {{"-h"}, Outcome::help, "", false, ""},
      {{"-help"}, Outcome::help, "", false, ""},
  };
  for (const auto& c : cases) {
    auto p = parse_flags(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(p.outcome, c.outcome) << label;
    if (c.outcome == Outcome::run) {
      EXPECT_EQ(p.flags.config, c.config) << label;
      EXPECT_EQ(p.flags.version, c.version) << label;
    }
    if (c.outcome == Outcome::error) {
      EXPECT_EQ(p.message, c.message) << label;
    }
  }
}

TEST(Flags, UsageListsBothFlags) {
  EXPECT_EQ(usage("cv-bgp"),
            "Usage of cv-bgp:\n  -config string\n    \tPath to config file\n  -version\n    \tPrint version and exit\n");
}

}  // namespace
}  // namespace cvbgp::cmd
