#include "speaker/peer_events.hpp"

namespace cvbgp::speaker {

PeerEvents::PeerEvents(std::size_t per_peer_limit)
    : limit_(per_peer_limit < 2 ? 2 : per_peer_limit), thread_([this] { run(); }) {}

PeerEvents::~PeerEvents() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PeerEvents::subscribe(Speaker::PeerEventCallback callback) {
  std::lock_guard lock(mutex_);
  subscribers_.push_back(std::move(callback));
}

void PeerEvents::publish(PeerEvent event) {
  {
    std::lock_guard lock(mutex_);
    auto& q = queues_[event.address];
    if (q.size() >= limit_) {
      // Keep the newest; the second oldest goes so the first still tells
      // where the peer came from.
      q.erase(q.begin() + 1);
      --pending_;
    }
    q.push_back(event.state);
    ++pending_;
  }
  wake_.notify_one();
}

void PeerEvents::drain() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return (pending_ == 0 && !delivering_) || stopping_; });
}

void PeerEvents::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return pending_ > 0 || stopping_; });
    if (pending_ == 0 && stopping_) break;
    // One event of each peer per round: a busy peer doesn't starve the others.
    std::vector<PeerEvent> round;
    for (auto it = queues_.begin(); it != queues_.end();) {
      round.push_back({it->first, it->second.front()});
      it->second.pop_front();
      --pending_;
      it = it->second.empty() ? queues_.erase(it) : std::next(it);
    }
    auto subscribers = subscribers_;
    delivering_ = true;
    lock.unlock();
    for (const auto& event : round)
      for (const auto& callback : subscribers) {
        try {
          callback(event);
        } catch (...) {
          // A subscriber's failure is its own; delivery goes on.
        }
      }
    lock.lock();
    delivering_ = false;
    if (pending_ == 0) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace cvbgp::speaker
