// The daemon as an outsider meets it: a real configuration file, a real
// socket, stub services. Hostile configuration, request values, state files
// and service answers must leave it running, its log lines whole and every
// secret the test set up out of the log.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/auth/oauth_settings.hpp"
#include "api/auth/session_token.hpp"
#include "base/chrono_literals.hpp"
#include "base/time.hpp"
#include "support/daemon.hpp"
#include "support/eventually.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {
namespace {

// Secrets this file sets up; none may ever reach a log line.
constexpr const char* kOAuthSecret = "oauth-client-secret-7f3a";
constexpr const char* kEdgeSecret = "edge-api-secret-91c2";
constexpr const char* kMd5Password = "md5-peer-password-4d8e";
constexpr const char* kStateSecret = "state-file-secret-0b6d";

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The admin listener on port 0: the daemon logs the port it bound.
std::string yaml_for(const OAuthProvider& provider, const std::string& logging) {
  return fmt::format(
      "logging:\n{0}"
      "server:\n  router_id: 127.0.0.1\n  listen_port: -1\n"
      "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
      "admin:\n  listen: 127.0.0.1:0\n"
      "oauth:\n  client_id: {1}\n  client_secret: {2}\n  auth_url: {3}\n  token_url: {4}\n  userinfo_url: {5}\n",
      logging, provider.options().client_id, provider.options().client_secret, provider.auth_url(),
      provider.token_url(), provider.userinfo_url());
}

OAuthProvider::Options provider_options() {
  OAuthProvider::Options o;
  o.client_secret = kOAuthSecret;
  return o;
}

// A started daemon on its own admin port, signed in as an administrator.
class Daemon {
 public:
  explicit Daemon(const std::string& logging = "  format: json\n  level: debug\n",
                  const std::function<void(const TempDir&)>& prepare = nullptr)
      : provider_(provider_options()) {
    if (prepare) prepare(dir_);
    auto env = daemon_files(dir_);
    env["NO_COLOR"] = "1";  // console lines as a log file gets them
    process_ = std::make_unique<Process>(Process::Options{
        .args = {daemon_path(), "-config", dir_.write("config.yaml", yaml_for(provider_, logging))}, .env = env});
    port_ = bound_port(*process_, "Admin API bound");
    started_ = port_ != 0 && process_->wait_for_output("Central RR started", kStartWait) &&
               eventually([&] { return health() == 200; }, 10s);
  }
  ~Daemon() {
    process_->signal(SIGTERM);
    process_->wait(20s);
  }

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }
  const TempDir& dir() const { return dir_; }
  std::string log() const { return process_->err() + process_->out(); }
  bool running() { return !process_->wait(0ms).has_value(); }

  int health() {
    auto r = http_request(port_, "GET", "/health");
    return r ? r->status : 0;
  }

  bool sign_in() {
    auto session = sign_in_with_standin(port_);
    if (!session) return false;
    session_ = *session;
    cookie_ = "bgp_session=" + *session;
    return true;
  }

  std::optional<HttpAnswer> call(std::string_view method, std::string_view target,
                                 const nlohmann::json& body = nullptr) {
    return http_request(port_, method, target, {{"Cookie", cookie_}, {"Content-Type", "application/json"}},
                        body.is_null() ? std::string() : body.dump());
  }

  // Whether the daemon still runs and answers /health.
  void expect_alive() {
    EXPECT_TRUE(running()) << log();
    EXPECT_EQ(health(), 200) << log();
  }

  // No line of the log holds any of the secrets (the process runs at debug level).
  void expect_no_secret(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> secrets = {kOAuthSecret, kEdgeSecret, kMd5Password, kStateSecret};
    secrets.insert(secrets.end(), extra.begin(), extra.end());
    if (!session_.empty()) secrets.push_back(session_);
    auto text = log();
    for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << s << " logged:\n" << text;
  }

 private:
  TempDir dir_;
  OAuthProvider provider_;
  std::uint16_t port_ = 0;
  std::unique_ptr<Process> process_;
  bool started_ = false;
  std::string session_, cookie_;
};

