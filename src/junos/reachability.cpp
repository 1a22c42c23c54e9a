#include "junos/reachability.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/duration.hpp"
#include "junos/address.hpp"
#include "junos/text_fields.hpp"

namespace cvbgp::junos {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// One connect attempt within `left`; "" on success, else the cause.
std::string try_connect(const addrinfo& ai, std::chrono::milliseconds left) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return std::strerror(errno);
  std::string cause;
  if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      cause = std::strerror(errno);
    } else {
      pollfd p{fd, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      int error = 0;
      socklen_t len = sizeof error;
      if (ready == 0) {
        cause = "i/o timeout";
      } else if (ready < 0) {
        cause = std::strerror(errno);
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        cause = std::strerror(error ? error : errno);
      }
    }
  }
  ::close(fd);
  return cause;
}

}  // namespace

base::Result<void> ping_tcp(std::string_view host, int port, std::chrono::milliseconds timeout) {
  if (port == 0) port = 22;
  if (timeout.count() <= 0) timeout = std::chrono::seconds(5);
  const std::string address = dial_address(host, port);
  const auto deadline = Clock::now() + timeout;

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string host_text(host);
  if (int rc = ::getaddrinfo(host_text.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return base::fail("tcp ping {}: {}", address, gai_strerror(rc));
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);

  std::string cause = "no address";
  for (auto* ai = list.get(); ai; ai = ai->ai_next) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      cause = "i/o timeout";
      break;
    }
    cause = try_connect(*ai, left);
    if (cause.empty()) return {};
  }
  return base::fail("tcp ping {}: {}", address, cause);
}

base::Result<void> verify_reachable(CommandRunner& router) {
  auto reply = router.run_command("show system uptime");
  if (!reply.ok()) return std::unexpected(*reply.error);
  if (trim(reply.output).empty()) return base::fail("router authenticated but returned no CLI output");
  return {};
}

}  // namespace cvbgp::junos
