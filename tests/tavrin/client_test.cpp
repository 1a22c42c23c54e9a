// The Tavrin client against a loopback stub: what it sends, how it reads the
// answers, and the strict decoding that keeps a half-read list out.
#include "tavrin/client.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "base/time.hpp"
#include "support/http_stub.hpp"

namespace cvbgp::tavrin {
namespace {

// Runs a client with a real HTTP transport against a loopback stub, so the tests check what
// crosses the wire rather than a mocked call. A test registers an answer for a method and path,
// calls the client, then looks at the returned result or at the request the stub recorded. The
// stub is declared before the client because members are built in declaration order and the
// client's constructor takes the stub's URL. Each test gets its own fixture, so answers and
// recorded requests do not carry over.
class TavrinClientTest : public testing::Test {
 protected:
  test::HttpStub stub;
  Client client{stub.url(), "key-1", std::make_shared<http::CurlClient>()};
  base::Context ctx = base::Context::background();
};

TEST_F(TavrinClientTest, SendsTheKeyAndJsonHeadersOnEveryCall) {
  stub.on("GET", "/api/bgp/sync", {.body = R"({"peers":[]})"});
  // A 202 without a body is enough for the webhook to count as delivered; the call must not try to
  // decode an answer.
  stub.on("POST", "/api/bgp/webhook", {.status = 202});
  ASSERT_TRUE(client.get_sync(ctx));
  ASSERT_TRUE(client.report_event(ctx, Event{.type = "peer.up", .peer_ip = "192.0.2.1"}));
  auto got = stub.requests();
  // Must be an ASSERT: got[1] is indexed below and would be out of range if a request were lost.
  ASSERT_EQ(got.size(), 2u);
  for (const auto& r : got) {
    EXPECT_EQ(r.header("X-BGP-API-Key"), "key-1") << r.path;
    EXPECT_EQ(r.header("Content-Type"), "application/json") << r.path;
    EXPECT_EQ(r.header("Accept"), "application/json") << r.path;
  }
  auto event = nlohmann::json::parse(got[1].body);
  EXPECT_EQ(event["type"], "peer.up");
  EXPECT_EQ(event["peer_ip"], "192.0.2.1");
  // Unset fields are left out of the JSON. A null would not do, since contains() is true for a key
  // that holds null.
  EXPECT_FALSE(event.contains("peer_id"));
  EXPECT_FALSE(event.contains("details"));
}

TEST_F(TavrinClientTest, StatusGoesToOneEscapedSegmentWithSecondsAndZ) {
  struct Case {
    std::string id, path;
  };
  // The id must stay one path segment whatever it holds: '/' becomes %2F, a space %20, '?' %3F and
  // '#' %23, while dots pass unchanged. Unescaped, "../x?y#z" would split at the slash and lose
  // its end to the query and the fragment.
  const Case cases[] = {
      {"peer-1", "/api/bgp/peers/peer-1/status"},
      {"a/b", "/api/bgp/peers/a%2Fb/status"},
      {"a b", "/api/bgp/peers/a%20b/status"},
      {"../x?y#z", "/api/bgp/peers/..%2Fx%3Fy%23z/status"},
  };
  // Both the offset and the fraction have to go: 07:35:12.75 at +02:00 is 05:35:12.75 in UTC, sent
  // as 05:35:12Z, cut rather than rounded up to 13.
  auto since = base::parse_rfc3339("2026-12-15T07:35:12.75+02:00");
  ASSERT_TRUE(since);
  for (const auto& c : cases) {
    stub.on("POST", c.path, {.status = 204});
    ASSERT_TRUE(client.update_peer_status(
        ctx, c.id, {.status = "established", .prefixes_received = 3, .uptime_seconds = 9, .last_established = *since}))
        << c.id;
    // Requests pile up over the loop, so the last one belongs to this case.
    auto got = stub.requests().back();
    EXPECT_EQ(got.target, c.path) << c.id;
    // Compares whole objects, so an unexpected extra key fails as well as a wrong value.
    EXPECT_EQ(nlohmann::json::parse(got.body),
              nlohmann::json({{"status", "established"},
                              {"prefixes_received", 3},
                              {"uptime_seconds", 9},
                              {"last_established", "2026-12-15T05:35:12Z"}}));
  }
  // Relies on the 204 that the first case registered for peer-1. With no last_established set, the
  // key must be missing.
  ASSERT_TRUE(client.update_peer_status(ctx, "peer-1", {.status = "idle"}));
  EXPECT_FALSE(nlohmann::json::parse(stub.requests().back().body).contains("last_established"));
}

TEST_F(TavrinClientTest, ErrorAnswersCarryStatusAndAtMostFourKiBOfText) {
  stub.on("GET", "/api/bgp/sync", {.status = 500, .body = "boom", .headers = {{"Content-Type", "text/plain"}}});
  auto failed = client.get_sync(ctx);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "API error 500: boom");

