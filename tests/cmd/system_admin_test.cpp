// System administration against the built daemon, signed in like an
// operator: the configuration file it was started with is read and replaced
// beside it, and a restart runs the "systemctl" found first on the daemon's
// PATH (a fake that records its arguments and the time) half a second after
// the answer, reaped so that no zombie stays behind.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// A file that does not exist reads as an empty string, which first_call() relies on while it waits
// for the fake's first line.
std::string text_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// This must be the wall clock: the times are compared with those that the fake systemctl gets from
// date, and a steady clock has a different starting point.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Children of `pid` that exited and were never waited for.
int zombies_of(pid_t pid) {
  int found = 0;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (!proc) return 0;
  while (auto* e = ::readdir(proc.get())) {
    // Entries without a stat file are skipped when the read fails, and so is a process that ends
    // between the listing and the open. The entry "." opens /proc/stat, whose first line has no
    // parenthesis and is dropped by the check below.
    std::ifstream stat(fmt::format("/proc/{}/stat", e->d_name));
    std::string line;
    if (!std::getline(stat, line)) continue;
    // The command name stands in parentheses and may itself hold spaces or a ")", so the fields
    // are counted from the last one. In "42 (sh) Z 7" the text after it yields state Z and parent
    // 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent == pid && state == 'Z') ++found;
  }
  return found;
}

struct DaemonSetup {
  std::string service_yaml;  // an `update:` section, or empty
  bool with_fake = true;     // a fake systemctl first on PATH; else none at all
};

