// Middleware that every listener puts on its whole router.
#pragma once

#include "http/handler.hpp"

namespace cvbgp::http {

// Contains a handler that throws: writes the failure to standard error and
// answers 500 with no body; the server goes on.
Middleware recovery();

// Logs "API request" at debug with method, path (no query), status and
// latency once the answer is ready, for every request.
Middleware request_logger();

}  // namespace cvbgp::http
