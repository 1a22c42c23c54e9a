#include "junos/address.hpp"

#include <fmt/format.h>

namespace cvbgp::junos {

std::string dial_address(std::string_view host, int port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

}  // namespace cvbgp::junos
