// Delivery of peer events on a thread of their own. A session only appends
// to its peer's queue; a full queue drops its oldest intermediate states (the
// newest is always kept), so a slow subscriber never blocks a session and
// every peer's events still arrive in order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "speaker/speaker.hpp"

namespace cvbgp::speaker {

class PeerEvents {
 public:
  explicit PeerEvents(std::size_t per_peer_limit = 256);
  ~PeerEvents();  // stops the thread after delivering what is queued

  void subscribe(Speaker::PeerEventCallback callback);
  void publish(PeerEvent event);
  // Waits until everything published so far was delivered (for tests and stop()).
  void drain();

 private:
  void run();

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::vector<Speaker::PeerEventCallback> subscribers_;
  std::map<std::string, std::deque<PeerState>> queues_;
  std::size_t pending_ = 0;
  bool delivering_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace cvbgp::speaker
