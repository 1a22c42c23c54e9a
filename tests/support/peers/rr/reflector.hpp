// The route reflector under test: our speaker, the whole cv-bgp daemon,
// BIRD 2, FRR bgpd or GoBGP, each set up alike. Every neighbour is an iBGP route-reflector client that
// connects in; the daemon keeps its Adj-RIB-In (the source offers no route
// refresh); one import policy, which at first changes nothing, becomes one
// that adds the marker community to every path when the policy changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

#include "base/error.hpp"

namespace cvbgp::test::rr {

enum class ReflectorKind { speaker, speaker_in_process, daemon, bird, frr, gobgp };
std::string reflector_name(ReflectorKind kind);
base::Result<ReflectorKind> parse_reflector(const std::string& name);

struct ReflectorConfig {
  std::string address;  // its own loopback address
  std::uint16_t port = 0;
  std::uint16_t api_port = 0;  // GoBGP's gRPC API, the daemon's admin API, on `address`
  std::uint16_t metrics_port = 0;  // the daemon's metrics on `address`
  // Every session is iBGP in this AS: one that no mix's AS paths hold.
  std::uint32_t asn = 65550;
  std::vector<std::string> clients;  // the source and every client
  bool v6 = false;  // the family the sessions carry
  // Our speaker run as its own process: the rr_speaker program.
  std::filesystem::path speaker_program;
  // The cv-bgp executable and the stand-in account service it signs in with.
  std::filesystem::path daemon_program;
  std::filesystem::path standin_program;
};

class Reflector {
 public:
  virtual ~Reflector() = default;
  // The process whose CPU time and memory are measured.
  virtual pid_t pid() const = 0;
  // Processes it runs beside that one (each in a group of its own).
  virtual std::vector<pid_t> helper_pids() const { return {}; }
  // Switches to the marking import policy, then soft-resets every peer in
  // and out. Returns once the daemon took the commands; the work may go on.
  virtual base::Result<void> change_policy_and_soft_reset() = 0;
  // What the daemon logged, for failure messages.
  virtual std::string log() = 0;
};

// Starts the daemon and waits until it listens.
base::Result<std::unique_ptr<Reflector>> start_reflector(ReflectorKind kind, const ReflectorConfig& config);

// The individual launchers behind start_reflector().
base::Result<std::unique_ptr<Reflector>> start_speaker_reflector(const ReflectorConfig& config);
base::Result<std::unique_ptr<Reflector>> start_in_process_reflector(const ReflectorConfig& config);
base::Result<std::unique_ptr<Reflector>> start_daemon_reflector(const ReflectorConfig& config);
base::Result<std::unique_ptr<Reflector>> start_bird_reflector(const ReflectorConfig& config);
base::Result<std::unique_ptr<Reflector>> start_frr_reflector(const ReflectorConfig& config);
base::Result<std::unique_ptr<Reflector>> start_gobgp_reflector(const ReflectorConfig& config);

}  // namespace cvbgp::test::rr
