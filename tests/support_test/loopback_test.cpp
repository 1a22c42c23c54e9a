// The blocks of support/loopback.hpp. ctest runs each case of this file in a
// process of its own, filtered to that case: each must still get the block
// of its position in the file, not of its position among the cases that run.
#include "support/loopback.hpp"

#include <set>
#include <stdexcept>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace cvbgp::test {
namespace {

constexpr auto kLoopbackTestNet = LoopbackNet::kSupportLoopback;
constexpr int kLoopbackTestNetNumber = static_cast<int>(kLoopbackTestNet);
// The file's first port: its net's 32 cases of four ports each, from 20000.
constexpr int kLoopbackTestFirstPort = 20000 + kLoopbackTestNetNumber * 128;

struct LoopbackBlock {
  int index;
  int first_host, last_host;  // last octets in the file's /24
  int first_port;             // offset from the file's first port
};

// The block of the case at `expected.index` of this file: seven distinct
// addresses and four distinct ports, in a row.
void expect_loopback_block(const LoopbackBlock& expected) {
  CaseLoopback loop{kLoopbackTestNet};
  const auto in_net = [](int host) { return fmt::format("127.10.{}.{}", kLoopbackTestNetNumber, host); };
  EXPECT_EQ(loop.case_index(), expected.index);
  EXPECT_EQ(loop.address(), in_net(expected.first_host));
  EXPECT_EQ(loop.address(1), in_net(expected.first_host));
  EXPECT_EQ(loop.address(CaseLoopback::kHosts), in_net(expected.last_host));
  std::set<std::string> addresses;
  for (int h = 1; h <= CaseLoopback::kHosts; ++h) addresses.insert(loop.address(h));
  EXPECT_EQ(addresses.size(), 7u);
  for (int k = 0; k < CaseLoopback::kPorts; ++k)
    EXPECT_EQ(loop.port(k), kLoopbackTestFirstPort + expected.first_port + k) << k;
  EXPECT_EQ(loop.port(), kLoopbackTestFirstPort + expected.first_port);
}

TEST(CaseLoopback, TheFirstCaseOfAFileOwnsTheFirstBlock) { expect_loopback_block({0, 1, 7, 0}); }

// .8 is left out between blocks; the ports follow on from the first case's.
TEST(CaseLoopback, TheSecondCaseOwnsTheNextBlockAndPorts) { expect_loopback_block({1, 9, 15, 4}); }

TEST(CaseLoopback, OutOfRangeHostsPortsAndNetsThrow) {
  CaseLoopback loop{kLoopbackTestNet};
  for (int host : {0, -1, CaseLoopback::kHosts + 1}) EXPECT_THROW(loop.address(host), std::out_of_range) << host;
  for (int k : {-1, CaseLoopback::kPorts, 100}) EXPECT_THROW(loop.port(k), std::out_of_range) << k;
  EXPECT_THROW((void)CaseLoopback{LoopbackNet::kUnused}, std::logic_error);
  EXPECT_THROW((void)CaseLoopback{static_cast<LoopbackNet>(128)}, std::logic_error);
}

// Nets 64 and up take their ports from 10000, so the two halves never meet
// and both stay below the ephemeral range.
TEST(CaseLoopback, NetsFromSixtyFourTakeThePortsBelowTheFirstHalf) {
  const CaseLoopback last_low{static_cast<LoopbackNet>(63)}, first_high{static_cast<LoopbackNet>(64)},
      last_high{static_cast<LoopbackNet>(127)};
  const int index = first_high.case_index();
  EXPECT_EQ(first_high.port(0), 10000 + index * CaseLoopback::kPorts);
  EXPECT_EQ(last_low.port(0), 20000 + (63 * CaseLoopback::kCasesPerFile + index) * CaseLoopback::kPorts);
  EXPECT_LT(last_high.port(CaseLoopback::kPorts - 1), 20000);
  EXPECT_EQ(last_high.address(1), fmt::format("127.10.127.{}", 8 * index + 1));
}

}  // namespace
}  // namespace cvbgp::test
