// The customers page against the daemon with two stub edges: one answers
// the live session list, the other fails it. Customers of the control plane
// come from the state file, as the sync leaves them.
#include "e2e/browser_run.hpp"
#include "support/http_stub.hpp"

namespace cvbgp::test::e2e {
namespace {

// The entries mix both origins and are in no order of name or AS. They vary what a card must cope
// with: max_prefixes of 0 or a number, prefixes as null or a list, max_length given or left out,
// one or two neighbours, and one disabled customer.
constexpr const char* kCustomersState = R"({"customers": [
  {"id": "cp-lon-65002", "name": "AS65002", "peer_asn": 65002, "neighbor_ips": ["192.0.2.62"], "max_prefixes": 0,
   "description": "", "is_enabled": true, "source": "control-plane", "prefixes": [{"prefix": "203.0.113.0/24"}],
   "created_at": "0001-01-01T00:00:00Z", "updated_at": "0001-01-01T00:00:00Z"},
  {"id": "cust-b", "name": "Beta", "peer_asn": 64502, "neighbor_ips": ["192.0.2.12"], "max_prefixes": 20,
   "description": "moving [pending cutover]", "is_enabled": false, "prefixes": null,
   "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"},
  {"id": "cp-ams-65001", "name": "AS65001", "peer_asn": 65001, "neighbor_ips": ["192.0.2.61"], "max_prefixes": 10,
   "description": "", "is_enabled": true, "source": "control-plane",
   "prefixes": [{"prefix": "198.51.100.0/24", "max_length": 24}],
   "created_at": "0001-01-01T00:00:00Z", "updated_at": "0001-01-01T00:00:00Z"},
  {"id": "cust-a", "name": "Alpha", "peer_asn": 64501, "neighbor_ips": ["192.0.2.11", "2001:db8::11"],
   "max_prefixes": 0, "description": "transit", "is_enabled": true, "prefixes": null,
   "created_at": "2026-01-01T00:00:00Z", "updated_at": "2026-01-01T00:00:00Z"}]})";

TEST(ConsoleCustomers, CardsLiveBadgesAndForms) {
  HttpStub answering;
  HttpStub failing;
  answering.on("GET", "/api/peers",
               {.body = R"([{"neighbor_ip":"192.0.2.61","status":"established","prefixes_received":7},)"
                        R"({"neighbor_ip":"192.0.2.11","status":"active","prefixes_received":0}])"});
  failing.on("GET", "/api/peers", {.status = 500, .body = R"({"error":"speaker down"})"});
  // Both stubs accept new peers, so the failing edge fails only its session list. The loop takes
  // pointers so that the handler lands on the stubs themselves.
  for (auto* s : {&answering, &failing}) s->on("POST", "/api/peers", {.status = 201, .body = R"({"status":"created"})"});
  // The state holds customers but no edges, so the script gets the stub URLs through its
  // environment.
  BrowserRun run({.script = "customers.mjs",
                  .extra_yaml = "tavrin:\n  console_url: https://tavrin.example/\n",
                  .env = {{"CVBGP_E2E_EDGE_AMS", answering.url()}, {"CVBGP_E2E_EDGE_FRA", failing.url()}},
                  .net = LoopbackNet::kE2eCustomers,
                  .state_text = std::string(kCustomersState)});
  ASSERT_NO_FATAL_FAILURE(run.start());
  run.run_script();
  // The form's customer reached both edges.
  EXPECT_GE(answering.count("POST", "/api/peers"), 1u);
  // An edge whose session list answers 500 must still be sent the customer. The count is a lower
  // bound, so further posts do not fail the test.
  EXPECT_GE(failing.count("POST", "/api/peers"), 1u);
}

}  // namespace
}  // namespace cvbgp::test::e2e
