/*
 * Runs one thread that wakes at a fixed rhythm, queues the full passes and pushes due items one at
 * a time. Each tick asks the queue whether sync is on, adds every object if a pass is due, then
 * empties the queue of due items and records one event per push. enqueue_all is also called by the
 * HTTP handler, outside this thread. No lock guards thread_ and ctx_, so start and stop must not
 * overlap.
 */
#include "api/shared_objects/shared_sync_worker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/ticker.hpp"

namespace cvbgp::api {

// Destroying a std::thread that is still joinable ends the program, so the loop is joined first.
SharedSyncWorker::~SharedSyncWorker() { stop(); }

void SharedSyncWorker::start(const base::Context& root) {
  // A second start while the thread is there does nothing; after stop() it is no longer joinable,
  // and a new start gets a fresh context.
  if (thread_.joinable()) return;
  d_.queue.arm_first_pass();
  ctx_ = root.with_cancel();
  thread_ = std::thread([this, ctx = ctx_] { loop(ctx); });
}

void SharedSyncWorker::stop() {
  // Cancelling must come before the join, or the join would wait for a loop that has no reason to
  // end. A push under way receives no context, so stop() waits until it returns.
  ctx_.cancel();
  if (thread_.joinable()) thread_.join();
}

void SharedSyncWorker::loop(base::Context ctx) {
  auto next = d_.clock.now() + kTick;
  while (!ctx.cancelled()) {
    if (const auto now = d_.clock.now(); next > now && !base::block_for(ctx, next - now, d_.clock)) return;
    tick(ctx);
    // Ticks that fell during a long cycle are not made up: the latest of
    // them runs at once, then the old rhythm goes on.
    const auto after = d_.clock.now();
    if (after >= next + kTick)
      next += ((after - next) / kTick) * kTick;
    else
      next += kTick;
  }
}

void SharedSyncWorker::tick(const base::Context& ctx) {
  const auto t = d_.queue.begin_tick();
  if (!t.enabled) return;
  // Comes before run_queue, so the pass's items, queued without delay, are taken in this same
  // tick.
  if (t.pass_due) enqueue_all("periodic");
  run_queue(ctx);
}

void SharedSyncWorker::enqueue_all(std::string_view trigger) {
  for (const auto& name : d_.lists.names()) d_.queue.queue("list", name, trigger, std::chrono::seconds(0));
  for (const auto& name : filters_->names()) d_.queue.queue("filter", name, trigger, std::chrono::seconds(0));
  if (trigger == "periodic") d_.queue.mark_pass();
}

void SharedSyncWorker::run_queue(const base::Context& ctx) {
  for (const auto& item : d_.queue.take_due()) {
    if (ctx.cancelled()) return;
    d_.queue.set_running(item.kind + ":" + item.name);
    auto event = push_object(item);
    d_.queue.set_running("");
    // A push that found nothing to do is still recorded as an event but stays out of the log.
    if (event.changed > 0 || event.errors > 0)
      base::log::info("Background shared sync", {{"kind", event.kind},
                                                 {"name", event.name},
                                                 {"trigger", event.trigger},
                                                 {"synced", event.synced},
                                                 {"changed", event.changed},
                                                 {"errors", event.errors}});
    d_.queue.record(std::move(event));
  }
}

SharedSyncEvent SharedSyncWorker::push_object(const SharedSyncItem& item) {
  SharedSyncEvent event{.kind = item.kind, .name = item.name, .trigger = item.trigger, .at = d_.clock.wall()};
  // Any other kind gets no pusher, and its event ends with all counts at zero.
  SharedObjectPusher* pusher = item.kind == "list" ? &d_.lists : item.kind == "filter" ? filters_ : nullptr;
  std::vector<std::string> lines;
  if (pusher) {
    auto results = pusher->push(item.name, kPushMinutes);
    if (!results) {
      event.detail = fmt::format("{} no longer exists", item.kind);
      return event;
    }
    for (const auto& r : *results) tally(event, r, lines);
  }
  // Saves once per object, after all its routers, as the push has stored their statuses in memory.
  // A vanished object returns earlier, having nothing to save.
  d_.save();
  if (!lines.empty()) {
    std::string joined;
    for (const auto& l : lines) {
      if (!joined.empty()) joined += "; ";
      joined += l;
    }
    event.detail = cut_detail(std::move(joined));
  }
  return event;
}

// Takes no field of `result` for granted. "synced" with an empty command list raises only
// `synced`; with commands, all of them strings, `changed` too. Anything else is an error, and
// {"router_name": "r1", "error": "timeout"} also adds the line "r1: timeout".
void SharedSyncWorker::tally(SharedSyncEvent& event, const base::Json& result, std::vector<std::string>& lines) {
  const auto* status = result.is_object() && result.contains("status") ? &result["status"] : nullptr;
  if (status && status->is_string() && status->get_ref<const std::string&>() == "synced") {
    ++event.synced;
    const auto commands = result.find("commands");
    if (commands != result.end() && commands->is_array() && !commands->empty() &&
        std::all_of(commands->begin(), commands->end(), [](const base::Json& c) { return c.is_string(); }))
      ++event.changed;
    return;
  }
  ++event.errors;
  if (!result.is_object()) return;
  const auto error = result.find("error");
  if (error == result.end() || !error->is_string()) return;
  const auto name = result.find("router_name");
  const std::string router = name != result.end() && name->is_string() ? name->get<std::string>() : "";
  lines.push_back(fmt::format("{}: {}", router, error->get_ref<const std::string&>()));
}

std::string SharedSyncWorker::cut_detail(std::string text) {
  if (text.size() <= kDetailBytes) return text;
  std::size_t end = kDetailBytes;
  // Back off continuation bytes, so no character is split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  text += "…";
  return text;
}

}  // namespace cvbgp::api
