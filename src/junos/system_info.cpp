#include "junos/system_info.hpp"

#include "junos/text_fields.hpp"

namespace cvbgp::junos {

void to_json(base::Json& j, const SystemInfo& info) {
  j = base::Json{{"hostname", info.hostname},
                 {"model", info.model},
                 {"version", info.version},
                 {"serial_number", info.serial_no},
                 {"uptime", info.uptime}};
  if (!info.last_reboot.empty()) j["last_reboot"] = info.last_reboot;
}

SystemInfo parse_system_info(std::string_view version_text, std::string_view uptime_text) {
  SystemInfo info;
  for (auto raw : split_lines(version_text)) {
    auto line = trim(raw);
    if (line.starts_with("Hostname:")) {
      info.hostname = trim(line.substr(9));
    } else if (line.starts_with("Model:")) {
      info.model = trim(line.substr(6));
    } else if (line.starts_with("Junos:")) {
      info.version = trim(line.substr(6));
    } else if (line.starts_with("JUNOS") && info.version.empty()) {
      info.version = line;
    }
  }
  for (auto raw : split_lines(uptime_text))
    if (raw.find("booted") != std::string_view::npos) info.uptime = trim(raw);
  return info;
}

base::Result<SystemInfo> get_system_info(CommandRunner& router) {
  auto version = router.run_command("show version");
  if (!version.ok()) return std::unexpected(*version.error);
  auto uptime = router.run_command("show system uptime | match System");
  return parse_system_info(version.output, uptime.ok() ? std::string_view(uptime.output) : std::string_view());
}

}  // namespace cvbgp::junos
