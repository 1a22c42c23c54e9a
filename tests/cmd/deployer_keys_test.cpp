// Deployer keys through the running daemon: minting with a session and with
// admin keys, what a key opens and what it does not, revocation, the state
// file across a restart, and the client address a key's use records.
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "support/central_sign_in.hpp"
#include "support/daemon.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/loopback.hpp"
#include "support/oauth_provider.hpp"
#include "support/process.hpp"
#include "support/standin_sign_in.hpp"

namespace cvbgp::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The file's inode and change time: a rename onto the path changes both.
std::pair<ino_t, std::int64_t> file_identity(const std::string& path) {
  // A path that stat cannot read gives {0, 0}, so two lookups of an absent file compare equal.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  // The seconds are widened to 64 bits before they are multiplied, and the nanoseconds are added
  // on top: 2 s and 5 ns become 2000000005. Two saves within the same second therefore still
  // differ.
  return {st.st_ino, static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

// Fixture with one daemon, an OAuth provider for the session and a control plane stub for admin
// keys. SetUp does not start the daemon. Each test calls start() itself, because some pass extra
// settings or start it twice over the same directory.
class DaemonDeployerKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value of X-BGP-Secret selects the answer. The name in it is what the daemon compares
    // with router_write_keys and records as the creator of a key.
    control_plane.on("GET", "/bgp/admin-key/introspect", [](const HttpStub::Received& r) {
      // The doubled braces are fmt's escape for literal ones, so only the single pair inside the
      // quotes is replaced by the name.
      auto named = [](const char* name) {
        return HttpStub::Answer{.status = 200,
                                .body = fmt::format(R"({{"success":true,"data":{{"valid":true,"name":"{}"}}}})", name)};
      };
      // A valid key whose name is missing from router_write_keys: minting with it has to end in
      // 403, not in the 401 of a caller without credentials.
      if (r.header("X-BGP-Secret") == "cvadm_robot") return named("ci-robot");
      // This name differs from the session's "local-operator" in case alone, and the listing test
      // depends on that.
      if (r.header("X-BGP-Secret") == "cvadm_writer") return named("LOCAL-OPERATOR");
      if (r.header("X-BGP-Secret") == "cvadm_other") return named("other-bot");
      return HttpStub::Answer{.status = 403, .body = "{}"};
    });
  }
  // The forwarded address test has already stopped its last daemon when this runs, so stop_central
  // has to accept a second call.
  void TearDown() override { stop_central(daemon); }

  // `admin_extra`: more lines of the admin section.
  void start(const std::string& admin_extra = "") {
    // The extra text lands directly below router_write_keys, so each line in it must be indented
    // by two spaces and end with a newline, as "  trusted_proxies: []\n" is. Port 0 lets the
    // system choose the admin port.
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: debug\n"
        "server:\n  asn: 65550\n  router_id: {7}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n  router_write_keys: [LOCAL-OPERATOR, other-bot]\n{0}"
        "control_plane:\n  enabled: true\n  endpoint: {1}\n  secret: cp-shared-secret\n"
        "oauth:\n  client_id: {2}\n  client_secret: {3}\n  auth_url: {4}\n  token_url: {5}\n  userinfo_url: {6}\n",
        admin_extra, control_plane.url(), provider.options().client_id, provider.options().client_secret,
        provider.auth_url(), provider.token_url(), provider.userinfo_url(),
        CaseLoopback(LoopbackNet::kCmdDeployerKeys).address(1));
    // The same directory is used for every start within a test, which is how a second daemon finds
    // the state.json of the first.
    daemon = start_daemon(dir, yaml);
    // Fills in admin_port and cookie, which call() and session() read. Both belong to the daemon
    // just started, so a restart has to come through here again.
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }

  // The body is kept twice: parsed, in an ordered type so that tests can compare the order of
  // fields, and as raw text for exact comparison and failure messages. A request that got no
  // response leaves status 0.
  struct Answer {
    int status = 0;
    nlohmann::ordered_json body;
    std::string text;
    std::string location;
  };

  // Every call opens its own connection, so no request depends on what an earlier one left behind.
  // The headers are taken by value because the content type is appended to them.
  Answer call(std::string_view method, std::string_view target, Headers headers, std::string body = "") {
    headers.emplace_back("Content-Type", "application/json");
    HttpConnection c(admin_port, 20s);
    EXPECT_TRUE(c.connected());
    auto r = c.request(method, target, headers, std::move(body));
    EXPECT_TRUE(r) << method << " " << target;
    if (!r) return {};
    Answer a{r->status, nlohmann::ordered_json(), r->body, r->header("location")};
    // Parsing runs without exceptions: a body that is not JSON, such as a page, becomes a
    // discarded value instead of ending the test. An empty body leaves the field null.
    if (!r->body.empty()) a.body = nlohmann::ordered_json::parse(r->body, nullptr, false);
    return a;
  }
  Headers session() const { return {{"Cookie", cookie}}; }
  static Headers admin_key(const char* key) { return {{"X-CV-Admin-Key", key}}; }
  static Headers bearer(const std::string& key) { return {{"Authorization", "Bearer " + key}}; }

  Answer mint(const Headers& who, std::string body) { return call("POST", "/api/deployer-keys", who, std::move(body)); }

  // A missing or unreadable file gives a discarded value, on which contains() is false. The tests
  // read the file while the daemon runs, so a change must be on disk by the time its request is
  // answered.
  nlohmann::ordered_json state_file() const {
    std::ifstream in(dir.file("state.json"), std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    return nlohmann::ordered_json::parse(text, nullptr, false);
  }

  OAuthProvider provider;
  HttpStub control_plane;
  TempDir dir;
  std::uint16_t admin_port = 0;
  std::string cookie;
  // Declared last and so destroyed first, before the directory and the two servers its
  // configuration points to.
  std::unique_ptr<Process> daemon;
};

