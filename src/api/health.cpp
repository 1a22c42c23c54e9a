/*
 * Answers with a fixed "ok" and the version, probing no subsystem.
 */
#include "api/server.hpp"

namespace cvbgp::api {

http::Response Server::handle_health(http::Request&) {
  return http::json(base::Json{{"status", "ok"}, {"version", runtime_.version}});
}

}  // namespace cvbgp::api