// start() has to come first: it writes the file, launches the daemon and fills in the port and the
// cookie that call() uses. A test that launches its own process leaves daemon null.
class SystemAdmin : public ::testing::Test {
 protected:
  void start(const DaemonSetup& setup) {
    std::filesystem::create_directories(dir.path() + "/etc");
    std::filesystem::create_directories(bin());
    if (setup.with_fake) {
      std::ofstream script(bin() + "/systemctl");
      // Each call appends one line with the time and the arguments, such as "1700000000.250000000
      // restart cv-bgp". The full path to date keeps the script independent of the daemon's PATH.
      script << "#!/bin/sh\necho \"$(/bin/date +%s.%N) $*\" >> '" << calls() << "'\n";
      // Closed before the daemon can run it: the text must be on disk, and Linux refuses to
      // execute a file that is still open for writing.
      script.close();
      std::filesystem::permissions(bin() + "/systemctl", std::filesystem::perms(0755));
    }
    // The optional section goes in last, as a whole top-level block. The leading comment lets a
    // test see whether comments outlive a save, and port 0 makes the system choose a free admin
    // port.
    yaml = fmt::format(
        "# started by the test\n"
        "logging:\n  format: json\n  level: debug\n"
        "server:\n  asn: 65550\n  router_id: {6}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "oauth:\n  client_id: {0}\n  client_secret: {1}\n  auth_url: {2}\n  token_url: {3}\n  userinfo_url: {4}\n{5}",
        provider.options().client_id, provider.options().client_secret, provider.auth_url(), provider.token_url(),
        provider.userinfo_url(), setup.service_yaml, CaseLoopback(LoopbackNet::kCmdSystemAdmin).address(1));
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config_path()) << yaml;
    auto env = daemon_files(dir);
    // Without the fake, PATH holds just the empty directory. With the system directories on it,
    // the daemon could find the host's real systemctl.
    env["PATH"] = setup.with_fake ? bin() + ":/usr/bin:/bin" : bin();
    daemon = std::make_unique<Process>(Process::Options{.args = {daemon_path(), "-config", config_path()}, .env = env});
    // Sets the admin port, which is known once the daemon has bound it, and the session cookie.
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }

  void TearDown() override {
    // Null when the test did not call start(), or when start() ended before the launch.
    if (!daemon) return;
    expect_clean_central_exit(*daemon, admin_port, {provider.options().client_secret});
  }

  std::string bin() const { return dir.path() + "/bin"; }
  std::string calls() const { return dir.path() + "/systemctl-calls"; }
  std::string config_path() const { return dir.path() + "/etc/config.yaml"; }

  struct Answer {
    int status = 0;
    Json body;
    double sent = 0;  // wall-clock seconds when the request went
    double at = 0;    // and when its answer arrived
  };

  // Sends one request on a new connection with the operator's cookie. The clock is read right
  // before and after the exchange, so connecting is not part of it. A missing answer gives status
  // 0, and a body that is not JSON gives a discarded value instead of an exception.
  Answer call(std::string_view method, std::string_view target, std::string body = {}) {
    HttpConnection c(admin_port);
    EXPECT_TRUE(c.connected());
    const double sent = wall_seconds();
    auto r = c.request(method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}}, std::move(body));
    const double at = wall_seconds();
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    return Answer{r->status, Json::parse(r->body, nullptr, false), sent, at};
  }

  // The fake's first call: its time and its arguments.
  std::optional<std::pair<double, std::string>> first_call() {
    // The fake runs some time after the answer, so its file is polled. After 10 s without a line
    // the result is empty, which the caller reports together with the daemon's log.
    if (!eventually([&] { return !text_of(calls()).empty(); }, 10s)) return std::nullopt;
    const auto line = text_of(calls());
    const auto space = line.find(' ');
    // In "1700000000.25 restart cv-bgp" and its newline, the space is at 13 and the newline at 28.
    // The time is the first 13 characters and the arguments are the 14 that follow the space.
    return std::pair{std::stod(line.substr(0, space)), line.substr(space + 1, line.find('\n') - space - 1)};
  }

  void expect_restart_after(const Answer& answer, const std::string& service) {
    auto called = first_call();
    ASSERT_TRUE(called) << daemon->err();
    EXPECT_EQ(called->second, "restart " + service);
    // After the answer arrived, and half a second after the request at least
    // (timed from the request: a loaded test reads the answer late).
    EXPECT_GE(called->first, answer.at) << "systemctl ran " << answer.at - called->first << " s before the answer";
    EXPECT_GE(called->first - answer.sent, 0.5) << "systemctl ran " << called->first - answer.sent << " s after the request";
    // Polled because the fake writes its line before it exits, so the daemon may not have
    // collected it yet.
    EXPECT_TRUE(eventually([&] { return zombies_of(daemon->pid()) == 0; }, 5s)) << "systemctl was not reaped";
  }

  bool logged_failure() const { return daemon->err().find("systemctl restart failed") != std::string::npos; }

  // Members are destroyed in reverse order, so the daemon's process goes before the directory and
  // the sign-in provider that it uses.
  OAuthProvider provider;
  TempDir dir;
  std::uint16_t admin_port = 0;
  std::string cookie;
  std::string yaml;
  std::unique_ptr<Process> daemon;
};

