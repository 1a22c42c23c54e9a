// rr_harness: runs the route-reflector benchmark against each reflector
// named and prints the figures and ratios. Each round runs every reflector
// once per mix, family and client count, in turn.
//
//   rr_harness --reflectors cv-bgp-daemon,cv-bgp,bird,frr,gobgp --paths 1000000 --clients 1,4,16
//              --families ipv4,ipv6 --mixes bench,dense --rounds 3
//              [--churn 100000 | --no-churn] [--no-reset]
//              [--speaker PATH] [--daemon PATH] [--standin PATH] [--port 17900]
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "result_table.hpp"
#include "support/peers/rr/scenario.hpp"

namespace {

using namespace cvbgp;

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    if (comma > at) out.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return out;
}

base::Result<std::size_t> count(const std::string& text, const char* flag) {
  std::size_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v == 0)
    return base::fail("{}: {:?} is not a positive number", flag, text);
  return v;
}

// The reflector running now and its helpers, stopped with the harness: its
// launcher put each in a process group of its own, out of reach of the
// terminal's signals.
std::array<std::atomic<pid_t>, 4> running_reflector{};

extern "C" void stop_reflector_and_exit(int signal) {
  for (auto& slot : running_reflector) {
    if (pid_t pid = slot.load(); pid > 0 && pid != getpid()) {
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
    }
  }
  _exit(128 + signal);
}

struct Flags {
  std::vector<std::string> reflectors{"cv-bgp-daemon", "cv-bgp", "bird", "frr", "gobgp"};
  std::size_t paths = 1000000;
  std::vector<std::size_t> clients{1, 4, 16};
  std::vector<std::string> families{"ipv4", "ipv6"};
  std::vector<std::string> mixes{"bench", "dense"};
  std::size_t rounds = 3;
  std::filesystem::path speaker;
  std::filesystem::path daemon;
  std::filesystem::path standin;
  std::uint16_t port = 17900;
  bool soft_reset = true;
  std::size_t churn = 100000;
};

base::Result<Flags> parse(int argc, char** argv) {
  Flags f;
  // Beside the harness in the build tree: bench/rr/, the tree's root two up.
  const auto here = std::filesystem::path(argv[0]).parent_path();
  f.speaker = here / "rr_speaker";
  f.daemon = here / "../../src/cmd/cv-bgp/cv-bgp";
  f.standin = here / "../../cvbgp-oauth-standin";
  for (int i = 1; i < argc; ++i) {
    std::string flag = argv[i];
    if (flag == "--no-reset") {
      f.soft_reset = false;
      continue;
    }
    if (flag == "--no-churn") {
      f.churn = 0;
      continue;
    }
    if (i + 1 >= argc) return base::fail("{} needs a value", flag);
    std::string value = argv[++i];
    if (flag == "--reflectors") {
      f.reflectors = split(value);
      for (const auto& r : f.reflectors)
        if (auto k = test::rr::parse_reflector(r); !k) return base::fail(k.error());
    } else if (flag == "--paths") {
      auto n = count(value, "--paths");
      if (!n) return base::fail(n.error());
      f.paths = *n;
    } else if (flag == "--clients") {
      f.clients.clear();
      for (const auto& k : split(value)) {
        auto n = count(k, "--clients");
        if (!n || *n > 200) return base::fail("--clients: {:?} is not a count from 1 to 200", k);
        if (std::find(f.clients.begin(), f.clients.end(), *n) != f.clients.end())
          return base::fail("--clients: {} appears twice", *n);
        f.clients.push_back(*n);
      }
    } else if (flag == "--families") {
      f.families = split(value);
      for (const auto& fam : f.families)
        if (fam != "ipv4" && fam != "ipv6") return base::fail("--families: {:?} is neither ipv4 nor ipv6", fam);
    } else if (flag == "--mixes") {
      f.mixes = split(value);
      for (const auto& m : f.mixes)
        if (auto k = test::rr::parse_mix(m); !k) return base::fail("--mixes: {}", k.error().message());
    } else if (flag == "--rounds") {
      auto n = count(value, "--rounds");
      if (!n || *n > 100) return base::fail("--rounds: {:?} is not a count from 1 to 100", value);
      f.rounds = *n;
    } else if (flag == "--daemon") {
      f.daemon = value;
    } else if (flag == "--standin") {
      f.standin = value;
    } else if (flag == "--churn") {
      auto n = count(value, "--churn");
      if (!n) return base::fail(n.error());
      f.churn = *n;
    } else if (flag == "--speaker") {
      f.speaker = value;
    } else if (flag == "--port") {
      auto n = count(value, "--port");
      if (!n || *n > 60000) return base::fail("--port: {:?} is not a port below 60000", value);
      f.port = static_cast<std::uint16_t>(*n);
    } else {
      return base::fail("unknown flag {}", flag);
    }
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  auto flags = parse(argc, argv);
  if (!flags) {
    std::cerr << "rr_harness: " << flags.error().message() << "\n";
    return 2;
  }
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, stop_reflector_and_exit);
  std::vector<bench::rr::Row> rows;
  int run = 0;
  bool failed = false;
  std::sort(flags->clients.begin(), flags->clients.end());
  for (std::size_t round = 0; round < flags->rounds; ++round) {
    for (const auto& mix : flags->mixes) {
      for (const auto& family : flags->families) {
        for (auto k : flags->clients) {
          for (const auto& name : flags->reflectors) {
            test::rr::ScenarioOptions o;
            o.reflector = *test::rr::parse_reflector(name);
            o.mix = *test::rr::parse_mix(mix);
            o.paths = flags->paths;
            o.clients = k;
            o.v6 = family == "ipv6";
            // A fresh subnet and ports per run (BGP, then the API, then the
            // metrics): no TIME_WAIT or stale listener in the way. The subnet
            // follows the port, so that runs started with ports far enough
            // apart can share the machine.
            o.port = static_cast<std::uint16_t>(flags->port + run);
            o.subnet = fmt::format("127.0.{}", 60 + o.port % 100);
            o.speaker_program = flags->speaker;
            o.daemon_program = flags->daemon;
            o.standin_program = flags->standin;
            o.soft_reset = flags->soft_reset;
            o.churn = flags->churn;
            auto label = fmt::format("round {}/{} {} {} {} N={} K={}", round + 1, flags->rounds, name, mix, family,
                                     o.paths, k);
            o.progress = [&](const std::string& line) { std::cerr << "[" << label << "] " << line << std::endl; };
            o.reflector_pids = [](const std::vector<pid_t>& pids) {
              for (std::size_t i = 0; i < running_reflector.size(); ++i)
                running_reflector[i] = i < pids.size() ? pids[i] : 0;
            };
            ++run;
            bench::rr::Row row{name, mix, family, o.paths, k, static_cast<int>(round), std::nullopt, ""};
            try {
              auto result = test::rr::run_scenario(o);
              if (result) {
                row.result = *result;
              } else {
                row.error = result.error().message();
              }
            } catch (const std::exception& e) {
              row.error = e.what();
            }
            if (!row.result) {
              failed = true;
              std::cerr << "[" << label << "] failed: " << row.error << std::endl;
              if (row.error.size() > 200) row.error = row.error.substr(0, 200) + "...";
            }
            rows.push_back(std::move(row));
          }
        }
      }
    }
  }
  std::cout << bench::rr::format_table(rows, "bird") << std::flush;
  return failed ? 1 : 0;
}
