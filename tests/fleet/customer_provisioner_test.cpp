// A central customer peer on its edge: the copy the edge is given and which
// edges are called at all.
#include "fleet/customer_provisioner.hpp"

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "support/fake_http_client.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"
#include "support/loopback.hpp"

namespace cvbgp::fleet {
namespace {

// Only the edge id varies between tests. The local address and the unicast capability are set on
// purpose: the copy for the edge has to leave the first out and must not take the second over.
bgp::Neighbor provisioned_customer(std::string edge_id) {
  return bgp::Neighbor{.id = "ui-192.0.2.10-1900000000",
                       .name = "Customer A",
                       .description = "transit",
                       .peer_asn = 64512,
                       .peer_type = bgp::kPeerCustomer,
                       .neighbor_ip = "192.0.2.10",
                       .local_ip = "192.0.2.1",
                       .password = "md5-key",
                       .multihop_ttl = 2,
                       .max_prefixes_v4 = 100,
                       .max_prefixes_v6 = 50,
                       .capabilities = {bgp::kCapabilityUnicast},
                       .is_enabled = true,
                       .edge_id = std::move(edge_id)};
}

// The capabilities come from the second argument alone. The neighbour has unicast, yet an empty
// request gives an empty list and a request for ipv4-flowspec gives exactly that, so the edge sees
// what was asked for and not what the central record holds.
TEST(CustomerPeerOf, CopiesTheSessionFieldsAndTheCapabilitiesAsRequested) {
  const auto n = provisioned_customer("edge-ams1-1");
  // The whole record is compared, so a field that is added to CustomerPeer and filled by the copy
  // with something other than its default has to be added here too.
  EXPECT_EQ(customer_peer_of(n, {}), (edge::CustomerPeer{.id = n.id,
                                                         .name = "Customer A",
                                                         .peer_asn = 64512,
                                                         .peer_type = bgp::kPeerCustomer,
                                                         .neighbor_ip = "192.0.2.10",
                                                         .password = "md5-key",
                                                         .multihop_ttl = 2,
                                                         .max_prefixes_v4 = 100,
                                                         .max_prefixes_v6 = 50,
                                                         .description = "transit",
                                                         .capabilities = {},
                                                         .is_enabled = true}));
  EXPECT_EQ(customer_peer_of(n, {"ipv4-flowspec"}).capabilities, std::vector<std::string>{"ipv4-flowspec"});
}

class Provisioning : public ::testing::Test {
 protected:
  // Two edges are registered, and only edge-api has an API address. The checks are EXPECT because
  // gtest's fatal assertions cannot be used in a constructor.
  Provisioning() {
    const auto ctx = base::Context::background();
    EXPECT_TRUE(bgp_->add_edge(ctx, bgp::Edge{.id = "edge-api",
                                              .short_name = "ams1",
                                              .peer_ip = loop_.address(2),
                                              .asn = 65550,
                                              .api_url = fmt::format("http://{}:8081", loop_.address(2)),
                                              .api_secret = "edge-secret"}));
    EXPECT_TRUE(bgp_->add_edge(
        ctx, bgp::Edge{.id = "edge-plain", .short_name = "fra1", .peer_ip = loop_.address(3), .asn = 65550}));
    // Any request gets this answer until a test sets another, so a call to the wrong URL would
    // still succeed. The tests must check the recorded requests themselves.
    http_->set_fallback(http::ClientResponse{.status = 200, .body = "{}"});
  }
  ~Provisioning() override { bgp_->stop(); }

  // Record data only: the edges' APIs are the fake client.
  test::CaseLoopback loop_{test::LoopbackNet::kFleetCustomerProvisioner};
  test::LogCapture logs_;
  std::shared_ptr<test::FakeSpeaker> speaker_ = std::make_shared<test::FakeSpeaker>();
  std::shared_ptr<bgp::Server> bgp_ =
      std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = loop_.address(1)}, speaker_);
  std::shared_ptr<test::FakeHttpClient> http_ = std::make_shared<test::FakeHttpClient>();
  // The provisioner is built from bgp_ and http_, so it has to be declared after both. It shares
  // the fake client with the fixture, which is how a test can read what was sent or change the
  // answer later.
  CustomerProvisioner provisioner_{{.bgp = *bgp_, .http = http_}};
};

TEST_F(Provisioning, PushesToAnEdgeWithAnApiAndLogsTheOutcome) {
  auto ok = provisioner_.provision(base::Context::background(), provisioned_customer("edge-api"), {});
  // `pushed` tells that an edge was called and `error` whether that call failed. A caller needs
  // both: the refusal further down gives pushed with an error, while a peer without a usable edge
  // gives no push.
  EXPECT_TRUE(ok.pushed);
  EXPECT_FALSE(ok.error);
  auto sent = http_->requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, fmt::format("http://{}:8081/api/peers", loop_.address(2)));
  edge::CustomerPeer body;
  // The body is decoded back into a CustomerPeer and compared as a whole, so the check does not
  // depend on key order or on which empty fields are left out.
  ASSERT_TRUE(decode_json(base::Json::parse(sent[0].body), body)) << sent[0].body;
  EXPECT_EQ(body, customer_peer_of(provisioned_customer("edge-api"), {}));
  EXPECT_EQ(logs_.with_message("Peer pushed to edge RR").size(), 1u);

  http_->set_fallback(http::ClientResponse{.status = 500, .body = "broken"});
  auto refused = provisioner_.provision(base::Context::background(), provisioned_customer("edge-api"), {});
  EXPECT_TRUE(refused.pushed);
  ASSERT_TRUE(refused.error);
  auto failed = logs_.with_message("Failed to push peer to edge");
  // The capture also holds the lines of the successful push, so the failure is looked up by its
  // own message. It names the edge by its short name, ams1, not by the id edge-api.
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].value("edge", ""), "ams1");
}

// The three ids stand for an edge without an API address, a peer assigned to no edge, and an id
// that is not registered. All three are quiet: no request, and neither a success nor a failure in
// the log.
TEST_F(Provisioning, CallsNoEdgeWithoutAnApiNorForAPeerOfNoKnownEdge) {
  for (const char* edge_id : {"edge-plain", "", "edge-unknown"})
    EXPECT_FALSE(provisioner_.provision(base::Context::background(), provisioned_customer(edge_id), {}).pushed)
        << edge_id;
  EXPECT_TRUE(http_->requests().empty());
  EXPECT_TRUE(logs_.with_message("Peer pushed to edge RR").empty());
  EXPECT_TRUE(logs_.with_message("Failed to push peer to edge").empty());
}

}  // namespace
}  // namespace cvbgp::fleet
