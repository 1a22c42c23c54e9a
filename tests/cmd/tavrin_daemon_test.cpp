// The legacy Tavrin sync in the built daemon: the signed webhook outside
// every guard, the start-up loop against a loopback stub of Tavrin's API,
// and the manual sync's events.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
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
#include "support/ws_test_client.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;

// start() configures this same value as api_key through configured(), and the tests sign with it,
// so a body signed here must verify in the daemon.
constexpr const char* kHookKey = "hook-key-1";

// The signature as Tavrin's side makes it, with the openssl tool.
std::string openssl_signature(const TempDir& dir, const std::string& key, const std::string& body) {
  // The body goes to openssl as a file, so the bytes hashed are exactly the bytes later posted,
  // with no shell quoting or added newline in between.
  std::string out, err;
  int rc = Process::run({.args = {"/usr/bin/openssl", "dgst", "-sha256", "-hmac", key, "-r",
                                  dir.write("signed-body", body)}},
                        &out, &err);
  EXPECT_EQ(rc, 0) << err;
  // With -r the digest comes first on the line and the file name after it. A SHA-256 digest is 32
  // bytes, so its hex form is the first 64 characters. If the tool printed nothing, substr(0, 64)
  // of an empty string is just empty and the check above has already reported it.
  return out.substr(0, 64);
}

// The signature an empty key makes (the openssl tool takes no empty key).
std::string empty_key_signature(const TempDir& dir, const std::string& body) {
  std::string out, err;
  int rc = Process::run({.args = {"/usr/bin/python3", "-c",
                                  "import hmac, hashlib, sys\n"
                                  "print(hmac.new(b'', open(sys.argv[1], 'rb').read(), hashlib.sha256).hexdigest())",
                                  dir.write("signed-body", body)}},
                        &out, &err);
  EXPECT_EQ(rc, 0) << err;
  // Cuts off the newline that print adds after the 64 hex digits.
  return out.substr(0, 64);
}

// Each test registers the stub's answers first, then calls start(), because the daemon syncs on
// its own as soon as it is up. Only after start() do admin_port and cookie hold usable values, so
// hook(), call() and has_peer() depend on it. The stub's request counts then show which syncs ran,
// and the daemon's output shows what it made of an event.
class TavrinDaemon : public ::testing::Test {
 protected:
  // `tavrin` is the section's body below "tavrin:".
  void start(const std::string& tavrin) {
    // The placeholders are numbered, so router_id near the top takes the last argument, {6}. The
    // section body is pasted in as it is: its lines must bring their own two-space indent and end
    // in a newline, or the "oauth:" key would join the last of them.
    auto yaml = fmt::format(
        "logging:\n  format: json\n  level: info\n"
        "server:\n  asn: 65000\n  router_id: {6}\n  listen_port: -1\n"
        "admin:\n  listen: 127.0.0.1:0\n"
        "tavrin:\n{0}"
        "oauth:\n  client_id: {1}\n  client_secret: {2}\n  auth_url: {3}\n  token_url: {4}\n  userinfo_url: {5}\n",
        tavrin, provider.options().client_id, provider.options().client_secret, provider.auth_url(),
        provider.token_url(), provider.userinfo_url(), loop.address(1));
    daemon = start_daemon(dir, yaml);
    // The admin listener is configured on port 0, which lets the system choose a free port, so the
    // real one has to be learned from the running daemon before any request can be sent.
    sign_in_to_bound_central(*daemon, admin_port, cookie);
  }
  // The default of an hour keeps the timer quiet for the length of a test, so syncs after the
  // first come from what the test does. Tests of the loop itself pass "1s".
  std::string configured(std::string_view interval = "1h") const {
    return fmt::format("  endpoint: {}\n  api_key: {}\n  sync_interval: {}\n", stub.url(), kHookKey, interval);
  }
  void TearDown() override { stop_central(daemon); }