// An unresolved reference would make the session-signing key a text anyone
// can read: the start stops, so no cookie signed with that text can exist.
TEST(InputHardening, UnresolvedSessionKeyReferenceStopsTheStart) {
  OAuthProvider provider(provider_options());
  struct Case {
    const char* key;
    const char* value;
  };
  const Case cases[] = {
      {"client_secret", "${CVBGP_HARDENING_UNSET_SECRET}"},
      {"session_key_prefix", "${CVBGP_HARDENING_UNSET_SECRET}"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto yaml = yaml_for(provider, "  format: json\n") + fmt::format("  {}: {}\n", c.key, c.value);
    // A later key of the same name wins in the mapping: put the one under test last.
    std::string out, err;
    int status = Process::run({.args = {daemon_path(), "-config", dir.write("config.yaml", yaml)},
                               .env = daemon_files(dir)},
                              &out, &err);
    EXPECT_EQ(status, 1) << c.key << "\n" << err;
    auto lines = lines_of(err);
    ASSERT_FALSE(lines.empty()) << c.key;
    auto j = nlohmann::json::parse(lines.back(), nullptr, false);
    EXPECT_EQ(j.value("message", ""), "Failed to load config") << err;
    EXPECT_NE(j.value("error", "").find(fmt::format("oauth.{} refers to ${{CVBGP_HARDENING_UNSET_SECRET}}, which is "
                                                    "not set",
                                                    c.key)),
              std::string::npos)
        << err;
  }
}

TEST(InputHardening, CookieSignedWithTheReferenceTextIsRefused) {
  // With the variable set, the daemon runs; a cookie signed with the text of
  // the reference (what the shipped example holds) is no session.
  OAuthProvider provider(provider_options());
  TempDir dir;
  auto yaml = fmt::format(
      "logging:\n  format: json\n  level: debug\n"
      "server:\n  router_id: 127.0.0.1\n  listen_port: -1\n"
      "rpki:\n  validator_url: http://127.0.0.1:9/vrps.json\n"
      "admin:\n  listen: 127.0.0.1:0\n"
      "oauth:\n  client_id: {}\n  client_secret: ${{CVBGP_HARDENING_SECRET}}\n  auth_url: {}\n  token_url: {}\n"
      "  userinfo_url: {}\n",
      provider.options().client_id, provider.auth_url(), provider.token_url(), provider.userinfo_url());
  auto env = daemon_files(dir);
  env["CVBGP_HARDENING_SECRET"] = kOAuthSecret;
  Process daemon({.args = {daemon_path(), "-config", dir.write("config.yaml", yaml)}, .env = env});
  const auto port = bound_port(daemon, "Admin API bound");
  ASSERT_NE(port, 0) << daemon.err();
  ASSERT_TRUE(daemon.wait_for_output("Central RR started", kStartWait)) << daemon.err();
  ASSERT_TRUE(eventually([&] { return http_request(port, "GET", "/health").has_value(); }, 10s));

  const api::SessionUser admin{.id = "cv_1", .username = "mallory", .role = "admin"};
  const auto expiry = base::unix_seconds(base::now()) + 3600;
  auto status_with = [&](const std::string& key) {
    auto token = api::create_session_token(key, admin, expiry);
    auto r = http_request(port, "GET", "/api/status", {{"Cookie", "bgp_session=" + token}});
    return r ? r->status : 0;
  };
  const std::string prefix(api::kDefaultSessionKeyPrefix);
  EXPECT_EQ(status_with(prefix + "${CVBGP_HARDENING_SECRET}"), 401);
  EXPECT_EQ(status_with(prefix), 401);
  // The same forgery with the real key passes: the refusal above is the key's doing.
  EXPECT_EQ(status_with(prefix + kOAuthSecret), 200);
  daemon.signal(SIGTERM);
  EXPECT_EQ(daemon.wait(20s), 0);
  EXPECT_EQ((daemon.err() + daemon.out()).find(kOAuthSecret), std::string::npos) << daemon.err();
}

// A request value with a line break or bytes that aren't UTF-8 gives one
// escaped log line in either form, never a forged line or a 500.
TEST(InputHardening, HostileValuesGiveOneEscapedLogLine) {
  struct Case {
    const char* format;
    const char* query;        // the callback's error value, as sent
    const char* shown;        // how the log line shows it
  };
  const Case cases[] = {
      {"console", "a%0Ab", "error=\"a\\nb\""},
      {"console", "x%0D%0A3%3A04PM%20INF%20forged", "error=\"x\\r\\n3:04PM INF forged\""},
      {"console", "bad%C3%28utf8", "error=\"bad\\xc3(utf8\""},
      {"console", "%1B%5B2J", "error=\"\\u001b[2J\""},
      {"json", "a%0Ab", "\"error\":\"a\\nb\""},
      {"json", "bad%C3%28utf8%FF", "\"error\":\"bad\\\\xc3(utf8\\\\xff\""},
  };
  for (const auto& c : cases) {
    Daemon d(fmt::format("  format: {}\n  level: debug\n", c.format));
    ASSERT_TRUE(d.started()) << d.log();
    auto r = http_request(d.port(), "GET", std::string("/auth/callback?error=") + c.query);
    ASSERT_TRUE(r) << c.query;
    EXPECT_EQ(r->status, 302) << c.query;
    ASSERT_TRUE(eventually([&] { return d.log().find("OAuth denied") != std::string::npos; }, 5s)) << d.log();
    d.expect_alive();
    std::vector<std::string> denied;
    for (const auto& line : lines_of(d.log())) {
      if (line.find("OAuth denied") != std::string::npos) denied.push_back(line);
      // No line may start with what followed the break.
      EXPECT_FALSE(line.starts_with("b")) << line;
      EXPECT_FALSE(line.starts_with("3:04PM INF forged")) << line;
      EXPECT_EQ(line.find('\r'), std::string::npos) << line;
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    ASSERT_EQ(denied.size(), 1u) << d.log();
    EXPECT_NE(denied[0].find(c.shown), std::string::npos) << denied[0];
    if (std::string_view(c.format) == "json") {
      EXPECT_TRUE(nlohmann::json::accept(denied[0])) << denied[0];
    }
  }
}

// A damaged state file's error names the place, never the bytes there.
TEST(InputHardening, DamagedStateFileErrorCarriesLineAndColumnOnly) {
  const std::string text = fmt::format(
      "{{\"edges\": [\n  {{\"id\": \"edge-hou-1\", \"short_name\": \"HOU\",\n   \"api_secret\": \"{}\\q\"}}]}}\n",
      kStateSecret);
  Daemon d("  format: json\n  level: debug\n",
           [&](const TempDir& dir) { std::ofstream(dir.file("state.json")) << text; });
  ASSERT_TRUE(d.started()) << d.log();
  d.expect_alive();
  auto failed = std::string();
  for (const auto& line : lines_of(d.log()))
    if (line.find("Failed to load state") != std::string::npos) failed = line;
  ASSERT_FALSE(failed.empty()) << d.log();
  EXPECT_NE(failed.find("line 3, column"), std::string::npos) << failed;
  EXPECT_EQ(failed.find("last read"), std::string::npos) << failed;
  d.expect_no_secret();
  // Kept aside whole.
  bool kept = false;
  for (const auto& entry : std::filesystem::directory_iterator(d.dir().path()))
    if (entry.path().filename().string().starts_with("state.json.damaged-")) kept = read_all(entry.path()) == text;
  EXPECT_TRUE(kept);
}

// The parser stops at a NUL: a document followed by one and more bytes is
// damaged, kept aside, and the next save doesn't drop the tail.
TEST(InputHardening, StateFileWithBytesAfterTheDocumentIsKeptAside) {
  const std::string text = std::string("{\"edges\": []}\n") + '\0' +
                           fmt::format("{{\"edges\": [{{\"id\": \"edge-x\", \"api_secret\": \"{}\"}}]}}", kStateSecret);
  Daemon d("  format: json\n  level: debug\n", [&](const TempDir& dir) {
    std::ofstream(dir.file("state.json"), std::ios::binary) << text;
  });
  ASSERT_TRUE(d.started()) << d.log();
  ASSERT_TRUE(d.sign_in()) << d.log();
  // A change that saves the state.
  auto created = d.call("POST", "/api/edges", nlohmann::json{{"name", "Houston"}, {"short_name", "HOU"}});
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201) << created->body;
  d.expect_alive();
  EXPECT_NE(d.log().find("line 2, column 1: bytes after the document"), std::string::npos) << d.log();
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(d.dir().path()))
    if (entry.path().filename().string().starts_with("state.json.damaged-")) aside.push_back(read_all(entry.path()));
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0], text);
  d.expect_no_secret();
}