TEST_F(DaemonDeployerKeys, MintingNamesAndWhoMay) {
  start();
  // A fatal assertion inside a helper returns from that helper alone, so the test has to stop here
  // itself before it uses a port or cookie that was not set.
  ASSERT_FALSE(HasFatalFailure());
  auto named = mint(session(), R"({"name":"  field laptop "})");
  ASSERT_EQ(named.status, 201) << named.text;
  std::vector<std::string> keys;
  // The ordered type keeps the fields as they came, so the comparison below fixes their order as
  // well as their names.
  for (const auto& [k, v] : named.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "key", "name", "expires_at"}));
  EXPECT_EQ(named.body["name"], "field laptop");
  // The prefix has six characters; the test of refused keys cuts it off with substr(6).
  EXPECT_TRUE(named.body["key"].get<std::string>().starts_with("cvdpl_"));

  // A name that is absent or blank after trimming falls back to the name of whoever mints:
  // "local-operator" for the session, "LOCAL-OPERATOR" for the listed admin key. The length limit
  // is tested on both sides, with 64 accepted and 65 refused.
  struct Case {
    const char* what;
    Headers who;
    std::string body;
    int status;
    std::string answer;  // the error, or the name of the minted key
  } cases[] = {
      {"empty body", session(), "", 201, "local-operator"},
      {"spaces only", session(), R"({"name":"   "})", 201, "local-operator"},
      {"64 bytes", session(), fmt::format(R"({{"name":"{}"}})", std::string(64, 'n')), 201, std::string(64, 'n')},
      {"65 bytes", session(), fmt::format(R"({{"name":"{}"}})", std::string(65, 'n')), 400,
       "name must be 1-64 characters"},
      {"not an object", session(), "[1]", 400, "invalid request body"},
      {"name not a text", session(), R"({"name":5})", 400, "invalid request body"},
      {"admin key not listed", admin_key("cvadm_robot"), "{}", 403,
       "deployer keys need a signed-in administrator or an admin key listed in admin.router_write_keys"},
      {"admin key listed", admin_key("cvadm_writer"), "", 201, "LOCAL-OPERATOR"},
      {"nobody", {}, "{}", 401, "authorization required"},
  };
  for (const auto& c : cases) {
    auto a = mint(c.who, c.body);
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.text;
    // The status received, not the one expected, decides which field is read, so a wrong status
    // also shows the text that came with it.
    EXPECT_EQ(a.body.value(a.status == 201 ? "name" : "error", ""), c.answer) << c.what;
  }
}

