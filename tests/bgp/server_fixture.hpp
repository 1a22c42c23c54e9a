// A BGP server over the in-memory speaker.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "bgp/server.hpp"
#include "support/fake_speaker.hpp"
#include "support/log_capture.hpp"

namespace cvbgp::bgp {

// Members are built top to bottom: logs comes before server, so lines written while the server is
// constructed are captured, and fake must exist before it is passed in.
class BgpServerTest : public testing::Test {
 protected:
  ServerConfig cfg{.asn = 65000, .router_id = "10.0.0.1", .listen_port = -1, .cluster_id = "10.0.0.100",
                   .rr_enabled = true};
  test::LogCapture logs;
  std::shared_ptr<test::FakeSpeaker> fake = std::make_shared<test::FakeSpeaker>();
  std::unique_ptr<Server> server = std::make_unique<Server>(cfg, fake);
  base::Context ctx = base::Context::background();

  // Initialisers run in field order, so id and name copy the address before neighbor_ip moves it
  // away.
  static Neighbor customer(std::string address, std::uint32_t asn = 64500) {
    return Neighbor{.id = "n-" + address,
                    .name = "cust-" + address,
                    .peer_asn = asn,
                    .peer_type = kPeerCustomer,
                    .neighbor_ip = std::move(address),
                    .is_enabled = true};
  }
};

}  // namespace cvbgp::bgp
