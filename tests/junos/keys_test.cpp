#include "junos/keys.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/file_text.hpp"
#include "support/program_output.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::junos {
namespace {

class KeysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new test::ScratchDir();
    pair = new base::Result<RouterKeyPair>(generate_router_key(*dir / "keys/nested", "RTR-7", "fra1 core"));
  }
  static void TearDownTestSuite() {
    delete pair;
    delete dir;
  }
  static test::ScratchDir* dir;
  static base::Result<RouterKeyPair>* pair;
};
test::ScratchDir* KeysTest::dir = nullptr;
base::Result<RouterKeyPair>* KeysTest::pair = nullptr;

TEST_F(KeysTest, WritesA4096BitPkcs1KeyWithPrivateModes) {
  ASSERT_TRUE(*pair) << pair->error().message();
  const auto& key = **pair;
  EXPECT_EQ(key.private_key_path, *dir / "keys/nested/router-rtr-7.key");
  EXPECT_EQ(test::file_mode(key.private_key_path), 0600u);
  EXPECT_EQ(test::file_mode(*dir / "keys/nested"), 0700u);
  EXPECT_EQ(test::file_mode(*dir / "keys"), 0700u);
  EXPECT_FALSE(std::filesystem::exists(key.private_key_path + ".tmp"));

  std::string first;
  std::getline(std::ifstream(key.private_key_path), first);
  EXPECT_EQ(first, "-----BEGIN RSA PRIVATE KEY-----");
  auto check = test::program_output(fmt::format("openssl rsa -in {} -check -noout 2>&1", key.private_key_path));
  EXPECT_EQ(check.status, 0);
  EXPECT_NE(check.out.find("RSA key ok"), std::string::npos) << check.out;
  auto text = test::program_output(fmt::format("openssl rsa -in {} -text -noout 2>/dev/null", key.private_key_path));
  EXPECT_TRUE(text.out.starts_with("Private-Key: (4096 bit")) << text.out.substr(0, 60);
}

TEST_F(KeysTest, PublicKeyMatchesTheFileAndTheOnboardingText) {
  ASSERT_TRUE(*pair);
  const auto& key = **pair;
  auto derived = test::program_output(fmt::format("ssh-keygen -y -f {}", key.private_key_path));
  ASSERT_EQ(derived.status, 0);
  EXPECT_EQ(derived.out, key.public_key + "\n");
  EXPECT_TRUE(key.public_key.starts_with("ssh-rsa AAAA"));
  EXPECT_EQ(key.public_key.find_first_of(" \n", 8), std::string::npos);
  EXPECT_EQ(key.username, "cv-bgp");
  EXPECT_NE(key.junos_config.find("# Router: fra1 core\n"), std::string::npos);
  EXPECT_NE(key.junos_config.find(fmt::format("set system login user cv-bgp authentication ssh-rsa \"{}\"\n", key.public_key)),
            std::string::npos);
  auto json = base::Json(key);
  EXPECT_EQ(json.dump().substr(0, 20), R"({"private_key_path":)");
  EXPECT_EQ(json["public_key"], key.public_key);
}

TEST_F(KeysTest, RefusesIdsThatLeaveTheDirectoryAndReportsSteps) {
  for (std::string id : {"../escape", "a/b", "", ".hidden", "x y"}) {
    auto r = generate_router_key(*dir / "ids", id, "r");
    ASSERT_FALSE(r) << id;
    EXPECT_TRUE(r.error().message().starts_with("invalid router id")) << r.error().message();
  }
  EXPECT_FALSE(std::filesystem::exists(*dir / "ids"));
  std::ofstream(*dir / "plain-file") << "x";
  auto r = generate_router_key(*dir / "plain-file/sub", "r1", "r");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("create key dir: ")) << r.error().message();
}

}  // namespace
}  // namespace cvbgp::junos
