/*
 * Runs one receiving BGP session on a background thread and keeps a table of what has arrived. The
 * thread feeds each UPDATE to the table and notes when milestones are reached, while other threads
 * take copies through snapshot(). One mutex covers both the table and the state.
 */
#include "support/peers/rr/reflector_client.hpp"

#include "speaker/codec/message.hpp"

namespace cvbgp::test::rr {

using base::Result;

Result<std::unique_ptr<ReflectorClient>> ReflectorClient::connect(const LinkOptions& options,
                                                                  const PrefixIndex& index) {
  auto link = BgpLink::open(options);
  if (!link) return base::fail(link.error().wrapf("client {}", options.local_address));
  bool v6 = options.family == speaker::kIpv6Unicast;
  return std::unique_ptr<ReflectorClient>(new ReflectorClient(std::move(*link), index, v6));
}

ReflectorClient::ReflectorClient(BgpLink link, const PrefixIndex& index, bool v6)
    : link_(std::move(link)), expected_(index.size()), table_(index, v6) {
  // Started in the body, when all other members exist. thread_ is declared last, so it is joined
  // before anything run() uses is destroyed.
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

ReflectorClient::~ReflectorClient() { thread_.request_stop(); }

ReflectorClient::Snapshot ReflectorClient::snapshot() const {
  std::lock_guard lock(mutex_);
  auto copy = state_;
  // run() leaves state_.counts alone, so the totals come from the table, under the same lock.
  copy.counts = table_.counts();
  return copy;
}

void ReflectorClient::run(std::stop_token stop) {
  auto on_message = [&](std::span<const std::uint8_t> m) {
    if (m[18] != static_cast<std::uint8_t>(speaker::MessageType::update)) return;
    table_.apply(m);
    state_.last_update = Clock::now();
  };
  while (!stop.stop_requested()) {
    // Wait without the lock so that snapshots never starve.
    link_.wait_readable(std::chrono::milliseconds(50));
    std::lock_guard guard(mutex_);
    auto r = link_.poll(std::chrono::milliseconds(0), on_message);
    if (!r) {
      state_.failure = r.error().message();
      return;
    }
    const auto& c = table_.counts();
    auto now = Clock::now();
    // Set once: later withdrawals or repeats leave the first time in place.
    if (!state_.all_held && c.held == expected_) state_.all_held = now;
    if (!state_.all_marked && c.marked == expected_) state_.all_marked = now;
  }
}

}  // namespace cvbgp::test::rr
