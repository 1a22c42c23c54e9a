#include "deploy/engine.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "deploy/install_command.hpp"
#include "support/program_output.hpp"
#include "support/scratch_dir.hpp"

namespace cvbgp::deploy {
namespace {

class EngineStore : public testing::Test {
 protected:
  EngineStore() {
    engine.key_dir = dir / "keys/deploy";
    engine.on_update = [this](const Deployment& d) { updates.push_back(d); };
  }

  Deployment make(const std::string& short_name = "AMS1", std::int64_t port = 0, const std::string& user = "") {
    auto d = engine.new_deployment("Amsterdam 1", short_name, "Amsterdam", "192.0.2.7", port, user);
    EXPECT_TRUE(d) << d.error().message();
    return d.value_or(Deployment{});
  }

  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  test::ScratchDir dir;
  std::vector<Deployment> updates;  // outlives the engine, whose end waits for its runs
  Engine engine;
};

TEST_F(EngineStore, NewDeploymentMakesKeySecretAndDefaults) {
  Deployment d = make();
  EXPECT_EQ(d.port, 22);
  EXPECT_EQ(d.user, "root");
  EXPECT_EQ(d.status, "pending_key");
  EXPECT_TRUE(d.id.size() == 12 && d.id.find_first_not_of("0123456789abcdef") == std::string::npos) << d.id;
  EXPECT_TRUE(d.secret.size() == 48 && d.secret.find_first_not_of("0123456789abcdef") == std::string::npos);
  EXPECT_EQ(d.key_path, engine.key_dir + "/deploy-" + d.id + ".key");
  EXPECT_EQ(mode_of(d.key_path), 0600u);
  EXPECT_EQ(mode_of(engine.key_dir), 0700u);
  EXPECT_EQ(d.created_at, d.updated_at);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0], d);

  const std::string comment = "cv-bgp-deploy-ams1-" + d.id;
  EXPECT_TRUE(d.public_key.starts_with("ssh-ed25519 AAAA")) << d.public_key;
  EXPECT_TRUE(d.public_key.ends_with(" " + comment)) << d.public_key;
  // OpenSSH reads the key file and finds the comment inside it.
  auto listed = test::program_output("ssh-keygen -l -f " + d.key_path);
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find(comment), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("(ED25519)"), std::string::npos) << listed.out;
  // ... and derives the same public key from it.
  auto derived = test::program_output("ssh-keygen -y -f " + d.key_path);
  EXPECT_NE(derived.out.find(d.public_key.substr(0, d.public_key.rfind(' '))), std::string::npos)
      << derived.out;

  // Two deployments never share an id, a key or a secret.
  Deployment other = make();
  EXPECT_NE(other.id, d.id);
  EXPECT_NE(other.secret, d.secret);
  EXPECT_NE(other.public_key, d.public_key);
}

TEST_F(EngineStore, InstallCommandAuthorisesTheKeyInTheUsersHome) {
  Deployment root = make();
  EXPECT_EQ(install_command(root),
            "mkdir -p '/root'/.ssh && chmod 700 '/root'/.ssh && echo '" + root.public_key +
                "' >> '/root'/.ssh/authorized_keys && chmod 600 '/root'/.ssh/authorized_keys");
  Deployment ubuntu = make("AMS1", 2222, "ubuntu");
  EXPECT_EQ(ubuntu.port, 2222);
  EXPECT_EQ(home_dir(ubuntu), "/home/ubuntu");
  EXPECT_NE(install_command(ubuntu).find("mkdir -p '/home/ubuntu'/.ssh && "), std::string::npos);

  // Run for real in a scratch home: the line lands once per run, modes 700/600.
  std::string cmd = install_command(root);
  const std::string home = dir / "home";
  std::filesystem::create_directories(home);
  for (std::size_t at; (at = cmd.find("'/root'")) != std::string::npos;) cmd.replace(at, 7, "'" + home + "'");
  ASSERT_EQ(test::program_output(cmd).status, 0);
  EXPECT_EQ(mode_of(home + "/.ssh"), 0700u);
  EXPECT_EQ(mode_of(home + "/.ssh/authorized_keys"), 0600u);
  EXPECT_EQ(test::program_output("cat " + home + "/.ssh/authorized_keys").out, root.public_key + "\n");
}

