#include "cmd/cv-bgp/flags.hpp"

#include <fmt/format.h>

namespace cvbgp::cmd {

namespace {

bool parse_bool(const std::string& v, bool& out) {
  for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
    if (v == t) return out = true, true;
  for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
    if (v == f) return out = false, true;
  return false;
}

FlagParse error(std::string message) {
  FlagParse p;
  p.outcome = FlagParse::Outcome::error;
  p.message = std::move(message);
  return p;
}

}  // namespace

FlagParse parse_flags(const std::vector<std::string>& args) {
  FlagParse result;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ends the flags
    std::size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return error("bad flag syntax: " + arg);
    std::string value;
    bool has_value = false;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      has_value = true;
    }
    if (name == "version") {
      if (!has_value) {
        result.flags.version = true;
      } else if (!parse_bool(value, result.flags.version)) {
        return error(fmt::format("invalid boolean value \"{}\" for -version: parse error", value));
      }
    } else if (name == "config") {
      if (!has_value) {
        if (i + 1 >= args.size()) return error("flag needs an argument: -config");
        value = args[++i];
      }
      result.flags.config = value;
    } else if (name == "h" || name == "help") {
      result.outcome = FlagParse::Outcome::help;
      return result;
    } else {
      return error("flag provided but not defined: -" + name);
    }
  }
  return result;
}

std::string usage(const std::string& program) {
  return fmt::format(
      "Usage of {}:\n"
      "  -config string\n"
      "    \tPath to config file\n"
      "  -version\n"
      "    \tPrint version and exit\n",
      program);
}

}  // namespace cvbgp::cmd
