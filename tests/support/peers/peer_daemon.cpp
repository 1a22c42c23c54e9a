#include "support/peers/peer_daemon.hpp"

#include <stdexcept>

#include <unistd.h>

#include "support/machine_slot.hpp"
#include "support/peers/daemons.hpp"
#include "support/peers/process.hpp"

namespace cvbgp::test::peers {

std::string kind_name(Kind kind) {
  switch (kind) {
    case Kind::bird: return "bird";
    case Kind::frr: return "frr";
    case Kind::gobgp: return "gobgp";
    case Kind::exabgp: return "exabgp";
  }
  return "?";
}

bool PeerDaemon::wait_established(const std::string& neighbor, std::chrono::milliseconds timeout) {
  return wait_until([&] { return session(neighbor).established; }, timeout);
}

bool PeerDaemon::wait_down(const std::string& neighbor, std::chrono::milliseconds timeout) {
  return wait_until([&] { return !session(neighbor).established; }, timeout);
}

bool available(Kind kind) {
  const char* programs[2] = {nullptr, nullptr};
  switch (kind) {
    case Kind::bird: programs[0] = "/usr/sbin/bird", programs[1] = "/usr/sbin/birdc"; break;
    case Kind::frr: programs[0] = "/usr/lib/frr/bgpd", programs[1] = "/usr/bin/vtysh"; break;
    case Kind::gobgp: programs[0] = "/usr/bin/gobgpd", programs[1] = "/usr/bin/gobgp"; break;
    case Kind::exabgp: programs[0] = "/usr/sbin/exabgp", programs[1] = "/usr/bin/python3"; break;
  }
  for (auto* p : programs)
    if (p && access(p, X_OK) != 0) return false;
  return true;
}

std::unique_ptr<PeerDaemon> start(Kind kind, DaemonConfig config) {
  hold_machine_slot(SlotKind::daemon);
  if (config.router_id.empty()) config.router_id = config.address;
  switch (kind) {
    case Kind::bird: return start_bird(std::move(config));
    case Kind::frr: return start_frr(std::move(config));
    case Kind::gobgp: return start_gobgp(std::move(config));
    case Kind::exabgp: return start_exabgp(std::move(config));
  }
  throw std::runtime_error("unknown daemon kind");
}

}  // namespace cvbgp::test::peers
