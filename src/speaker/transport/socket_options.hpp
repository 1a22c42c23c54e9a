// Linux socket options of BGP transport: TCP MD5 signatures and TTLs.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/ip.hpp"

namespace cvbgp::speaker::transport {

// Sets (or with an empty key, removes) the RFC 2385 key for `peer` on a
// listening or connecting socket. The key is at most 80 bytes.
base::Result<void> set_md5_key(int fd, const base::IpAddress& peer, std::string_view key);
// IP_TTL or IPV6_UNICAST_HOPS, by the socket's family.
base::Result<void> set_ttl(int fd, base::Family family, int ttl);
// Whether the kernel accepts TCP_MD5SIG at all (checked once on a scratch socket).
bool md5_supported();

}  // namespace cvbgp::speaker::transport
