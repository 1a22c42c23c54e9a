#include "cmd/cv-bgp/config_path.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace cvbgp::cmd {
namespace {

TEST(AdminConfigPath, DiscoveryOrder) {
  test::ScratchDir dir;
  auto system_file = dir.path() / "etc" / "config.yaml";
  auto work = dir.path() / "work";
  std::filesystem::create_directories(system_file.parent_path());
  std::filesystem::create_directories(work);

  // Nothing anywhere.
  EXPECT_EQ(admin_config_path("", system_file, work), "");
  // Only the working directory's file: its absolute path.
  std::ofstream(work / "config.yaml") << "mode: central\n";
  EXPECT_EQ(admin_config_path("", system_file, work), (work / "config.yaml").string());
  // The system file wins over the working directory.
  std::ofstream(system_file) << "mode: central\n";
  EXPECT_EQ(admin_config_path("", system_file, work), system_file.string());
  // The flag is taken as given, existing or not, relative or not.
  EXPECT_EQ(admin_config_path("conf/cv.yaml", system_file, work), "conf/cv.yaml");
  EXPECT_EQ(admin_config_path("/nonexistent/cv.yaml", system_file, work), "/nonexistent/cv.yaml");
}

}  // namespace
}  // namespace cvbgp::cmd
