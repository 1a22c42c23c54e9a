#include "bgp/fabric_push.hpp"

#include <string_view>

#include "base/log.hpp"

namespace cvbgp::bgp {
namespace {

// An address curl would not treat as an HTTP base: anything but http(s)
// with a host, or one carrying blanks or control characters.
base::Result<void> check_api_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("http://"))
    rest = url.substr(7);
  else if (url.starts_with("https://"))
    rest = url.substr(8);
  else
    return base::fail("unsupported api_url scheme");
  if (rest.empty() || rest.front() == '/') return base::fail("api_url has no host");
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return base::fail("api_url holds a blank or control character");
  return {};
}

std::string push_url(std::string_view api_url) {
  while (api_url.ends_with('/')) api_url.remove_suffix(1);
  return std::string(api_url) + "/api/fabric-config";
}

}  // namespace

void send_fabric_config(http::HttpClient& client, const FabricPush& push) {
  if (auto ok = check_api_url(push.api_url); !ok) {
    log::error("Failed to create fabric push request", {{"error", ok.error()}, {"edge", push.edge}});
    return;
  }
  http::ClientRequest request{
      .method = "POST",
      .url = push_url(push.api_url),
      .headers = {{"Content-Type", "application/json"}},
      .body = base::Json(push.config).dump(),
      .timeout = kFabricPushTimeout,
  };
  if (!push.api_secret.empty()) request.headers.emplace_back("X-Edge-Secret", push.api_secret);
  // Not tied to the rebuild that asked for it: the push outlives the call.
  auto answer = client.send(base::Context::background(), request);
  if (!answer) {
    log::warn("Edge unreachable for fabric push", {{"error", answer.error()}, {"edge", push.edge}});
    return;
  }
  if (answer->status < 400) {
    log::info("Fabric config pushed to edge", {{"edge", push.edge}, {"standalone", push.config.is_standalone}});
  } else {
    log::error("Edge rejected fabric config", {{"status", answer->status}, {"edge", push.edge}});
  }
}

FabricPusher::FabricPusher(std::weak_ptr<base::WorkerPool> pool, std::shared_ptr<http::HttpClient> client)
    : pool_(std::move(pool)), client_(std::move(client)) {}

void FabricPusher::push(std::vector<FabricPush> pushes) {
  for (auto& push : pushes) {
    std::string url = push.api_url;
    bool idle = false;
    {
      std::lock_guard lock(mu_);
      auto [lane, added] = lanes_.try_emplace(url);
      lane->second.next = std::move(push);
      idle = added;
    }
    if (!idle) continue;
    auto pool = pool_.lock();
    if (!pool) {
      std::lock_guard lock(mu_);
      lanes_.erase(url);
      continue;
    }
    pool->post([self = shared_from_this(), url] { self->drain(url); });
  }
}

void FabricPusher::drain(const std::string& url) {
  for (;;) {
    FabricPush push;
    {
      std::lock_guard lock(mu_);
      auto lane = lanes_.find(url);
      if (!lane->second.next) {
        lanes_.erase(lane);
        return;
      }
      push = std::move(*lane->second.next);
      lane->second.next.reset();
    }
    send_fabric_config(*client_, push);
  }
}

}  // namespace cvbgp::bgp
