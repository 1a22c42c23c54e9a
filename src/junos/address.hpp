// The "host:port" text that SSH and TCP probes dial; an IPv6 literal goes in
// square brackets, as in [2001:db8::1]:22.
#pragma once

#include <string>
#include <string_view>

namespace cvbgp::junos {

std::string dial_address(std::string_view host, int port);

}  // namespace cvbgp::junos
