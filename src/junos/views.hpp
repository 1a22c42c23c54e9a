// The router's text handed back unchanged: configuration (whole, below a
// hierarchy path, or in set form) and route lookups. Paths and lookup
// arguments are checked first (quoting.hpp) so they can't add a pipe or a command.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

// "show route <argument>"; the argument is an address or a prefix.
base::Result<std::string> lookup_route(CommandRunner& router, std::string_view argument);
// "show configuration [path]".
base::Result<std::string> get_config(CommandRunner& router, std::string_view path = {});
// "show configuration [path] | display set".
base::Result<std::string> get_config_set(CommandRunner& router, std::string_view path = {});

}  // namespace cvbgp::junos
