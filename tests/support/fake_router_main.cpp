// cvbgp-fake-router: a fake MX204 over SSH on loopback, for browser tests and
// for trying the router pages locally. Never expose it beyond the machine.
//
//   cvbgp-fake-router [-listen 127.0.0.1] [-root-password PW] [-hostile]
//
// It listens on an ephemeral port of the given loopback address and prints
//   cvbgp-fake-router: listening on ADDRESS:PORT host key SHA256:... login root
// On SIGINT or SIGTERM it prints every command and CLI script it received,
// one "command: TEXT" or "script: TEXT" line each (line breaks as "\n"), and exits.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>

#include "support/fake_router/fake_router.hpp"
#include "support/fake_router/mx204_world.hpp"

namespace {

bool fake_router_loopback(const std::string& address) { return address.starts_with("127.") && address.find(':') == std::string::npos; }

std::string fake_router_one_line(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\\') out += "\\\\";
    else out += c;
  }
  return out;
}

int fake_router_usage() {
  std::fprintf(stderr, "usage: cvbgp-fake-router [-listen 127.x.y.z] [-root-password PW] [-hostile]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1";
  cvbgp::test::fake::Mx204World world{.root_password = "fake-root"};
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "-hostile") {
      world.hostile = true;
    } else if ((flag == "-listen" || flag == "-root-password") && i + 1 < argc) {
      (flag == "-listen" ? listen : world.root_password) = argv[++i];
    } else {
      return fake_router_usage();
    }
  }
  if (!fake_router_loopback(listen)) {
    std::fprintf(stderr, "cvbgp-fake-router: %s is not an IPv4 loopback address\n", listen.c_str());
    return 2;
  }
  if (world.root_password.empty()) {
    std::fprintf(stderr, "cvbgp-fake-router: the root password cannot be empty\n");
    return 2;
  }

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server threads start
  try {
    cvbgp::test::FakeRouter router{{.listen_v6 = false, .address = listen}};
    cvbgp::test::fake::load_mx204_world(router, world);
    std::printf("cvbgp-fake-router: listening on %s:%u host key %s login root\n", listen.c_str(),
                static_cast<unsigned>(router.port()), router.host_key_fingerprint().c_str());
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    for (const auto& event : router.events()) {
      using Kind = cvbgp::test::FakeRouter::Event::Kind;
      if (event.kind != Kind::command && event.kind != Kind::script) continue;
      std::printf("%s: %s\n", event.kind == Kind::command ? "command" : "script",
                  fake_router_one_line(event.detail).c_str());
    }
    std::fflush(stdout);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cvbgp-fake-router: %s\n", e.what());
    return 1;
  }
  return 0;
}
