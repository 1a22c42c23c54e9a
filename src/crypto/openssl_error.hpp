// The text of OpenSSL's oldest queued error, for an error message.
#pragma once

#include <string>

namespace cvbgp::crypto {

// Takes the oldest error off this thread's queue and clears the rest, so that
// the next failure reports its own; "unknown OpenSSL error" when none is queued.
std::string openssl_error();

}  // namespace cvbgp::crypto
