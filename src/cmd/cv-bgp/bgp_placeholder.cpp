#include "base/ip.hpp"
#include "base/log.hpp"
#include "cmd/cv-bgp/bgp_runtime.hpp"

namespace cvbgp::cmd {

namespace {

class PlaceholderBgp final : public BgpRuntime {
 public:
  explicit PlaceholderBgp(BgpStartConfig config) : config_(std::move(config)) {}

  base::Result<void> start(const base::Context&) override {
    auto id = base::IpAddress::parse(config_.router_id);
    if (!id || !id->is_v4()) return base::fail("invalid router id {:?}: not an IPv4 address", config_.router_id);
    if (config_.listen_port > 65535) return base::fail("invalid listen port {}", config_.listen_port);
    return {};
  }
  void set_wave_local_prefs(std::uint32_t wave, std::uint32_t fallback) override {
    wave_ = wave;
    fallback_ = fallback;
  }
  base::Result<void> add_ibgp_neighbor(const base::Context&, std::string_view address, std::string_view,
                                       std::string_view) override {
    return base::fail("adding iBGP neighbor {}: no BGP speaker in this build", address);
  }
  void stop() override {}

 private:
  BgpStartConfig config_;
  std::uint32_t wave_ = 0, fallback_ = 0;
};

}  // namespace

std::unique_ptr<BgpRuntime> make_placeholder_bgp(BgpStartConfig config) {
  return std::make_unique<PlaceholderBgp>(std::move(config));
}

}  // namespace cvbgp::cmd
