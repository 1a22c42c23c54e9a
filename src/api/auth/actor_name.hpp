// The name recorded as the author of a change: a deployer key wins over the
// principal that the deployer guard also sets.
#pragma once

#include <string>

#include "http/request.hpp"

namespace cvbgp::api {

// The deployer key's name, else the principal's username, else "".
std::string actor_name(const http::Request& req);

}  // namespace cvbgp::api
