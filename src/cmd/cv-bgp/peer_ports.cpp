#include "cmd/cv-bgp/peer_ports.hpp"

#include <charconv>

#include "base/ascii.hpp"
#include "base/ip.hpp"

namespace cvbgp::cmd {

base::Result<std::map<std::string, std::uint16_t, std::less<>>> parse_peer_ports(std::string_view text) {
  std::map<std::string, std::uint16_t, std::less<>> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = base::trim_space(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    if (item.empty()) continue;
    auto eq = item.find('=');
    if (eq == std::string_view::npos) return base::fail("{}: item {:?} is not address=port", kPeerPortsVariable, item);
    auto address = base::trim_space(item.substr(0, eq));
    auto port_text = base::trim_space(item.substr(eq + 1));
    auto ip = base::IpAddress::parse(address);
    if (!ip) return base::fail("{}: {:?} is not an IP address", kPeerPortsVariable, address);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc{} || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
      return base::fail("{}: {:?} is not a port from 1 to 65535", kPeerPortsVariable, port_text);
    out[ip->to_string()] = static_cast<std::uint16_t>(port);
  }
  return out;
}

}  // namespace cvbgp::cmd
