#include "bgp/fabric_push.hpp"

#include <algorithm>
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

FabricPushOutcome send_fabric_config(http::HttpClient& client, const FabricPush& push) {
  if (auto ok = check_api_url(push.api_url); !ok) {
    log::error("Failed to create fabric push request", {{"error", ok.error()}, {"edge", push.edge}});
    return FabricPushOutcome::unusable;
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
    return FabricPushOutcome::unanswered;
  }
  if (answer->status < 400) {
    log::info("Fabric config pushed to edge", {{"edge", push.edge}, {"standalone", push.config.is_standalone}});
  } else {
    log::error("Edge rejected fabric config", {{"status", answer->status}, {"edge", push.edge}});
  }
  return FabricPushOutcome::answered;
}

std::chrono::steady_clock::duration next_fabric_retry(std::chrono::steady_clock::duration previous) {
  if (previous <= std::chrono::steady_clock::duration::zero()) return kFabricRetryFirst;
  return std::min<std::chrono::steady_clock::duration>(previous * 2, kFabricRetryMost);
}

FabricPusher::FabricPusher(std::weak_ptr<base::WorkerPool> pool, std::shared_ptr<http::HttpClient> client,
                           base::Clock& clock)
    : pool_(std::move(pool)), client_(std::move(client)), clock_(clock) {}

void FabricPusher::push(std::vector<FabricPush> pushes) {
  std::vector<std::string> idle;
  {
    std::lock_guard lock(mu_);
    const std::uint64_t round = ++rounds_;
    for (auto& push : pushes) {
      std::string url = push.api_url;
      auto& lane = lanes_[url];
      lane.next = std::move(push);
      lane.round = round;
      lane.delay = {};
      if (lane.sending) continue;
      // A retry armed for an older record is dropped: this one goes now.
      lane.wait = 0;
      lane.sending = true;
      idle.push_back(std::move(url));
    }
    std::erase_if(lanes_, [round](const auto& entry) { return !entry.second.sending && entry.second.round != round; });
  }
  for (const auto& url : idle) start_drain(url);
}

void FabricPusher::start_drain(const std::string& url) {
  auto pool = pool_.lock();
  if (!pool) {
    std::lock_guard lock(mu_);
    lanes_.erase(url);
    return;
  }
  pool->post([self = shared_from_this(), url] { self->drain(url); });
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
    if (send_fabric_config(*client_, push) != FabricPushOutcome::unanswered) continue;

    std::uint64_t wait = 0;
    std::chrono::steady_clock::duration delay{};
    {
      std::lock_guard lock(mu_);
      auto& lane = lanes_.at(url);
      if (lane.next) continue;  // a newer record came meanwhile: it goes at once
      if (lane.round != rounds_) {
        lanes_.erase(url);  // the latest round no longer pushes here
        return;
      }
      lane.next = std::move(push);
      lane.delay = next_fabric_retry(lane.delay);
      lane.sending = false;
      lane.wait = wait = ++waits_;
      delay = lane.delay;
    }
    arm_retry(url, wait, delay);
    return;
  }
}

void FabricPusher::arm_retry(const std::string& url, std::uint64_t wait, std::chrono::steady_clock::duration delay) {
  auto pool = pool_.lock();
  if (!pool) {
    std::lock_guard lock(mu_);
    if (auto lane = lanes_.find(url); lane != lanes_.end() && lane->second.wait == wait) lanes_.erase(lane);
    return;
  }
  // The handler owns the timer; it holds this object only weakly, so a
  // pusher dropped meanwhile retries nothing. A retry replaced by a newer
  // record finds its number gone and does nothing.
  std::shared_ptr<base::Timer> timer = clock_.make_timer(pool->executor());
  std::weak_ptr<FabricPusher> weak = weak_from_this();
  timer->start(clock_.after(delay), [timer, weak, url, wait](boost::system::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->retry(url, wait);
  });
}

void FabricPusher::retry(const std::string& url, std::uint64_t wait) {
  {
    std::lock_guard lock(mu_);
    auto lane = lanes_.find(url);
    if (lane == lanes_.end() || lane->second.wait != wait || lane->second.sending) return;
    lane->second.wait = 0;
    lane->second.sending = true;
  }
  start_drain(url);
}

}  // namespace cvbgp::bgp