  std::optional<HttpAnswer> hook(const std::string& body, std::optional<std::string> signature) {
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/json"}};
    // Without a value the header is left out altogether, which is a different case from a header
    // that is present but wrong.
    if (signature) headers.emplace_back("X-Webhook-Signature", *signature);
    return http_request(admin_port, "POST", "/webhook/tavrin", headers, body);
  }
  int signed_hook(const std::string& body) {
    auto r = hook(body, openssl_signature(dir, kHookKey, body));
    EXPECT_TRUE(r);
    // 0 is no HTTP status, so a missing answer also fails the caller's comparison instead of
    // crashing on an empty optional.
    return r ? r->status : 0;
  }
  // A null body is sent as no bytes at all, not as the text "null". The status is not checked
  // here; callers that care about it use http_request directly.
  Json call(std::string_view method, std::string_view target, const Json& body = nullptr) {
    auto r = http_request(admin_port, method, target, {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                          body.is_null() ? std::string() : body.dump());
    EXPECT_TRUE(r) << method << " " << target;
    // With exceptions off, a body that is not JSON yields a discarded value rather than a throw
    // that would end the test without a useful message.
    return r ? Json::parse(r->body, nullptr, false) : Json();
  }
  bool has_peer(const std::string& ip) {
    for (const auto& p : call("GET", "/api/peers"))
      if (p.value("neighbor_ip", "") == ip) return true;
    return false;
  }
  // The answer is turned into text once, here. Changing the list afterwards has no effect, so a
  // test whose list changes registers a handler instead.
  void answer_sync(const Json& peers) {
    stub.on("GET", "/api/bgp/sync", {.body = Json{{"peers", peers}}.dump()});
  }

  // The daemon's router id at 1; the peers' addresses, which nothing answers, from 2 on.
  const CaseLoopback loop{LoopbackNet::kCmdTavrinDaemon};
  HttpStub stub;
  OAuthProvider provider;
  TempDir dir;
  // Members are destroyed in reverse order, so the process handle goes before the directory, the
  // provider and the stub that the daemon uses.
  std::unique_ptr<Process> daemon;
  std::uint16_t admin_port = 0;
  std::string cookie;
};

TEST_F(TavrinDaemon, TheWebhookAcceptsOnlyTheExactSignature) {
  answer_sync(Json::array());
  start(configured());
  const std::string body = R"({"type":"nothing.known","timestamp":"2026-12-15T07:35:12Z","data":{}})";
  const std::string good = openssl_signature(dir, kHookKey, body);
  std::string one_byte_changed = body;
  // Index 10 is the "o" of "nothing"; flipping its lowest bit makes it "n", so the type reads
  // "nnthing.known". The body is still valid JSON of the same length, which leaves the signature
  // as the only reason to refuse it.
  one_byte_changed[10] ^= 1;
  struct Case {
    std::string name, body;
    std::optional<std::string> signature;
    int status;
  };
  // The last case is signed correctly over text that is not JSON. Its 400 instead of 401 shows
  // that the signature is checked on the raw bytes and parsing comes after it.
  const Case cases[] = {
      {"correct", body, good, 200},
      {"one byte changed", one_byte_changed, good, 401},
      {"upper-case hex", body, base::to_upper(good), 401},
      {"algorithm prefix", body, "sha256=" + good, 401},
      {"no header", body, std::nullopt, 401},
      {"signed non-JSON", "not json", openssl_signature(dir, kHookKey, "not json"), 400},
  };
  for (const auto& c : cases) {
    auto r = hook(c.body, c.signature);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->body;
    const Json want = c.status == 200   ? Json{{"status", "ok"}}
                      : c.status == 401 ? Json{{"error", "invalid signature"}}
                                        : Json{{"error", "invalid event payload"}};
    EXPECT_EQ(Json::parse(r->body, nullptr, false), want) << c.name;
  }
  // The correctly signed event has a type the daemon does not know. It is still answered with 200
  // and ok, so the log is the only place where this shows.
  EXPECT_TRUE(daemon->wait_for_output("Unknown webhook event type", kLineWait)) << daemon->err();

  // Too large to hash: the HTTP layer refuses it first.
  const std::string big(2 << 20, 'x');
  // 2 << 20 is 2,097,152 bytes, or 2 MiB. The signature matches, so the 413 can come only from the
  // size.
  auto refused = hook(big, openssl_signature(dir, kHookKey, big));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 413);
}

