// The wave registry's work for the admin API, the deployer and the
// control-plane syncer: insertion with address allocation, the tail of every
// change (loopback binding, save, event) and the seeding of document waves.
//
// Every call may block on the BGP server and the state save: run it on a pool.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/waves/wave_ipam.hpp"
#include "api/waves/wave_store.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "controlplane/wave_applier.hpp"
#include "fleet/fabric_table.hpp"

namespace cvbgp::bgp {
class Server;
}

namespace cvbgp::api {

class WaveService final : public controlplane::WaveApplier {
 public:
  struct Deps {
    WaveStore& store;
    WaveIPAMStore& pools;
    bgp::Server& bgp;
    fleet::FabricTable& fabrics;
    std::function<void()> save;                              // blocking
    std::function<void(std::string, base::Json)> broadcast;  // type, data
    base::Clock& clock;
  };
  explicit WaveService(Deps deps) : d_(std::move(deps)) {}

  WaveStore& store() { return d_.store; }
  WaveIPAMStore& pools() { return d_.pools; }

  // Fills a wave's blanks from the pools and the in-use picture; given the
  // registry's other records under its write lock.
  WaveAllocator allocator();
  // A validated wave as a new record; err_wave_exists() when the code is
  // taken, else the allocation's error.
  base::Result<StoredWave> insert_wave(controlplane::Wave w);
  // After a change, with the registry lock released: binds loopbacks, saves,
  // and sends "wave.update".
  void wave_mutated(const base::Context& ctx, const std::string& code, const std::string& event);
  // Copies the live waves' loopbacks to the edges of their POPs.
  void bind_wave_backbone_ips(const base::Context& ctx);
  // Seeds unknown codes; sends no event. Always succeeds.
  base::Result<void> apply_waves(const base::Context& ctx, std::string_view pop,
                                 const std::vector<controlplane::Wave>& waves) override;

  // The GET /api/wave-ipam answer.
  base::Json ipam_view();

 private:
  Deps d_;
};

}  // namespace cvbgp::api
