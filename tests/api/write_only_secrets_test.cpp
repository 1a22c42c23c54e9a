// Peer passwords and edge API secrets are write-only: through a whole
// lifecycle of a peer and an edge over the running admin API, behind the
// real admin-key guard, no answer body and no WebSocket event carries one,
// while the values go where they are used (the speaker's session, the edge's
// API) and an update that leaves them empty keeps them.
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "api/auth/admin_key_authenticator.hpp"
#include "api/server.hpp"
#include "base/chrono_literals.hpp"
#include "base/json.hpp"
#include "bgp/server.hpp"
#include "http/client.hpp"
#include "support/http_stub.hpp"
#include "support/http_test_client.hpp"
#include "support/eventually.hpp"
#include "support/running_admin_server.hpp"
#include "support/scratch_dir.hpp"
#include "support/ws_test_client.hpp"

namespace cvbgp::api {
namespace {

constexpr const char* kAdminKey = "cvadm_write-only-secrets";
const char* const kSecrets[] = {"peer-pw-first", "peer-pw-second", "peer-pw-refused", "edge-secret-first",
                                "edge-secret-second", "edge-secret-refused"};

class WriteOnlySecrets : public ::testing::Test {
 protected:
  WriteOnlySecrets() : admin(dir.path()) {
    MachineAuthenticator::Options o;
    o.local_secret = kAdminKey;
    admin.server().set_machine_auth(std::make_shared<MachineAuthenticator>(o, std::make_shared<http::CurlClient>()));
    edge_api.on("POST", "/api/peers", {.status = 201, .body = "{}"});
  }

  void SetUp() override {
    ws = std::make_unique<test::WsTestClient>(admin.port(), test::WsTestClient::Headers{{"X-CV-Admin-Key", kAdminKey}});
    ASSERT_TRUE(ws->open()) << ws->status() << " " << ws->handshake_error();
    ASSERT_TRUE(test::eventually([&] { return admin.server().events().clients().client_count() == 1; }));
    // Reads every event until the closing one; counts summaries that list the peer.
    reader = std::thread([this] {
      while (auto m = ws->next()) {
        const auto type = m->value("type", "");
        if (type == "sync.complete") return;
        if (type == "peers.status" && m->dump().find("192.0.2.1") != std::string::npos) ++summaries_with_peer;
      }
    });
    // The summary of the daemon, quicker: the neighbour records as the stream shows them.
    ticker = std::thread([this] {
      boost::asio::co_spawn(ticker_io, admin.server().events().run_peer_broadcaster(ticks, 100ms),
                            boost::asio::detached);
      ticker_io.run();
    });
  }

  void TearDown() override {
    ticks.cancel();
    if (ticker.joinable()) ticker.join();
    if (reader.joinable()) {
      admin.server().events().clients().broadcast(WSMessage::now("sync.complete"));
      reader.join();
    }
  }

  // Every event sent so far, once the closing one has arrived.
  const std::vector<std::string>& events() {
    TearDown();
    return ws->texts();
  }

  struct Answer {
    int status = 0;
    base::Json body;
  };

  Answer call(std::string_view method, std::string_view target, const base::Json& body = nullptr) {
    return call_raw(method, target, body.is_null() ? std::string() : body.dump());
  }
  Answer call_raw(std::string_view method, std::string_view target, std::string body) {
    auto r = test::http_request(admin.port(), method, target,
                                {{"X-CV-Admin-Key", kAdminKey}, {"Content-Type", "application/json"}}, std::move(body));
    if (!r) {
      ADD_FAILURE() << method << " " << target << ": no answer";
      return {};
    }
    answers.push_back(std::string(method) + " " + std::string(target) + " -> " + std::to_string(r->status) + " " +
                      r->body);
    return {r->status, base::Json::parse(r->body, nullptr, false)};
  }

  // The body's text cut off inside the value of `key`, closing quote lost: a
  // parser that reports the text it last read would show the secret.
  static std::string cut_after_secret(const base::Json& body, const std::string& key) {
    auto text = body.dump();
    const auto value = "\"" + body[key].get<std::string>();
    return text.substr(0, text.find(value, text.find("\"" + key + "\"")) + value.size());
  }

