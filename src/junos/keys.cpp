#include "junos/keys.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "crypto/rsa_key_file.hpp"
#include "junos/onboarding.hpp"

namespace cvbgp::junos {
namespace {

base::Result<void> check_router_id(std::string_view id) {
  bool plain = !id.empty() && id.size() <= 128 && id.front() != '.' &&
               std::ranges::all_of(id, [](char c) {
                 return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_' || c == '.';
               });
  if (!plain) return base::fail("invalid router id {:?}: only letters, digits and . _ - are allowed", id);
  return {};
}

}  // namespace

void to_json(base::Json& j, const RouterKeyPair& pair) {
  j = base::Json{{"private_key_path", pair.private_key_path},
                 {"public_key", pair.public_key},
                 {"junos_config", pair.junos_config},
                 {"username", pair.username}};
}

base::Result<RouterKeyPair> generate_router_key(std::string_view key_dir, std::string_view router_id,
                                                std::string_view router_name) {
  if (auto ok = check_router_id(router_id); !ok) return std::unexpected(ok.error());
  auto written = crypto::write_rsa_key_file(key_dir, fmt::format("router-{}.key", base::to_lower(router_id)));
  if (!written) return std::unexpected(written.error());
  return RouterKeyPair{.private_key_path = written->private_key_path,
                       .public_key = written->public_key,
                       .junos_config = onboarding_text(router_name, kManagementUser, written->public_key),
                       .username = std::string(kManagementUser)};
}

}  // namespace cvbgp::junos
