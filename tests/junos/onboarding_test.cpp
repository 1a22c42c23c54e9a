#include "junos/onboarding.hpp"

#include <gtest/gtest.h>

#include "junos/client.hpp"
#include "junos/keys.hpp"
#include "junos/reachability.hpp"
#include "junos/text_fields.hpp"
#include "support/fake_router/fake_router.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::junos {
namespace {

const std::string kKey = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQC7";

TEST(OnboardingTextTest, TwentyFourLinesWithTheKeyQuoted) {
  auto text = onboarding_text("fra1\nset system root-authentication plain-text-password", "cv-bgp", kKey);
  auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 24u);
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(lines[0], "# " + std::string(48, '='));
  EXPECT_EQ(lines[3], lines[0]);
  EXPECT_EQ(lines[2], "# Router: fra1 set system root-authentication plain-text-password");
  EXPECT_EQ(lines[9], "set system login user cv-bgp class super-user");
  EXPECT_EQ(lines[10], "set system login user cv-bgp authentication ssh-rsa \"" + kKey + "\"");
  EXPECT_EQ(lines[11], "");
  EXPECT_EQ(lines[19], "commit");
  EXPECT_EQ(lines[22], "#   show system login user cv-bgp");
  EXPECT_EQ(lines[23], "#   show system services netconf");
}

TEST(OnboardingCommandsTest, LinesScriptAndRefusedValues) {
  auto commands = onboarding_commands("cv-bgp", kKey);
  ASSERT_TRUE(commands);
  EXPECT_EQ(*commands, (std::vector<std::string>{"set system login user cv-bgp class super-user",
                                                 "set system login user cv-bgp authentication ssh-rsa \"" + kKey + "\"",
                                                 "set system services netconf ssh",
                                                 "set system services ssh protocol-version v2"}));
  auto script = install_key_script("cv-bgp", kKey);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, "configure\n" + (*commands)[0] + "\n" + (*commands)[1] + "\n" + (*commands)[2] + "\n" +
                         (*commands)[3] + "\ncommit\nexit\n");
  EXPECT_EQ((*onboarding_commands("ops", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5"))[1],
            "set system login user ops authentication ssh-ed25519 \"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5\"");

  struct {
    const char* user;
    std::string key;
  } hostile[] = {
      {"cv-bgp class super-user\nset system login user evil", kKey},
      {"cv-bgp;", kKey},
      {"cv-bgp", kKey + "\"\nset system services telnet\n#"},
      {"cv-bgp", "ssh-rsa AAAA\" ; delete system login"},
      {"cv-bgp", "not a key"},
  };
  for (const auto& h : hostile) {
    EXPECT_FALSE(onboarding_commands(h.user, h.key)) << h.user << " " << h.key;
    EXPECT_FALSE(install_key_script(h.user, h.key)) << h.user << " " << h.key;
  }
}

class InstallKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add_account({.user = "root", .password = "root-pw"});
    router.add_account({.user = "admin", .password = "admin-pw"});
  }
  KeyInstall request(std::string login_user, std::string password) {
    return {.host = "127.0.0.1",
            .port = router.port(),
            .login_user = std::move(login_user),
            .password = std::move(password),
            .new_user = "cv-bgp",
            .public_key = kKey};
  }
  test::FakeRouter router;
};

TEST_F(InstallKeyTest, InstalledKeyThenLogsIn) {
  test::ScratchDir dir;
  auto pair = generate_router_key(dir.path().string(), "r1", "r1");
  ASSERT_TRUE(pair);
  auto req = request("root", "root-pw");
  req.public_key = pair->public_key;
  auto result = install_management_key(req);
  ASSERT_TRUE(result.reply.ok()) << result.reply.error->message();
  EXPECT_EQ(result.host_key_fp, router.host_key_fingerprint());
  EXPECT_EQ(router.commands(), std::vector<std::string>{"cli"});
  EXPECT_EQ(router.scripts(), std::vector<std::string>{*install_key_script("cv-bgp", pair->public_key)});
  EXPECT_NE(result.reply.output.find("commit complete"), std::string::npos);

  Client keyed({.host = "127.0.0.1",
                .port = router.port(),
                .username = "cv-bgp",
                .key_path = pair->private_key_path,
                .host_key_fp = result.host_key_fp});
  auto reachable = verify_reachable(keyed);
  EXPECT_TRUE(reachable) << reachable.error().message();
}

TEST_F(InstallKeyTest, NonRootSendsTheScriptAsTheCommand) {
  auto result = install_management_key(request("admin", "admin-pw"));
  ASSERT_TRUE(result.reply.ok());
  EXPECT_EQ(router.commands(), std::vector<std::string>{*install_key_script("cv-bgp", kKey)});
  EXPECT_TRUE(router.scripts().empty());
}

TEST_F(InstallKeyTest, WrongPinSendsNoPassword) {
  auto req = request("root", "root-pw");
  req.host_key_fp = "SHA256:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
  auto result = install_management_key(req);
  ASSERT_FALSE(result.reply.ok());
  EXPECT_EQ(result.reply.error->message(),
            fmt::format("SSH connect to 127.0.0.1:{}: host key mismatch: pinned {}, presented {}", router.port(),
                        req.host_key_fp, router.host_key_fingerprint()));
  EXPECT_EQ(router.auth_attempts(), 0);
  EXPECT_TRUE(router.committed().empty());

  req.host_key_fp = router.host_key_fingerprint();
  EXPECT_TRUE(install_management_key(req).reply.ok());
}

TEST_F(InstallKeyTest, RejectedConfigIsAnErrorWithACleanCandidate) {
  router.reject_commits("error: class super-user not allowed");
  auto result = install_management_key(request("root", "root-pw"));
  ASSERT_FALSE(result.reply.ok());
  EXPECT_EQ(result.reply.error->message(), "router rejected config: error: class super-user not allowed");
  EXPECT_NE(result.reply.output.find("configuration check-out failed"), std::string::npos);
  EXPECT_TRUE(router.committed().empty());
  EXPECT_TRUE(router.candidate().empty());
}

TEST_F(InstallKeyTest, FailedLoginAndDefaults) {
  auto wrong = install_management_key(request("root", "nope"));
  EXPECT_TRUE(wrong.reply.error->message().starts_with(fmt::format("SSH connect to 127.0.0.1:{}: ", router.port())));
  EXPECT_EQ(wrong.reply.output, "");

  auto defaults = request("", "pw");
  defaults.port = 0;
  defaults.connect_timeout = std::chrono::seconds(1);
  auto result = install_management_key(defaults);
  ASSERT_FALSE(result.reply.ok());
  EXPECT_TRUE(result.reply.error->message().starts_with("SSH connect to 127.0.0.1:22: ")) << result.reply.error->message();

  auto hostile = request("root", "root-pw");
  hostile.new_user = "cv-bgp\nset system services telnet";
  EXPECT_FALSE(install_management_key(hostile).reply.ok());
  EXPECT_EQ(router.connections(), 1) << "refused before dialling";
}

}  // namespace
}  // namespace cvbgp::junos
