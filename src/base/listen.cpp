#include "base/listen.hpp"

#include <charconv>

namespace cvbgp::base {

Result<ListenAddress> parse_listen_address(std::string_view text) {
  if (text.empty()) return ListenAddress{"", 80};
  auto bad = [&] { return fail("invalid listen address {:?}", std::string(text)); };
  ListenAddress out;
  std::string_view port_text;
  if (text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return bad();
    out.host = std::string(text.substr(1, close - 1));
    port_text = text.substr(close + 2);
  } else {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad();
    out.host = std::string(text.substr(0, colon));
    if (out.host.find(':') != std::string::npos) return bad();  // IPv6 needs brackets
    port_text = text.substr(colon + 1);
  }
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
    return bad();
  out.port = static_cast<std::uint16_t>(port);
  return out;
}

}  // namespace cvbgp::base
