// The router's identity: "show version", then "show system uptime | match System".
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "junos/runner.hpp"

namespace cvbgp::junos {

struct SystemInfo {
  std::string hostname;
  std::string model;
  std::string version;
  std::string serial_no;  // not read
  std::string uptime;
  std::string last_reboot;  // not read
};

void to_json(base::Json& j, const SystemInfo& info);

SystemInfo parse_system_info(std::string_view version_text, std::string_view uptime_text);
// Fails only when "show version" fails; the uptime command is optional.
base::Result<SystemInfo> get_system_info(CommandRunner& router);

}  // namespace cvbgp::junos