TEST_F(EngineStore, HostileUserAndShortNameAreRefusedBeforeAnythingIsMade) {
  struct Case {
    const char* short_name;
    const char* user;
    const char* error;
  } cases[] = {
      {"AMS1", "root; rm -rf /", "invalid user"},
      {"AMS1", "bob'$(reboot)'", "invalid user"},
      {"AMS1", "ubuntu\nExecStart=/bin/sh", "invalid user"},
      {"AMS1", "../etc", "invalid user"},
      {"AMS1", "Admin", "invalid user"},
      {"AMS1'; reboot; echo '", "", "invalid short name"},
      {"ams 1", "", "invalid short name"},
      {"ams1\nExecStart=/bin/sh", "", "invalid short name"},
      {"", "", "invalid short name"},
      {".", "", "invalid short name"},
      {"..", "", "invalid short name"},
  };
  for (const auto& c : cases) {
    auto d = engine.new_deployment("n", c.short_name, "l", "192.0.2.7", 22, c.user);
    ASSERT_FALSE(d) << c.short_name << " / " << c.user;
    EXPECT_EQ(d.error().message(), c.error) << c.short_name << " / " << c.user;
  }
  for (std::int64_t port : {-1, 65536})
    EXPECT_EQ(engine.new_deployment("n", "AMS1", "l", "h", port, "").error().message(), "invalid port");
  EXPECT_TRUE(engine.list().empty());
  EXPECT_TRUE(updates.empty());
  EXPECT_FALSE(std::filesystem::exists(engine.key_dir));
  // Plain names pass.
  EXPECT_TRUE(engine.new_deployment("n", "fra-2.b_x", "l", "192.0.2.7", 22, "deploy_user-1"));
}

TEST_F(EngineStore, AKeyDirThatCannotBeMadeStoresNothing) {
  std::filesystem::create_directories(dir / "file-parent");
  test::program_output("touch " + (dir / "file-parent/blocker"));
  engine.key_dir = dir / "file-parent/blocker/keys";
  auto d = engine.new_deployment("n", "AMS1", "l", "192.0.2.7", 22, "");
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message().starts_with("create key dir: ")) << d.error().message();
  EXPECT_TRUE(engine.list().empty());
  EXPECT_TRUE(updates.empty());
}

TEST_F(EngineStore, ListIsNewestFirstAndHandsOutCopies) {
  EXPECT_TRUE(engine.list().empty());
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(make().id);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto listed = engine.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, ids[2]);
  EXPECT_EQ(listed[2].id, ids[0]);

  listed[0].status = "deployed";
  listed[0].steps.push_back(Step{.name = "connect"});
  auto got = engine.get(ids[2]);
  ASSERT_TRUE(got);
  got->facts = HostFacts{.hostname = "changed"};
  EXPECT_EQ(engine.get(ids[2])->status, "pending_key");
  EXPECT_TRUE(engine.get(ids[2])->steps.empty());
  EXPECT_FALSE(engine.get(ids[2])->facts);
  EXPECT_FALSE(engine.get("000000000000"));
}

TEST_F(EngineStore, ImportFailsInterruptedRunsWithoutCallbacks) {
  auto at = [](const char* t) { return base::parse_rfc3339(t).value(); };
  engine.import({Deployment{.id = "a", .status = "deploying", .created_at = at("2026-12-15T07:00:00Z")},
                 Deployment{.id = "b", .status = "deployed", .created_at = at("2026-12-15T08:00:00Z")},
                 Deployment{.id = "c", .status = "pending_key", .error = "old", .created_at = at("2026-12-15T09:00:00Z")}});
  EXPECT_TRUE(updates.empty());
  auto listed = engine.list();
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, "c");
  EXPECT_EQ(listed[2].id, "a");
  EXPECT_EQ(listed[2].status, "failed");
  EXPECT_EQ(listed[2].error, "central daemon restarted mid-deploy — run again");
  EXPECT_EQ(listed[1].status, "deployed");
  EXPECT_EQ(listed[0].status, "pending_key");
  EXPECT_EQ(listed[0].error, "old");
  // Importing again replaces by id.
  engine.import({Deployment{.id = "b", .status = "ready", .created_at = at("2026-12-15T08:00:00Z")}});
  EXPECT_EQ(engine.get("b")->status, "ready");
  EXPECT_EQ(engine.list().size(), 3u);
}

TEST_F(EngineStore, MutateSetEdgeIdAndRemove) {
  Deployment d = make();
  updates.clear();
  engine.set_edge_id(d.id, "edge-ams1-1");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].edge_id, "edge-ams1-1");
  EXPECT_GE(updates[0].updated_at, d.updated_at);
  EXPECT_FALSE(engine.mutate("nope", [](Deployment& x) { x.status = "x"; }));
  engine.set_edge_id("nope", "e");
  EXPECT_EQ(updates.size(), 1u);

  EXPECT_TRUE(engine.remove(d.id));
  EXPECT_FALSE(std::filesystem::exists(d.key_path));
  EXPECT_FALSE(engine.get(d.id));
  EXPECT_FALSE(engine.remove(d.id));
  EXPECT_EQ(updates.size(), 1u);
  // A record without a key path goes alone.
  engine.import({Deployment{.id = "k", .status = "ready"}});
  EXPECT_TRUE(engine.remove("k"));
}

TEST_F(EngineStore, DialNeedsARecordAndItsKey) {
  EXPECT_EQ(engine.dial("nope").error().message(), "deployment not found");
  Deployment d = make();
  std::filesystem::remove(d.key_path);
  auto missing = engine.dial(d.id);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message().starts_with("read deploy key: ")) << missing.error().message();
  test::program_output("echo not-a-key > " + d.key_path);
  auto bad = engine.dial(d.id);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("parse deploy key: ")) << bad.error().message();
  EXPECT_TRUE(engine.get(d.id)->host_key_fp.empty());
}

}  // namespace
}  // namespace cvbgp::deploy
