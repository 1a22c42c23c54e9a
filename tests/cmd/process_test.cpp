// The built executable, started as a real process.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/process.hpp"

namespace cvbgp::test {
namespace {

using namespace std::chrono_literals;

std::string daemon_path() { return binary_dir() + "/src/cmd/cv-bgp/cv-bgp"; }

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    auto j = nlohmann::json::parse(text.substr(start, end - start), nullptr, false);
    if (!j.is_discarded()) out.push_back(j);
    start = end + 1;
  }
  return out;
}

TEST(Process, VersionPrintsWithoutReadingConfig) {
  std::string out, err;
  int status = Process::run({.args = {daemon_path(), "-version", "-config", "/nonexistent/x.yaml"}}, &out, &err);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with("cv-bgp ")) << out;
  EXPECT_NE(out.find(" (built "), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(Process, BadFlagExitsTwoWithUsage) {
  std::string out, err;
  EXPECT_EQ(Process::run({.args = {daemon_path(), "-bogus"}}, &out, &err), 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus"), std::string::npos);
  EXPECT_NE(err.find("Print version and exit"), std::string::npos);
  EXPECT_EQ(Process::run({.args = {daemon_path(), "-h"}}, &out, &err), 0);
}

TEST(Process, BrokenConfigIsOneJsonFatalLine) {
  TempDir dir;
  // Asks for console output and a log file: the failure is JSON on stderr all the same.
  auto path = dir.write("config.yaml", "logging:\n  format: console\n  output: " + dir.file("x.log") +
                                           "\nserver:\n  asn: [broken\n");
  std::string out, err;
  EXPECT_EQ(Process::run({.args = {daemon_path(), "-config", path}}, &out, &err), 1);
  auto lines = json_lines(err);
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_EQ(lines[0]["level"], "fatal");
  EXPECT_EQ(lines[0]["message"], "Failed to load config");
  EXPECT_TRUE(lines[0]["error"].get<std::string>().starts_with("reading config: "));
}

TEST(Process, BadRouterIdFailsToStartBgp) {
  TempDir dir;
  auto path = dir.write("config.yaml", "logging:\n  format: json\nserver:\n  router_id: not-an-ip\n  listen_port: -1\n");
  std::string out, err;
  EXPECT_EQ(Process::run({.args = {daemon_path(), "-config", path}}, &out, &err), 1);
  EXPECT_NE(err.find("Failed to start BGP server"), std::string::npos) << err;
}

TEST(Process, SignalsStopCleanly) {
  for (int signo : {SIGTERM, SIGINT}) {
    TempDir dir;
    auto path = dir.write("config.yaml",
                          "logging:\n  format: json\n  level: info\nserver:\n  router_id: 192.0.2.1\n  listen_port: -1\n");
    Process p({.args = {daemon_path(), "-config", path}});
    ASSERT_TRUE(p.wait_for_output("Central RR started", 20s)) << p.err();
    p.signal(signo);
    auto status = p.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    auto lines = json_lines(p.err());
    std::vector<std::string> messages;
    for (auto& l : lines) messages.push_back(l["message"]);
    ASSERT_GE(messages.size(), 5u) << p.err();
    EXPECT_EQ(messages.front(), "Starting cv-bgp");
    EXPECT_EQ(lines.front()["mode"], "central");
    EXPECT_EQ(lines.front()["asn"], 65550);
    EXPECT_EQ(lines.front()["router_id"], "192.0.2.1");
    EXPECT_EQ(messages[messages.size() - 3], "Shutting down");
    EXPECT_EQ(lines[lines.size() - 3]["signal"], signo == SIGTERM ? "terminated" : "interrupt");
    EXPECT_EQ(messages[messages.size() - 2], "Stopping BGP server");
    EXPECT_EQ(messages.back(), "cv-bgp stopped");
  }
}

TEST(Process, EdgeModeStarts) {
  TempDir dir;
  auto path = dir.write("config.yaml", "mode: edge\nlogging:\n  format: json\nserver:\n  router_id: 192.0.2.2\n  listen_port: -1\n");
  Process p({.args = {daemon_path(), "-config", path}});
  ASSERT_TRUE(p.wait_for_output("Edge RR started", 20s)) << p.err();
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(20s), 0);
}

}  // namespace
}  // namespace cvbgp::test