// An edge that fails a push and echoes the whole request (body and headers)
// back: the log keeps the status and a masked excerpt, never the secrets.
TEST(InputHardening, EchoingEdgeNeverGetsTheSecretsLogged) {
  HttpStub edge;
  edge.on("POST", "/api/peers", [](const HttpStub::Received& r) {
    std::string echo = "failed: " + r.body + "\n";
    for (const auto& [name, value] : r.headers) echo += name + ": " + value + "\n";
    echo += "you sent " + r.body;
    return HttpStub::Answer{.status = 500, .body = echo, .headers = {{"Content-Type", "text/plain"}}};
  });
  Daemon d;
  ASSERT_TRUE(d.started()) << d.log();
  ASSERT_TRUE(d.sign_in()) << d.log();
  auto created = d.call(
      "POST", "/api/edges",
      nlohmann::json{{"name", "Houston"}, {"short_name", "HOU"}, {"api_url", edge.url()}, {"api_secret", kEdgeSecret}});
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body;
  auto edge_id = nlohmann::json::parse(created->body)["edge"]["id"].get<std::string>();

  auto peer = d.call("POST", "/api/peers",
                     nlohmann::json{{"name", "cust"},
                                    {"peer_asn", 64512},
                                    {"peer_type", "customer"},
                                    {"neighbor_ip", CaseLoopback(LoopbackNet::kCmdInputHardening).address(1)},
                                    {"password", kMd5Password},
                                    {"edge_id", edge_id}});
  ASSERT_TRUE(peer);
  ASSERT_TRUE(eventually([&] { return d.log().find("Failed to push peer to edge") != std::string::npos; }, 10s))
      << d.log();
  // The edge did get the secrets: the log is what kept them out.
  ASSERT_EQ(edge.count("POST", "/api/peers"), 1u);
  EXPECT_NE(edge.requests()[0].body.find(kMd5Password), std::string::npos);
  EXPECT_EQ(edge.requests()[0].header("X-Edge-Secret"), kEdgeSecret);
  EXPECT_NE(d.log().find("edge returned 500: failed: "), std::string::npos) << d.log();
  d.expect_alive();
  d.expect_no_secret();
}

