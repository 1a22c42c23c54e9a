/*
 * Checks what plan_central derives from a config::Config: whether the legacy sync runs or is
 * warned about, whether the webhook key can be used, and the final feed, server, name, endpoint
 * and period. The two table tests build a fresh Config for each row; the other two change one
 * Config and plan it again. RPKI_VALIDATOR_URL also goes into the plan, so the tests that compare
 * rpki_feed hold a ScopedEnv from before their first plan_central call.
 */
#include "cmd/cv-bgp/central_plan.hpp"

#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "base/chrono_literals.hpp"
#include "policy/irr_validator.hpp"
#include "policy/rpki_feed_url.hpp"

namespace cvbgp::cmd {
namespace {

// Sets or clears an environment variable for one test.
class ScopedEnv {
 public:
  // The old value is copied before the change, because setenv and unsetenv may invalidate the
  // pointer getenv returned. Only the name's pointer is kept, so it must outlive the object, as a
  // literal does.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  // A variable that was unset before is removed again rather than left as an empty string.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(CentralPlan, LegacySyncControlPlaneAndWebhookTruthTable) {
  struct Case {
    const char* endpoint;
    const char* api_key;
    bool control_plane;
    // legacy_sync needs an endpoint and a key with the control plane off. warn needs only the
    // endpoint with it on, so an endpoint with an empty key and cp true still expects the warning.
    bool legacy_sync, warn, webhook_key_usable;
  };
  const Case cases[] = {
      // endpoint       key                   cp      sync   warn   webhook
      {"", "", false, false, false, false},
      {"https://t.example", "", false, false, false, false},
      {"", "k", false, false, false, true},
      {"https://t.example", "k", false, true, false, true},
      {"https://t.example", "k", true, false, true, true},
      {"https://t.example", "", true, false, true, false},
      {"", "k", true, false, false, true},
      {"", "", true, false, false, false},
      // An unset reference still counts as a configured key for the sync,
      // but cannot sign webhooks.
      {"https://t.example", "${TAVRIN_API_KEY}", false, true, false, false},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.tavrin.endpoint = c.endpoint;
    cfg.tavrin.api_key = c.api_key;
    cfg.control_plane.enabled = c.control_plane;
    auto p = plan_central(cfg);
    SCOPED_TRACE(std::string(c.endpoint) + " | " + c.api_key + " | " + (c.control_plane ? "cp" : "no cp"));
    EXPECT_EQ(p.legacy_sync, c.legacy_sync);
    EXPECT_EQ(p.warn_legacy_sync_off, c.warn);
    EXPECT_EQ(p.webhook_key_usable, c.webhook_key_usable);
    EXPECT_EQ(p.control_plane, c.control_plane);
  }
}

TEST(CentralPlan, DerivedSettings) {
  ScopedEnv env("RPKI_VALIDATOR_URL", std::nullopt);
  config::Config cfg;
  auto p = plan_central(cfg);
  EXPECT_FALSE(p.irr);
  EXPECT_FALSE(p.rpki_enforce);
  EXPECT_EQ(p.rpki_feed, policy::kDefaultRpkiFeed);
  EXPECT_EQ(p.irr_whois_server, policy::kDefaultWhoisServer);
  EXPECT_EQ(p.service_name, "cv-bgp");

  cfg.irr = {.enabled = true, .whois_server = "whois.example.net"};
  cfg.rpki = {.enabled = true, .validator_url = "https://rpki.example/vrps.json"};
  cfg.update.service_name = "cv-bgp-central";
  p = plan_central(cfg);
  EXPECT_TRUE(p.irr);
  EXPECT_TRUE(p.rpki_enforce);
  EXPECT_EQ(p.rpki_feed, "https://rpki.example/vrps.json");
  EXPECT_EQ(p.irr_whois_server, "whois.example.net");
  EXPECT_EQ(p.service_name, "cv-bgp-central");
}

TEST(CentralPlan, RpkiFeedFromTheEnvironmentWhenNotConfigured) {
  ScopedEnv env("RPKI_VALIDATOR_URL", "http://127.0.0.1:8323/json");
  config::Config cfg;
  EXPECT_EQ(plan_central(cfg).rpki_feed, "http://127.0.0.1:8323/json");
  // The variable is still set here, so the second plan shows the configured address winning over
  // it.
  cfg.rpki.validator_url = "https://rpki.example/vrps.json";
  EXPECT_EQ(plan_central(cfg).rpki_feed, "https://rpki.example/vrps.json");
}

TEST(CentralPlan, ControlPlaneEndpointAndPeriodTable) {
  struct Case {
    const char* endpoint;
    // Zero and negative periods become 60s, but 1ns is kept: the table sets no minimum above zero.
    base::Duration poll;
    const char* want_endpoint;
    base::Duration want_poll;
  };
  const Case cases[] = {
      {"https://cp.example/", 30s, "https://cp.example", 30s},
      {"https://cp.example///", 1ns, "https://cp.example", 1ns},
      {"https://cp.example/api", -5s, "https://cp.example/api", 60s},
      {"https://cp.example", 0s, "https://cp.example", 60s},
      {"/", 2min, "", 2min},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.control_plane = {.enabled = true, .endpoint = c.endpoint, .secret = "s", .pops = {}, .poll_interval = c.poll};
    auto p = plan_central(cfg);
    EXPECT_EQ(p.control_plane_endpoint, c.want_endpoint) << c.endpoint;
    EXPECT_EQ(p.control_plane_poll, c.want_poll) << c.endpoint;
  }
}

}  // namespace
}  // namespace cvbgp::cmd
