#include "junos/interface_descriptions.hpp"

#include <gtest/gtest.h>

namespace cvbgp::junos {
namespace {

TEST(ParseInterfaceDescriptions, InterfacesUnitsAndQuotes) {
  const char* text =
      "set interfaces et-0/0/0 description \"Wave to   AMS1\"\n"
      "set interfaces et-0/0/0 unit 0 description \"core link\"\n"
      "set interfaces xe-0/0/1 description old\n"
      "set interfaces xe-0/0/1 description new\n"
      "set interfaces xe-0/0/2 description\n"
      "set interfaces xe-0/0/3 unit 4 family inet description x\n"
      "set interfaces xe-0/0/4 description \"\"\n";
  auto got = parse_interface_descriptions(text);
  EXPECT_EQ(got,
            (std::map<std::string, std::string>{
                {"et-0/0/0", "Wave to AMS1"}, {"et-0/0/0.0", "core link"}, {"xe-0/0/1", "new"}, {"xe-0/0/4", ""}}));
}

}  // namespace
}  // namespace cvbgp::junos