TEST_F(TavrinDaemon, WithoutAKeyTheWebhookRefusesEverything) {
  start("  endpoint: http://127.0.0.1:1\n");
  const std::string body = R"({"type":"sync.requested"})";
  // A key that is not configured must not behave like an empty HMAC key. The first signature is
  // the right one for an empty key and the second is right for kHookKey; both have to fail in the
  // same way.
  for (const std::string& signature : {empty_key_signature(dir, body), openssl_signature(dir, kHookKey, body)}) {
    auto r = hook(body, signature);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(Json::parse(r->body, nullptr, false), Json({{"error", "invalid signature"}}));
  }
  EXPECT_TRUE(daemon->wait_for_output("Tavrin webhook refuses every request", kLineWait));
}

TEST_F(TavrinDaemon, WebhookEventsChangePeersAndStartSyncs) {
  answer_sync(Json::array());
  start(configured());
  // Waits for the start-up sync, so that the count stands at 1 before the first event. With the
  // one-hour interval, the later steps to 2 and 3 can then be put down to the events.
  ASSERT_TRUE(eventually([&] { return stub.count("GET", "/api/bgp/sync") == 1; }));

  const std::string ip = loop.address(2), unknown = loop.address(3);
  Json peer{{"id", "t-1"}, {"peer_asn", 64500}, {"peer_type", "peer"}, {"neighbor_ip", ip}, {"is_enabled", true}};
  EXPECT_EQ(signed_hook(Json{{"type", "peer.created"}, {"data", peer}}.dump()), 200);
  // Checked at once, without eventually: the peer has to exist by the time the webhook is
  // answered.
  EXPECT_TRUE(has_peer(ip));

  Json bad = peer;
  bad["peer_asn"] = "64500";
  // peer_asn is now a string where the first event had a number. The sender still gets 200, and
  // only the log line tells that the data was not used.
  EXPECT_EQ(signed_hook(Json{{"type", "peer.updated"}, {"data", bad}}.dump()), 200);
  EXPECT_TRUE(daemon->wait_for_output("Failed to parse peer webhook data", kLineWait));

  EXPECT_EQ(signed_hook(Json{{"type", "peer.toggled"}, {"data", {{"neighbor_ip", unknown}, {"enabled", true}}}}
                            .dump()),
            200);
  EXPECT_TRUE(daemon->wait_for_output("Peer not found for toggle", kLineWait));

  EXPECT_EQ(signed_hook(Json{{"type", "peer.deleted"}, {"data", {{"neighbor_ip", ip}, {"id", "t-1"}}}}
                            .dump()),
            200);
  EXPECT_FALSE(has_peer(ip));

  // Undecodable prefix data starts nothing; valid data and a request each start a sync.
  EXPECT_EQ(signed_hook(R"({"type":"prefix.added","data":{"peer_id":1}})"), 200);
  EXPECT_TRUE(daemon->wait_for_output("Failed to parse prefix add webhook data", kLineWait));
  // The log line above shows the event has been handled, so a count still at 1 means it was
  // dropped, not merely slow.
  EXPECT_EQ(stub.count("GET", "/api/bgp/sync"), 1u);
  EXPECT_EQ(signed_hook(R"({"type":"prefix.added","data":{"peer_id":"t-1","prefix":{"prefix":"192.0.2.0/24"}}})"),
            200);
  // Waiting for 2 before sending the next event keeps the two triggers apart, so the third request
  // belongs to sync.requested.
  ASSERT_TRUE(eventually([&] { return stub.count("GET", "/api/bgp/sync") == 2; })) << daemon->err();
  EXPECT_EQ(signed_hook(R"({"type":"sync.requested"})"), 200);
  ASSERT_TRUE(eventually([&] { return stub.count("GET", "/api/bgp/sync") == 3; })) << daemon->err();
}

