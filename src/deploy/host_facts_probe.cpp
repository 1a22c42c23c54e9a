/*
 * Builds one shell script that prints what it finds about a host as key=value lines, and turns
 * that text back into a HostFacts record. The two halves share nothing but the key names, so a key
 * renamed in the script must be renamed in the parser as well. The systemd, port179, existing and
 * running lines are printed only when the fact holds: the parser sets those flags from the key
 * alone and leaves them untouched when the line is missing.
 */
#include "deploy/host_facts_probe.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include "base/ascii.hpp"

namespace cvbgp::deploy {
namespace {

// The script's own pattern takes any digits, so an octet of 999 gets past it and is refused here.
// The error code overload keeps bad text from throwing.
bool is_ipv4_text(const std::string& text) {
  boost::system::error_code ec;
  boost::asio::ip::make_address_v4(text, ec);
  return !ec;
}

}  // namespace

std::string fact_probe_command() {
  // The pattern ':179 ' ends in a space so that a listener on port 1790 does not count as port
  // 179.
  return "echo \"hostname=$(hostname)\"; "
         "echo \"arch=$(uname -m)\"; "
         ". /etc/os-release 2>/dev/null && echo \"os=$PRETTY_NAME\"; "
         "echo \"ip=$(hostname -I 2>/dev/null | tr ' ' '\\n' | grep -m1 -E '^[0-9]+(\\.[0-9]+){3}$')\"; "
         "command -v systemctl >/dev/null && echo systemd=yes; "
         "(ss -tln 2>/dev/null || netstat -tln 2>/dev/null) | grep -q ':179 ' && echo port179=busy; "
         "[ -f /opt/cv-bgp/cv-bgp ] && echo existing=yes; "
         "systemctl is-active --quiet cv-bgp 2>/dev/null && echo running=yes; "
         "true";
}

base::Result<HostFacts> parse_host_facts(std::string_view output, base::Time checked_at) {
  HostFacts f;
  f.checked_at = checked_at;
  while (!output.empty()) {
    // Without a final line feed `end` is npos: the line is then the whole rest, and the emptied
    // view ends the loop.
    auto end = output.find('\n');
    std::string_view line = base::trim_space(output.substr(0, end));
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    // Cut at the first '=', so "os=A=B" gives the value "A=B". An unknown key is ignored, and a
    // repeated one overwrites the earlier value.
    std::string_view key = line.substr(0, eq);
    std::string value(line.substr(eq + 1));
    if (key == "hostname") f.hostname = value;
    else if (key == "arch") f.arch = value;
    else if (key == "os") f.os = value;
    else if (key == "ip") f.primary_ip = value;
    else if (key == "systemd") f.has_systemd = true;
    else if (key == "port179") f.port_179_in_use = true;
    else if (key == "existing") f.existing_install = true;
    else if (key == "running") f.existing_running = true;
  }
  if (f.primary_ip.empty() || !is_ipv4_text(f.primary_ip))
    return base::fail("could not determine host primary IP (hostname -I empty)");
  if (!f.has_systemd) return base::fail("host has no systemd — automated deploy requires a systemd distro");
  return f;
}

}  // namespace cvbgp::deploy
