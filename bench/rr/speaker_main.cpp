// rr_speaker: our speaker as the benchmark's route reflector, in a process
// of its own so that its CPU time and memory are measured alone.
//
//   rr_speaker --address 127.0.60.1 --port 17900 --asn 65000 [--ipv6] --client 127.0.60.2 ...
//
// SIGUSR1: switch to the marking import policy and soft-reset every client
// in and out; SIGTERM or SIGINT: stop.
#include <charconv>
#include <csignal>
#include <iostream>
#include <string>

#include "speaker/speaker.hpp"
#include "support/peers/rr/speaker_setup.hpp"

namespace {

using namespace cvbgp;

template <typename T>
bool number(const std::string& text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

base::Result<test::rr::ReflectorConfig> parse(int argc, char** argv) {
  test::rr::ReflectorConfig c;
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--ipv6") {
      c.v6 = true;
      continue;
    }
    if (i + 1 >= argc) return base::fail("{} needs a value", flag);
    std::string value = argv[++i];
    if (flag == "--address") {
      c.address = value;
    } else if (flag == "--port") {
      if (!number(value, c.port)) return base::fail("--port: {:?} is not a port", value);
    } else if (flag == "--asn") {
      if (!number(value, c.asn)) return base::fail("--asn: {:?} is not an AS number", value);
    } else if (flag == "--client") {
      c.clients.push_back(value);
    } else {
      return base::fail("unknown flag {}", flag);
    }
  }
  if (c.address.empty()) return base::fail("--address is required");
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  auto config = parse(argc, argv);
  if (!config) {
    std::cerr << "rr_speaker: " << config.error().message() << "\n";
    return 2;
  }
  // Signals wait for the main thread; the speaker's threads inherit the mask.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  speaker::Speaker speaker;
  auto ctx = base::Context::background();
  if (auto started = speaker.start(ctx, test::rr::speaker_global_config(*config)); !started) {
    std::cerr << "rr_speaker: start: " << started.error().message() << "\n";
    return 1;
  }
  if (auto added = test::rr::add_reflector_clients(speaker, *config); !added) {
    std::cerr << "rr_speaker: " << added.error().message() << "\n";
    return 1;
  }
  std::cout << "rr_speaker listening on port " << speaker.listening_port() << std::endl;
  for (;;) {
    int s = 0;
    sigwait(&signals, &s);
    if (s != SIGUSR1) break;
    auto reset = test::rr::mark_and_soft_reset(speaker, *config);
    if (!reset) std::cout << "rr_speaker: policy change: " << reset.error().message() << std::endl;
    std::cout << "rr_speaker: soft reset issued" << std::endl;
  }
  (void)speaker.stop(ctx);
  return 0;
}
