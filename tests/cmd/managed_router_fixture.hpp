// The running daemon with one managed router: the fake Junos router on
// 127.0.144.x with the router's generated key installed, and helpers for the
// router's routes and what the fake was sent.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "router_daemon.hpp"
#include "support/fake_router/fake_router.hpp"

namespace cvbgp::test {

class ManagedRouterTest : public ::testing::Test {
 protected:
  using Json = nlohmann::json;

  explicit ManagedRouterTest(std::string address) : fake({.listen_v6 = false, .address = address}), address_(address) {}

  void SetUp() override {
    daemon.start();
    id = daemon.create_router({{"name", "mx-pop1"}, {"host", address_}, {"port", fake.port()}})["id"];
    auto key = daemon.call("POST", "/api/routers/" + id + "/keygen");
    ASSERT_EQ(key.status, 200) << key.body.dump();
    fake.add_account({.user = "cv-bgp", .authorized_keys = {key.body["public_key"].get<std::string>()}});
    fake.load_configuration({"set system host-name mx-pop1", "set interfaces lo0 unit 0 family inet address 10.0.0.1/32"});
  }

  RouterDaemon::Answer call(std::string_view method, const std::string& action, const Json& body = nullptr) {
    return daemon.call(method, "/api/routers/" + id + "/" + action, body);
  }

  // The text that sends `lines` to the candidate, as the fake logs it.
  static std::string lines_text(const std::vector<std::string>& lines) {
    std::string text = "configure\n";
    for (const auto& l : lines) text += l + "\n";
    return text + "exit\n";
  }
  static std::string confirmed_text(int minutes) {
    return "configure\ncommit confirmed " + std::to_string(minutes) + "\nexit\n";
  }
  // Position of the commit confirmed that followed `lines`; -1 when they
  // were not sent, or no commit confirmed of `minutes` came right after.
  long change_at(const std::vector<std::string>& lines, int minutes) {
    auto all = fake.commands();
    for (std::size_t i = 0; i + 1 < all.size(); ++i)
      if (all[i] == lines_text(lines) && all[i + 1] == confirmed_text(minutes)) return static_cast<long>(i + 1);
    return -1;
  }
  // Position of `text` in the fake's command log; -1 when it was not sent.
  long sent_at(const std::string& text) {
    auto all = fake.commands();
    auto it = std::find(all.begin(), all.end(), text);
    return it == all.end() ? -1 : static_cast<long>(it - all.begin());
  }
  // The commit confirmed of `lines` went out, and the probe's plain commit after it.
  void expect_pushed_and_kept(const std::vector<std::string>& lines, int minutes) {
    const long commit = change_at(lines, minutes);
    EXPECT_GE(commit, 0) << "not sent: " << lines_text(lines) << confirmed_text(minutes);
    auto all = fake.commands();
    auto plain = std::find(all.begin() + std::max(commit, 0L), all.end(), std::string("configure\ncommit\nexit"));
    EXPECT_NE(plain, all.end()) << "no plain commit after the change";
    EXPECT_FALSE(fake.confirm_pending());
  }

  RouterDaemon daemon;
  FakeRouter fake;
  std::string id;

 private:
  std::string address_;
};

}  // namespace cvbgp::test
