// The service names a restart hands to systemctl.
#include "update/service_restart.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cvbgp::update {
namespace {

// Runs valid_unit_name over a table of names and expected verdicts, printing the name when one
// disagrees.
TEST(SystemUnitName, OnlySystemdUnitNamesPass) {
  struct Case {
    std::string name;
    bool valid;
  };
  // An inner hyphen passes in "cv-bgp" but a leading one fails in "--help", since systemctl would
  // read that as an option. The ".service" suffix is optional. The last name is 256 plain letters,
  // so its length alone rules it out.
  for (const auto& c : std::vector<Case>{{"cv-bgp", true},
                                         {"cv-bgp-edge.service", true},
                                         {"getty@tty1:x_y", true},
                                         {"", false},
                                         {"-H x", false},
                                         {"--help", false},
                                         {"cv bgp", false},
                                         {"cv-bgp;reboot", false},
                                         {"a/b", false},
                                         {"$(id)", false},
                                         {"x\ny", false},
                                         {std::string(256, 'a'), false}})
    EXPECT_EQ(valid_unit_name(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace cvbgp::update