  // 10000 bytes is well over the limit. The expected message is the prefix plus exactly
  // kErrorBodyLimit characters, so the cap counts the body alone and not the "API error 503: "
  // before it.
  stub.on("GET", "/api/bgp/peers", {.status = 503, .body = std::string(10000, 'x')});
  auto long_failure = client.get_peers(ctx);
  ASSERT_FALSE(long_failure);
  EXPECT_EQ(long_failure.error().message(), "API error 503: " + std::string(kErrorBodyLimit, 'x'));

  stub.on("POST", "/api/bgp/peers/p/status", {.status = 404, .body = "no such peer"});
  auto refused = client.update_peer_status(ctx, "p", {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "API error 404: no such peer");
}

TEST_F(TavrinClientTest, TransportFailuresNameTheRequest) {
  // Expects no listener on port 1, so the connection itself fails. Only the start of the message
  // is compared, because the rest is the transport's own wording.
  Client nowhere{"http://127.0.0.1:1", "k", std::make_shared<http::CurlClient>()};
  auto failed = nowhere.get_sync(ctx);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("executing request GET /api/bgp/sync: ")) << failed.error().message();

  // An empty endpoint is caught while the request is being built, hence "creating request" here
  // and "executing request" above.
  Client unset{"", "k", std::make_shared<http::CurlClient>()};
  auto unconfigured = unset.get_sync(ctx);
  ASSERT_FALSE(unconfigured);
  EXPECT_EQ(unconfigured.error().message(), "creating request: no tavrin.endpoint configured");
}

TEST_F(TavrinClientTest, DecodesTheWholeSyncAnswer) {
  // The first peer carries values at the edge of their width, 4294967295 for 32 bits and 255 for
  // 8, plus an unknown key "extra" that must be ignored. The second leaves most keys out and has a
  // null customer_id, which must read as no value.
  stub.on("GET", "/api/bgp/sync", {.body = R"({
    "peers": [{"id": "p1", "customer_id": "c9", "name": "Cust", "description": "d", "peer_asn": 4294967295,
               "peer_type": "customer", "neighbor_ip": "192.0.2.1", "local_ip": "192.0.2.2", "password": "pw",
               "multihop_ttl": 255, "max_prefixes_v4": 100, "max_prefixes_v6": 10, "capabilities": ["unicast"],
               "is_enabled": true, "is_rr_client": false, "allowed_neighbor_ips": ["192.0.2.9"], "extra": 1,
               "prefixes": [{"id": "x1", "prefix": "198.51.100.0/24", "prefix_type": "ipv4", "origin": "irr",
                             "max_length": 24, "is_authorized": true, "is_active": true,
                             "community": ["65000:1"], "local_pref": 200, "as_path_prepend": 2}]},
              {"id": "p2", "customer_id": null, "peer_asn": 64501, "neighbor_ip": "192.0.2.5"}],
    "infrastructure": {"ibgp_neighbors": [{"ip": "10.0.0.2", "name": "rr2", "description": "core"}],
                       "communities": {"blackhole": "65535:666"},
                       "default_policies": {"default_local_pref": 100, "customer_local_pref": 200,
                                            "max_prefix_default_v4": 1000, "max_prefix_default_v6": 100}},
    "timestamp": "2026-12-15T07:35:12Z"})"});
  auto got = client.get_sync(ctx);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->peers.size(), 2u);
  const Peer& p = got->peers[0];
  EXPECT_EQ(p.customer_id, "c9");
  EXPECT_EQ(p.peer_asn, 4294967295u);
  EXPECT_EQ(p.multihop_ttl, 255);
  EXPECT_EQ(p.password, "pw");
  ASSERT_EQ(p.prefixes.size(), 1u);
  EXPECT_EQ(p.prefixes[0].max_length, 24);
  EXPECT_EQ(p.prefixes[0].local_pref, 200u);
  EXPECT_EQ(p.prefixes[0].as_path_prepend, 2);
  EXPECT_FALSE(got->peers[1].customer_id);
  ASSERT_TRUE(got->infrastructure);
  EXPECT_EQ(got->infrastructure->ibgp_neighbors.at(0).ip, "10.0.0.2");
  EXPECT_EQ(got->infrastructure->default_policies->customer_local_pref, 200u);
  EXPECT_TRUE(got->timestamp);
}

