// Waiting in tests for something another thread does.
#pragma once

#include <chrono>
#include <thread>

namespace cvbgp::test {

// True as soon as pred() holds, polled every 10 ms; pred() at the end otherwise.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

}  // namespace cvbgp::test
