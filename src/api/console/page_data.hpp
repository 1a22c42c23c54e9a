// The data a console page template receives: the page title, the signed-in
// principal, the build's version and the local ASN, then the page's own keys
// (a page key of the same name replaces a base key).
//
// Beside those the frame gets `sidebarAS` ("AS<asn>", absent for ASN 0),
// because a template cannot tell a 0 apart from another number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "http/request.hpp"

namespace cvbgp::api::console {

struct PageFrame {
  std::string version;     // the build's version text
  std::uint32_t asn = 0;   // the BGP server's local ASN
};

// `page_keys` is an object, or null for none.
base::Json page_data(const http::Request& req, std::string_view title, const PageFrame& frame,
                     const base::Json& page_keys = nullptr);

}  // namespace cvbgp::api::console