TEST_F(TavrinClientTest, AnyFieldOfTheWrongTypeOrWidthFailsTheWholeAnswer) {
  // Closes the peer, the list and the document that each head below leaves open: a head ending in
  // "peer_asn": -1 plus this tail is complete JSON, so only the field under test can fail. The
  // password is there for the leak check in the loop.
  const char* peer_tail = R"(, "neighbor_ip": "192.0.2.1", "password": "secret-pw"}]})";
  struct Case {
    std::string body;
  };
  // Covers values one past the width (4294967296, 256), negatives, and near misses that a lenient
  // decoder would convert, such as "64500" or 64500.5. The last two are a document that is not an
  // object and one that is cut short.
  const Case cases[] = {
      {std::string(R"({"peers": [{"peer_asn": -1)") + peer_tail},
      {std::string(R"({"peers": [{"peer_asn": 4294967296)") + peer_tail},
      {std::string(R"({"peers": [{"peer_asn": "64500")") + peer_tail},
      {std::string(R"({"peers": [{"peer_asn": 64500.5)") + peer_tail},
      {std::string(R"({"peers": [{"multihop_ttl": 256)") + peer_tail},
      {std::string(R"({"peers": [{"is_enabled": "yes")") + peer_tail},
      {std::string(R"({"peers": [{"customer_id": 7)") + peer_tail},
      {std::string(R"({"peers": [{"prefixes": [{"max_length": 300}])") + peer_tail},
      {std::string(R"({"peers": [{"prefixes": [{"local_pref": -5}])") + peer_tail},
      {std::string(R"({"peers": [{"capabilities": "unicast")") + peer_tail},
      {R"({"peers": [], "timestamp": "yesterday"})"},
      {R"({"peers": [], "timestamp": 1700000000})"},
      {R"({"peers": {}})"},
      {R"({"peers": [], "infrastructure": {"ibgp_neighbors": [{"ip": 10}]}})"},
      {R"({"peers": [], "infrastructure": {"default_policies": {"default_local_pref": -1}}})"},
      {R"([])"},
      {R"({"peers": [)"},
  };
  for (const auto& c : cases) {
    stub.on("GET", "/api/bgp/sync", {.body = c.body});
    auto got = client.get_sync(ctx);
    ASSERT_FALSE(got) << c.body;
    EXPECT_TRUE(got.error().message().starts_with("decoding sync response: ")) << got.error().message();
    // Errors name types and widths, never the values of text fields.
    EXPECT_EQ(got.error().message().find("secret-pw"), std::string::npos) << got.error().message();
  }
}

TEST_F(TavrinClientTest, InfrastructureMayBeAbsentOrNull) {
  // The second body also has null for peers, which must read as an empty list rather than a type
  // error.
  for (const char* body : {R"({"peers": []})", R"({"peers": null, "infrastructure": null})"}) {
    stub.on("GET", "/api/bgp/sync", {.body = body});
    auto got = client.get_sync(ctx);
    ASSERT_TRUE(got) << body;
    EXPECT_FALSE(got->infrastructure) << body;
    EXPECT_FALSE(got->timestamp) << body;
  }
}

TEST_F(TavrinClientTest, TheSyncAnswerMayExceedTheUsualCap) {
  // 20 MiB of peers: above the client's usual 16 MiB, below the sync answer's 32 MiB.
  std::string big = R"({"peers": [{"id": "p", "description": ")" + std::string(20 << 20, 'd') + R"("}]})";
  stub.on("GET", "/api/bgp/sync", {.body = big});
  auto got = client.get_sync(ctx);
  ASSERT_TRUE(got) << got.error().message();
  // 20 << 20 is 20971520 bytes. Checking the length shows that the text arrived whole and was not
  // cut at a cap.
  EXPECT_EQ(got->peers.at(0).description.size(), std::size_t{20 << 20});
}

}  // namespace
}  // namespace cvbgp::tavrin
