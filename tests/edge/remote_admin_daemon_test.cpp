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
#include <gmock/gmock.h>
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

// Starts the built daemon as an edge process and administers it over HTTP, then judges it by its
// answers, its exit status and the files it leaves. AdminEdge holds one such edge. A test writes
// the configuration file first, then calls start(), and sends requests after that, because the API
// port is not known until the daemon has bound it. The tests cover a pushed configuration, a
// self-update, pushes that must be refused and a state file that is a link.
constexpr const char* kAdminEdgeIp = "127.0.0.1";
constexpr const char* kAdminEdgeSecret = "remote-admin-daemon-secret";

// Reads in binary mode, so comparisons are byte for byte. A file that can't be opened gives an
// empty string.
std::string remote_daemon_slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The folder is declared first because the config path is built from it. Members go in reverse
// order after the destructor's body, so the daemon is stopped before its folder object goes.
struct AdminEdge {
  TempDir dir;
  std::uint16_t api_port = 0;  // the API takes port 0: this start's port
  std::string config = dir.file("edge.yaml");
  // May be changed before start(); the self-update test points it at a copy.
  std::string program = daemon_path();
  std::unique_ptr<Process> process;

  // Tests edit this text by exact match on whole lines, so a change in indentation or quoting here
  // has to be made there too.
  std::string yaml(const std::string& location) const {
    return fmt::format(
        "mode: edge\nlogging:\n  format: json\n  level: info\n"
        "server:\n  asn: 65550\n  router_id: {0}\n  listen_port: -1\n"
        "edge:\n  name: Admin edge\n  short_name: adm1\n  location: {1}\n"
        "  central_secret: \"{2}\"\n  api_listen: {0}:0\n  state_path: {3}\n",
        kAdminEdgeIp, location, kAdminEdgeSecret, dir.file("edge-state.json"));
  }
  // The new process is created before the old one is dropped, so on a second call the caller must
  // already have seen the old one end. The port is read anew because each start binds a different
  // one.
  void start() {
    process = std::make_unique<Process>(
        Process::Options{.args = {program, "-config", config}, .env = daemon_files(dir)});
    ASSERT_TRUE(process->wait_for_output("Edge RR started", kStartWait)) << process->err();
    api_port = bound_port(*process, "Edge API bound");
    ASSERT_NE(api_port, 0) << process->err();
  }
  ~AdminEdge() {
    // An empty result from a wait of zero means the daemon still runs; it then gets SIGTERM and up
    // to 20 seconds to end.
    if (process && !process->wait(0ms)) {
      process->signal(SIGTERM);
      process->wait(20s);
    }
  }
  // Opens a new connection for each request, so a call after a restart goes to the new port. The
  // result is empty when no answer came.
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
  // The push must have kept something in the history folder beside the configuration file.
  EXPECT_FALSE(fs::is_empty(e.dir.file("config-history")));

  auto restart = e.call("POST", "/api/restart");
  ASSERT_TRUE(restart);
  EXPECT_EQ(restart->status, 200);
  EXPECT_EQ(e.process->wait(10s), 0);

  // The test stands in for the service manager.
  e.start();
  auto health = e.call("GET", "/health");
  ASSERT_TRUE(health);
  // The first file said "before", so this location can have come just from the pushed text, read
  // at the second start.
  EXPECT_EQ(base::Json::parse(health->body)["location"], "pushed-location");
}

