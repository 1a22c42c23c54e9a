// Remote administration of the built daemon in edge mode: a pushed
// configuration replaces the file it was started with and serves after a
// restart; a self-update replaces the executable it runs from.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "crypto/digest.hpp"
#include "support/daemon.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"

namespace cvbgp::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAdminEdgeIp = "127.0.0.1";
constexpr const char* kAdminEdgeSecret = "remote-admin-daemon-secret";

std::string remote_daemon_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct AdminEdge {
  TempDir dir;
  std::uint16_t api_port = 0;  // the API takes port 0: this start's port
  std::string config = dir.file("edge.yaml");
  std::string program = daemon_path();
  std::unique_ptr<Process> process;

  std::string yaml(const std::string& location) const {
    return fmt::format(
        "mode: edge\nlogging:\n  format: json\n  level: info\n"
        "server:\n  asn: 65550\n  router_id: {0}\n  listen_port: -1\n"
        "edge:\n  name: Admin edge\n  short_name: adm1\n  location: {1}\n"
        "  central_secret: \"{2}\"\n  api_listen: {0}:0\n  state_path: {3}\n",
        kAdminEdgeIp, location, kAdminEdgeSecret, dir.file("edge-state.json"));
  }
  void start() {
    process = std::make_unique<Process>(
        Process::Options{.args = {program, "-config", config}, .env = daemon_files(dir)});
    ASSERT_TRUE(process->wait_for_output("Edge RR started", kStartWait)) << process->err();
    api_port = bound_port(*process, "Edge API bound");
    ASSERT_NE(api_port, 0) << process->err();
  }
  ~AdminEdge() {
    if (process && !process->wait(0ms)) {
      process->signal(SIGTERM);
      process->wait(20s);
    }
  }
  std::optional<HttpAnswer> call(std::string_view method, std::string_view target, std::string body = {}) {
    HttpConnection c(api_port, 120s, {}, kAdminEdgeIp);
    return c.request(method, target, {{"X-Edge-Secret", kAdminEdgeSecret}, {"Content-Type", "application/json"}},
                     std::move(body));
  }
};

TEST(RemoteAdminDaemon, PushedConfigServesAfterARestart) {
  AdminEdge e;
  std::ofstream(e.config) << e.yaml("before");
  e.start();

  const std::string pushed = e.yaml("pushed-location");
  auto r = e.call("POST", "/api/config", base::Json{{"config", pushed}}.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(base::Json::parse(r->body)["config_path"], e.config);
  EXPECT_EQ(remote_daemon_slurp(e.config), pushed);
  ASSERT_TRUE(fs::exists(e.dir.file("config-history")));
  EXPECT_FALSE(fs::is_empty(e.dir.file("config-history")));

  auto restart = e.call("POST", "/api/restart");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->status, 200);
  EXPECT_EQ(e.process->wait(10s), 0);

  // The test stands in for the service manager.
  e.start();
  auto health = e.call("GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(base::Json::parse(health->body)["location"], "pushed-location");
}

TEST(RemoteAdminDaemon, SelfUpdateReplacesTheRunningCopy) {
  AdminEdge e;
  std::ofstream(e.config) << e.yaml("update");
  e.program = e.dir.file("cv-bgp");
  fs::copy_file(daemon_path(), e.program);
  fs::permissions(e.program, fs::perms(0755));
  e.start();

  const std::string served = remote_daemon_slurp(daemon_path()) + "appended bytes";
  const std::string sha = crypto::sha256_hex(served);
  HttpStub stub;
  stub.on("GET", "/cv-bgp", {.status = 200, .body = served, .headers = {{"X-Checksum-SHA256", sha}}});

  auto r = e.call("POST", "/api/update", base::Json{{"binary_url", stub.url("/cv-bgp")}, {"sha256", sha}}.dump());
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(base::Json::parse(r->body)["bytes"], served.size());
  EXPECT_EQ(e.process->wait(20s), 0);
  EXPECT_EQ(crypto::sha256_hex(remote_daemon_slurp(e.program)), sha);
  struct stat st {};
  ASSERT_EQ(::stat(e.program.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(e.program + ".new"));
}

}  // namespace
}  // namespace cvbgp::test
