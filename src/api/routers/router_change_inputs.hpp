// What router change routes read from a request besides the body: decimal
// queries, the rollback window's minutes, and who asked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "http/request.hpp"

namespace cvbgp::api {

// A decimal query value (`fallback` when absent); text that is not a number reads as 0.
std::int64_t router_query_int(const http::Request& req, std::string_view name, std::string_view fallback);
// 0 (the default window) to 65535.
base::Result<void> check_confirm_minutes(std::int64_t minutes);
// The signed-in user's or admin key's name; empty without one.
std::string router_principal_name(const http::Request& req);

}  // namespace cvbgp::api
