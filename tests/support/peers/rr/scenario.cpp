/*
 * Runs one benchmark from start to end and returns its timings, CPU use and memory. The UPDATE
 * bytes are encoded first, then the reflector starts, the clients connect and the source joins
 * last. The phases follow in a fixed order: feed, soft reset if asked for, and churn if its count
 * is not zero. Each is timed from a call made here to a time the clients recorded, and its CPU use
 * is the difference between two readings of the reflector's process.
 */
#include "support/peers/rr/scenario.hpp"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/peers/rr/prefix_index.hpp"
#include "support/peers/rr/process_stats.hpp"
#include "support/peers/rr/reflector_client.hpp"
#include "support/peers/rr/route_mix.hpp"
#include "support/peers/rr/route_source.hpp"

namespace cvbgp::test::rr {
namespace {

using base::fail;
using base::Result;
using Clock = std::chrono::steady_clock;
using Clients = std::vector<std::unique_ptr<ReflectorClient>>;

// How long the clients must go without an UPDATE before the soft reset counts as over.
constexpr auto kQuiet = std::chrono::seconds(2);
constexpr auto kPollEvery = std::chrono::milliseconds(20);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Waits until `done` holds for every client's snapshot; the latest of the
// times `when` picks out of them.
Result<Clock::time_point> wait_all(const Clients& clients, const RouteSource& source, Reflector& reflector,
                                   std::chrono::seconds timeout, const char* what,
                                   const std::function<std::optional<Clock::time_point>(const ReflectorClient::Snapshot&)>& when) {
  auto until = Clock::now() + timeout;
  for (;;) {
    // Built anew each round. If three clients got there at 3.1, 3.4 and 3.2 s, the result is 3.4:
    // the slowest decides.
    std::optional<Clock::time_point> latest;
    bool all = true;
    std::string state;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      auto s = clients[i]->snapshot();
      if (!s.failure.empty()) return fail("client {}: {}; reflector log: {}", i, s.failure, reflector.log());
      state += fmt::format(" client {} holds {} ({} marked)", i, s.counts.held, s.counts.marked);
      auto t = when(s);
      if (!t) {
        all = false;
      } else if (!latest || *t > *latest) {
        latest = t;
      }
    }
    if (auto f = source.failure(); !f.empty()) return fail("route source: {}; reflector log: {}", f, reflector.log());
    // Checked ahead of the deadline, so a goal met in the last round still counts.
    if (all) return *latest;
    if (Clock::now() >= until) return fail("{} not reached within {} s:{}; reflector log: {}", what, timeout.count(), state, reflector.log());
    std::this_thread::sleep_for(kPollEvery);
  }
}

}  // namespace

