// The ASN Lookup page against the daemon with two stub edges, one that
// answers its sessions and their routes and one whose session list fails,
// and a ROA feed that makes one route valid and one invalid.
#include "e2e/browser_run.hpp"
#include "support/http_stub.hpp"

namespace cvbgp::test::e2e {
namespace {

constexpr const char* kAsnLookupState = R"({"customers": [
  {"id": "cp-ams-64500", "name": "Acme", "peer_asn": 64500, "neighbor_ips": ["192.0.2.10", "192.0.2.11"],
   "max_prefixes": 10, "description": "<img src=x onerror=\"window.__x=1\">", "is_enabled": true,
   "source": "control-plane", "as_set": "AS-ACME", "cone_asns": ["AS64501"],
   "prefixes": [{"prefix": "45.10.0.0/22"}, {"prefix": "45.66.0.0/24"}, {"prefix": "45.40.0.0/24", "source": "irr"}],
   "created_at": "0001-01-01T00:00:00Z", "updated_at": "0001-01-01T00:00:00Z"}]})";

TEST(ConsoleAsnLookup, ReportCardsColoursTableAndFailure) {
  // The stubs stand before the BrowserRun because it takes their URLs, and reverse destruction
  // then keeps them alive until it is gone.
  HttpStub roas, answering, failing;
  roas.on("GET", "/vrps.json",
          {.body = R"({"roas":[{"asn":64500,"prefix":"45.10.0.0/22","maxLength":22},)"
                   R"({"asn":65000,"prefix":"45.66.0.0/24","maxLength":24}]})"});
  answering.on("GET", "/api/peers",
               {.body = R"([{"neighbor_ip":"192.0.2.10","peer_asn":64500,"peer_type":"customer",)"
                        R"("status":"established","uptime_seconds":3600,"is_enabled":true},)"
                        R"({"neighbor_ip":"192.0.2.99","peer_asn":64500,"peer_type":"customer","status":"active"}])"});
  answering.on("GET", "/api/peers/192.0.2.10/received",
               {.body = R"({"routes":[)"
                        R"({"prefix":"45.10.0.0/22","filtered":false,"as_path":[64500],"origin_asn":64500},)"
                        R"({"prefix":"45.66.0.0/24","filtered":true,"as_path":[64500],"origin_asn":64500},)"
                        R"({"prefix":"45.30.0.0/24","filtered":false,"as_path":[64500,65999],"origin_asn":65999,)"
                        R"("communities":["<b>64500:1</b>"]}]})"});
  answering.on("GET", "/api/peers/192.0.2.99/received", {.body = R"({"routes":[]})"});
  failing.on("GET", "/api/peers", {.status = 500, .body = R"({"error":"<i>speaker down</i>"})"});
  BrowserRun run({.script = "asn_lookup.mjs",
                  .env = {{"CVBGP_E2E_EDGE_AMS", answering.url()}, {"CVBGP_E2E_EDGE_FRA", failing.url()}},
                  .net = LoopbackNet::kE2eAsnLookup,
                  .rpki_url = roas.url("/vrps.json"),
                  .state_text = std::string(kAsnLookupState)});
  // A fatal failure inside start() returns only from start(); the macro ends the test here, before
  // the script runs.
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
  EXPECT_GE(answering.count("GET", "/api/peers/192.0.2.10/received"), 1u);
}

}  // namespace
}  // namespace cvbgp::test::e2e
