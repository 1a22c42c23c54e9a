#include "deploy/deployment.hpp"

#include <gtest/gtest.h>

namespace cvbgp::deploy {
namespace {

base::Time at(const char* text) { return base::parse_rfc3339(text).value(); }

TEST(DeploymentJson, OmitsEmptyOptionalKeys) {
  Deployment d{.id = "0a1b2c3d4e5f", .name = "Amsterdam", .short_name = "AMS1", .host = "192.0.2.7", .port = 22,
               .user = "root", .secret = "ab", .status = "pending_key", .created_at = at("2026-12-15T07:00:00Z"),
               .updated_at = at("2026-12-15T07:00:00Z")};
  EXPECT_EQ(base::Json(d).dump(),
            R"({"id":"0a1b2c3d4e5f","name":"Amsterdam","short_name":"AMS1","location":"","host":"192.0.2.7",)"
            R"("port":22,"user":"root","key_path":"","public_key":"","secret":"ab","status":"pending_key",)"
            R"("created_at":"2026-12-15T07:00:00Z","updated_at":"2026-12-15T07:00:00Z"})");
}

TEST(DeploymentJson, FullRecordRoundTrips) {
  Deployment d{.id = "id1",
               .host_key_fp = "SHA256:abc",
               .edge_id = "edge-ams1-1",
               .install_dir = "/opt/cv-bgp",
               .service_name = "cv-bgp",
               .bgp_port = 1179,
               .status = "failed",
               .error = "connect: refused",
               .facts = HostFacts{.hostname = "h", .arch = "x86_64", .has_systemd = true,
                                  .checked_at = at("2026-12-15T07:00:01.5Z")},
               .steps = {{.name = "connect", .status = "ok", .output = "fine", .started_at = at("2026-12-15T07:00:00Z")},
                         {.name = "preflight", .status = "pending"}}};
  base::Json j = d;
  EXPECT_EQ(j["steps"][1].dump(),
            R"({"name":"preflight","status":"pending","started_at":"0001-01-01T00:00:00Z",)"
            R"("finished_at":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(j["bgp_port"], 1179);
  Deployment back;
  ASSERT_TRUE(decode_json(j, back));
  EXPECT_EQ(back, d);
}

}  // namespace
}  // namespace cvbgp::deploy
