// Same-origin checks on browser requests: the /ws handshake and the
// cookie-authenticated changes of the API accept only the page's own origin.
#pragma once

#include <string_view>

namespace cvbgp::api {

// A Host header that may stand in a URL as it is: a name, IPv4 address or
// bracketed IPv6 address with an optional port, nothing else.
bool valid_host(std::string_view host);

// Whether `origin` ("scheme://host[:port]") names the same host and port as
// `host`, compared without regard to case. "null" and malformed origins do not.
bool same_origin(std::string_view origin, std::string_view host);

}  // namespace cvbgp::api
