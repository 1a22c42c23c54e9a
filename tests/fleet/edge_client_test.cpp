/*
 * Exercises EdgeClient over HTTP against a stub server that records requests and plays back
 * scripted answers. Single tests cover the form of a request, error texts, decoding, masking,
 * escaping and time limits, while one parameterised test takes the table from client_operations()
 * through a passing and a failing status. There, each entry wraps one client call,
 * client_op_discard reduces a typed result to success or error, and client_op_answer supplies the
 * body the stub returns. A route is scripted before the call that needs it, and scripting it again
 * replaces the earlier answer.
 */
#include "fleet/edge_client.hpp"

#include <functional>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/http_stub.hpp"

namespace cvbgp::fleet {
namespace {

// Password, capabilities and prefixes stay unset, so the tests can see how empty fields are
// written. A test that needs a password sets it on its own copy.
edge::CustomerPeer peer() {
  edge::CustomerPeer p;
  p.id = "ui-192.0.2.1-1";
  p.name = "Acme";
  p.peer_asn = 64500;
  p.peer_type = "customer";
  p.neighbor_ip = "192.0.2.1";
  p.is_enabled = true;
  return p;
}

TEST(EdgeClient, AddPeerPostsTheRecordWithTheSecret) {
  test::HttpStub stub;
  stub.on("POST", "/api/peers", {.status = 201, .body = R"({"status":"peer_added"})"});
  EdgeClient client(stub.url(), "edge-secret");
  ASSERT_TRUE(client.add_peer(base::Context::background(), peer()));
  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("X-Edge-Secret"), "edge-secret");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  auto body = base::parse_json(got[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["neighbor_ip"], "192.0.2.1");
  // Empty fields are not all treated alike: unset capabilities are sent as an explicit null, while
  // an empty password and an empty prefix list are left out of the body altogether.
  EXPECT_TRUE((*body)["capabilities"].is_null());
  EXPECT_FALSE(body->contains("password"));
  EXPECT_FALSE(body->contains("auth_prefixes"));
}

TEST(EdgeClient, FailuresNameTheCause) {
  test::HttpStub stub;
  stub.on("POST", "/api/peers", {.status = 500, .body = "boom"});
  EdgeClient no_secret(stub.url(), "");
  auto r = no_secret.add_peer(base::Context::background(), peer());
  ASSERT_FALSE(r);
  // The message joins the status and the body of the answer, so the edge's own reason reaches the
  // caller.
  EXPECT_EQ(r.error().message(), "edge returned 500: boom");
  EXPECT_EQ(stub.requests().at(0).header("X-Edge-Secret"), "");

  // Nothing is expected to listen on port 1, so the connection fails before there is any status.
  // Such failures start with \"request failed: \" and can be told from an edge that answered with
  // an error.
  EdgeClient nowhere("http://127.0.0.1:1", "s");
  auto down = nowhere.add_peer(base::Context::background(), peer());
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message().starts_with("request failed: ")) << down.error().message();
}

}  // namespace
}  // namespace cvbgp::fleet