TEST_F(SystemAdmin, ReadsAndReplacesTheFileItStartedWith) {
  start({});
  auto shown = call("GET", "/api/system/config");
  ASSERT_EQ(shown.status, 200);
  EXPECT_EQ(shown.body["path"], config_path());
  EXPECT_EQ(shown.body["service_name"], "cv-bgp");
  // The shown text keeps the file's comments but has a mask in place of the client secret.
  const std::string text = shown.body["config"];
  EXPECT_THAT(text, ::testing::HasSubstr("# started by the test\n"));
  EXPECT_THAT(text, ::testing::HasSubstr("client_secret: \"********\"\n"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr(provider.options().client_secret)));

  // An empty body, a body that is no object, a section of the wrong type and a setting that lacks
  // its companion are each refused.
  for (std::string body : {"", "[]", R"({"config": "server: 1"})", R"({"config": "control_plane:\n  enabled: true\n"})"}) {
    auto refused = call("POST", "/api/system/config", body);
    EXPECT_EQ(refused.status, 400) << body;
  }
  auto cp = call("POST", "/api/system/config", Json{{"config", "control_plane:\n  enabled: true\n"}}.dump());
  EXPECT_EQ(cp.body["error"], "config validation failed: control_plane.enabled requires control_plane.endpoint");
  EXPECT_EQ(text_of(config_path()), yaml);
  // A refused text leaves no backup directory behind, so validation comes before anything is
  // written.
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/etc/config-history"));

  // The shown text with one edit: the secret comes back from the file.
  std::string edited = text;
  // The 10 is the length of "asn: 65550". The replacement is just as long, so the rest of the text
  // keeps its place.
  edited.replace(edited.find("asn: 65550"), 10, "asn: 65551");
  auto saved = call("POST", "/api/system/config", Json{{"config", edited}}.dump());
  ASSERT_EQ(saved.status, 200) << saved.body.dump();
  EXPECT_EQ(saved.body["status"], "saved");
  EXPECT_EQ(saved.body["restarting"], false);
  std::string want = yaml;
  want.replace(want.find("asn: 65550"), 10, "asn: 65551");
  // The expected text is the original file with the same edit, not the masked text that was
  // posted. It matches in full only if the real secret was put back and the comments and layout
  // were kept.
  EXPECT_EQ(text_of(config_path()), want);
  // The backup holds the file as it was before the save.
  EXPECT_EQ(text_of(saved.body["backup"].get<std::string>()), yaml);

  // Only the file and its backups are beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/etc"))
    EXPECT_THAT(e.path().filename().string(), ::testing::AnyOf("config.yaml", "config-history"));
  EXPECT_FALSE(std::filesystem::exists(calls()));  // no restart was asked for
}

TEST_F(SystemAdmin, RestartRunsSystemctlHalfASecondAfterTheAnswer) {
  start({});
  auto a = call("POST", "/api/system/restart");
  ASSERT_EQ(a.status, 200);
  EXPECT_EQ(a.body, Json({{"status", "restarting"}}));
  expect_restart_after(a, "cv-bgp");
}

TEST_F(SystemAdmin, ASaveWithRestartRestartsTheNamedService) {
  start({.service_yaml = "update:\n  service_name: cv-bgp-test\n"});
  EXPECT_EQ(call("GET", "/api/system/config").body["service_name"], "cv-bgp-test");
  // The posted text is the running file plus a comment, so it passes validation and the restart
  // flag is what this case adds.
  auto a = call("POST", "/api/system/config", Json{{"config", yaml + "# saved\n"}, {"restart", true}}.dump());
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["restarting"], true);
  expect_restart_after(a, "cv-bgp-test");
}

TEST_F(SystemAdmin, WithoutSystemctlTheFailureIsLogged) {
  start({.with_fake = false});
  auto a = call("POST", "/api/system/restart");
  EXPECT_EQ(a.status, 200);
  // The answer has gone out before systemctl is looked for, so the request reports 200 and the log
  // is where the failure shows.
  ASSERT_TRUE(eventually([&] { return logged_failure(); }, 10s)) << daemon->err();
  EXPECT_THAT(daemon->err(), ::testing::HasSubstr(R"("service":"cv-bgp")"));
  // A restart that could not run leaves the daemon serving.
  EXPECT_EQ(call("GET", "/api/status").status, 200);
}