TEST(InputHardening, EdgeShortNamesArePlainNames) {
  Daemon d;
  ASSERT_TRUE(d.started()) << d.log();
  ASSERT_TRUE(d.sign_in()) << d.log();
  struct Case {
    const char* short_name;
    int status;
  };
  const Case cases[] = {
      {"a/b", 400}, {"", 400},     {".", 400},      {"..", 400},        {"a b", 400},         {"a%2Fb", 400},
      {"a\\", 400}, {"x\ny", 400}, {"é", 400},      {"HOU-1", 201},     {"pop_2.dc", 201},    {"..x", 201},
  };
  for (const auto& c : cases) {
    auto r = d.call("POST", "/api/edges", nlohmann::json{{"name", "Edge"}, {"short_name", c.short_name}});
    ASSERT_TRUE(r) << c.short_name;
    EXPECT_EQ(r->status, c.status) << c.short_name << ": " << r->body;
    if (c.status == 400 && *c.short_name != '\0') {
      EXPECT_NE(r->body.find("is not a plain name"), std::string::npos) << r->body;
    } else if (c.status == 201) {
      // Reachable by its id, so it can be removed again.
      auto id = nlohmann::json::parse(r->body)["edge"]["id"].get<std::string>();
      auto removed = d.call("DELETE", "/api/edges/" + id);
      ASSERT_TRUE(removed);
      EXPECT_EQ(removed->status, 200) << id;
    }
  }
  // An update is held to the same rule.
  auto r = d.call("POST", "/api/edges", nlohmann::json{{"name", "Edge"}, {"short_name", "ORD"}});
  ASSERT_TRUE(r);
  auto id = nlohmann::json::parse(r->body)["edge"]["id"].get<std::string>();
  auto updated = d.call("PUT", "/api/edges/" + id, nlohmann::json{{"name", "Edge"}, {"short_name", "a/b"}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, 400) << updated->body;
  d.expect_alive();
  d.expect_no_secret();
}

}  // namespace
}  // namespace cvbgp::test
