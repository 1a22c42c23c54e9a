// The guard in front of every /api route of the edge: the caller presents
// the central's shared secret in X-Edge-Secret.
#pragma once

#include <string>

#include "http/handler.hpp"

namespace cvbgp::edge::api {

// Admits a request only when `secret` is not empty and the header equals it;
// otherwise 401 {"error": "invalid secret"} and no handler runs.
http::Middleware secret_guard(std::string secret);

}  // namespace cvbgp::edge::api
