// The daemon started as a process in central mode, attacked the way an
// outsider would on loopback: a flood of unknown admin keys against a slow
// control plane, redirects that would carry a credential elsewhere, and peers
// that the speaker refuses. After each the daemon still serves, and no
// secret that a test set up appears in its debug log.
#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/chrono_literals.hpp"
#include "support/central_sign_in.hpp"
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

using Json = nlohmann::json;

// The path on which the control plane is asked about an admin key; the stubs answer it and the
// tests count its requests.
constexpr const char* kIntrospect = "/bgp/admin-key/introspect";
constexpr const char* kControlPlaneSecret = "cvadm_control_plane_shared_s3cret";
constexpr const char* kPushEdgeSecret = "edge-api-s3cret-7f3a";

// A GET sent on a fresh connection, and its answer if it comes within
// `wait`; the connection is dropped otherwise. (A blocking read of the
// support client waits on, whatever its socket time-out says.)
std::optional<HttpAnswer> get_within(std::uint16_t port, std::string_view target,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     std::chrono::milliseconds wait) {
  HttpConnection c(port);
  if (!c.connected()) return std::nullopt;
  std::string raw = fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n", target);
  for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
  raw += "\r\n";
  if (!c.send_raw(raw)) return std::nullopt;
  // Only the wait for the first bytes is bounded. Zero from poll means the time ran out and a
  // negative value an error; both count as no answer. Once data is there, read_answer may block
  // until the answer is complete.
  pollfd p{c.socket().native_handle(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return std::nullopt;
  return c.read_answer();
}

// Two 64-bit numbers, each padded to 16 digits, give 32 hex digits after the tag, so keys differ
// within a run and between runs. The generator is shared and not thread-safe, hence the lock.
std::string random_key(std::string_view tag) {
  static std::mt19937_64 rng{std::random_device{}()};
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return fmt::format("cvadm_{}_{:016x}{:016x}", tag, rng(), rng());
}

class ServicesHardening : public ::testing::Test {
 protected:
  // The daemon's router id at 1; peers' addresses, which nothing answers, from 2 on.
  const CaseLoopback loop{LoopbackNet::kCmdServicesHardening};

  // The stubs are members and already have URLs when the configuration is written. Their answers
  // are added by each test afterwards, before its first request that needs them.
  void SetUp() override {
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: debug\n"
        "server:\n  asn: 65550\n  router_id: {7}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "control_plane:\n  enabled: true\n  endpoint: {0}\n  secret: {1}\n"
        "oauth:\n  client_id: {2}\n  client_secret: {3}\n  auth_url: {4}\n  token_url: {5}\n  userinfo_url: {6}\n",
        control_plane.url(), kControlPlaneSecret, provider.options().client_id, provider.options().client_secret,
        provider.auth_url(), provider.token_url(), provider.userinfo_url(), loop.address(1));
    // The starting list; tests append the keys and passwords they make up, and TearDown hands the
    // whole list to the final check.
    secrets = {kControlPlaneSecret, kPushEdgeSecret, provider.options().client_secret};
    daemon = start_daemon(dir, yaml);
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }

  void TearDown() override {
    // Without a daemon, as when SetUp failed early, there is nothing to check.
    if (!daemon) return;
    // Alive after the attack, and still answering.
    expect_clean_central_exit(*daemon, admin_port, secrets);
  }

  struct Answer {
    int status = 0;
    Json body;
  };

  // Sends the signed-in operator's cookie. A null body goes out as an empty string, not as the
  // text "null". No connection or no answer gives nullopt, so callers assert on the result before
  // reading it.
  std::optional<Answer> call(std::string_view method, std::string_view target, const Json& body = nullptr) {
    HttpConnection c(admin_port);
    if (!c.connected()) return std::nullopt;
    auto r = c.request(method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                       body.is_null() ? std::string() : body.dump());
    if (!r) return std::nullopt;
    return Answer{r->status, Json::parse(r->body, nullptr, false)};
  }

  // An edge whose API is `api_url`, made through the API; its id.
  std::string create_edge(const std::string& short_name, const std::string& api_url) {
    auto created = call("POST", "/api/edges",
                        Json{{"name", "POP " + short_name}, {"short_name", short_name}, {"location", "Loopback"},
                             {"api_url", api_url}, {"api_secret", kPushEdgeSecret}});
    if (!created || created->status != 201) {
      // ADD_FAILURE doesn't end the test, so callers must check for the empty id themselves.
      ADD_FAILURE() << "creating the edge: " << (created ? created->body.dump() : "no answer");
      return "";
    }
    return created->body["edge"].value("id", "");
  }

  // A failed listing also returns false, but records a failure first, so that a check for an
  // absent peer can't pass just because the request went wrong.
  bool lists_peer(const std::string& address) {
    auto peers = call("GET", "/api/peers");
    if (!peers || peers->status != 200) {
      ADD_FAILURE() << "listing peers";
      return false;
    }
    if (!peers->body.is_array()) return false;
    for (const auto& p : peers->body)
      if (p.value("neighbor_ip", "") == address) return true;
    return false;
  }

  OAuthProvider provider;
  HttpStub control_plane;
  TempDir dir;
  std::uint16_t admin_port = 0;
  std::string cookie;
  // Declared after the stubs and the folder, and therefore destroyed before them.
  std::unique_ptr<Process> daemon;
  std::vector<std::string> secrets;  // none may reach the log
};

// Introspections are held for 10 s while each client gives up sooner, so the checks pile up. The
// test then shows that calls which need no introspection still get through.
TEST_F(ServicesHardening, AdminKeyFloodOnASlowControlPlaneLeavesSignedInCallsAnswering) {
  // Every introspection takes 10 s.
  control_plane.on("GET", kIntrospect,
                   {.status = 200, .body = R"({"success":true,"data":{"valid":false}})", .delay = 10s});

  // Concurrent checks of one key share one request.
  const std::string joined = random_key("joined");
  secrets.push_back(joined);
  // Each of the 12 clients waits 2 s for something that takes 10 s, so their answers are ignored.
  // What counts is how many requests reached the control plane, checked at the end. The first
  // introspection is still open when the flood begins.
  std::vector<std::thread> same;
  for (int i = 0; i < 12; ++i)
    same.emplace_back([&] { (void)get_within(admin_port, "/api/status", {{"X-CV-Admin-Key", joined}}, 2s); });
  for (auto& t : same) t.join();

  // Then a flood of distinct keys, more than may wait at once.
  std::atomic<int> admitted{0}, refused{0};
  std::vector<std::thread> flood;
  for (int i = 0; i < 120; ++i) {
    std::string key = random_key("flood");
    // Samples the keys numbered 0, 20, 40, 60, 80 and 100 for the log check.
    if (i % 20 == 0) secrets.push_back(key);
    // The key is captured by value because the loop variable is gone before the thread has
    // finished with it; the counters are shared by reference and are atomic.
    flood.emplace_back([&, key] {
      auto a = get_within(admin_port, "/api/peers", {{"X-CV-Admin-Key", key}}, 3s);
      if (a && a->status == 200) ++admitted;
      // A client that times out adds to neither counter.
      if (a && a->status == 401) ++refused;
    });
  }
  // One request belongs to the joined key, so a second shows that the flood has reached the
  // control plane before the operator's calls are tried.
  ASSERT_TRUE(eventually([&] { return control_plane.count("GET", kIntrospect) >= 2; }, 10s)) << daemon->err();

  // While the control plane sleeps, a signed-in operator is answered.
  auto status = get_within(admin_port, "/api/status", {{"Cookie", cookie}}, 5s);
  // The 5 s limit is shorter than the stub's 10 s delay, so an answer in time can't have waited
  // for a whole introspection.
  ASSERT_TRUE(status) << "signed-in /api/status did not answer within 5 s";
  EXPECT_EQ(status->status, 200) << status->body;
  EXPECT_EQ(Json::parse(status->body, nullptr, false).value("mode", ""), "central");
  auto health = http_request(admin_port, "GET", "/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);

  for (auto& t : flood) t.join();
  EXPECT_EQ(admitted, 0);
  // Keys past the bound are refused at once rather than queued.
  EXPECT_GT(refused, 0);

  // Introspection requests carry the key under test in X-BGP-Secret, which tells the joined key's
  // requests from the flood's.
  std::size_t asked_for_joined = 0;
  for (const auto& r : control_plane.requests())
    if (r.header("X-BGP-Secret") == joined) ++asked_for_joined;
  EXPECT_EQ(asked_for_joined, 1u);
}

TEST_F(ServicesHardening, RedirectsNeverCarryTheAdminKeyOrTheEdgeSecretElsewhere) {
  HttpStub catcher;  // another port: another origin
  // The catcher would accept the key, and the push below as well. If a redirect were followed, the
  // status call would succeed instead of failing with 401.
  catcher.on("GET", kIntrospect, {.status = 200, .body = R"({"success":true,"data":{"valid":true,"name":"x"}})"});
  catcher.on("POST", "/api/peers", {.status = 201, .body = "{}"});
  // Status 307 asks the client to repeat the same method and body at the new address, so following
  // it would pass on everything that was sent.
  control_plane.on("GET", kIntrospect, {.status = 307, .headers = {{"Location", catcher.url(kIntrospect)}}});

  const std::string key = random_key("redirected");
  secrets.push_back(key);
  auto a = http_request(admin_port, "GET", "/api/status", {{"X-CV-Admin-Key", key}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 401) << a->body;
  // One request and no more: the redirect is taken as the final answer.
  EXPECT_EQ(control_plane.count("GET", kIntrospect), 1u);

  HttpStub edge;  // answers the peer push with a redirect to the catcher
  edge.on("POST", "/api/peers", {.status = 307, .headers = {{"Location", catcher.url("/api/peers")}}});
  const std::string edge_id = create_edge("redir1", edge.url());
  ASSERT_FALSE(edge_id.empty());
  auto created = call("POST", "/api/peers",
                      Json{{"name", "via edge"}, {"peer_asn", 64600}, {"peer_type", "customer"},
                           {"neighbor_ip", loop.address(2)}, {"password", "edge-peer-md5-s3cret"},
                           {"edge_id", edge_id}});
  // Adding it after the call is early enough, because the list is read only in TearDown.
  secrets.push_back("edge-peer-md5-s3cret");
  ASSERT_TRUE(created);
  // The peer is created even though its push fails; that failure appears in the log, which is why
  // the next check waits for output.
  EXPECT_EQ(created->status, 201) << created->body.dump();
  ASSERT_TRUE(daemon->wait_for_output("Failed to push peer to edge", kStartWait)) << daemon->err();
  EXPECT_THAT(daemon->err(), ::testing::HasSubstr("redirect not followed"));
  // At least one, so that repeated pushes don't fail the test.
  EXPECT_GE(edge.count("POST", "/api/peers"), 1u);

  // The streamed text is evaluated only when the check fails, that is when there is a first
  // request; front() is never called on an empty list here.
  EXPECT_TRUE(catcher.requests().empty()) << catcher.requests().front().method << " "
                                          << catcher.requests().front().path;
}

TEST_F(ServicesHardening, PeersTheSpeakerRefusesAnswer400AndAreNeitherKeptNorPushed) {
  HttpStub edge;
  edge.on("POST", "/api/peers", {.status = 201, .body = "{}"});
  const std::string edge_id = create_edge("refuse1", edge.url());
  ASSERT_FALSE(edge_id.empty());
  // One byte over the limit of 80.
  const std::string long_password(81, 'p');
  secrets.push_back(long_password);

  // An empty password or local_ip means that the field is left out of the request; `reason` is a
  // part of the expected error text.
  struct Case {
    std::string name;
    std::string address;
    std::string password;
    std::string local_ip;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"not an address", "not-an-address", "", "", "invalid peer address"},
      {"address with a port", loop.address(2) + ":179", "", "", "invalid peer address"},
      {"password over 80 bytes", loop.address(3), long_password, "", "password longer than 80 bytes"},
      {"local address of another family", loop.address(4), "", "2001:db8::1", "local address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs for a local peer and for one assigned to the edge, eight requests in all,
    // since the refusal must come before the edge is involved.
    for (bool via_edge : {false, true}) {
      Json body{{"name", "refused"}, {"peer_asn", 64601}, {"peer_type", "customer"}, {"neighbor_ip", c.address}};
      if (!c.password.empty()) body["password"] = c.password;
      if (!c.local_ip.empty()) body["local_ip"] = c.local_ip;
      if (via_edge) body["edge_id"] = edge_id;
      auto a = call("POST", "/api/peers", body);
      ASSERT_TRUE(a);
      EXPECT_EQ(a->status, 400) << a->body.dump();
      EXPECT_THAT(a->body.value("error", ""), ::testing::HasSubstr(c.reason));
      EXPECT_FALSE(lists_peer(c.address));
    }
  }
  // Covers the four edge requests together: none of the refused peers was pushed.
  EXPECT_EQ(edge.count("POST", "/api/peers"), 0u);

  // An accepted peer, then an update the speaker refuses: 400, the peer as it was.
  const std::string kept = loop.address(5);
  auto created = call("POST", "/api/peers",
                      Json{{"name", "kept"}, {"peer_asn", 64602}, {"peer_type", "customer"}, {"neighbor_ip", kept},
                           {"password", "short-md5-s3cret"}});
  secrets.push_back("short-md5-s3cret");
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, 201) << created->body.dump();
  EXPECT_TRUE(lists_peer(kept));
  // The update pairs a valid new name with the refused password. If it were applied in part, the
  // name read back below would be "renamed".
  auto updated = call("PUT", "/api/peers/" + kept,
                      Json{{"name", "renamed"}, {"peer_asn", 64602}, {"peer_type", "customer"},
                           {"neighbor_ip", kept}, {"password", long_password}});
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->status, 400) << updated->body.dump();
  EXPECT_THAT(updated->body.value("error", ""), ::testing::HasSubstr("password longer than 80 bytes"));
  auto got = call("GET", "/api/peers/" + kept);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->status, 200);
  EXPECT_EQ(got->body["peer"].value("name", ""), "kept");
}

}  // namespace
}  // namespace cvbgp::test
