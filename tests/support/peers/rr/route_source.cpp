/*
 * Encodes routes into UPDATE bytes and sends them over one BGP session from a background thread.
 * The thread polls the session until start() sets go_, then sends the feed and afterwards whatever
 * send_more() has queued. The first error is kept in failure_ and ends the thread, so bytes queued
 * later stay unsent.
 */
#include "support/peers/rr/route_source.hpp"

#include "speaker/codec/update_builder.hpp"
#include "support/peers/rr/received_table.hpp"

namespace cvbgp::test::rr {

using base::Result;

Result<std::vector<std::uint8_t>> RouteSource::encode(const RouteMix& mix) {
  speaker::UpdateBuilder builder;
  auto family = mix.v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast;
  for (const auto& group : mix.groups)
    if (auto added = builder.announce(group.attributes, family, group.prefixes); !added)
      return base::fail(added.error().wrap("encode route mix"));
  return builder.take();
}

Result<std::vector<std::uint8_t>> RouteSource::encode_churn(const RouteMix& mix, std::size_t count) {
  // Separate builders put every withdrawal ahead of the first announcement, so the whole set is
  // withdrawn before any of it returns.
  speaker::UpdateBuilder withdrawals, announcements;
  auto family = mix.v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast;
  std::size_t left = count;
  for (const auto& group : mix.groups) {
    if (left == 0) break;
    // With count 5 and groups of 3 and 4, the first gives 3 prefixes and the second 2. A count
    // above the mix takes everything.
    auto prefixes = std::span(group.prefixes).first(std::min(left, group.prefixes.size()));
    left -= prefixes.size();
    auto again = group.attributes;
    again.as_path = again.as_path.value_or(speaker::AsPath{}).prepended(kChurnAs);
    if (auto w = withdrawals.withdraw(family, prefixes); !w) return base::fail(w.error().wrap("encode churn"));
    if (auto a = announcements.announce(again, family, prefixes); !a) return base::fail(a.error().wrap("encode churn"));
  }
  auto bytes = withdrawals.take();
  auto more = announcements.take();
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

Result<std::unique_ptr<RouteSource>> RouteSource::connect(const LinkOptions& options,
                                                          std::vector<std::uint8_t> updates) {
  auto link = BgpLink::open(options);
  if (!link) return base::fail(link.error().wrap("route source"));
  return std::unique_ptr<RouteSource>(new RouteSource(std::move(*link), std::move(updates)));
}

RouteSource::RouteSource(BgpLink link, std::vector<std::uint8_t> updates)
    : link_(std::move(link)), updates_(std::move(updates)) {
  // Started in the body, as run() uses the other members at once; thread_ is declared last and so
  // is joined before they are destroyed.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

RouteSource::~RouteSource() {
  thread_.request_stop();
  go_.notify_all();
}

RouteSource::Clock::time_point RouteSource::start() {
  auto now = Clock::now();
  go_ = true;
  go_.notify_all();
  return now;
}

RouteSource::Clock::time_point RouteSource::send_more(std::vector<std::uint8_t> updates) {
  auto now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    more_.insert(more_.end(), updates.begin(), updates.end());
  }
  // Set after the bytes are in more_, so a thread that sees the flag finds them.
  has_more_ = true;
  return now;
}

std::string RouteSource::failure() const {
  std::lock_guard lock(mutex_);
  return failure_;
}

void RouteSource::run(std::stop_token stop) {
  auto discard = [](std::span<const std::uint8_t>) {};
  auto failed = [&](const base::Error& e) {
    std::lock_guard lock(mutex_);
    failure_ = e.message();
  };
  // Keep the session alive until the feed starts.
  while (!go_ && !stop.stop_requested())
    if (auto r = link_.poll(std::chrono::milliseconds(50), discard); !r) return failed(r.error());
  if (stop.stop_requested()) return;
  if (auto sent = link_.send(updates_); !sent) return failed(sent.error());
  updates_ = {};
  while (!stop.stop_requested()) {
    // Clears the flag before taking the bytes: an append in between sets it again, so nothing is
    // left behind. At worst the next round finds more_ empty.
    if (has_more_.exchange(false)) {
      std::vector<std::uint8_t> more;
      {
        std::lock_guard lock(mutex_);
        more.swap(more_);
      }
      if (auto sent = link_.send(more); !sent) return failed(sent.error());
    }
    if (auto r = link_.poll(std::chrono::milliseconds(5), discard); !r) return failed(r.error());
  }
}

}  // namespace cvbgp::test::rr