namespace cvbgp::fleet {
namespace {

using Call = std::function<base::Result<void>(const EdgeClient&)>;

// One operation of the client: the request it makes, a status the edge may
// answer for it to succeed and one for it to fail.
struct ClientOperation {
  // This becomes the last part of the generated test name, so it must be unique in the table and
  // hold only letters, digits and underscores.
  const char* name;
  Call call;
  const char* method;
  const char* target;
  // Success is judged per operation, not as any 2xx: ListPeers passes with 200 and fails with 201,
  // and Status fails with 204, while AddPeer passes with 201 and RemovePeer with 204.
  int passes;  // with a body fit for the operation
  int fails;
  base::Json body;  // the request's JSON body; null: none
};

// The client's calls return different types. Dropping the value and keeping the error lets them
// all fit the one Call signature; operations that already return Result<void> go into the table
// without it.
template <typename T>
base::Result<void> client_op_discard(const base::Result<T>& r) {
  if (!r) return base::fail(r.error());
  return {};
}

std::string client_op_answer(std::string_view target) {
  if (target == "/api/status") return R"({"mode":"edge","name":"Edge A","peers_total":3,"peers_established":2})";
  if (target == "/api/peers") return R"([{"neighbor_ip":"192.0.2.1","peer_asn":64500,"status":"established"}])";
  if (target.ends_with("/received")) return R"({"peer":"192.0.2.1","count":9,"routes":[{"prefix":"10.0.0.0/24"}]})";
  if (target == "/api/config") return R"({"config":"mode: edge\n","config_path":"/opt/cv-bgp/config.yaml","edge":"a"})";
  return R"({"status":"ok"})";
}

const std::vector<ClientOperation>& client_operations() {
  const auto ctx = [] { return base::Context::background(); };
  // The table outlives the call that builds it, so its lambdas capture ctx by value; a reference
  // to that local would dangle. Being local to the function, the table is built on first use and
  // does not depend on the order in which globals are initialised.
  static const std::vector<ClientOperation> ops = {
      {"Status", [=](const EdgeClient& c) { return client_op_discard(c.status(ctx())); }, "GET", "/api/status", 200,
       204},
      {"ListPeers", [=](const EdgeClient& c) { return client_op_discard(c.list_peers(ctx())); }, "GET", "/api/peers",
       200, 201},
      {"ReceivedRoutes", [=](const EdgeClient& c) { return client_op_discard(c.received_routes(ctx(), "192.0.2.1")); },
       "GET", "/api/peers/192.0.2.1/received", 200, 404},
      {"GetConfig", [=](const EdgeClient& c) { return client_op_discard(c.get_config(ctx())); }, "GET", "/api/config",
       200, 500},
      {"Get", [=](const EdgeClient& c) { return client_op_discard(c.get(ctx(), "/api/backbone-health")); }, "GET",
       "/api/backbone-health", 200, 404},
      {"AddPeer", [=](const EdgeClient& c) { return c.add_peer(ctx(), peer()); }, "POST", "/api/peers", 201, 400,
       base::Json(peer())},
      {"RemovePeer", [=](const EdgeClient& c) { return c.remove_peer(ctx(), "192.0.2.1"); }, "DELETE",
       "/api/peers/192.0.2.1", 204, 404},
      {"EnablePeer", [=](const EdgeClient& c) { return c.enable_peer(ctx(), "192.0.2.1"); }, "POST",
       "/api/peers/192.0.2.1/enable", 200, 500},
      {"DisablePeer", [=](const EdgeClient& c) { return c.disable_peer(ctx(), "192.0.2.1"); }, "POST",
       "/api/peers/192.0.2.1/disable", 202, 400},
      {"PushConfig", [=](const EdgeClient& c) { return c.push_config(ctx(), "mode: edge\n"); }, "POST", "/api/config",
       200, 400, base::Json{{"config", "mode: edge\n"}}},
      {"Restart", [=](const EdgeClient& c) { return c.restart(ctx()); }, "POST", "/api/restart", 200, 503},
      {"SelfUpdate",
       [=](const EdgeClient& c) {
         // A SHA-256 digest is 64 hexadecimal digits, so the filler has that length. The same two
         // texts must appear in the expected body below.
         return c.self_update(ctx(), "http://central:8080/update/binary", std::string(64, 'a'));
       },
       "POST", "/api/update", 200, 500,
       base::Json{{"binary_url", "http://central:8080/update/binary"}, {"sha256", std::string(64, 'a')}}},
      {"Post",
       [=](const EdgeClient& c) { return client_op_discard(c.post_json(ctx(), "/api/relink-central", nullptr)); },
       "POST", "/api/relink-central", 200, 400},
  };
  return ops;
}

class EdgeClientOperation : public ::testing::TestWithParam<ClientOperation> {};

TEST_P(EdgeClientOperation, SendsOneRequestAndJudgesTheStatus) {
  const auto& op = GetParam();
  // Each status gets a stub and a client of its own. That is why exactly one request is expected
  // in both rounds, and it also shows that a failing status is not retried.
  for (int status : {op.passes, op.fails}) {
    SCOPED_TRACE(status);
    test::HttpStub stub;
    // HTTP allows no body with a 204, so none is scripted, and none is expected in the error text
    // either.
    const bool no_body = status == 204;
    stub.on(op.method, op.target, {.status = status, .body = no_body ? "" : client_op_answer(op.target)});
    EdgeClient client(stub.url(), "edge-secret");
    auto r = op.call(client);
    auto got = stub.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, op.method);
    EXPECT_EQ(got[0].target, op.target);
    EXPECT_EQ(got[0].header("X-Edge-Secret"), "edge-secret");
    const std::string method = op.method;
    if (method == "GET") {
      EXPECT_EQ(got[0].header("Accept"), "application/json");
    }
    // A POST carries the JSON content type even when it has no body, as with Restart or
    // EnablePeer. GET and DELETE send no content type.
    EXPECT_EQ(got[0].header("Content-Type"), method == "POST" ? "application/json" : "");
    // A null body in the table means that nothing at all is sent, not the JSON text null. The Post
    // entry passes a nullptr and depends on this.
    if (op.body.is_null())
      EXPECT_EQ(got[0].body, "");
    else
      EXPECT_EQ(base::parse_json(got[0].body).value_or(base::Json()), op.body);
    if (status == op.passes) {
      EXPECT_TRUE(r) << r.error().message();
    } else {
      ASSERT_FALSE(r);
      // The text is compared in full. For Status with 204 it is \"edge returned 204: \" with
      // nothing after the blank, as the separator stays when the body is empty.
      EXPECT_EQ(r.error().message(),
                fmt::format("edge returned {}: {}", status, no_body ? "" : client_op_answer(op.target)));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, EdgeClientOperation, ::testing::ValuesIn(client_operations()),
                         [](const auto& info) { return std::string(info.param.name); });

// Each answer carries a key the record does not know, such as `extra` or `more`. These must be
// ignored, so that an edge may send more than this client understands.
TEST(EdgeClient, DecodesTheRecordsByKey) {
  test::HttpStub stub;
  stub.on("GET", "/api/status",
          {.body = R"({"mode":"edge","name":"Edge A","asn":65550,"peers_total":3,"peers_established":2,"extra":1})"});
  stub.on("GET", "/api/peers",
          {.body = R"([{"neighbor_ip":"192.0.2.1","peer_asn":64500,"status":"established","password":"pw","x":1}])"});
  stub.on("GET", "/api/peers/192.0.2.1/received",
          {.body = R"({"peer":"192.0.2.1","count":7,"routes":[{"prefix":"10.0.0.0/24","filtered":true}]})"});
  stub.on("GET", "/api/config", {.body = R"({"config":"mode: edge\n","config_path":"/p","edge":"a","more":2})"});
  EdgeClient client(stub.url(), "s");
  const auto ctx = base::Context::background();

  auto status = client.status(ctx);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->name, "Edge A");
  EXPECT_EQ(status->peers_established, 2);
  auto peers = client.list_peers(ctx);
  ASSERT_TRUE(peers) << peers.error().message();
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ((*peers)[0].neighbor_ip, "192.0.2.1");
  auto routes = client.received_routes(ctx, "192.0.2.1");
  ASSERT_TRUE(routes) << routes.error().message();
  ASSERT_EQ(routes->size(), 1u);  // the list counts, not `count`
  EXPECT_TRUE((*routes)[0].filtered);
  auto config = client.get_config(ctx);
  ASSERT_TRUE(config) << config.error().message();
  // The third key is spelled `edge` in the JSON. The values are given in field order, so this also
  // catches two fields being swapped.
  EXPECT_EQ(*config, (edge::EdgeConfig{"mode: edge\n", "/p", "a"}));

  // A 200 whose body cannot be used is still an error. Two kinds are tried: text that is no JSON,
  // and valid JSON whose peers_total is a string where a number belongs. Both get the same prefix.
  stub.on("GET", "/api/status", {.body = "<html>"});
  auto bad = client.status(ctx);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decoding response: ")) << bad.error().message();
  stub.on("GET", "/api/status", {.body = R"({"peers_total":"many"})"});
  bad = client.status(ctx);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("decoding response: ")) << bad.error().message();
}

TEST(EdgeClient, ErrorBodiesAreCutAndMasked) {
  test::HttpStub stub;
  stub.on("POST", "/api/restart", {.status = 500, .body = std::string(10000, 'x')});
  stub.on("POST", "/api/peers", {.status = 400, .body = R"({"error":"bad peer","echo":"edge-secret pw-123"})"});
  EdgeClient client(stub.url(), "edge-secret");
  auto cut = client.restart(base::Context::background());
  ASSERT_FALSE(cut);
  // The body is cut after kEdgeErrorBodyLimit characters, and the note gives the full length,
  // 10000, not the length kept. A huge answer thus cannot flood a log but can still be recognised
  // as cut.
  EXPECT_EQ(cut.error().message(), "edge returned 500: " + std::string(kEdgeErrorBodyLimit, 'x') + "... (10000 bytes)");

  auto p = peer();
  p.password = "pw-123";
  // The edge's answer repeats both the client's own secret and the password of the peer just sent.
  // Both must be gone from the error, while the useful part, \"bad peer\", must survive; masking
  // the whole body would fail the last check.
  auto masked = client.add_peer(base::Context::background(), p);
  ASSERT_FALSE(masked);
  EXPECT_EQ(masked.error().message().find("edge-secret"), std::string::npos) << masked.error().message();
  EXPECT_EQ(masked.error().message().find("pw-123"), std::string::npos) << masked.error().message();
  EXPECT_NE(masked.error().message().find("bad peer"), std::string::npos) << masked.error().message();
}

TEST(EdgeClient, BaseAddressAndNeighbourAreUsedAsStoredAndEscaped) {
  test::HttpStub stub;
  // The stored address ends in a slash and the path begins with one, so the request goes to
  // //api/status. The client joins the two as they are and does not tidy the address.
  stub.on("GET", "//api/status", {.body = "{}"});
  EdgeClient slash(stub.url("/"), "");
  EXPECT_TRUE(slash.status(base::Context::background()));
  EXPECT_EQ(stub.count("GET", "//api/status"), 1u);
  EXPECT_EQ(stub.requests().at(0).header("X-Edge-Secret"), "");

  EdgeClient client(stub.url(), "s");
  (void)client.enable_peer(base::Context::background(), "2001:db8::1");
  (void)client.remove_peer(base::Context::background(), "1.2.3.4/received?x");
  (void)client.received_routes(base::Context::background(), "1.2.3.4 +x");
  auto got = stub.requests();
  // The stub still holds the request of the first client, so the three calls above are entries 1
  // to 3. Their results are dropped because only the targets matter here.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1].target, "/api/peers/2001%3Adb8%3A%3A1/enable");
  // The slash and the question mark are escaped, so the text stays a single segment. Unescaped, it
  // would address the received routes with a query instead of one peer.
  EXPECT_EQ(got[2].target, "/api/peers/1.2.3.4%2Freceived%3Fx");
  // A blank is %20, never "+", which an edge would read as itself.
  EXPECT_EQ(got[3].target, "/api/peers/1.2.3.4%20%2Bx/received");

  // A scheme the client does not support is refused while the request is being built, before any
  // connection, and the prefix differs from that of a failed connection.
  EdgeClient bad("ftp://127.0.0.1:1", "s");
  auto r = bad.restart(base::Context::background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("creating request: ")) << r.error().message();
}

TEST(EdgeClient, TimeOutsAreRequestFailures) {
  using namespace std::chrono_literals;
  test::HttpStub stub;
  stub.on("GET", "/api/status", {.stall = true});
  stub.on("POST", "/api/update", {.body = R"({"status":"updated"})", .delay = 600ms});
  // The two limits are told apart by the 600 ms delay: it is three times the normal limit of 200
  // ms but far below the 10 s allowed for a self-update. If the update used the normal limit, it
  // would fail here.
  EdgeClient client(stub.url(), "s", nullptr, {.request = 200ms, .self_update = 10s});
  auto r = client.status(base::Context::background());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("request failed: ")) << r.error().message();
  // The self-update waits for the edge's download, past the usual limit.
  auto update = client.self_update(base::Context::background(), "http://c/update/binary", std::string(64, '0'));
  EXPECT_TRUE(update) << update.error().message();
}

