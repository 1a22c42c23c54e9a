// The built executable, started as a real process.
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "support/daemon.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/peers/process.hpp"
#include "support/process.hpp"

namespace cvbgp::test {
namespace {

// Starts the built executable with a config in a temporary directory and judges it from outside,
// by exit status, log output and HTTP answers. The long-running tests share one path: write the
// config, start the process, wait for a log line that proves the part under test is up, probe it,
// then send a signal and expect exit status 0. Listeners take port 0, so tests learn the real port
// from the log before they connect. json_lines turns captured output into log records for these
// checks; it skips lines that are not JSON and accepts a last line without a newline.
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
  // The config path does not exist, so exit status 0 shows that the version is printed before any
  // config is read.
  int status = Process::run({.args = {daemon_path(), "-version", "-config", "/nonexistent/x.yaml"}}, &out, &err);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(out.starts_with("cv-bgp ")) << out;
  EXPECT_NE(out.find(" (built "), std::string::npos);
  EXPECT_EQ(out.back(), '\n');
  // One newline in the whole output, and that at its end, means exactly one line was printed.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
}

TEST(Process, BadFlagExitsTwoWithUsage) {
  std::string out, err;
  EXPECT_EQ(Process::run({.args = {daemon_path(), "-bogus"}}, &out, &err), 2);
  EXPECT_NE(err.find("flag provided but not defined: -bogus"), std::string::npos);
  // This is the help text of another flag, so finding it shows the full usage followed the error.
  // Asking for help with -h is not an error and exits 0.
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
  // The unclosed "[" makes the YAML unreadable, so the logging section above it cannot take effect
  // and the failure is reported in the default form.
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
  // The config itself loads: a router_id that is no address is refused later, when the BGP server
  // starts, hence a different message from the one for broken YAML.
  EXPECT_NE(err.find("Failed to start BGP server"), std::string::npos) << err;
}

TEST(Process, SignalsStopCleanly) {
  for (int signo : {SIGTERM, SIGINT}) {
    TempDir dir;
    auto path = dir.write("config.yaml",
                          "logging:\n  format: json\n  level: info\nserver:\n  router_id: 192.0.2.1\n  listen_port: -1\n"
                          // A feed nobody serves: the test stays off the network.
                          "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\nadmin:\n  listen: 127.0.0.1:0\n");
    Process p({.args = {daemon_path(), "-config", path}, .env = daemon_files(dir)});
    // The three waits settle the log before the signal. The checks below count from the end, so a
    // startup line that came late would push the shutdown lines out of their places.
    ASSERT_TRUE(p.wait_for_output("Central RR started", kStartWait)) << p.err();
    // The RPKI feed's first fetch fails at once; its line is in before the signal.
    ASSERT_TRUE(p.wait_for_output("Initial RPKI ROA fetch failed", kStartWait)) << p.err();
    // The admin listener logs from its own task, which may run after "Central RR started".
    ASSERT_TRUE(p.wait_for_output("Admin API bound", kStartWait)) << p.err();
    p.signal(signo);
    auto status = p.wait(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    auto lines = json_lines(p.err());
    std::vector<std::string> messages;
    for (auto& l : lines) messages.push_back(l["message"]);
    // Guards the indexing below: size() - 3 would wrap around on a shorter list.
    ASSERT_GE(messages.size(), 5u) << p.err();
    EXPECT_EQ(messages.front(), "Starting cv-bgp");
    EXPECT_EQ(lines.front()["mode"], "central");
    // The config sets no asn, so this is the default.
    EXPECT_EQ(lines.front()["asn"], 65550);
    EXPECT_EQ(lines.front()["router_id"], "192.0.2.1");
    // The last three records give the shutdown order: the signal is noted, the BGP server stops,
    // then the daemon says goodbye. lines and messages have the same indexes, so the signal's name
    // is read from the same record.
    EXPECT_EQ(messages[messages.size() - 3], "Shutting down");
    EXPECT_EQ(lines[lines.size() - 3]["signal"], signo == SIGTERM ? "terminated" : "interrupt");
    EXPECT_EQ(messages[messages.size() - 2], "Stopping BGP server");
    EXPECT_EQ(messages.back(), "cv-bgp stopped");
  }
}

TEST(Process, EdgeModeStarts) {
  TempDir dir;
  auto path = dir.write("config.yaml",
                        "mode: edge\nlogging:\n  format: json\nserver:\n  router_id: 192.0.2.2\n  listen_port: -1\n"
                        "edge:\n  api_listen: 127.0.0.1:0\n");
  Process p({.args = {daemon_path(), "-config", path}, .env = daemon_files(dir)});
  ASSERT_TRUE(p.wait_for_output("Edge RR started", kStartWait)) << p.err();
  p.signal(SIGTERM);
  // wait() gives an optional, and an empty one never equals 0, so a daemon still running after 20
  // seconds fails here as well as one with a bad exit status.
  EXPECT_EQ(p.wait(20s), 0);
}

// Each of our listeners told to take port 0 logs what it bound in a line of
// its own and serves there; its "listening" line keeps the configured text.
TEST(Process, ListenersOnPortZeroLogTheAddressTheyBound) {
  const std::string central = "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\nadmin:\n  listen: 127.0.0.1:0\n";
  // Each yaml is appended after the server section, so it must begin with a top-level key.
  struct Case {
    const char* name;
    std::string yaml;
    const char* bound;
    const char* listening;
    const char* listening_field;
    std::string configured;
    std::string host;  // where it bound, as a client dials it
    const char* path;  // a path it answers with 200
  };
  const Case cases[] = {
      {"admin", central, "Admin API bound", "Admin API listening", "addr", "127.0.0.1:0", "127.0.0.1", "/health"},
      {"metrics", central + "metrics:\n  enabled: true\n  listen: 127.0.0.1:0\n", "Prometheus metrics server bound",
       "Prometheus metrics server listening", "addr", "127.0.0.1:0", "127.0.0.1", "/metrics"},
      {"edge API on IPv6", "mode: edge\nedge:\n  api_listen: \"[::1]:0\"\n", "Edge API bound", "Edge API listening",
       "listen", "[::1]:0", "::1", "/health"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto path = dir.write("config.yaml",
                          "logging:\n  format: json\n  level: info\n"
                          "server:\n  router_id: 192.0.2.1\n  listen_port: -1\n" +
                              c.yaml);
    Process p({.args = {daemon_path(), "-config", path}, .env = daemon_files(dir)});
    const std::string addr = bound_address(p, c.bound);
    const auto port = bound_port(p, c.bound);
    ASSERT_NE(port, 0) << p.err();
    const std::string bracketed = c.host.find(':') == std::string::npos ? c.host : "[" + c.host + "]";
    EXPECT_EQ(addr, bracketed + ":" + std::to_string(port));
    // Without this flag the loop would pass when no listening line was logged at all.
    bool listening_seen = false;
    for (const auto& line : json_lines(p.err())) {
      // value() with a default lets records without a message pass by instead of throwing.
      if (line.value("message", "") != c.listening) continue;
      listening_seen = true;
      EXPECT_EQ(line.value(c.listening_field, ""), c.configured);
    }
    EXPECT_TRUE(listening_seen) << p.err();
    auto answer = HttpConnection(port, 10s, {}, c.host).request("GET", c.path);
    ASSERT_TRUE(answer) << p.err();
    EXPECT_EQ(answer->status, 200);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.err();
  }
}

TEST(Process, MetricsListenerInEitherModeShowsNoPeerSeriesBeforeTheFirstPass) {
  for (const char* mode : {"edge", "central"}) {
    TempDir dir;
    auto path = dir.write(
        "config.yaml",
        std::string("mode: ") + mode +
            "\nlogging:\n  format: json\nserver:\n  router_id: 192.0.2.2\n"
            "  listen_port: -1\nrpki:\n  validator_url: http://127.0.0.1:9/vrps.json\nadmin:\n  listen: 127.0.0.1:0\n"
            "metrics:\n  enabled: true\n  listen: 127.0.0.1:0\n" +
            (std::string(mode) == "edge" ? "edge:\n  api_listen: 127.0.0.1:0\n" : ""));
    Process p({.args = {daemon_path(), "-config", path}, .env = daemon_files(dir)});
    const auto port = bound_port(p, "Prometheus metrics server bound");
    ASSERT_NE(port, 0) << p.err();
    // The shorter text matches both "Edge RR started" and "Central RR started", so one wait serves
    // both modes.
    ASSERT_TRUE(p.wait_for_output("RR started", kStartWait)) << p.err();
    std::optional<HttpAnswer> scrape;
    // The answer is kept in scrape by the polling lambda itself, so the checks below look at the
    // very response that ended the wait.
    ASSERT_TRUE(peers::wait_until([&] { return (scrape = http_request(port, "GET", "/metrics")).has_value(); }, 10s))
        << p.err();
    EXPECT_EQ(scrape->status, 200) << mode;
    // The sync metrics are exported with value 0 from the start, whereas the peer and route series
    // must be missing altogether. The search covers the whole body, so even a help or type line
    // naming them would fail.
    EXPECT_NE(scrape->body.find("bgp_tavrin_sync_errors_total 0\n"), std::string::npos) << scrape->body;
    EXPECT_NE(scrape->body.find("bgp_tavrin_sync_duration_seconds_count 0\n"), std::string::npos);
    for (const char* absent : {"bgp_peer_status", "bgp_peers_total", "bgp_routes_total"})
      EXPECT_EQ(scrape->body.find(absent), std::string::npos) << mode << ": " << absent;
    auto other = http_request(port, "GET", "/other");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);
    p.signal(SIGTERM);
    EXPECT_EQ(p.wait(20s), 0) << p.err();
  }
}

// With control-plane sync on, the daemon accepts the shared secret as an
// admin key and asks the control plane about every other key.
TEST(Process, ControlPlaneAdminKeys) {
  HttpStub control_plane;
  // The stub calls any key valid, so a 401 in the cases below is the daemon's own decision and not
  // the control plane's.
  control_plane.on("GET", "/bgp/admin-key/introspect",
                   {.status = 200, .body = R"({"success":true,"data":{"valid":true,"name":"deployer-ci"}})"});
  TempDir dir;
  auto path = dir.write("config.yaml",
                        "logging:\n  format: json\nserver:\n  router_id: 192.0.2.1\n  listen_port: -1\n"
                        "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
                        "admin:\n  listen: 127.0.0.1:0"
                        "\ncontrol_plane:\n  enabled: true\n  endpoint: " +
                            control_plane.url("/") + "\n  secret: cvadm_local-secret\n");
  Process p({.args = {daemon_path(), "-config", path}, .env = daemon_files(dir)});
  const auto port = bound_port(p, "Admin API bound");
  ASSERT_NE(port, 0) << p.err();

  struct Case {
    std::string key;
    int status;
    // The count never resets between cases, so their order matters. The shared secret and
    // "not-an-admin-key" leave it at 0, which shows both are settled without asking; the first
    // "cvadm_issued" raises it to 1 and the second leaves it there.
    std::size_t introspections;  // total so far
  };
  const Case cases[] = {
      {"", 401, 0},
      {"cvadm_local-secret", 200, 0},
      {"not-an-admin-key", 401, 0},
      {"cvadm_issued", 200, 1},
      {"cvadm_issued", 200, 1},  // cached
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty key means no header is sent at all, not a header with an empty value.
    if (!c.key.empty()) headers.emplace_back("X-CV-Admin-Key", c.key);
    auto answer = http_request(port, "GET", "/api/status", headers);
    ASSERT_TRUE(answer) << c.key;
    EXPECT_EQ(answer->status, c.status) << c.key << ": " << answer->body;
    EXPECT_EQ(control_plane.count("GET", "/bgp/admin-key/introspect"), c.introspections) << c.key;
  }
  auto asked = control_plane.requests();
  ASSERT_FALSE(asked.empty());
  // The request carries the key the client presented, not the configured secret, because that is
  // the key being asked about.
  EXPECT_EQ(asked.back().header("X-BGP-Secret"), "cvadm_issued");
  EXPECT_NE(asked.back().target.find("scope=bgp.tool"), std::string::npos) << asked.back().target;
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(20s), 0) << p.err();
}

TEST(Process, ListenersThatCannotBindLeaveTheRestRunning) {
  // Both acceptors bind port 0, so the system picks free ports, and they hold them until the test
  // ends. The daemon is then told to listen on exactly those ports and its binds must fail.
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor metrics_taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  boost::asio::ip::tcp::acceptor admin_taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  TempDir dir;
  auto path = dir.write("config.yaml", "logging:\n  format: json\nserver:\n  router_id: 192.0.2.1\n  listen_port: -1\n"
                                       "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
                                       "admin:\n  listen: 127.0.0.1:" +
                                           std::to_string(admin_taken.local_endpoint().port()) +
                                           "\nmetrics:\n  enabled: true\n  listen: 127.0.0.1:" +
                                           std::to_string(metrics_taken.local_endpoint().port()) + "\n");
  Process p({.args = {daemon_path(), "-config", path}, .env = daemon_files(dir)});
  ASSERT_TRUE(p.wait_for_output("Metrics server failed", kStartWait)) << p.err();
  ASSERT_TRUE(p.wait_for_output("Admin API failed", kStartWait)) << p.err();
  ASSERT_TRUE(p.wait_for_output("Central RR started", kStartWait)) << p.err();
  // An empty result means the process is still running after half a second, so neither failed
  // listener brought it down after startup.
  EXPECT_FALSE(p.wait(500ms).has_value()) << "the daemon ended: " << p.err();
  int failures = 0;
  for (const auto& line : json_lines(p.err()))
    if (line["message"] == "Metrics server failed" || line["message"] == "Admin API failed") {
      ++failures;
      EXPECT_EQ(line["level"], "error");
      EXPECT_NE(line["error"].get<std::string>().find("in use"), std::string::npos) << line.dump();
    }
  // Both messages were already waited for, so a total of 2 means one record for each listener,
  // with no repeated report.
  EXPECT_EQ(failures, 2) << p.err();
  // A daemon that lost both listeners must still handle the signal and end with status 0.
  p.signal(SIGTERM);
  EXPECT_EQ(p.wait(20s), 0);
}

}  // namespace
}  // namespace cvbgp::test
