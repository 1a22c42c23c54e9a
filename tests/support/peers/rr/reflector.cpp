/*
 * Maps reflector kinds to names and back through one table, and turns a kind into a running
 * reflector by handing the configuration to that kind's launcher. The launcher's result goes back
 * unchanged, errors included.
 */
#include "support/peers/rr/reflector.hpp"

#include <array>
#include <utility>

namespace cvbgp::test::rr {
namespace {

constexpr std::array<std::pair<ReflectorKind, const char*>, 6> kNames{{
    {ReflectorKind::speaker, "cv-bgp"},
    {ReflectorKind::speaker_in_process, "cv-bgp-in-process"},
    {ReflectorKind::daemon, "cv-bgp-daemon"},
    {ReflectorKind::bird, "bird"},
    {ReflectorKind::frr, "frr"},
    {ReflectorKind::gobgp, "gobgp"},
}};

}  // namespace

std::string reflector_name(ReflectorKind kind) {
  for (const auto& [k, name] : kNames)
    if (k == kind) return name;
  return "?";
}

base::Result<ReflectorKind> parse_reflector(const std::string& name) {
  for (const auto& [k, n] : kNames)
    if (name == n) return k;
  // The names are typed out by hand, so a new row in kNames needs its name here too.
  return base::fail("unknown reflector {:?} (cv-bgp, cv-bgp-in-process, cv-bgp-daemon, bird, frr, gobgp)", name);
}

base::Result<std::unique_ptr<Reflector>> start_reflector(ReflectorKind kind, const ReflectorConfig& config) {
  switch (kind) {
    case ReflectorKind::speaker: return start_speaker_reflector(config);
    case ReflectorKind::speaker_in_process: return start_in_process_reflector(config);
    case ReflectorKind::daemon: return start_daemon_reflector(config);
    case ReflectorKind::bird: return start_bird_reflector(config);
    case ReflectorKind::frr: return start_frr_reflector(config);
    case ReflectorKind::gobgp: return start_gobgp_reflector(config);
  }
  // The switch has no default, so compilers can warn about a kind without a case; only a value
  // outside the enumerators gets here.
  return base::fail("unknown reflector");
}

}  // namespace cvbgp::test::rr
