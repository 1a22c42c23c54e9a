#include "junos/interface_addresses.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(ParseInterfaceAddresses, OncePerUnitAndAddress) {
  const char* text =
      "set interfaces irb unit 100 family inet address 192.0.2.1/24 primary\n"
      "set interfaces irb unit 100 family inet address 192.0.2.1/24 preferred\n"
      "set interfaces irb unit 200 family inet address 192.0.2.1/24\n"
      "set interfaces irb unit 100 family inet6 address 2001:db8::1/64\n"
      "set interfaces et-0/0/0 unit 0 family iso address 49.0001.0000.0000.0001.00\n"
      "set interfaces et-0/0/0 unit 0 family mpls\n"
      "set interfaces et-0/0/0 unit 0 family inet filter input X\n"
      "set interfaces lo0 unit 0 family inet address\n";
  auto got = parse_interface_addresses(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(to_json(got[0]).dump(), R"({"interface":"irb.100","family":"inet","address":"192.0.2.1/24"})");
  EXPECT_EQ(got[1].interface, "irb.200");
  EXPECT_EQ(got[2].family, "inet6");
  EXPECT_EQ(got[2].address, "2001:db8::1/64");
}

}  // namespace
}  // namespace cvbgp::junos