// Three keys from three creators, two of whom differ only in case. The filter must treat those two
// as the same person and leave out "other-bot".
TEST_F(DaemonDeployerKeys, ListingMineWithoutRegardToCase) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  auto own = mint(session(), R"({"name":"own"})");
  auto upper = mint(admin_key("cvadm_writer"), R"({"name":"upper"})");
  auto other = mint(admin_key("cvadm_other"), R"({"name":"other"})");
  ASSERT_EQ(other.status, 201) << other.text;

  auto names = [&](const std::string& target) {
    std::vector<std::string> out;
    auto a = call("GET", target, session());
    EXPECT_EQ(a.status, 200) << a.text;
    for (const auto& k : a.body) {
      EXPECT_FALSE(k.contains("hash")) << k.dump();
      EXPECT_FALSE(k.contains("key")) << k.dump();
      out.push_back(k.value("name", ""));
    }
    return out;
  };
  // The newest key comes first: minted as own, upper, other, the list reads upper, own once other
  // is filtered out.
  EXPECT_EQ(names("/api/deployer-keys?mine=1"), (std::vector<std::string>{"upper", "own"}));
  // The value "true" does not switch the filter on, so all three keys are listed.
  EXPECT_EQ(names("/api/deployer-keys?mine=true"), (std::vector<std::string>{"other", "upper", "own"}));
  auto list = call("GET", "/api/deployer-keys", session());
  ASSERT_EQ(list.body.size(), 3u);
  std::vector<std::string> fields;
  // Index 2 is the oldest of the three, the key named "own" that the session minted.
  for (const auto& [k, v] : list.body[2].items()) fields.push_back(k);
  EXPECT_EQ(fields, (std::vector<std::string>{"id", "name", "created_by", "created_at", "expires_at", "last_used_at",
                                              "last_used_ip"}));
  EXPECT_EQ(list.body[2]["created_by"], "local-operator");
  // A key that has not been used shows the first instant of year 1 and an empty address, not null
  // or a missing field.
  EXPECT_EQ(list.body[2]["last_used_at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(list.body[2]["last_used_ip"], "");
}

TEST_F(DaemonDeployerKeys, AKeyOpensTheDeployerGroupOnly) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  auto m = mint(session(), R"({"name":"tlo on site"})");
  ASSERT_EQ(m.status, 201) << m.text;
  const std::string key = m.body["key"];

  auto listed = call("GET", "/api/deployer/templates", bearer(key));
  EXPECT_EQ(listed.status, 200) << listed.text;
  // Compared as raw text: the deployer route must give the same bytes as the administrator's
  // route.
  EXPECT_EQ(listed.text, call("GET", "/api/templates", session()).text);
  // The key is accepted in its own header as well as a bearer token. The name of the key, not that
  // of its creator, is then recorded as the author of the change.
  auto put = call("PUT", "/api/deployer/templates/site.conf", {{"X-CV-Deployer-Key", key}}, R"({"content":"x"})");
  EXPECT_EQ(put.status, 200) << put.text;
  auto got = call("GET", "/api/templates/site.conf", session());
  EXPECT_EQ(got.body.value("updated_by", ""), "tlo on site") << got.text;

  EXPECT_EQ(call("GET", "/api/peers", bearer(key)).status, 401);
  EXPECT_EQ(call("GET", "/api/peers", {{"X-CV-Deployer-Key", key}}).status, 401);
  // A page answers a caller without a session with a redirect to the login, where the API routes
  // answer 401.
  auto page = call("GET", "/", bearer(key));
  EXPECT_EQ(page.status, 302);
  EXPECT_EQ(page.location, "/login");

  // Two kinds of refusal. The first three cases carry no deployer key at all, and a bearer value
  // made of spaces counts as none. The last two carry a text that matches no live key.
  struct Case {
    const char* what;
    Headers who;
    std::string error;
  } refused[] = {
      {"session cookie", session(), "deployer key required"},
      {"admin key", admin_key("cvadm_writer"), "deployer key required"},
      {"bearer and spaces", {{"Authorization", "Bearer   "}}, "deployer key required"},
      {"no prefix", bearer(key.substr(6)), "invalid or expired deployer key"},
      {"unknown key", bearer("cvdpl_" + std::string(43, 'A')), "invalid or expired deployer key"},
  };
  for (const auto& c : refused) {
    auto a = call("GET", "/api/deployer/templates", c.who);
    EXPECT_EQ(a.status, 401) << c.what;
    EXPECT_EQ(a.body.value("error", ""), c.error) << c.what;
  }
}

