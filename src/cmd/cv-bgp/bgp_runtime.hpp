// What start-up needs of the BGP server. The real server plugs in behind this;
// until then a placeholder checks the settings the speaker will check.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"

namespace cvbgp::cmd {

struct BgpStartConfig {
  std::uint32_t asn = 0;
  std::string router_id;
  std::int32_t listen_port = 0;
  std::string peering_ipv4;
  std::string peering_ipv6;
  std::string cluster_id;
  bool rr_enabled = false;
};

class BgpRuntime {
 public:
  virtual ~BgpRuntime() = default;
  virtual base::Result<void> start(const base::Context& root) = 0;
  virtual void set_wave_local_prefs(std::uint32_t wave, std::uint32_t fallback) = 0;
  virtual base::Result<void> add_ibgp_neighbor(const base::Context& ctx, std::string_view address,
                                               std::string_view name, std::string_view description) = 0;
  virtual void stop() = 0;
};

std::unique_ptr<BgpRuntime> make_placeholder_bgp(BgpStartConfig config);

}  // namespace cvbgp::cmd
