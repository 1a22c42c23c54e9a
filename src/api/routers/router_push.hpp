// The rollback window of the routes that push through `shared_list_push` or
// the backbone tail: below 1 means 5, no upper bound of their own.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace cvbgp::api {

// Minutes beyond what commit confirmed takes (65535) are refused before any contact.
base::Result<int> router_push_minutes(std::int64_t minutes);

}  // namespace cvbgp::api