// A file naming another unit does not start: the restart would run it.
TEST_F(SystemAdmin, AServiceNameOfAnotherUnitIsRefusedAtStart) {
  std::filesystem::create_directories(dir.path() + "/etc");
  // The first name would reach systemctl looking like an option, and the second is a unit of the
  // system itself.
  for (const char* name : {"-H x", "reboot.target"}) {
    std::ofstream(config_path()) << fmt::format(
        "server:\n  asn: 65550\n  router_id: {}\n  listen_port: -1\nadmin:\n  listen: 127.0.0.1:0\n"
        "update:\n  service_name: \"{}\"\n",
        CaseLoopback(LoopbackNet::kCmdSystemAdmin).address(1), name);
    Process refused(Process::Options{.args = {daemon_path(), "-config", config_path()}, .env = daemon_files(dir)});
    auto status = refused.wait(60s);
    // The wait gives no value if the process is still running after 60 s, which would mean that
    // the daemon accepted the name.
    ASSERT_TRUE(status) << name;
    EXPECT_NE(*status, 0) << name;
    // The message is checked besides the exit code, so that a start that failed for another reason
    // does not pass.
    EXPECT_THAT(refused.err(), ::testing::HasSubstr("update.service_name must name this daemon's service")) << name;
  }
}

// Texts a careless operator or an attacker might post: each refused with the
// key named, the file untouched, nothing restarted, and the client secret in
// no answer and not in the public sign-in redirect.
TEST_F(SystemAdmin, SettingsThatReachOutsideTheDaemonAreRefused) {
  start({});
  const std::string secret = provider.options().client_secret;
  const std::string secret_line = "  client_secret: " + secret + "\n";
  // The lambda below does not check its search. If the line were missing from the file, replace()
  // would throw for a position past the end, so the test stops here with a clear failure instead.
  ASSERT_NE(yaml.find(secret_line), std::string::npos);
  // `yaml` with its line `from` replaced by `to`.
  auto edited = [&](const std::string& from, const std::string& to) {
    std::string out = yaml;
    return out.replace(out.find(from), from.size(), to);
  };

  struct Case {
    std::string config;
    std::string error;  // a prefix of the answer's error
  };
  // The first text ties the callback URL to the secret by a YAML alias: once the mask was filled
  // in from the file, the URL would hold the secret as well. The second names a foreign unit, and
  // the last two point a path outside the permitted directory.
  const Case cases[] = {
      {edited(secret_line, "  client_secret: &leak \"********\"\n  callback_url: *leak\n"),
       "a secret can't be anchored or aliased"},
      {yaml + "update:\n  service_name: reboot.target\n", "config validation failed: update.service_name must name"},
      {yaml + "edge:\n  state_path: /etc/passwd\n", "config validation failed: edge.state_path must be a file inside "},
      {edited("  level: debug\n", "  level: debug\n  output: /etc/cron.d/cv-bgp\n"),
       "config validation failed: logging.output must be a file inside "},
  };
  for (const auto& c : cases) {
    // Sent without call() because the raw answer is needed: the search for the secret covers the
    // whole body, not one parsed field.
    HttpConnection conn(admin_port);
    ASSERT_TRUE(conn.connected());
    auto r = conn.request("POST", "/api/system/config", {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                          Json{{"config", c.config}, {"restart", true}}.dump());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
    EXPECT_THAT(Json::parse(r->body, nullptr, false).value("error", ""), ::testing::StartsWith(c.error)) << r->body;
    EXPECT_THAT(r->body, ::testing::Not(::testing::HasSubstr(secret)));
    // Compared after every case, so a text that got through is reported with the case that caused
    // it.
    EXPECT_EQ(text_of(config_path()), yaml);
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/etc/config-history"));

  HttpConnection conn(admin_port);
  // Sent without the cookie, since this page is open to anyone who is not signed in. Its redirect
  // would expose a callback URL that had taken on the secret.
  auto start_page = conn.request("GET", "/oauth/start", {});
  ASSERT_TRUE(start_page);
  EXPECT_EQ(start_page->status / 100, 3) << start_page->body;
  EXPECT_THAT(start_page->header("location"), ::testing::Not(::testing::HasSubstr(secret)));
  // Every case asked for a restart, so a missing call file shows that a refused save drops that
  // request too.
  EXPECT_FALSE(std::filesystem::exists(calls())) << text_of(calls());
  EXPECT_EQ(call("GET", "/api/status").status, 200);
}

}  // namespace
}  // namespace cvbgp::test