TEST_F(TavrinDaemon, TheLoopAnswersOnlyForWhatTavrinListed) {
  std::mutex mu;
  const std::string listed_ip = loop.address(2), made_ip = loop.address(3);
  Json listed = Json::array(
      {{{"id", "t-1"}, {"peer_asn", 64500}, {"peer_type", "peer"}, {"neighbor_ip", listed_ip}, {"is_enabled", true}}});
  // The handler builds its answer on each request, so the change to the list further down reaches
  // the next sync. The lock is needed because the test body replaces the list while the stub may
  // be answering.
  stub.on("GET", "/api/bgp/sync", [&](const HttpStub::Received&) {
    std::lock_guard lock(mu);
    return HttpStub::Answer{.body = Json{{"peers", listed}}.dump()};
  });
  start(configured("1s"));
  ASSERT_TRUE(eventually([&] { return has_peer(listed_ip); })) << daemon->err();
  auto made = http_request(admin_port, "POST", "/api/peers", {{"Cookie", cookie}, {"Content-Type", "application/json"}},
                           Json{{"name", "made-here"}, {"neighbor_ip", made_ip}, {"peer_asn", 64501},
                                {"peer_type", "peer"}}
                               .dump());
  ASSERT_TRUE(made);
  ASSERT_EQ(made->status, 201) << made->body;

  {
    std::lock_guard lock(mu);
    listed = Json::array();
  }
  ASSERT_TRUE(eventually([&] { return !has_peer(listed_ip); })) << daemon->err();
  const auto seen = stub.count("GET", "/api/bgp/sync");
  // Two further requests give the loop time to work through an empty list again. If the sync
  // removed peers merely for being absent from the list, the one made through the API would be
  // gone by then.
  ASSERT_TRUE(eventually([&] { return stub.count("GET", "/api/bgp/sync") >= seen + 2; }));
  EXPECT_TRUE(has_peer(made_ip));
}

TEST_F(TavrinDaemon, TimerAndManualSyncsNeverOverlap) {
  std::atomic<int> active{0}, most{0};
  stub.on("GET", "/api/bgp/sync", [&](const HttpStub::Received&) {
    int now = ++active;
    int seen = most.load();
    // Raises the recorded peak to now. When the exchange fails it reloads seen, so the loop ends
    // once the value is stored or another request has already recorded one at least as high.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Held a while; the count comes down just before the answer goes.
    auto until = std::chrono::steady_clock::now() + 300ms;
    // Shared, because copies of the callback must see the same flag. It makes the decrement happen
    // once even if the callback is asked again after it has returned true; a second decrement
    // would hide an overlap.
    auto done = std::make_shared<std::atomic<bool>>(false);
    return HttpStub::Answer{.body = R"({"peers":[]})", .delay = 10s, .released = [&active, until, done] {
                              if (std::chrono::steady_clock::now() < until) return false;
                              if (!done->exchange(true)) --active;
                              return true;
                            }};
  });
  start(configured("1s"));
  WsTestClient ws(admin_port, {{"Cookie", cookie}}, 20s);
  ASSERT_TRUE(ws.open()) << ws.handshake_error();
  // The first broadcast shows the hub holds this client.
  ASSERT_TRUE(ws.wait_for("peers.status", [](const base::Json&) { return true; }, 20s));
  // The answer confirms only that a sync was asked for. With a one-second timer and answers held
  // for about 300 ms, these requests are likely to fall while another sync is in progress.
  for (int i = 0; i < 3; ++i) {
    auto r = http_request(admin_port, "POST", "/api/sync", {{"Cookie", cookie}});
    ASSERT_TRUE(r);
    EXPECT_EQ(Json::parse(r->body, nullptr, false), Json({{"status", "sync requested"}}));
  }
  EXPECT_TRUE(ws.wait_for("sync.complete", [](const base::Json&) { return true; }, 20s));
  ASSERT_TRUE(eventually([&] { return stub.count("GET", "/api/bgp/sync") >= 5; }, 30s));
  // Two requests held at the same moment would have raised the peak to 2.
  EXPECT_EQ(most.load(), 1);
}

TEST_F(TavrinDaemon, AManualSyncWithoutAnEndpointEndsInAnError) {
  // The section has a key but no endpoint, and the daemon must still start and accept sign-ins.
  start("  api_key: k\n");
  WsTestClient ws(admin_port, {{"Cookie", cookie}}, 20s);
  ASSERT_TRUE(ws.open()) << ws.handshake_error();
  ASSERT_TRUE(ws.wait_for("peers.status", [](const base::Json&) { return true; }, 20s));
  auto r = http_request(admin_port, "POST", "/api/sync", {{"Cookie", cookie}});
  ASSERT_TRUE(r);
  // The request itself succeeds although the sync cannot run; the failure reaches the operator
  // only as the event awaited below.
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(Json::parse(r->body, nullptr, false), Json({{"status", "sync requested"}}));
  auto failed = ws.wait_for("sync.error", [](const base::Json&) { return true; }, 20s);
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["data"]["error"], "creating request: no tavrin.endpoint configured");
}

}  // namespace
}  // namespace cvbgp::test