Result<ScenarioResult> run_scenario(const ScenarioOptions& o) {
  auto say = [&](const std::string& line) {
    if (o.progress) o.progress(line);
  };
  // Host 1 is the reflector, 2 the source, 3 and up the clients: with first_host 10 these end in
  // .10, .11 and .12 onwards.
  auto address = [&](int host) { return fmt::format("{}.{}", o.subnet, o.first_host + host - 1); };
  auto source_address = address(2);
  say(fmt::format("building {} {} paths ({} mix)", o.paths, o.v6 ? "IPv6" : "IPv4", mix_name(o.mix)));
  auto mix = make_mix(o.mix, o.paths, o.v6);
  auto updates = RouteSource::encode(mix);
  if (!updates) return fail(updates.error());
  PrefixIndex index(mix);
  // A churn larger than the table is cut to it; otherwise the count that run_churn waits for could
  // not be reached.
  const std::size_t churn = std::min(o.churn, index.size());
  std::vector<std::uint8_t> churn_updates;
  if (churn > 0) {
    auto encoded = RouteSource::encode_churn(mix, churn);
    if (!encoded) return fail(encoded.error());
    churn_updates = std::move(*encoded);
  }
  // From here on only the index and the encoded bytes are used.
  mix = {};

  ReflectorConfig config;
  config.address = address(1);
  config.port = o.port;
  config.api_port = o.api_port != 0 ? o.api_port : static_cast<std::uint16_t>(o.port + 1);
  config.v6 = o.v6;
  // Counts on from the API port: with port 1790 and neither of the two set, they become 1791 and
  // 1792.
  config.metrics_port = o.metrics_port != 0 ? o.metrics_port : static_cast<std::uint16_t>(config.api_port + 1);
  config.speaker_program = o.speaker_program;
  config.daemon_program = o.daemon_program;
  config.standin_program = o.standin_program;
  config.clients.push_back(source_address);
  for (std::size_t i = 0; i < o.clients; ++i) config.clients.push_back(address(static_cast<int>(3 + i)));

  say("starting " + reflector_name(o.reflector));
  const auto starting = Clock::now();
  auto reflector = start_reflector(o.reflector, config);
  if (!reflector) return fail(reflector.error().wrap("start reflector"));
  say(fmt::format("{} ready in {:.1f} s", reflector_name(o.reflector), seconds(Clock::now() - starting)));
  auto& rr = **reflector;
  // Reports an empty list on every later way out of the function. Declared after `reflector`, it
  // is destroyed first, so the callback runs while the reflector object still exists.
  struct Announce {
    const ScenarioOptions& o;
    ~Announce() {
      if (o.reflector_pids) o.reflector_pids({});
    }
  } announce{o};
  if (o.reflector_pids) {
    auto pids = rr.helper_pids();
    pids.insert(pids.begin(), rr.pid());
    o.reflector_pids(pids);
  }

  LinkOptions link;
  link.remote_address = config.address;
  link.remote_port = config.port;
  link.asn = config.asn;
  link.family = o.v6 ? speaker::kIpv6Unicast : speaker::kIpv4Unicast;
  Clients clients;
  for (std::size_t i = 0; i < o.clients; ++i) {
    // Entry 0 is the source, so client i sits at 1 + i.
    link.local_address = config.clients[1 + i];
    link.route_refresh = true;
    auto c = ReflectorClient::connect(link, index);
    if (!c) return fail(c.error().wrapf("reflector log: {}", rr.log()));
    clients.push_back(std::move(*c));
  }
  link.local_address = source_address;
  link.route_refresh = false;  // so every reflector must keep its Adj-RIB-In
  auto source = RouteSource::connect(link, std::move(*updates));
  if (!source) return fail(source.error().wrapf("reflector log: {}", rr.log()));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  // The baseline is read with the sessions up but nothing fed, so start-up and session set-up stay
  // out of the feed's CPU time.
  auto before = process_stats(rr.pid());
  if (!before) return fail(before.error());
  say("feeding");
  auto started = (*source)->start();
  auto fed = wait_all(clients, **source, rr, o.phase_timeout, "full table at every client",
                      [](const ReflectorClient::Snapshot& s) { return s.all_held; });
  if (!fed) return fail(fed.error().wrap("feed"));
  ScenarioResult result;
  // Ends at the time the slowest client recorded, so the sleep below adds to the CPU reading but
  // not to the seconds.
  result.feed_seconds = seconds(*fed - started);
  // Work the reflector defers (freeing, collection) belongs to the feed.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto after = process_stats(rr.pid());
  if (!after) return fail(after.error());
  result.feed_cpu_seconds = after->cpu_seconds - before->cpu_seconds;
  result.rss_before_bytes = before->rss_bytes;
  result.peak_rss_bytes = after->peak_rss_bytes;
  // A peak of 250 MB, 50 MB before the feed and a million paths give 200 bytes each. std::min
  // keeps the unsigned difference from wrapping, and std::max avoids a division by zero.
  result.bytes_per_path =
      static_cast<double>(after->peak_rss_bytes - std::min(after->peak_rss_bytes, before->rss_bytes)) /
      static_cast<double>(std::max<std::size_t>(o.paths, 1));
  say(fmt::format("fed in {:.2f} s", result.feed_seconds));

  // Every client in step with the churned table: all held, `churn` of them
  // with the new AS path; the last UPDATE that got it there.
  auto run_churn = [&]() -> Result<void> {
    if (churn == 0) return {};
    // The idle reading is the baseline, so work left over from the phase before is not charged to
    // the churn.
    auto since = wait_idle(rr.pid(), o.phase_timeout);
    if (!since) return fail(since.error().wrap("before the churn"));
    say(fmt::format("churn of {} prefixes", churn));
    // The bytes are moved out, so run_churn can send them only once; each path through the
    // function calls it at most once.
    auto churned_at = (*source)->send_more(std::move(churn_updates));
    const std::size_t expected = index.size();
    auto in_step = wait_all(clients, **source, rr, o.phase_timeout, "churned table at every client",
                            [&](const ReflectorClient::Snapshot& s) -> std::optional<Clock::time_point> {
                              // The held count alone would already match before the first
                              // withdrawal arrives, so the churned count must match too. all_held
                              // can't serve here, as it keeps the time of the first feed.
                              if (s.counts.held != expected || s.counts.churned != churn) return std::nullopt;
                              return s.last_update;
                            });
    if (!in_step) return fail(in_step.error().wrap("churn"));
    result.churn_measured = true;
    result.churn_seconds = seconds(*in_step - churned_at);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    auto done = process_stats(rr.pid());
    if (!done) return fail(done.error());
    result.churn_cpu_seconds = done->cpu_seconds - since->cpu_seconds;
    say(fmt::format("churn in step in {:.2f} s", result.churn_seconds));
    return {};
  };
  if (!o.soft_reset) {
    if (auto c = run_churn(); !c) return fail(c.error());
    return result;
  }

  say("policy change and soft reset");
  auto reset_at = Clock::now();
  if (auto changed = rr.change_policy_and_soft_reset(); !changed) return fail(changed.error().wrap("policy change"));
  auto marked = wait_all(clients, **source, rr, o.phase_timeout, "marked table at every client",
                         [](const ReflectorClient::Snapshot& s) { return s.all_marked; });
  if (!marked) return fail(marked.error().wrap("soft reset"));
  // Wait for the reflector to stop sending; its last UPDATE ends the reset.
  Clock::time_point last = *marked;
  // If every path is marked at 4.0 s and the last UPDATE comes at 4.6, the loop ends at about 6.6
  // while `last` stays at 4.6, so the quiet time is not measured.
  for (;;) {
    for (const auto& c : clients)
      if (auto s = c->snapshot(); s.last_update && *s.last_update > last) last = *s.last_update;
    if (Clock::now() - last >= kQuiet) break;
    std::this_thread::sleep_for(kPollEvery);
  }
  // Its CPU counts until the reflector is idle, not just until clients are.
  auto reset = wait_idle(rr.pid(), o.phase_timeout);
  if (!reset) return fail(reset.error().wrap("after the soft reset"));
  result.reset_measured = true;
  result.reset_seconds = seconds(last - reset_at);
  // Counted from the reading after the feed, so it takes in all CPU time the process used between
  // the two.
  result.reset_cpu_seconds = reset->cpu_seconds - after->cpu_seconds;
  say(fmt::format("soft reset in {:.2f} s", result.reset_seconds));
  if (auto c = run_churn(); !c) return fail(c.error());
  return result;
}

}  // namespace cvbgp::test::rr
