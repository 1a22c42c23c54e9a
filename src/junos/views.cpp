#include "junos/views.hpp"

#include "junos/quoting.hpp"

namespace cvbgp::junos {
namespace {

base::Result<std::string> config_command(std::string_view path) {
  auto checked = check_config_path(path);
  if (!checked) return std::unexpected(checked.error());
  if (path.empty()) return std::string("show configuration");
  return fmt::format("show configuration {}", path);
}

}  // namespace

base::Result<std::string> lookup_route(CommandRunner& router, std::string_view argument) {
  auto checked = check_route_argument(argument);
  if (!checked) return std::unexpected(checked.error());
  return output_of(router.run_command(fmt::format("show route {}", argument)));
}

base::Result<std::string> get_config(CommandRunner& router, std::string_view path) {
  auto command = config_command(path);
  if (!command) return command;
  return output_of(router.run_command(*command));
}

base::Result<std::string> get_config_set(CommandRunner& router, std::string_view path) {
  auto command = config_command(path);
  if (!command) return command;
  return output_of(router.run_command(*command + " | display set"));
}

}  // namespace cvbgp::junos