TEST_F(DaemonDeployerKeys, RevokingAndTheStateFileAcrossARestart) {
  start();
  ASSERT_FALSE(HasFatalFailure());
  auto kept = mint(session(), R"({"name":"kept"})");
  auto gone = mint(session(), R"({"name":"gone"})");
  ASSERT_EQ(gone.status, 201) << gone.text;
  const std::string kept_key = kept.body["key"], gone_key = gone.body["key"];

  auto r = call("DELETE", "/api/deployer-keys/" + gone.body["id"].get<std::string>(), session());
  EXPECT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body, nlohmann::ordered_json::parse(R"({"status":"revoked"})"));
  EXPECT_EQ(call("GET", "/api/deployer/templates", bearer(gone_key)).status, 401);
  auto again = call("DELETE", "/api/deployer-keys/" + gone.body["id"].get<std::string>(), session());
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body.value("error", ""), "key not found");

  auto state = state_file();
  ASSERT_TRUE(state.contains("deployer_keys")) << state.dump();
  ASSERT_EQ(state["deployer_keys"].size(), 1u);
  EXPECT_EQ(state["deployer_keys"][0]["id"], kept.body["id"]);
  // The file must be enough to recognise the key after a restart, yet must not contain its text.
  EXPECT_EQ(state.dump().find(kept_key), std::string::npos);

  // The old daemon is stopped before the new one reads the same state file; start() then signs in
  // again on the new port.
  stop_central(daemon);
  start();
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(call("GET", "/api/deployer/templates", bearer(kept_key)).status, 200) << "a live key after a restart";
  EXPECT_NE(daemon->err().find("Deployer keys restored"), std::string::npos) << daemon->err();

  auto all = call("DELETE", "/api/deployer-keys", session());
  EXPECT_EQ(all.status, 200);
  // The count covers live keys only: of the two minted, "gone" was already revoked, which leaves
  // 1.
  EXPECT_EQ(all.body, nlohmann::ordered_json::parse(R"({"status":"revoked","count":1})"));
  EXPECT_EQ(call("GET", "/api/deployer/templates", bearer(kept_key)).status, 401);
  EXPECT_FALSE(state_file().contains("deployer_keys")) << "no live key: no section";
  // A save replaces the file by a new one: nothing to revoke, no save.
  const auto before = file_identity(dir.file("state.json"));
  auto none = call("DELETE", "/api/deployer-keys", session());
  EXPECT_EQ(none.body, nlohmann::ordered_json::parse(R"({"status":"revoked","count":0})"));
  EXPECT_EQ(file_identity(dir.file("state.json")), before) << "revoking nothing saved the state file";

  // start() sets the log level to debug, so the check covers debug lines too.
  for (const auto& text : {daemon->out(), daemon->err()}) {
    EXPECT_EQ(text.find(kept_key), std::string::npos);
    EXPECT_EQ(text.find(gone_key), std::string::npos);
  }
}

TEST_F(DaemonDeployerKeys, ForwardedAddressOnlyFromTrustedProxies) {
  struct Case {
    const char* what;
    std::string admin_extra;
    std::string address;
  } cases[] = {
      {"default setting", "", "198.51.100.23"},
      {"no trusted proxy", "  trusted_proxies: []\n", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    start(c.admin_extra);
    ASSERT_FALSE(HasFatalFailure()) << c.what;
    auto m = mint(session(), R"({"name":"via proxy"})");
    Headers h = bearer(m.body.value("key", ""));
    h.emplace_back("X-Forwarded-For", "198.51.100.23, 127.0.0.1");
    EXPECT_EQ(call("GET", "/api/deployer/templates", h).status, 200) << c.what;
    auto list = call("GET", "/api/deployer-keys", session());
    ASSERT_FALSE(list.body.empty()) << list.text;
    EXPECT_EQ(list.body[0]["last_used_ip"], c.address) << c.what;
    EXPECT_NE(list.body[0]["last_used_at"], "0001-01-01T00:00:00Z") << c.what;
    // The next round starts on the same state file, so this round's key is removed first and the
    // list begins empty again.
    call("DELETE", "/api/deployer-keys", session());
    stop_central(daemon);
  }
}

}  // namespace
}  // namespace cvbgp::test
