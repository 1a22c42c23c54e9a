// An HttpClient that answers from a script and records what it was asked,
// for code that calls out over HTTP without a server in the test.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace cvbgp::test {

class FakeHttpClient final : public http::HttpClient {
 public:
  // Queued outcomes, used in order; when the queue is empty, `fallback` answers.
  void push(base::Result<http::ClientResponse> outcome) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(outcome));
  }
  void set_fallback(base::Result<http::ClientResponse> outcome) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(outcome);
  }

  base::Result<http::ClientResponse> send(const base::Context&, const http::ClientRequest& request) override {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    if (queue_.empty()) return fallback_;
    auto out = std::move(queue_.front());
    queue_.pop_front();
    return out;
  }

  std::vector<http::ClientRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<base::Result<http::ClientResponse>> queue_;
  base::Result<http::ClientResponse> fallback_ = base::fail("no scripted answer");
  std::vector<http::ClientRequest> requests_;
};

}  // namespace cvbgp::test
