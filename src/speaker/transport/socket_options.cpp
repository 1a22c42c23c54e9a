#include "speaker/transport/socket_options.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cvbgp::speaker::transport {

base::Result<void> set_md5_key(int fd, const base::IpAddress& peer, std::string_view key) {
  if (key.size() > TCP_MD5SIG_MAXKEYLEN) return base::fail("TCP MD5 key longer than {} bytes", TCP_MD5SIG_MAXKEYLEN);
  // A v6 socket sees IPv4 peers as mapped addresses.
  sockaddr_storage own{};
  socklen_t own_len = sizeof own;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_len) != 0)
    return base::fail("getsockname: {}", std::strerror(errno));

  tcp_md5sig sig{};
  if (own.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&sig.tcpm_addr);
    a->sin6_family = AF_INET6;
    auto v6 = peer.is_v4() ? peer.to_v4_mapped() : peer;
    std::memcpy(&a->sin6_addr, v6.data(), 16);
  } else {
    if (!peer.is_v4()) return base::fail("TCP MD5 key for {} on an IPv4 socket", peer.to_string());
    auto* a = reinterpret_cast<sockaddr_in*>(&sig.tcpm_addr);
    a->sin_family = AF_INET;
    std::memcpy(&a->sin_addr, peer.data(), 4);
  }
  sig.tcpm_keylen = static_cast<std::uint16_t>(key.size());
  std::memcpy(sig.tcpm_key, key.data(), key.size());
  if (setsockopt(fd, IPPROTO_TCP, TCP_MD5SIG, &sig, sizeof sig) != 0) {
    // Removing a key that was never set is no failure.
    if (key.empty() && errno == ENOENT) return {};
    return base::fail("TCP_MD5SIG: {}", std::strerror(errno));
  }
  return {};
}

base::Result<void> set_ttl(int fd, base::Family family, int ttl) {
  int rc = family == base::Family::v6 ? setsockopt(fd, IPPROTO_IPV6, IPV6_UNICAST_HOPS, &ttl, sizeof ttl)
                                      : setsockopt(fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  if (rc != 0) return base::fail("setting TTL {}: {}", ttl, std::strerror(errno));
  return {};
}

bool md5_supported() {
  static const bool supported = [] {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    auto peer = base::IpAddress::v4(0x7f000001u);
    bool ok = set_md5_key(fd, peer, "probe").has_value();
    close(fd);
    return ok;
  }();
  return supported;
}

}  // namespace cvbgp::speaker::transport