TEST(RemoteAdminDaemon, SelfUpdateReplacesTheRunningCopy) {
  AdminEdge e;
  std::ofstream(e.config) << e.yaml("update");
  // The daemon runs from a copy, so the update overwrites that and not the built program the other
  // tests start.
  e.program = e.dir.file("cv-bgp");
  fs::copy_file(daemon_path(), e.program);
  fs::permissions(e.program, fs::perms(0755));
  e.start();

  // Extra bytes at the end change the digest but leave the program able to run, so old and new can
  // be told apart.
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

// Pushed texts that would copy the central secret into a shown key or make
// the edge write outside its folders: refused with the key named, the file
// untouched, the secret in no answer and not in the public /health.
TEST(RemoteAdminDaemon, PushedSettingsThatReachOutsideAreRefused) {
  AdminEdge e;
  const std::string started = e.yaml("kept");
  std::ofstream(e.config) << started;
  e.start();
  TempDir elsewhere;
  const std::string victim = elsewhere.write("victim.json", "victim\n");

  // `text` with `from` replaced by `to`.
  auto edited = [](std::string text, const std::string& from, const std::string& to) {
    // When the searched text is absent, find() gives npos and replace() throws, so a case can't go
    // out unedited by mistake.
    return text.replace(text.find(from), from.size(), to);
  };
  const std::string secret_line = fmt::format("  central_secret: \"{}\"\n", kAdminEdgeSecret);
  const std::string state = e.dir.file("edge-state.json");
  struct Case {
    std::string config;
    std::string error;  // a prefix of the answer's error
  };
  // The first case anchors the secret and uses it again as the location, a value that /health
  // shows. The next three point the state file or the log outside the edge's folder, one of them
  // by climbing with "..". The last names a unit that is not allowed as the service.
  const Case cases[] = {
      {edited(edited(started, "  location: kept\n", ""), secret_line,
              fmt::format("  central_secret: &s \"{}\"\n  location: *s\n", kAdminEdgeSecret)),
       "a secret can't be anchored or aliased"},
      {edited(started, state, victim), "invalid config: edge.state_path must be a file inside "},
      {edited(started, state, e.dir.file("../x/edge-state.json")), "invalid config: edge.state_path must be a file inside "},
      {edited(started, "  level: info\n", "  level: info\n  output: " + elsewhere.file("edge.log") + "\n"),
       "invalid config: logging.output must be a file inside "},
      {started + "update:\n  service_name: reboot.target\n", "invalid config: update.service_name must name"},
  };
  for (const auto& c : cases) {
    auto r = e.call("POST", "/api/config", base::Json{{"config", c.config}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_THAT(base::Json::parse(r->body, nullptr, false).value("error", ""), ::testing::StartsWith(c.error)) << r->body;
    EXPECT_EQ(r->body.find(kAdminEdgeSecret), std::string::npos) << r->body;
    // Checked after every push, since one daemon serves all the cases and each must find the file
    // it was started with.
    EXPECT_EQ(remote_daemon_slurp(e.config), started);
  }
  EXPECT_EQ(remote_daemon_slurp(victim), "victim\n");

  HttpConnection open(e.api_port, 20s, {}, kAdminEdgeIp);
  // Sent without the secret header: this route answers anyone, so the secret must not show up in
  // it.
  auto health = open.request("GET", "/health", {});
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  EXPECT_EQ(health->body.find(kAdminEdgeSecret), std::string::npos) << health->body;
}

// A state file that is a link is not read, not moved aside and not written
// through: the file it points at stays as it was.
TEST(RemoteAdminDaemon, AStateFileBehindALinkIsLeftAlone) {
  AdminEdge e;
  TempDir elsewhere;
  const std::string victim = elsewhere.write("victim.json", "not edge state\n");
  fs::create_symlink(victim, e.dir.file("edge-state.json"));
  std::ofstream(e.config) << e.yaml("linked");
  e.start();
  EXPECT_TRUE(e.process->wait_for_output("is not a regular file (a symbolic link)", kStartWait)) << e.process->err();

  auto r = e.call("DELETE", "/api/prefixes/none");  // saves the state
  ASSERT_TRUE(r);
  // The request still succeeds when the state can't be saved; the failure shows in the log.
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_TRUE(e.process->wait_for_output("Failed to write edge state", kStartWait)) << e.process->err();
  EXPECT_EQ(remote_daemon_slurp(victim), "not edge state\n");
  // Saving by renaming a new file over this path would have replaced the link with a regular file.
  EXPECT_TRUE(fs::is_symlink(e.dir.file("edge-state.json")));
  for (const auto& f : fs::directory_iterator(e.dir.path()))
    EXPECT_EQ(f.path().filename().string().find("damaged"), std::string::npos) << f.path();
}

}  // namespace
}  // namespace cvbgp::test
