// Loopback addresses and fixed ports that belong to one test case.
//
// ctest runs the cases of a file in parallel with every other (each case, or
// for executables run per suite each suite, in a process of its own), so two
// cases must never share an address or a fixed port. Each test
// file that needs either owns one /24 of the loopback net, 127.10.<net>.0/24
// (a LoopbackNet entry, numbered by the enum so no two files share one);
// within it each case owns a block of eight addresses chosen by the case's
// position in its file, and four TCP ports of its own for listeners that bind
// every address (the daemon's BGP listener, where port 0 means 179). Our own
// listeners that accept port 0 take 127.0.0.1:0 instead and report what they
// bound.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cvbgp::test {

// One entry per test file that takes addresses or fixed ports here; add new
// files at the end. At most 128 entries: nets 1 … 63 take their ports from
// 20000 up, nets 64 … 127 from 10000 up, all below 29000.
enum class LoopbackNet : std::uint8_t {
  kUnused = 0,
  kInteropBgpPolicy,
  kInteropBgpServer,
  kInteropCentralStart,
  kInteropEdgeApiBird,
  kInteropEdgePair,
  kInteropEdgePeeringRouter,
  kInteropEdgeRemoteAdminBird,
  kInteropEdgeRemoteBird,
  kInteropFabricPairExabgp,
  kInteropFabricPairSnmpd,
  kInteropIpv6EdgesNetns,
  kInteropMetrics,
  kInteropOpsApiBird,
  kInteropOpsSummaryBird,
  kInteropPolicy,
  kInteropRouteReflection,
  kInteropRouteRefresh,
  kInteropRouteSearchExabgp,
  kInteropRrBenchSmoke,
  kInteropSessionCollision,
  kInteropSessionTimers,
  kInteropSessions,
  kInteropStaticRoutesBird,
  kApiEdgeRemoteRoutes,
  kCmdListenerHardening,
  kCmdRouterAccess,
  kCmdRouterChanges,
  kDeployHostAdoptionChain,
  kDeployHostDeployApiChain,
  kDeployHostFullRun,
  kDeployHostSelfUpdate,
  kDeployHostSshHost,
  kE2eBgpPages,
  kE2eEdgeAdoption,
  kE2eEdgeRemote,
  kE2eEdgeSystem,
  kE2eFrame,
  kE2eLive,
  kE2eOverview,
  kE2eRouters,
  kE2eSignIn,
  kEdgeApiDaemon,
  kEdgeRemoteAdmin,
  kRoutersAutoConfirm,
  kSupportLoopback,
  kEdgePeerAddressDaemon,
  kBgpFabricPushRetry,
  kE2eCustomers,
  kE2eDeployerKeys,
  kApiSharedListSync,
  kCmdSharedLists,
  kE2eSharedLists,
  kRoutersRouterAccess,
  kApiRouterBgpSync,
  kApiRouterSession,
  kApiDeployApi,
  kCmdRouterBridgeDomain,
  kCmdRouterQueue,
  kCmdRouterBackbone,
  kCmdRouterPrefixOrigin,
  kCmdRouterRefusedLine,
  kCmdRouterBgpSync,
  kCmdRouterBgpIntent,
  kJunosFakeRouter,
  kSpeakerSession,
  kSpeakerSessionFlow,
  kSpeakerSessionReadPause,
  kHttpServerHardening,
  kSpeakerSessionTimers,
  kInteropTavrinBird,
  kE2eAsnLookup,
  kInteropAsnLookupBird,
  kE2eControlPlane,
  kCmdDeployerApi,
  kE2eDeployerReleases,
  kCmdSharedSync,
  kApiSharedListAdopt,
  kApiWaveHealth,
  kCmdWaveTurnup,
  kCmdDeployerWaves,
  kApiSharedFilterSync,
  kCmdSharedFilters,
  kE2eSharedFilters,
  kSharedFixtureRecords,  // no file's: record data of fixtures many files share
  kFleetEdgeRegistry,
  kFleetCustomerProvisioner,
  kApiDeployedEdgeRegistration,
  kApiAdoptionRoutes,
  kApiAdoptionApi,
  kApiInstallScript,
  kApiWaveRegistry,
  kApiDeployerKeys,
  kBgpNeighborSettings,
  kBgpPeerAddress,
  kEdgeBackboneStart,
  kCmdTemplates,
  kCmdDeployerKeys,
  kCmdSelfUpdate,
  kCmdOpsApiDaemon,
  kCmdSystemAdmin,
  kCmdTavrinDaemon,
  kCmdServicesHardening,
  kCmdInputHardening,
  kCmdRunModes,
  kCmdPeerPorts,
  kE2eOverviewRecords,    // records only: nothing binds there
  kE2eEdgeRemoteRecords,  // records only: nothing binds there
};

class CaseLoopback {
 public:
  static constexpr int kHosts = 7;  // .1 … .7 of the case's block
  static constexpr int kPorts = 4;
  static constexpr int kCasesPerFile = 32;

  // The block of the running test case. Throws outside a test body.
  explicit CaseLoopback(LoopbackNet net) : net_(static_cast<int>(net)), index_(running_case_index()) {
    if (net_ < 1 || net_ > 127) throw std::logic_error("loopback net out of range");
    if (index_ >= kCasesPerFile)
      throw std::logic_error(fmt::format("more than {} cases in one file take loopback blocks", kCasesPerFile));
  }

  // 127.10.<net>.<8 * case + host>, host 1 … 7.
  std::string address(int host = 1) const {
    if (host < 1 || host > kHosts) throw std::out_of_range("loopback host out of range");
    return fmt::format("127.10.{}.{}", net_, 8 * index_ + host);
  }
  // A TCP port only this case uses, k 0 … 3, between 10000 and 29000: below
  // the kernel's ephemeral range, so no outgoing connection takes it.
  std::uint16_t port(int k = 0) const {
    if (k < 0 || k >= kPorts) throw std::out_of_range("loopback port index out of range");
    const int base = net_ < 64 ? 20000 : 10000, slot = net_ < 64 ? net_ : net_ - 64;
    return static_cast<std::uint16_t>(base + (slot * kCasesPerFile + index_) * kPorts + k);
  }
  int case_index() const { return index_; }

 private:
  // The running case's position among the cases of its source file, in
  // registration order: the same in every process of one executable, since
  // a filter only chooses which cases run.
  static int running_case_index() {
    const auto* unit = ::testing::UnitTest::GetInstance();
    const auto* current = unit->current_test_info();
    if (!current) throw std::logic_error("CaseLoopback outside a test case");
    const std::string file = current->file();
    int index = 0;
    for (int s = 0; s < unit->total_test_suite_count(); ++s) {
      const auto* suite = unit->GetTestSuite(s);
      for (int t = 0; t < suite->total_test_count(); ++t) {
        const auto* info = suite->GetTestInfo(t);
        if (info == current) return index;
        if (file == info->file()) ++index;
      }
    }
    throw std::logic_error("running test case not registered");
  }

  int net_;
  int index_;
};

// An address of a net that holds record data only (addresses a test writes
// into stored peers, edges or a router id, never binds, and where it waits
// for no answer): nothing binds any address of such a net in any case, so
// cases may share its hosts, 1 … 254. For more addresses than a case's block
// holds, and for fixtures that many test files share (kSharedFixtureRecords).
inline std::string record_address(LoopbackNet net, int host) {
  if (host < 1 || host > 254) throw std::out_of_range("loopback host out of range");
  return fmt::format("127.10.{}.{}", static_cast<int>(net), host);
}

}  // namespace cvbgp::test
