/*
 * Sends one fixed customer peer through the edge HTTP client to a stub server and checks the
 * headers and body that arrive, then checks how a refused or failed request is worded. The last
 * test takes the same peer, with its optional fields filled, through JSON and back.
 */
#include "edge/client.hpp"

#include <gtest/gtest.h>

#include "support/http_stub.hpp"

namespace cvbgp::edge {
namespace {

CustomerPeer peer() {
  CustomerPeer p;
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
  Client client(stub.url(), "edge-secret");
  ASSERT_TRUE(client.add_peer(base::Context::background(), peer()));
  auto got = stub.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("X-Edge-Secret"), "edge-secret");
  EXPECT_EQ(got[0].header("Content-Type"), "application/json");
  auto body = base::parse_json(got[0].body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["neighbor_ip"], "192.0.2.1");
  EXPECT_TRUE((*body)["capabilities"].is_null());
  // An absent key and a null one differ here: a peer with no password and no prefixes must send
  // neither key.
  EXPECT_FALSE(body->contains("password"));
  EXPECT_FALSE(body->contains("auth_prefixes"));
}

TEST(EdgeClient, FailuresNameTheCause) {
  test::HttpStub stub;
  stub.on("POST", "/api/peers", {.status = 500, .body = "boom"});
  Client no_secret(stub.url(), "");
  auto r = no_secret.add_peer(base::Context::background(), peer());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "edge returned 500: boom");
  EXPECT_EQ(stub.requests().at(0).header("X-Edge-Secret"), "");

  // Nothing is expected to listen on port 1, so no HTTP status comes back. Just the start of the
  // message is compared, because the rest is the transport's own text.
  Client nowhere("http://127.0.0.1:1", "s");
  auto down = nowhere.add_peer(base::Context::background(), peer());
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message().starts_with("request failed: ")) << down.error().message();
}

TEST(CustomerPeerJson, RoundTrip) {
  auto p = peer();
  p.password = "pw";
  p.capabilities = {"unicast", "flowspec"};
  p.auth_prefixes = {{"192.0.2.0/24", 24}, {"2001:db8::/32", std::nullopt}};
  base::Json j = p;
  CustomerPeer back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, p);
  EXPECT_FALSE(j["auth_prefixes"][1].contains("max_length"));
}

}  // namespace
}  // namespace cvbgp::edge
