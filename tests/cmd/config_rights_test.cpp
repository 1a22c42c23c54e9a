// Who may replace configuration text on the built daemon: the text can list
// admin keys in admin.router_write_keys, so replacing it takes the right of a
// router change (a signed-in operator, or a key listed there already).
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "router_daemon.hpp"

namespace cvbgp::test {
namespace {

using Json = nlohmann::json;
using As = RouterDaemon::As;

constexpr const char* kConfigWriteRefused =
    "configuration changes need a signed-in administrator or an admin key listed in admin.router_write_keys";

std::string config_rights_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Backups of the configuration file in `folder`.
int config_rights_backups(const std::string& folder) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec))
    if (e.path().filename().string().starts_with("config.yaml.")) ++n;
  return n;
}

// The daemon's file with this key listed as a router writer.
std::string listing_the_key(const std::string& text) {
  std::string out = text;
  const std::string from = "router_write_keys: []";
  out.replace(out.find(from), from.size(), std::string("router_write_keys: [") + kRouterTestKeyName + "]");
  return out;
}

TEST(ConfigRights, AnAdminKeyNotListedCannotListItself) {
  RouterDaemon daemon;
  daemon.start();
  const std::string path = daemon.dir().file("config.yaml");
  const std::string before = config_rights_text(path);
  ASSERT_THAT(before, ::testing::HasSubstr("router_write_keys: []"));

  auto saved = daemon.call("POST", "/api/system/config", Json{{"config", listing_the_key(before)}, {"restart", true}},
                           As::admin_key);
  EXPECT_EQ(saved.status, 403);
  EXPECT_EQ(saved.body, Json({{"error", kConfigWriteRefused}}));
  EXPECT_EQ(config_rights_text(path), before);
  EXPECT_EQ(config_rights_backups(daemon.dir().file("config-history")), 0);

  // An edge's text is refused before the edge is even looked up.
  auto pushed = daemon.call("POST", "/api/edges/no-such-edge/remote/config",
                            Json{{"config", "mode: edge\nserver: {}\n"}}, As::admin_key);
  EXPECT_EQ(pushed.status, 403);
  EXPECT_EQ(pushed.body, Json({{"error", kConfigWriteRefused}}));

  // Reading stays open to the key, and the key still can't change routers.
  EXPECT_EQ(daemon.call("GET", "/api/system/config", nullptr, As::admin_key).status, 200);
  EXPECT_EQ(daemon.call("POST", "/api/routers", Json{{"name", "r1"}, {"host", "192.0.2.1"}}, As::admin_key).status, 403);

  // The operator may save the same text.
  auto by_operator = daemon.call("POST", "/api/system/config", Json{{"config", listing_the_key(before)}});
  EXPECT_EQ(by_operator.status, 200) << by_operator.body.dump();
  EXPECT_EQ(config_rights_text(path), listing_the_key(before));
}

TEST(ConfigRights, AListedKeyMayReplaceTheText) {
  RouterDaemon daemon;
  daemon.start({kRouterTestKeyName});
  const std::string path = daemon.dir().file("config.yaml");
  std::string text = config_rights_text(path) + "# saved by the key\n";
  auto saved = daemon.call("POST", "/api/system/config", Json{{"config", text}}, As::admin_key);
  EXPECT_EQ(saved.status, 200) << saved.body.dump();
  EXPECT_EQ(config_rights_text(path), text);
  auto pushed = daemon.call("POST", "/api/edges/no-such-edge/remote/config",
                            Json{{"config", "mode: edge\nserver: {}\n"}}, As::admin_key);
  EXPECT_EQ(pushed.status, 404) << pushed.body.dump();
}

// An edge's text whose secret is anchored never leaves the central: the
// refusal comes before the edge is looked up or asked for its file.
TEST(ConfigRights, AnEdgeTextWithAnAnchoredSecretIsRefusedAtTheCentral) {
  RouterDaemon daemon;
  daemon.start();
  const std::string text =
      "mode: edge\nserver: {}\nedge:\n  central_secret: &s \"********\"\n  location: *s\n";
  auto pushed = daemon.call("POST", "/api/edges/no-such-edge/remote/config", Json{{"config", text}, {"restart", true}});
  EXPECT_EQ(pushed.status, 400) << pushed.body.dump();
  EXPECT_EQ(pushed.body, Json({{"error", "a secret can't be anchored or aliased"}}));
}

}  // namespace
}  // namespace cvbgp::test
