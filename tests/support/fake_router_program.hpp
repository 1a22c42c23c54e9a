// Starts the cvbgp-fake-router program (built next to the daemon) for a test
// and reads back what it printed: its port, its host-key fingerprint and, once
// stopped, the commands and CLI scripts it received.
//
//   FakeRouterProgram fake({.address = loop.address(2), .root_password = "pw", .hostile = true});
//   ASSERT_NO_FATAL_FAILURE(fake.start());
//   ... fake.port() ...
//   for (const auto& line : fake.stop()) ...   // "command: show version", "script: ..."
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace cvbgp::test {

class FakeRouterProgram {
 public:
  struct Options {
    std::string address = "127.0.0.1";  // an IPv4 loopback address
    std::string root_password = "fake-root";
    bool hostile = false;  // router texts carry a markup probe
  };

  explicit FakeRouterProgram(Options options) : options_(std::move(options)) {}

  // Fails the test with the program's output when it does not come up.
  void start() {
    std::vector<std::string> args{binary_dir() + "/cvbgp-fake-router", "-listen", options_.address, "-root-password",
                                  options_.root_password};
    if (options_.hostile) args.push_back("-hostile");
    process_ = std::make_unique<Process>(Process::Options{.args = std::move(args)});
    ASSERT_TRUE(process_->wait_for_output(" login root", kStartWait)) << process_->err();
    std::smatch m;
    const std::string out = process_->out();
    static const std::regex banner(R"(listening on [0-9.]+:([0-9]+) host key (\S+) login root)");
    ASSERT_TRUE(std::regex_search(out, m, banner)) << out;
    port_ = static_cast<std::uint16_t>(std::stoi(m[1].str()));
    fingerprint_ = m[2].str();
  }

  std::uint16_t port() const { return port_; }
  const std::string& host_key_fingerprint() const { return fingerprint_; }

  // Stops the program; its log lines ("command: ...", "script: ...").
  std::vector<std::string> stop() {
    std::vector<std::string> lines;
    if (!process_) return lines;
    process_->signal(SIGTERM);
    EXPECT_EQ(process_->wait(std::chrono::seconds(20)), 0) << process_->err();
    std::istringstream out(process_->out());
    for (std::string line; std::getline(out, line);)
      if (line.starts_with("command: ") || line.starts_with("script: ")) lines.push_back(line);
    process_.reset();
    return lines;
  }

 private:
  Options options_;
  std::unique_ptr<Process> process_;
  std::uint16_t port_ = 0;
  std::string fingerprint_;
};

}  // namespace cvbgp::test
