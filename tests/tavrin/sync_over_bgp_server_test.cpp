// One full sync into the real BGP server over the in-memory speaker: the
// customer's prefixes are stored whole and its filter takes only the
// authorised ones.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/http_stub.hpp"
#include "support/log_capture.hpp"
#include "tavrin/peer_list_syncer.hpp"

namespace cvbgp::tavrin {
namespace {

// Puts a real syncer and a real BGP server between two fakes: an HTTP stub that answers the sync
// request and a speaker whose defined sets can be read back. Each step replaces the stub's answer
// for the same path, runs sync_all and then looks at the server's prefix list, the speaker's set
// or the neighbor. The three syncs build on each other, so their order matters: the later two are
// judged by what the first one left behind.
TEST(SyncOverBgpServer, CustomerPrefixesAndTheirFilterReachTheSpeaker) {
  test::LogCapture logs;
  test::HttpStub stub;
  auto fake = std::make_shared<test::FakeSpeaker>();
  auto server = std::make_shared<bgp::Server>(bgp::ServerConfig{.asn = 65550, .router_id = "10.0.0.1"}, fake);
  auto syncer = std::make_shared<PeerListSyncer>(
      server, std::make_shared<Client>(stub.url(), "k", std::make_shared<http::CurlClient>()), std::chrono::seconds(60));
  const auto ctx = base::Context::background();
  // Only the prefix list varies between two answers built here, so a difference between their
  // syncs comes from that list.
  auto customer = [](nlohmann::json prefixes) {
    return nlohmann::json{{"peers", nlohmann::json::array({{{"id", "c1"},
                                                            {"peer_asn", 64500},
                                                            {"peer_type", "customer"},
                                                            {"neighbor_ip", "192.0.2.1"},
                                                            {"is_enabled", true},
                                                            {"prefixes", std::move(prefixes)}}})}};
  };
  stub.on("GET", "/api/bgp/sync",
          {.body = customer(nlohmann::json::array(
                                {{{"id", "a"}, {"prefix", "198.51.100.0/24"}, {"is_authorized", true}},
                                 {{"id", "b"}, {"prefix", "198.51.101.0/24"}, {"is_authorized", false}},
                                 {{"id", "c"}, {"prefix", "203.0.113.0/24"}, {"is_authorized", true}}}))
                       .dump()});
  ASSERT_TRUE(syncer->sync_all(ctx));
  // Reads the speaker afresh on each call. A missing set reads as empty, so the later size check
  // of 2 also fails if the set has gone.
  auto entries = [&] {
    auto set = fake->defined_set(speaker::DefinedSetType::prefix, "customer-c1-prefixes");
    return set ? set->prefixes : std::vector<speaker::PrefixSetEntry>{};
  };
  EXPECT_EQ(server->get_prefixes("c1").size(), 3u);
  EXPECT_EQ(entries(), (std::vector<speaker::PrefixSetEntry>{{.prefix = "198.51.100.0/24"},
                                                              {.prefix = "203.0.113.0/24"}}));
  ASSERT_TRUE(server->get_neighbor(ctx, "192.0.2.1"));

  // An empty list leaves both as they were; an unlisted peer goes.
  stub.on("GET", "/api/bgp/sync", {.body = customer(nlohmann::json::array()).dump()});
  ASSERT_TRUE(syncer->sync_all(ctx));
  EXPECT_EQ(server->get_prefixes("c1").size(), 3u);
  EXPECT_EQ(entries().size(), 2u);
  stub.on("GET", "/api/bgp/sync", {.body = R"({"peers": []})"});
  ASSERT_TRUE(syncer->sync_all(ctx));
  EXPECT_FALSE(server->get_neighbor(ctx, "192.0.2.1"));
}

}  // namespace
}  // namespace cvbgp::tavrin
