// Where the release key comes from: update.public_key as PEM text or as the
// path of a PEM file, else the key built in (none in test builds).
#include "cmd/cv-bgp/updater_setup.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace cvbgp::cmd {
namespace {

TEST(UpdaterSetup, ReleaseKeyIsTheTextTheFileOrTheBuiltInOne) {
  test::ScratchDir dir;
  const std::string pem = "-----BEGIN PUBLIC KEY-----\nMCowBQYDK2VwAyEA\n-----END PUBLIC KEY-----\n";
  std::ofstream(dir / "release.pem") << pem;
  struct Case {
    std::string public_key;
    std::string want;  // empty with `fails`: an error
    bool fails = false;
  } cases[] = {
      {"", ""},
      {pem, pem},
      {dir / "release.pem", pem},
      {dir / "missing.pem", "", true},
  };
  for (const auto& c : cases) {
    config::UpdateConfig cfg;
    cfg.public_key = c.public_key;
    auto got = release_key_pem(cfg);
    ASSERT_EQ(got.has_value(), !c.fails) << c.public_key;
    if (got) EXPECT_EQ(*got, c.want) << c.public_key;
    else EXPECT_NE(got.error().message().find("update.public_key"), std::string::npos);
  }
}

}  // namespace
}  // namespace cvbgp::cmd