  static base::Json peer_body(const std::string& ip, const std::string& edge_id) {
    return base::Json{{"name", "Acme"},    {"peer_asn", 64500},  {"peer_type", "customer"},
                      {"neighbor_ip", ip}, {"edge_id", edge_id}, {"description", "write-only check"}};
  }
  base::Json edge_body() const {
    return base::Json{
        {"name", "Houston"}, {"short_name", "HOU"}, {"peer_ip", "192.0.2.10"}, {"api_url", edge_api.url()}};
  }

  std::string stored_password(const std::string& ip) {
    auto p = admin.speaker().peer(ip);
    return p ? p->password : "<no peer>";
  }

  // The secret the edge's API was last called with, for a peer created now.
  std::string secret_the_edge_gets(const std::string& edge_id, const std::string& ip) {
    EXPECT_EQ(call("POST", "/api/peers", peer_body(ip, edge_id)).status, 201) << ip;
    std::string secret = "<not called>";
    for (const auto& r : edge_api.requests())
      if (r.path == "/api/peers" && r.body.find(ip) != std::string::npos) secret = r.header("X-Edge-Secret");
    return secret;
  }

  test::ScratchDir dir;
  test::HttpStub edge_api;
  test::RunningAdminServer admin;
  std::unique_ptr<test::WsTestClient> ws;
  std::thread reader, ticker;
  // Before the context: the ticker's timer, kept by the context's cancel
  // callback, must go before its I/O context does.
  boost::asio::io_context ticker_io;
  base::Context ticks = base::Context::background().with_cancel();
  std::atomic<int> summaries_with_peer{0};
  std::vector<std::string> answers;
};

TEST_F(WriteOnlySecrets, NoAnswerOrEventCarriesThemAndEmptyUpdatesKeepThem) {
  auto edge_create = edge_body();
  edge_create["api_secret"] = "edge-secret-first";
  auto edge = call("POST", "/api/edges", edge_create);
  ASSERT_EQ(edge.status, 201) << edge.body.dump();
  const auto edge_id = edge.body["edge"]["id"].get<std::string>();

  auto create = peer_body("192.0.2.1", edge_id);
  create["password"] = "peer-pw-first";
  ASSERT_EQ(call("POST", "/api/peers", create).status, 201);
  // The copy for the edge is where the password is meant to go, with the edge's secret.
  std::vector<test::HttpStub::Received> pushed;
  for (auto& r : edge_api.requests())
    if (r.path == "/api/peers") pushed.push_back(r);
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(base::Json::parse(pushed[0].body)["password"], "peer-pw-first");
  EXPECT_EQ(pushed[0].header("X-Edge-Secret"), "edge-secret-first");
  EXPECT_EQ(stored_password("192.0.2.1"), "peer-pw-first");
  ASSERT_EQ(call("POST", "/api/peers/192.0.2.1/prefixes", base::Json{{"prefix", "198.51.100.0/24"}}).status, 201);
  ASSERT_TRUE(test::eventually([&] { return summaries_with_peer.load() > 0; })) << "no peers.status listed the peer";

  for (auto target : {"/api/peers", "/api/peers/192.0.2.1", "/api/peers?status=down", "/api/edges", "/api/status"})
    EXPECT_EQ(call("GET", target).status, 200) << target;
  EXPECT_EQ(call("GET", "/api/edges/" + edge_id + "/edge-config").status, 200);
  EXPECT_EQ(call("GET", "/api/edges/" + edge_id + "/config").status, 200);

  // Updates in order: each row's field as sent, and what is stored after it.
  enum Body { whole, refused, broken_json };  // refused: fails the checks; broken: cut off after the secret
  struct PeerCase {
    std::string name;
    std::optional<std::string> password;  // nullopt: the key is left out
    Body body;
    int status;
    std::string stored;
  } peer_cases[] = {
      {"key left out", std::nullopt, whole, 200, "peer-pw-first"},
      {"empty", "", whole, 200, "peer-pw-first"},
      {"new value", "peer-pw-second", whole, 200, "peer-pw-second"},
      {"refused body", "peer-pw-refused", refused, 400, "peer-pw-second"},
      {"broken JSON", "peer-pw-refused", broken_json, 400, "peer-pw-second"},
  };
  for (const auto& c : peer_cases) {
    auto body = peer_body("198.51.100.99", edge_id);  // the address in the body is ignored
    if (c.password) body["password"] = *c.password;
    if (c.body == refused) body.erase("name");
    auto a = call_raw("PUT", "/api/peers/192.0.2.1", c.body == broken_json ? cut_after_secret(body, "password") : body.dump());
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body.dump();
    EXPECT_EQ(stored_password("192.0.2.1"), c.stored) << c.name;
  }
  auto unknown = peer_body("192.0.2.77", "");
  unknown["password"] = "peer-pw-refused";
  EXPECT_EQ(call("PUT", "/api/peers/192.0.2.77", unknown).status, 404);

  struct EdgeCase {
    std::string name;
    std::optional<std::string> secret;
    Body body;
    int status;
    std::string stored;
    std::string probe;  // the address of the peer whose copy shows the stored secret
  } edge_cases[] = {
      {"key left out", std::nullopt, whole, 200, "edge-secret-first", "192.0.2.21"},
      {"empty", "", whole, 200, "edge-secret-first", "192.0.2.22"},
      {"new value", "edge-secret-second", whole, 200, "edge-secret-second", "192.0.2.23"},
      {"refused body", "edge-secret-refused", refused, 400, "edge-secret-second", "192.0.2.24"},
      {"broken JSON", "edge-secret-refused", broken_json, 400, "edge-secret-second", "192.0.2.25"},
  };
  for (const auto& c : edge_cases) {
    auto body = edge_body();
    if (c.secret) body["api_secret"] = *c.secret;
    if (c.body == refused) body["peer_ip"] = "not-an-address";
    auto a = call_raw("PUT", "/api/edges/" + edge_id,
                      c.body == broken_json ? cut_after_secret(body, "api_secret") : body.dump());
    EXPECT_EQ(a.status, c.status) << c.name << ": " << a.body.dump();
    EXPECT_EQ(secret_the_edge_gets(edge_id, c.probe), c.stored) << c.name;
  }
  // Creations refused the same ways store nothing and show nothing.
  auto broken_peer = peer_body("192.0.2.30", "");
  broken_peer["password"] = "peer-pw-refused";
  EXPECT_EQ(call_raw("POST", "/api/peers", cut_after_secret(broken_peer, "password")).status, 400);
  EXPECT_FALSE(admin.speaker().peer("192.0.2.30"));
  auto broken_edge = edge_body();
  broken_edge["api_secret"] = "edge-secret-refused";
  EXPECT_EQ(call_raw("POST", "/api/edges", cut_after_secret(broken_edge, "api_secret")).status, 400);
  // The state file keeps the secret, so that a restart can still call the edge.
  std::ifstream state(dir / "state.json");
  std::stringstream saved;
  saved << state.rdbuf();
  EXPECT_NE(saved.str().find("edge-secret-second"), std::string::npos);

  EXPECT_EQ(call("POST", "/api/peers/192.0.2.1/disable").status, 200);
  EXPECT_EQ(call("POST", "/api/peers/192.0.2.1/enable").status, 200);
  EXPECT_EQ(stored_password("192.0.2.1"), "peer-pw-second") << "switching the session lost the password";
  for (auto target : {"/api/peers", "/api/peers/192.0.2.1", "/api/edges"}) EXPECT_EQ(call("GET", target).status, 200);
  EXPECT_EQ(call("DELETE", "/api/peers/192.0.2.1").status, 200);
  EXPECT_EQ(call("DELETE", "/api/edges/" + edge_id).status, 200);

  const auto& stream = events();
  std::set<std::string> types;
  for (const auto& text : stream) types.insert(base::parse_json(text).value_or(base::Json::object()).value("type", ""));
  for (auto type : {"edge.created", "edge.updated", "edge.deleted", "peer.created", "peer.updated", "peer.disabled",
                    "peer.enabled", "peer.deleted", "prefix.added", "peers.status"})
    EXPECT_TRUE(types.contains(type)) << type << " never reached the stream";

  for (const char* secret : kSecrets) {
    for (const auto& a : answers) EXPECT_EQ(a.find(secret), std::string::npos) << secret << " in " << a;
    for (const auto& e : stream) EXPECT_EQ(e.find(secret), std::string::npos) << secret << " in " << e;
  }
  for (const auto& e : stream)
    EXPECT_EQ(e.find("api_secret"), std::string::npos) << "an event names the secret's key: " << e;
}

}  // namespace
}  // namespace cvbgp::api
