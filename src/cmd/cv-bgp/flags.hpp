// The command line: -config and -version, in the usual single-dash flag syntax
// (-x, --x, -x=v, -x v; booleans take no separate value).
#pragma once

#include <string>
#include <vector>

namespace cvbgp::cmd {

struct Flags {
  std::string config;
  bool version = false;
};

struct FlagParse {
  enum class Outcome { run, help, error } outcome = Outcome::run;
  Flags flags;
  std::string message;  // for errors: the first line to print before the usage
};

FlagParse parse_flags(const std::vector<std::string>& args);
std::string usage(const std::string& program);

}  // namespace cvbgp::cmd
