// Hides secrets in Junos text before it is shown in a preview or written to a
// log: the value after a secret keyword (authentication-key, encrypted-password,
// simple-password, secret, key of an md5 entry, pre-shared-key text) becomes
// "********", keeping its quotes. Everything else is returned unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cvbgp::junos {

std::string mask_secrets(std::string_view text);
std::vector<std::string> mask_secrets(const std::vector<std::string>& lines);

}  // namespace cvbgp::junos
