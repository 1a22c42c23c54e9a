// The router's configuration trees that the reconciler reads, in set form,
// joined by line feeds.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include "http/response.hpp"
#include "junos/runner.hpp"

namespace cvbgp::api {

// Reads each tree with "show configuration <tree> | display set", in order;
// the first failure is a 502 "fetch <tree>: <error>".
std::expected<std::string, http::Response> read_live_trees(junos::CommandRunner& router,
                                                           std::initializer_list<std::string_view> trees);

}  // namespace cvbgp::api