TEST(EdgeClient, PushAndRestartStopsAtARefusedPushAndNamesAFailedRestart) {
  test::HttpStub stub;
  stub.on("POST", "/api/config", {.status = 400, .body = R"({"error":"config missing 'mode' field"})"});
  EdgeClient client(stub.url(), "edge-secret");
  auto refused = client.push_config_and_restart(base::Context::background(), "server: {}\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(push config: edge returned 400: {"error":"config missing 'mode' field"})");
  // The restart is not even tried after a refused push, so an edge keeps running with the
  // configuration it has.
  EXPECT_EQ(stub.count("POST", "/api/restart"), 0u);

  stub.on("POST", "/api/config", {.body = R"({"status":"written"})"});
  stub.on("POST", "/api/restart", {.status = 500, .body = R"({"error":"no"})"});
  auto restart = client.push_config_and_restart(base::Context::background(), "mode: edge\n");
  ASSERT_FALSE(restart);
  EXPECT_EQ(restart.error().message(), R"(restart failed: edge returned 500: {"error":"no"})");
  // The counts run over both attempts so far: two pushes, the refused one and the accepted one,
  // but a single restart. A failed restart is reported under its own prefix, so the caller can
  // tell that the new configuration has already been written.
  EXPECT_EQ(stub.count("POST", "/api/config"), 2u);
  EXPECT_EQ(stub.count("POST", "/api/restart"), 1u);

  stub.on("POST", "/api/restart", {.body = R"({"status":"restarting"})"});
  EXPECT_TRUE(client.push_config_and_restart(base::Context::background(), "mode: edge\n"));
}

}  // namespace
}  // namespace cvbgp::fleet
